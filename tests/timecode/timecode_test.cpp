#include "timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Shows texts in failure messages.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {
constexpr qint64 kHour = 3600000;
constexpr qint64 kDay = 24 * kHour;
}  // namespace

TEST(Timecode, FrameCounts)
{
    const struct {
        qint64 frames;
        double rate;
        const char* timecode;
        const char* dayTime;
    } cases[] = {
        {0, 25, "00:00:00.00", "00;00:00:00"},
        {90000, 25, "01:00:00.00", "00;01:00:00"},
        {(3600 + 2 * 60 + 3) * 25 + 4, 25, "01:02:03.04", "00;01:02:03"},
        {25 * 3600 * 25, 25, "01:00:00.00", "01;01:00:00"},  // the frame form wraps after a day
        {(26 * 3600 + 5) * 25, 25, "02:00:05.00", "01;02:00:05"},
        {10LL * 86400 * 25, 25, "00:00:00.00", "10;00:00:00"},
        {100LL * 86400 * 30 + 29, 30, "00:00:00.29", "100;00:00:00"},
        {-30, 25, "00:00:-1.-5", "00;00:00:-1"},
        {-(3600 * 25 + 25 * 61), 25, "-1:-1:-1.00", "00;-1:-1:-1"},
        {49, 24.5, "00:00:02.01", "00;00:00:02"},       // 24.5 rounds to 24
        {50, 25.5, "00:00:01.24", "00;00:00:01"},       // 25.5 rounds to 26
        {60, 29.97, "00:00:02.00", "00;00:00:02"},      // 29.97 counts as 30
        {100, 0.5, kUnknownTimecode, kUnknownDayTime},  // rounds to 0
        {100, 0.0, kUnknownTimecode, kUnknownDayTime},
        {100, -25, kUnknownTimecode, kUnknownDayTime},
        {100, std::nan(""), kUnknownTimecode, kUnknownDayTime},
        {100, std::numeric_limits<double>::infinity(), kUnknownTimecode, kUnknownDayTime},
        {100, 1e300, kUnknownTimecode, kUnknownDayTime},
        {std::numeric_limits<qint64>::min(), 1, "-15:-30:-8.00", "-106751991167300;-15:-30:-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FramesToTimecode(c.frames, c.rate), QString::fromLatin1(c.timecode)) << c.frames << " at " << c.rate;
        EXPECT_EQ(FramesToDayTime(c.frames, c.rate), QString::fromLatin1(c.dayTime)) << c.frames << " at " << c.rate;
    }
}

TEST(Timecode, Milliseconds)
{
    const struct {
        qint64 ms;
        const char* timecode;  // MsToTimecode, 25 frames per second, truncated
        const char* dayTime;
    } cases[] = {
        {0, "00:00:00.00", "00;00:00:00"},
        {999, "00:00:00.24", "00;00:00:00"},
        {kDay + kHour + 61000, "01:01:01.00", "01;01:01:01"},
        {10 * kDay, "00:00:00.00", "10;00:00:00"},
        {25 * kHour + 40, "01:00:00.01", "01;01:00:00"},
        {-1040, "00:00:-1.-1", "00;00:00:-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MsToTimecode(c.ms), QString::fromLatin1(c.timecode)) << c.ms;
        EXPECT_EQ(MsToDayTime(c.ms), QString::fromLatin1(c.dayTime)) << c.ms;
    }
}

TEST(Timecode, MillisecondsAtRateRoundHalvesToEven)
{
    const struct {
        qint64 ms;
        double rate;
        const char* timecode;
    } cases[] = {
        {999, 25, "00:00:00.25"},         // 24.975 rounds up
        {980, 25, "00:00:00.24"},         // 24.5 rounds to even
        {1020, 25, "00:00:01.00"},        // 0.5 rounds to even
        {1060, 25, "00:00:01.02"},        // 1.5 rounds to even
        {3723500, 29.97, "01:02:03.15"},  // 14.985
        {-980, 25, "00:00:00.-24"},      {-1020, 25, "00:00:-1.00"},
        {500, 0, "00:00:00.00"},  // the rate only scales here
        {500, -1, kUnknownTimecode},     {500, std::nan(""), kUnknownTimecode},
        {500, 1e12, kUnknownTimecode},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MsToTimecodeAt(c.ms, c.rate), QString::fromLatin1(c.timecode)) << c.ms << " at " << c.rate;
}
