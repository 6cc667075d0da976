/*
 * Checks the Persian calendar against a table of known conversions and against an independent
 * one-day stepper over 1950 to 2080. It also runs AddDays round trips and edge steps. Further
 * tests fix the leap-year function's answers, both formatters' letters, and the parsing of
 * Gregorian date texts into Persian ones. The last test checks that today's Persian date follows
 * the station clock offset.
 */
#include "calendar.h"
#include "routines.h"

#include <gtest/gtest.h>

// Shows texts in failure messages.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Builds a local QDateTime; the time defaults to midnight.
QDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0) { return QDateTime(QDate(y, m, d), QTime(h, n, s)); }

// The next day in the Persian calendar, written independently of AddDays.
TPersianDate NextDay(TPersianDate p)
{
    // Months 1 to 6 have 31 days and months 7 to 11 have 30. Month 12 has 30 days in a leap year
    // and 29 otherwise, so 1403/12/29 steps to 1403/12/30 only because 1403 is leap.
    const int length = p.Month <= 6 ? 31 : p.Month <= 11 ? 30 : IsPersianLeapYear(p.Year) ? 30 : 29;
    // An overflow carries at most once into the month and once into the year. p is a copy, so the
    // caller's date is left unchanged.
    if (++p.Day > length) {
        p.Day = 1;
        if (++p.Month > 12) {
            p.Month = 1;
            ++p.Year;
        }
    }
    return p;
}

// Month and day are zero-padded, so dates compare as text and print readably in failure messages.
std::string Text(const TPersianDate& p) { return QString::asprintf("%d/%02d/%02d", p.Year, p.Month, p.Day).toStdString(); }

}  // namespace

// The pairs around March 20 and 21 test year ends: 1399 and 1403 end on day 30, while 1400 ends on
// day 29.
TEST(Calendar, ConversionTable)
{
    const struct {
        QDate gregorian;
        TPersianDate persian;
    } cases[] = {
        {{1970, 1, 1}, {1348, 10, 11}},  {{1980, 1, 1}, {1358, 10, 11}},  {{1980, 3, 20}, {1358, 12, 30}}, {{1980, 3, 21}, {1359, 1, 1}},
        {{2021, 3, 20}, {1399, 12, 30}}, {{2022, 3, 20}, {1400, 12, 29}}, {{2022, 3, 21}, {1401, 1, 1}},   {{2022, 8, 11}, {1401, 5, 20}},
        {{2024, 3, 20}, {1403, 1, 1}},   {{2025, 3, 20}, {1403, 12, 30}}, {{2025, 3, 21}, {1404, 1, 1}},
    };
    for (const auto& c : cases) {
        const TGregorianDate g = TGregorianDate::FromDate(c.gregorian);
        EXPECT_EQ(Text(g.ToPersian()), Text(c.persian)) << c.gregorian.toString(Qt::ISODate).toStdString();
        // QDate counts days from 1980-01-01, so 1970-01-01 must give -3652 (ten years, with 1972
        // and 1976 leap).
        EXPECT_EQ(g.DaysSince1980(), QDate(1980, 1, 1).daysTo(c.gregorian));
    }
}

// Every day from 1950 to 2080 converts to the date reached by stepping one day at a time,
// which exercises AddDays backwards (before 1980) and forwards over every month and year end.
TEST(Calendar, ToPersianEqualsDayByDayStepping)
{
    const QDate first(1950, 1, 1), last(2080, 12, 31);
    // Only the first date is converted up front. Every later expected date comes from NextDay, so
    // a drift in ToPersian shows on the day it begins.
    TPersianDate stepped = TGregorianDate::FromDate(first).ToPersian();
    // The loop stops after five mismatches, so a broken conversion reports a few dates instead of
    // tens of thousands.
    int failures = 0;
    for (QDate d = first; d <= last && failures < 5; d = d.addDays(1)) {
        const TPersianDate converted = TGregorianDate::FromDate(d).ToPersian();
        if (!(converted == stepped)) {
            ADD_FAILURE() << d.toString(Qt::ISODate).toStdString() << " gives " << Text(converted) << ", stepping gives " << Text(stepped);
            ++failures;
        }
        // stepped is advanced after the comparison, so it always holds the Persian date expected
        // for d.
        stepped = NextDay(stepped);
    }
    // And the start itself, counted backwards from the epoch by hand: 1950-01-01 is 1328/10/11.
    EXPECT_EQ(Text(TGregorianDate::FromDate(first).ToPersian()), "1328/10/11");
}

