/*
 * Exercises the schedule text functions: ReadSchedule splits "day;start;end@" entries and
 * ScheduleText writes them back, InSchedule decides whether a moment falls inside any window,
 * HasConflict checks weekly entries for overlap, SortSchedule and CompareScheduleEntries order
 * entries, and ScheduleTickAction turns a moment and a recording state into a start or stop. All
 * moments are built around Saturday 13 August 2022, so weekday and Persian date expectations are
 * fixed. Most tests are tables of cases whose reason is printed on failure.
 */
#include "schedule.h"

#include <gtest/gtest.h>

// Shows texts and entries in failure messages.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
// Prints an entry as [day|start|end] so a failing comparison shows every field, including empty
// ones.
void PrintTo(const TScheduleEntry& e, std::ostream* os)
{
    *os << '[' << e.Day.toStdString() << '|' << e.Start.toStdString() << '|' << e.End.toStdString() << ']';
}

namespace {

// 11 August 2022 is a Thursday (Persian 1401/05/20); the 13th is a Saturday.
QDateTime At(int day, int h, int n, int s) { return QDateTime(QDate(2022, 8, day), QTime(h, n, s)); }
// Saturday midnight is day position 1; other tests add days and seconds to it to reach each
// weekday.
const QDateTime kSat = At(13, 0, 0, 0);

// The worked example: Saturday, Monday and Friday 08:00-12:30, and Persian 1401/05/20 22:00-23:59.
const QString kExample = QStringLiteral("S M   F;08:00;12:30@1401/05/20;22:00;23:59@");

}  // namespace

TEST(Schedule, ReadAndWrite)
{
    // The day field is kept as raw text, whether a weekday pattern or a date, and ScheduleText
    // gives back exactly kExample, trailing "@" included.
    const QList<TScheduleEntry> example = {{"S M   F", "08:00", "12:30"}, {"1401/05/20", "22:00", "23:59"}};
    EXPECT_EQ(ReadSchedule(kExample), example);
    EXPECT_EQ(ScheduleText(example), kExample);

    EXPECT_TRUE(ReadSchedule(QString()).isEmpty());
    // The constant from schedule.h must read as no entries at all, just like an empty string.
    EXPECT_TRUE(ReadSchedule(QString::fromLatin1(kEmptyScheduleText)).isEmpty());
    // The last entry lacks its "@": it is not loaded; text after the last "@" is ignored.
    EXPECT_EQ(ReadSchedule(QStringLiteral("S M   F;08:00;12:30@SSMTWTF;13:00;14:00")), (QList<TScheduleEntry>{{"S M   F", "08:00", "12:30"}}));
    // Fields are taken as they come.
    EXPECT_EQ(ReadSchedule(QStringLiteral("SSMTWTF;08:00@")), (QList<TScheduleEntry>{{"SSMTWTF", "", "08:00"}}));
    // Each "@" closes one entry: ";;" gives three empty fields, and the bare second "@" gives a
    // second entry with nothing in it.
    EXPECT_EQ(ReadSchedule(QStringLiteral(";;@@")), (QList<TScheduleEntry>{{"", "", ""}, {"", "", ""}}));
}

