#pragma once
// The schedule string: a channel's weekly and one-time recording windows as one line of text.
// Pure functions shared by the engine's heartbeat and the console's schedule editor; safe on
// any thread.
//
// Grammar: entries, each  day ";" start ";" end "@"  (the last one too). The day field is
// either seven characters, one per weekday from Saturday (S S M T W T F; a space means the day
// is off, any other character means on), or a ten-character date "yyyy/mm/dd" in the Gregorian
// or the Persian calendar. Start and end are "HH:NN". Example, Saturday, Monday and Friday
// 08:00-12:30 plus Persian 1401/05/20 22:00-23:59:
//     "S M   F;08:00;12:30@1401/05/20;22:00;23:59@"
// No field may hold ";" or "@". Nothing is rejected: malformed entries simply never match.

#include <QDateTime>
#include <QList>
#include <QString>

// One entry (one row of the editor): the three fields as written, unchecked.
struct TScheduleEntry {
    QString Day;
    QString Start;
    QString End;

    friend bool operator==(const TScheduleEntry&, const TScheduleEntry&) = default;
};

// Header of the editor's day column; the day positions follow it.
inline constexpr const char* kScheduleDayHeader = "SSMTWTF/Date";
// What the console reads when a channel has no schedule; it holds no entries.
inline constexpr const char* kEmptyScheduleText = ";;;";

// The entries of a schedule string, as the editor loads them: while the rest holds "@", take
// the text up to ";" (day), up to ";" (start) and up to "@" (end). Text after the last "@",
// such as an entry without its closing "@", is ignored.
QList<TScheduleEntry> ReadSchedule(const QString& scheduler);

// The schedule string of entries in their order: day ";" start ";" end "@" each.
QString ScheduleText(const QList<TScheduleEntry>& entries);

// Whether moment lies inside the schedule; the rule that decides recording.
// Entries are tried from the front; the walk stops with false at an entry whose day field is
// empty, or when no text remains. An entry matches when the moment's "HH:NN:SS" is not less
// than its start and not greater than its end (plain text comparison, so 08:00-12:30 covers
// 08:00:00 through 12:29:59 and no window passes midnight or covers 23:59:xx), and its day
// field, when seven characters long, has no space at the moment's weekday position; when ten
// characters long, equals the moment's Gregorian "yyyy/mm/dd" or Persian "1401/05/20" date;
// at any other length it matches every day. An invalid moment is never in schedule.
bool InSchedule(const QString& scheduler, const QDateTime& moment);

// Position 1-7 of a weekday in a seven-character day field: Saturday 1 ... Friday 7.
int ScheduleDayPosition(const QDate& date);

// True when two weekly entries (seven-character day fields) share a selected day and their
// windows overlap: taking the pair in start order, the later start is before the earlier
// entry's end (an entry may start exactly when another ends). One-time entries never conflict.
bool HasConflict(const QList<TScheduleEntry>& entries);
bool HasConflict(const QString& scheduler);

// The editor's row order: weekly entries (seven characters) by start time, then entries with
// longer day fields (dates) by day field; returns <0, 0 or >0 like a compare function. Any
// other pair (shorter day fields) compares 0.
int CompareScheduleEntries(const TScheduleEntry& a, const TScheduleEntry& b);

// Sorts entries by CompareScheduleEntries, keeping the order of entries that compare 0 (a
// stable insertion sort, which stays well defined although the order above is not transitive
// for malformed short day fields; schedules are small).
void SortSchedule(QList<TScheduleEntry>& entries);

// What the heartbeat of an engine in schedule mode does on a tick.
enum class TScheduleAction { None, Start, Stop };
// Start when idle (capture state 0) and the moment is in schedule; stop when recording (2)
// and it is not. An empty schedule decides nothing; a pending cut (1) or a pause (3) is left
// alone.
TScheduleAction ScheduleTickAction(const QString& scheduler, int captureState, const QDateTime& moment);
