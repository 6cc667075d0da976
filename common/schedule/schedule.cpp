/*
 * Parses, writes, sorts and checks schedule strings. ReadSchedule and ScheduleText turn the string
 * into entry lists and back for the editor. InSchedule walks the string directly with Cut, and its
 * answer drives ScheduleTickAction. HasConflict and SortSchedule work on entry lists; the QString
 * HasConflict parses first.
 */
#include "schedule.h"

#include "calendar.h"

#include <optional>
#include <utility>

namespace {

// The cut rule of the schedule string: the text before the first separator, removed from the
// front of rest together with the separator; an empty text (rest unchanged) when the separator
// does not occur.
QStringView Cut(QStringView& rest, QChar separator)
{
    // The part and the new rest are views into the caller's string, which must outlive them.
    const qsizetype at = rest.indexOf(separator);
    if (at < 0)
        return {};
    const QStringView part = rest.first(at);
    rest = rest.sliced(at + 1);
    return part;
}

constexpr qsizetype kWeekDays = 7;
constexpr qsizetype kDateLength = 10;

}  // namespace

QList<TScheduleEntry> ReadSchedule(const QString& scheduler)
{
    QList<TScheduleEntry> entries;
    QStringView rest(scheduler);
    // A remaining "@" ensures the end cut advances rest, so the loop ends. When ";" is missing,
    // the pass still yields an entry, with Day or Start empty.
    while (rest.contains(u'@')) {
        TScheduleEntry e;
        e.Day = Cut(rest, u';').toString();
        e.Start = Cut(rest, u';').toString();
        e.End = Cut(rest, u'@').toString();
        entries.append(std::move(e));
    }
    return entries;
}

QString ScheduleText(const QList<TScheduleEntry>& entries)
{
    QString text;
    for (const TScheduleEntry& e : entries)
        text += e.Day + u';' + e.Start + u';' + e.End + u'@';
    return text;
}

// Example: Saturday is 6 in Qt, and (6 + 1) % 7 + 1 = 1. Friday (5) gives 7 and Monday (1) gives
// 3.
int ScheduleDayPosition(const QDate& date)
{
    // Qt counts Monday 1 ... Sunday 7; the day field starts with Saturday.
    return (date.dayOfWeek() + 1) % 7 + 1;
}

bool InSchedule(const QString& scheduler, const QDateTime& moment)
{
    if (!moment.isValid())
        return false;
    const QString time = FormatDateTime(QStringLiteral("hh:nn:ss"), moment);
    const QDate date = moment.date();
    std::optional<QString> gregorian, persian;  // rendered when a one-time entry is reached
    QStringView rest(scheduler);
    while (!rest.isEmpty()) {
        const QStringView day = Cut(rest, u';');
        // The day field is empty only when no ";" is left or the text starts with ";", so trailing
        // text without ";" also ends the walk.
        if (day.isEmpty())
            return false;
        const QStringView start = Cut(rest, u';');
        const QStringView end = Cut(rest, u'@');
        if (QStringView(time) < start || QStringView(time) > end)
            continue;
        if (day.size() == kWeekDays) {
            if (day[ScheduleDayPosition(date) - 1] != u' ')
                return true;
        } else if (day.size() == kDateLength) {
            // Both date texts are rendered at most once per call, and only when a ten-character
            // entry is inside its time window.
            if (!gregorian) {
                gregorian = FormatDateTime(QStringLiteral("yyyy/mm/dd"), moment);
                persian = PersianDateText(moment);
            }
            if (day == *gregorian || day == *persian)
                return true;
        } else {
            return true;
        }
    }
    return false;
}

bool HasConflict(const QList<TScheduleEntry>& entries)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        for (qsizetype j = i + 1; j < entries.size(); ++j) {
            const TScheduleEntry& a = entries[i];
            const TScheduleEntry& b = entries[j];
            if (a.Day.size() != kWeekDays || b.Day.size() != kWeekDays)
                continue;
            bool sharedDay = false;
            for (qsizetype k = 0; k < kWeekDays && !sharedDay; ++k)
                sharedDay = a.Day[k] != u' ' && b.Day[k] != u' ';
            if (!sharedDay)
                continue;
            // Take the pair in start order (list order on equal starts), as the sorted list has it.
            const bool swapped = b.Start < a.Start;
            const TScheduleEntry& earlier = swapped ? b : a;
            const TScheduleEntry& later = swapped ? a : b;
            // Example: 08:00-12:30 and 12:00-14:00 conflict because "12:00" < "12:30". A
            // 12:30-14:00 entry does not, as equal texts are not less.
            if (later.Start < earlier.End)
                return true;
        }
    }
    return false;
}

bool HasConflict(const QString& scheduler) { return HasConflict(ReadSchedule(scheduler)); }

int CompareScheduleEntries(const TScheduleEntry& a, const TScheduleEntry& b)
{
    const qsizetype la = a.Day.size();
    const qsizetype lb = b.Day.size();
    // Two weekly entries compare by start, and two longer day fields compare by day text. A weekly
    // entry sorts before a longer one.
    if (la == kWeekDays && lb == kWeekDays)
        return a.Start.compare(b.Start);
    if (la > kWeekDays && lb > kWeekDays)
        return a.Day.compare(b.Day);
    if (la > kWeekDays)
        return 1;
    if (lb > kWeekDays)
        return -1;
    return 0;
}

void SortSchedule(QList<TScheduleEntry>& entries)
{
    // Swaps happen only on a strictly greater compare, so entries that compare 0 never pass each
    // other.
    for (qsizetype i = 1; i < entries.size(); ++i)
        for (qsizetype j = i; j > 0 && CompareScheduleEntries(entries[j - 1], entries[j]) > 0; --j)
            entries.swapItemsAt(j - 1, j);
}

TScheduleAction ScheduleTickAction(const QString& scheduler, int captureState, const QDateTime& moment)
{
    // This check comes first, so an empty schedule never stops a recording even though InSchedule
    // would report false.
    if (scheduler.isEmpty())
        return TScheduleAction::None;
    if (captureState == 0 && InSchedule(scheduler, moment))
        return TScheduleAction::Start;
    if (captureState == 2 && !InSchedule(scheduler, moment))
        return TScheduleAction::Stop;
    return TScheduleAction::None;
}
