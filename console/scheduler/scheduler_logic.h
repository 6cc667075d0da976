#pragma once
// The schedule editor's decisions without widgets: the row list with its sort order and
// selection, the conflict check, and the texts of the editing controls. TfrScheduler shows it;
// tests drive it directly.

#include "schedule.h"
#include "timings.h"

#include <QList>
#include <QString>
#include <array>
#include <functional>

// The seven day flags in day-field order, Saturday first.
using TDayFlags = std::array<bool, 7>;

// Day field of a weekly entry: the day's letter ("S S M T W T F") where set, a space elsewhere.
QString DayField(const TDayFlags& days);
// Which days a field selects: position i holds a character other than a space (positions the
// field does not reach are off).
TDayFlags DayFlags(const QString& dayField);
// "HH:NN".
QString TimeText(int hours, int minutes);
// Hours and minutes of a "HH:NN" text from characters 1-2 and 4-5; a part that is not a number
// reads as 0.
int TimeHours(const QString& time);
int TimeMinutes(const QString& time);
// The date field's check on leaving it: a month (characters 6-7) that is not a number or above
// 12, or a day (characters 9-10) above 31, gives "1401/01/01"; otherwise the text stays.
QString CheckedDateText(const QString& date);
// Whether a caption is a one-time date (ten characters) rather than weekly days.
inline bool IsOneTimeCaption(const QString& day) { return day.size() == 10; }

// The list of a schedule editor: rows always in the editor's order (weekly by start, then dates),
// at most one selected.
class TSchedulerList {
public:
    // Replaces the rows by the entries of a schedule string; the first entry's row is selected.
    void Load(const QString& scheduler);
    // Appends a row, selects it, re-sorts. True when the list now has a conflict.
    bool Add(const TScheduleEntry& entry);
    // Replaces the selected row (when there is one) and re-sorts; false without a selection.
    bool Update(const TScheduleEntry& entry);
    // Deletes the selected row and selects the row now at its index, or the last one when past
    // the end; false without a selection.
    bool DeleteSelected();
    void Select(int row);

    const QList<TScheduleEntry>& Rows() const { return FRows; }
    int Selected() const { return FSelected; }  // -1: none
    QString Text() const { return ScheduleText(FRows); }
    bool Conflict() const { return HasConflict(FRows); }

private:
    void Sort();

    QList<TScheduleEntry> FRows;
    int FSelected = -1;
};

// Messages of a console panel to its engine: "SetTimings:" + the timings text, then
// "ReloadTiming". The text always holds the three numbers with their "@", so an empty schedule
// ends with "@".
QStringList TimingsMessages(const TTimings& timings);

// Where a channel's timings go when the operator confirms the timing dialog.
struct TTimingsTarget {
    // The panel's send to its engine: true when the engine's mailbox took the message.
    std::function<bool(const QString& text)> Send;
    bool Standalone = true;  // the engine runs on this computer
    QString ChannelFile;     // native path of the channel settings file (standalone)
};

enum class TTimingsOutcome {
    Sent,          // the engine took both messages; it stores them itself
    StoredInFile,  // no engine (standalone): written to the channel file as the engine would
    NotDelivered,  // no engine took them and nothing was stored
};

// Sends the timings; when the engine does not take them, a standalone console stores them in
// the channel file (section Settings: scheduler, FreezeThreshold, FreezeDuration; the record
// mode stays as stored) so they hold at the engine's next start. message receives the text for
// the operator when the outcome is not Sent.
TTimingsOutcome DeliverTimings(const TTimings& timings, const TTimingsTarget& target, QString* message);