TEST(Calendar, AddDaysBothWaysAndMalformedRecords)
{
    // The offsets straddle month lengths (29, 30, 31) and year lengths (365, 366), and reach past
    // a century (40000 days). 1358/6/31 is the last day of a 31-day month.
    const int offsets[] = {0, 1, -1, 29, -29, 30, -30, 31, -31, 365, -365, 366, -366, 1000, -1000, 40000, -40000};
    const TPersianDate starts[] = {{1401, 5, 20}, {1399, 12, 30}, {1400, 12, 29}, {1403, 1, 1}, {1358, 6, 31}};
    for (const TPersianDate& start : starts)
        for (int n : offsets) {
            TPersianDate p = start;
            p.AddDays(n);
            p.AddDays(-n);
            EXPECT_EQ(Text(p), Text(start)) << "offset " << n;
        }
    // Stepping back from a day 31, or onto Esfand 30 of a common year, still ends on a real date.
    const struct {
        TPersianDate from;
        int days;
        TPersianDate to;
    } steps[] = {
        {{1403, 1, 31}, -30, {1403, 1, 1}},  {{1403, 1, 1}, -1, {1402, 12, 29}},    {{1403, 7, 1}, -1, {1403, 6, 31}},
        {{1401, 7, 30}, -31, {1401, 6, 30}}, {{1403, 12, 30}, 366, {1405, 1, 1}},   {{1403, 12, 30}, -366, {1402, 12, 29}},
        {{1403, 12, 30}, 1, {1404, 1, 1}},   {{1399, 12, 30}, 365, {1400, 12, 29}},
    };
    // 1403/12/30 plus 366 days crosses all of common year 1404 (365 days) after the first step, so
    // it lands on 1405/1/1. Minus 366 days reaches the last day of common year 1402, which is
    // 12/29.
    for (const auto& s : steps) {
        TPersianDate p = s.from;
        p.AddDays(s.days);
        EXPECT_EQ(Text(p), Text(s.to)) << Text(s.from) << " by " << s.days;
    }
    // Records outside the calendar move without faulting and end on a real date.
    for (TPersianDate p : {TPersianDate{1400, 0, 0}, TPersianDate{1400, 200, 99}, TPersianDate{0, 0, 0}}) {
        p.AddDays(45);
        EXPECT_GE(p.Month, 1);
        EXPECT_LE(p.Month, 12);
        EXPECT_GE(p.Day, 1);
    }
}

// Leap years at both ends (1197, 1453) anchor the table. The count of 63 over years 100 to 1999
// fixes the total, so any added or lost entry fails.
TEST(Calendar, LeapYears)
{
    EXPECT_TRUE(IsPersianLeapYear(99)) << "taken as 1399";
    EXPECT_FALSE(IsPersianLeapYear(1457)) << "after the table every year is common";
    EXPECT_TRUE(IsPersianLeapYear(1358));
    EXPECT_TRUE(IsPersianLeapYear(1197));
    EXPECT_TRUE(IsPersianLeapYear(1453));
    EXPECT_FALSE(IsPersianLeapYear(1400));
    EXPECT_FALSE(IsPersianLeapYear(1193));
    int count = 0;
    for (int y = 100; y < 2000; ++y)
        count += IsPersianLeapYear(y);
    EXPECT_EQ(count, 63);
}

