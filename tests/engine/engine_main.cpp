// The engine tests run their own event loop between steps (the console's mailbox lives on it).
#include "routines.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    FixNumberFormat();
    return RUN_ALL_TESTS();
}
