#include "messages.h"

#include <gtest/gtest.h>

TEST(Messages, AnswererSeesTheRequestAndAnswers)
{
    TMessageRequest seen;
    const auto old = SetMessageAnswerer([&](const TMessageRequest& r) {
        seen = r;
        return QMessageBox::No;
    });
    EXPECT_FALSE(AskYesNo(nullptr, QStringLiteral("Close All Recorders?")));
    EXPECT_EQ(seen.Text, QStringLiteral("Close All Recorders?"));
    EXPECT_EQ(seen.Icon, QMessageBox::Question);
    EXPECT_EQ(seen.Buttons, QMessageBox::Yes | QMessageBox::No);
    SetMessageAnswerer(old);
}