// One moment, 2022-08-11 14:05:09 (Persian 1401/05/20), goes through every format in both
// calendars, directly and through FormatDateTimeCal with its flag. Letters are case-blind, and
// other characters are copied. In "Day d" the "D" is read as the day, giving "11ay 11".
TEST(Calendar, Formatting)
{
    const QDateTime t = At(2022, 8, 11, 14, 5, 9);
    const struct {
        const char* format;
        const char* gregorian;
        const char* persian;
    } cases[] = {
        {"yyyy\\mm\\dd-hh:nn:ss", "2022\\08\\11-14:05:09", "1401\\05\\20-14:05:09"},
        {"yy/m/d", "22/8/11", "01/5/20"},
        {"yyyymmdd\\", "20220811\\", "14010520\\"},
        {"yyyy\\mm\\dd\\", "2022\\08\\11\\", "1401\\05\\20\\"},
        {"yy\\mm\\dd\\", "22\\08\\11\\", "01\\05\\20\\"},
        {"yyyymm\\dd\\", "202208\\11\\", "140105\\20\\"},
        {"yyyy\\mmdd\\", "2022\\0811\\", "1401\\0520\\"},
        {"yyyy-mm-dd\\", "2022-08-11\\", "1401-05-20\\"},
        {"yyyy/mm/dd", "2022/08/11", "1401/05/20"},
        {"HH:NN:SS", "14:05:09", "14:05:09"},
        {"YYYY-MM-DD", "2022-08-11", "1401-05-20"},
        {"hh:mm", "14:08", "14:05"},  // "mm" is always the month
        {"Day d", "11ay 11", "20ay 20"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const QString f = QString::fromUtf8(c.format);
        EXPECT_EQ(FormatDateTime(f, t), QString::fromUtf8(c.gregorian)) << c.format;
        EXPECT_EQ(FormatPersianDateTime(f, t), QString::fromUtf8(c.persian)) << c.format;
        EXPECT_EQ(FormatDateTimeCal(f, t, false), QString::fromUtf8(c.gregorian)) << c.format;
        EXPECT_EQ(FormatDateTimeCal(f, t, true), QString::fromUtf8(c.persian)) << c.format;
    }
    // A year below 1000 is padded to four digits.
    EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy/mm/dd"), At(987, 3, 4)), QStringLiteral("0987/03/04"));
}

// PersianDateText keeps only the date and joins it with "/". PersianDateFromText joins with "\",
// gives an empty text for empty input, and no value for anything it cannot read.
TEST(Calendar, PersianDateTexts)
{
    EXPECT_EQ(PersianDateText(At(2022, 8, 11, 23, 59, 59)), QStringLiteral("1401/05/20"));
    EXPECT_EQ(PersianDateText(At(2022, 3, 21)), QStringLiteral("1401/01/01"));

    const struct {
        const char* text;
        const char* persian;  // nullptr: not a number
    } cases[] = {
        {"2022-08-11", "1401\\05\\20"},
        {"2022\\08\\11", "1401\\05\\20"},
        {"2022/08/11", "1401\\05\\20"},
        {"2022/8/11 14:05:09", "1401\\05\\20"},  // the day is the first two characters
        {"2022/08/1", "1401\\05\\10"},
        {"", ""},
        {"2022.08.11", nullptr},
        {"abc", nullptr},
        {"2022/xx/11", nullptr},
        {"2022/08/", nullptr},
        {"/08/11", nullptr},
        {"2022/02/30", nullptr},
        {"2022/13/01", nullptr},
        {"0/01/01", nullptr},
        {"99999/01/01", nullptr},
        {"2022-08\\11", nullptr},  // "-" wins, so "\" is not a separator here
    };
    for (const auto& c : cases) {
        const std::optional<QString> got = PersianDateFromText(QString::fromUtf8(c.text));
        if (c.persian) {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, QString::fromUtf8(c.persian)) << c.text;
        } else {
            EXPECT_FALSE(got.has_value()) << c.text << " gave " << got->toStdString();
        }
    }
}

// The Persian date of CurrentTime is read before and after TodayPersianText, so a midnight between
// the calls cannot fail the test. The final check, made after the offset is reset, shows that the
// offset was really used.
TEST(Calendar, TodayFollowsTheStationClock)
{
    // A station clock 400 days behind shows a date no real clock shows today.
    const auto persianToday = [] { return FormatPersianDateTime(QStringLiteral("yyyy\\mm\\dd"), CurrentTime()); };
    SetTimeOffset(-400 * 86400);
    const QString before = persianToday();
    const QString today = TodayPersianText();
    const QString after = persianToday();  // differs from before only across a midnight
    // Reset before the checks, and before the last TodayPersianText call, which must then give the
    // real date.
    SetTimeOffset(0);
    EXPECT_TRUE(today == before || today == after) << today.toStdString();
    EXPECT_NE(today, TodayPersianText());
}