TEST(Schedule, MatchRule)
{
    // One row per case: the schedule text, the moment to test, the expected answer and the reason
    // printed on failure.
    const struct {
        const char* schedule;
        QDateTime moment;
        bool in;
        const char* why;
    } cases[] = {
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(13, 8, 0, 0), true, "Saturday at the start"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(13, 12, 29, 59), true, "Saturday, last second"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(13, 12, 30, 0), false, "the end minute is excluded"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(13, 7, 59, 59), false, "before the start"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(14, 9, 0, 0), false, "Sunday is a space"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(15, 9, 0, 0), true, "Monday"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(16, 9, 0, 0), false, "Tuesday"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(12, 9, 0, 0), true, "Friday, position 7"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(11, 22, 0, 0), true, "Persian date"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(11, 23, 58, 59), true, "Persian date, last second"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(11, 23, 59, 0), false, "no window covers 23:59"},
        {"S M   F;08:00;12:30@1401/05/20;22:00;23:59@", At(12, 22, 30, 0), false, "the day after"},
        {"2022/08/11;00:00;23:59@", At(11, 12, 0, 0), true, "Gregorian date"},
        {"2022/08/11;00:00;23:59@", At(12, 12, 0, 0), false, "Gregorian date, other day"},
        {"1401/05/20;00:00;23:59@", At(11, 0, 0, 0), true, "Persian date at midnight"},
        {"2022-08-11;00:00;23:59@", At(11, 12, 0, 0), false, "a date with other separators"},
        {"", At(13, 9, 0, 0), false, "empty"},
        {";;;", At(13, 9, 0, 0), false, "the console's empty schedule"},
        {"SSMTWTF;08:00;12:30", At(13, 9, 0, 0), false, "missing final @: the end is empty"},
        {";08:00;09:00@SSMTWTF;00:00;23:59@", At(13, 10, 0, 0), false, "an empty day field stops the walk"},
        {"SSMTWTF;08:00;09:00@;08:00;09:00@SSMTWTF;00:00;23:59@", At(13, 10, 0, 0), false, "... also later"},
        {"S      ;08:00;09:00@ S     ;08:00;09:00@", At(14, 8, 30, 0), true, "a later entry matches"},
        {"       ;00:00;23:59@", At(13, 12, 0, 0), false, "seven spaces"},
        {"X;10:00;11:00@", At(16, 10, 30, 0), true, "one character matches every day"},
        {"SSMTWT;10:00;11:00@", At(14, 10, 30, 0), true, "six characters match every day"},
        {"12345678;10:00;11:00@", At(14, 10, 30, 0), true, "eight characters match every day"},
        {"abcdefghij;10:00;11:00@", At(14, 10, 30, 0), false, "ten characters must be a date"},
        {"X;10:00;11:00@", At(16, 11, 0, 0), false, "... within the window only"},
        {"SSMTWTF;10:00;10:00@", At(13, 10, 0, 0), false, "start equals end"},
        {"SSMTWTF;12:00;10:00@", At(13, 11, 0, 0), false, "end before start"},
        {"SSMTWTF;22:00;02:00@", At(13, 23, 0, 0), false, "no window passes midnight"},
        {"SSMTWTF;00:00;23:59@", At(13, 0, 0, 0), true, "midnight"},
        {"SSMTWTF;8:00;12:30@", At(13, 9, 0, 0), false, "an unpadded hour compares as text"},
        {"SSMTWTF;;23:59@", At(13, 0, 0, 0), true, "an empty start is the smallest text"},
    };
    // The reason and the ISO moment go into the failure message, so a failing row can be found
    // among the thirty-odd cases.
    for (const auto& c : cases)
        EXPECT_EQ(InSchedule(QString::fromLatin1(c.schedule), c.moment), c.in)
            << c.why << ": " << c.schedule << " at " << c.moment.toString(Qt::ISODate).toStdString();
    // An invalid QDateTime is never inside a schedule, even an every-day 00:00-23:59 entry.
    EXPECT_FALSE(InSchedule(QStringLiteral("SSMTWTF;00:00;23:59@"), QDateTime()));
}

TEST(Schedule, DayPositionsStartOnSaturday)
{
    // Saturday through Friday map to 1 through 7; for example, kSat plus two days, 15 August, is
    // Monday at position 3.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(ScheduleDayPosition(kSat.date().addDays(i)), i + 1) << kSat.date().addDays(i).toString().toStdString();
    // One selected position at a time selects exactly its day.
    for (int pos = 0; pos < 7; ++pos) {
        // Seven spaces with a single non-space character at index pos; as the match table shows,
        // any non-space character selects that day.
        QString days(7, u' ');
        days[pos] = u'x';
        // Each moment is 01:00 on day i, inside 00:00-23:59, so only i == pos may match; for
        // example, pos 2 selects kSat plus two days, the Monday.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(InSchedule(days + QStringLiteral(";00:00;23:59@"), kSat.addDays(i).addSecs(3600)), i == pos);
    }
}

// Only weekly entries that share a selected day position and overlap as half-open windows
// conflict; dates never do, and unsorted input is still checked.
TEST(Schedule, Conflicts)
{
    const struct {
        const char* schedule;
        bool conflict;
        const char* why;
    } cases[] = {
        {"S      ;08:00;12:00@SS     ;11:00;13:00@", true, "overlap on Saturday"},
        {"S      ;08:00;12:00@SS     ;12:00;13:00@", false, "one starts when the other ends"},
        {"S      ;08:00;12:00@ S     ;10:00;13:00@", false, "different days"},
        {"SSMTWTF;08:00;12:00@S      ;08:00;09:00@", true, "same start"},
        {"SSMTWTF;08:00;12:00@S      ;09:00;10:00@", true, "inside"},
        {"1401/05/20;08:00;12:00@1401/05/20;10:00;13:00@", false, "one-time entries never conflict"},
        {"SSMTWTF;08:00;12:00@2022/08/13;10:00;13:00@", false, "weekly and one-time"},
        {"       ;08:00;12:00@SSMTWTF;10:00;13:00@", false, "seven spaces"},
        {"S      ;08:00;09:00@S      ;10:00;11:00@S      ;10:30;12:00@", true, "a later pair"},
        {"S      ;10:00;11:00@S      ;08:00;09:00@", false, "unsorted, apart"},
        {"S      ;10:00;12:00@S      ;08:00;11:00@", true, "unsorted, overlapping"},
        {"", false, "empty"},
        {";;;", false, "no entries"},
    };
    // Each reason is printed with its schedule text, so a failing row is identifiable.
    for (const auto& c : cases)
        EXPECT_EQ(HasConflict(QString::fromLatin1(c.schedule)), c.conflict) << c.why << ": " << c.schedule;
}

