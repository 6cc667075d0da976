// ingest-ctl schedule / date: check a schedule string and render dates as the engines do.
#include "calendar.h"
#include "command.h"
#include "routines.h"
#include "schedule.h"

#include <optional>

namespace {

// "--at TIME" taken from args: local "yyyy-mm-dd hh:nn:ss" (seconds, or the whole time, may be
// left out; a "T" may stand for the space). Without it, the station clock.
std::optional<QDateTime> TakeMoment(QStringList& args)
{
    // Takes the first "--at" and its value out of args, so the caller is left with only its
    // positional arguments. A second "--at" stays behind, and for schedule the argument count
    // check then rejects it.
    const qsizetype at = args.indexOf(QLatin1String("--at"));
    if (at < 0)
        return CurrentTime();
    if (at + 1 >= args.size()) {
        CtlError(QStringLiteral("--at needs a time"));
        return std::nullopt;
    }
    // The value is taken before the option is removed. Removing the option first would shift the
    // value to index at.
    QString text = args.takeAt(at + 1).trimmed();
    args.removeAt(at);
    // Every 'T' becomes a space, so "2022-08-13T09:00" reads like "2022-08-13 09:00".
    text.replace(u'T', u' ');
    // The longest format is tried first. "2022-08-13 09:00" fails the first and matches the second
    // with seconds 0, and a bare date matches the last, giving midnight.
    for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
        const QDateTime moment = QDateTime::fromString(text, QLatin1String(format));
        if (moment.isValid())
            return moment;
    }
    CtlError(QStringLiteral("\"%1\" is not a time like 2022-08-11 14:05:09").arg(text));
    return std::nullopt;
}

// Exit 0 when the moment is in the schedule and 1 when it is not; a wrong time or argument count
// gives 2.
int RunSchedule(const QStringList& arguments)
{
    QStringList args = arguments;
    const std::optional<QDateTime> moment = TakeMoment(args);
    if (!moment)
        return 2;
    if (args.size() != 1) {
        CtlError(QStringLiteral("give one schedule string; see 'ingest-ctl help schedule'"));
        return 2;
    }
    QList<TScheduleEntry> entries = ReadSchedule(args.first());
    // The sorted entries are used for the listing and the conflict check. InSchedule reads the
    // original string again.
    SortSchedule(entries);
    CtlPrint(QStringLiteral("%1  Start  Finish").arg(QLatin1String(kScheduleDayHeader)));
    for (const TScheduleEntry& e : entries)
        CtlPrint(QStringLiteral("%1  %2  %3").arg(e.Day, -12).arg(e.Start, -5).arg(e.End));
    if (HasConflict(entries))
        CtlPrint(QStringLiteral("Conflict"));
    const bool in = InSchedule(args.first(), *moment);
    CtlPrint(QStringLiteral("%1 (%2): %3")
                 .arg(FormatDateTime(QStringLiteral("yyyy/mm/dd hh:nn:ss"), *moment), PersianDateText(*moment),
                      in ? QStringLiteral("in schedule") : QStringLiteral("not in schedule")));
    return in ? 0 : 1;
}

int RunDate(const QStringList& arguments)
{
    QStringList args = arguments;
    // removeAll takes out every "--persian", so the flag may appear anywhere and more than once.
    const bool persian = args.removeAll(QLatin1String("--persian")) > 0;
    const std::optional<QDateTime> moment = TakeMoment(args);
    if (!moment)
        return 2;
    if (args.size() > 1) {
        CtlError(QStringLiteral("give at most one format; see 'ingest-ctl help date'"));
        return 2;
    }
    // With no format given, the same default as schedule's output line is used.
    const QString format = args.isEmpty() ? QStringLiteral("yyyy/mm/dd hh:nn:ss") : args.first();
    CtlPrint(FormatDateTimeCal(format, *moment, persian));
    return 0;
}

}  // namespace

INGEST_CTL_COMMAND("schedule", "schedule [--at TIME] SCHEDULE",
                   "Reads a schedule string as the engines do and lists its entries in the editor's\n"
                   "order (weekly entries by start, then one-time entries by date), says \"Conflict\"\n"
                   "when two weekly entries overlap, and whether TIME (default: now, by the station\n"
                   "clock) is in schedule: exit 0 when it is, 1 when not. TIME is local\n"
                   "\"yyyy-mm-dd hh:nn:ss\". Example:\n"
                   "  ingest-ctl schedule --at \"2022-08-13 09:00\" \"S M   F;08:00;12:30@1401/05/20;22:00;23:59@\"",
                   &RunSchedule);

INGEST_CTL_COMMAND("date", "date [--persian] [--at TIME] [FORMAT]",
                   "Renders TIME (default: now, by the station clock) with a date format as the engines\n"
                   "name folders and stamp logs: yyyy, yy, mm, m, dd, d, hh, nn, ss (any case); other\n"
                   "characters are copied. --persian renders the Persian (solar hijri) date. The default\n"
                   "format is \"yyyy/mm/dd hh:nn:ss\". Example: ingest-ctl date --persian 'yyyy\\mm\\dd\\'",
                   &RunDate);
