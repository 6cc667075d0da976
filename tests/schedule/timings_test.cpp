#include "timings.h"

#include <gtest/gtest.h>

TEST(Timings, ReadsFieldsInOrderUpToTheFirstBadNumber)
{
    const TTimings before{0, 1, 10, QStringLiteral("old@")};
    struct Case {
        const char* text;
        int taken;
        TTimings after;
    } cases[] = {
        {"2@5@20@S M   F;08:00;12:30@", 4, {2, 5, 20, QStringLiteral("S M   F;08:00;12:30@")}},
        {"1@1@10@:", 4, {1, 1, 10, QString()}},
        {" 1 @ 2 @ 3 @", 4, {1, 2, 3, QString()}},
        {"x@5@20@", 0, before},
        {"2@five@20@", 1, {2, 1, 10, QStringLiteral("old@")}},
        {"2@5@", 2, {2, 5, 10, QStringLiteral("old@")}},
        {"", 0, before},
    };
    for (const Case& c : cases) {
        TTimings t = before;
        EXPECT_EQ(ReadTimings(QString::fromUtf8(c.text), t), c.taken) << c.text;
        EXPECT_TRUE(t == c.after) << c.text;
    }
    EXPECT_EQ(TimingsText({2, 5, 20, QStringLiteral("S M   F;08:00;12:30@")}), QStringLiteral("2@5@20@S M   F;08:00;12:30@"));
}