TEST(Schedule, SortOrder)
{
    // Weekly rows, Persian and Gregorian dates mixed in no particular order.
    QList<TScheduleEntry> rows = {
        {"2022/08/11", "08:00", "09:00"}, {"S      ", "10:00", "11:00"}, {"1401/05/20", "22:00", "23:59"},
        {"SSMTWTF", "08:00", "09:00"},    {" S     ", "08:00", "08:30"}, {"S      ", "09:00", "10:00"},
    };
    SortSchedule(rows);
    // Weekly entries come first, ordered by start time; with equal 08:00 starts, SSMTWTF stays
    // ahead of " S     " as in the input, even though its end is later. The two dates follow in
    // text order, 1401/05/20 before 2022/08/11, although both name the same day.
    const QList<TScheduleEntry> sorted = {
        {"SSMTWTF", "08:00", "09:00"}, {" S     ", "08:00", "08:30"},    {"S      ", "09:00", "10:00"},
        {"S      ", "10:00", "11:00"}, {"1401/05/20", "22:00", "23:59"}, {"2022/08/11", "08:00", "09:00"},
    };
    EXPECT_EQ(rows, sorted);

    // CompareScheduleEntries only ranks kinds: a weekly or odd day field comes before a date. Two
    // non-dates give 0 even with starts of 08:00 and 00:00, so the start order seen above does not
    // come from this comparison alone.
    const TScheduleEntry weekly{"SSMTWTF", "08:00", "09:00"}, date{"1401/05/20", "00:00", "01:00"}, odd{"X", "00:00", "01:00"};
    EXPECT_LT(CompareScheduleEntries(weekly, date), 0);
    EXPECT_GT(CompareScheduleEntries(date, odd), 0);
    EXPECT_LT(CompareScheduleEntries(odd, date), 0);
    EXPECT_EQ(CompareScheduleEntries(odd, weekly), 0);
    EXPECT_EQ(CompareScheduleEntries(weekly, odd), 0);
}

// The engine's heartbeat in schedule mode: a 500 ms tick through a whole Saturday with an entry
// from 08:00 to 12:30 starts the recording at the first tick at or after 08:00:00 and stops it at
// the first tick at or after 12:30:00.
TEST(Schedule, HeartbeatStartsAndStopsAtTheWindow)
{
    const QString schedule = QStringLiteral("SSMTWTF;08:00;12:30@");
    // The test plays the engine: it sets state 2 after a Start and 0 after a Stop. States 1 and 3
    // are checked further down.
    int state = 0;
    QList<QTime> starts, stops;
    // 172,800 ticks of 500 ms cover the whole Saturday from midnight.
    for (int ms = 0; ms < 24 * 3600 * 1000; ms += 500) {
        const QDateTime now = kSat.addMSecs(ms);
        switch (ScheduleTickAction(schedule, state, now)) {
        case TScheduleAction::Start:
            starts.append(now.time());
            state = 2;
            break;
        case TScheduleAction::Stop:
            stops.append(now.time());
            state = 0;
            break;
        case TScheduleAction::None: break;
        }
    }
    // Exactly one start at 08:00:00.000 and one stop at 12:30:00.000, the first tick at or after
    // the excluded end minute.
    EXPECT_EQ(starts, QList<QTime>{QTime(8, 0)});
    EXPECT_EQ(stops, QList<QTime>{QTime(12, 30)});

    const QDateTime inside = kSat.addSecs(9 * 3600), outside = kSat.addSecs(13 * 3600);
    for (int s : {0, 1, 2, 3}) {
        // An empty text decides nothing in any of the four states, either inside or outside the
        // window.
        EXPECT_EQ(ScheduleTickAction(QString(), s, inside), TScheduleAction::None) << "an empty schedule decides nothing";
        EXPECT_EQ(ScheduleTickAction(QString(), s, outside), TScheduleAction::None);
    }
    EXPECT_EQ(ScheduleTickAction(schedule, 1, outside), TScheduleAction::None) << "a pending cut is left alone";
    EXPECT_EQ(ScheduleTickAction(schedule, 3, outside), TScheduleAction::None) << "a pause is left alone";
    // Actions come only on a change: already recording inside the window, or already stopped
    // outside it, gives None.
    EXPECT_EQ(ScheduleTickAction(schedule, 2, inside), TScheduleAction::None);
    EXPECT_EQ(ScheduleTickAction(schedule, 0, outside), TScheduleAction::None);
    // Unlike an empty text, ";;;" is a schedule with no entries: a recording at 09:00 is never in
    // schedule and gets Stop.
    EXPECT_EQ(ScheduleTickAction(QStringLiteral(";;;"), 2, inside), TScheduleAction::Stop) << "no entries: never in schedule";
}
