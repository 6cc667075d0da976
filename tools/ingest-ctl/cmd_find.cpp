// ingest-ctl find: which recorded file (and which frame of it) holds a moment of a channel,
// from the time indexes the engine keeps beside its recorded-file lists.
#include "command.h"
#include "routines.h"
#include "station.h"
#include "timeindex.h"

#include <QDateTime>

namespace {

// A moment as the operator writes it: "HH:MM[:SS[.mmm]]" today (local, on the station's clock), or
// a date and time "YYYY-MM-DDTHH:MM:SS[.mmm]" (a space for the "T" allowed) in local time unless
// it ends with "Z" or an offset "+HH:MM". False when text is neither.
bool ParseMoment(const QString& text, qint64& ms)
{
    QByteArray t = text.trimmed().toLatin1();
    if (t.size() == 5 && t[2] == ':')
        t += ":00";  // HH:MM
    int offset = 0;
    if (ParseTimeIndexTime(t, ms, offset))
        return true;
    // Without an offset: the local time of that date, as the station's clock shows it.
    const QByteArray dated = t.size() >= 10 && t[4] == '-' ? t : CurrentTime().date().toString(Qt::ISODate).toLatin1() + 'T' + t;
    if (dated.size() < 19 || !ParseTimeIndexTime(dated + 'Z', ms, offset))
        return false;
    // ms now reads the local wall time as if it were UTC; the zone's offset at that time turns it
    // into the moment (a time that a clock change skips takes the offset before the change).
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const QDateTime local(wall.date(), wall.time());
    if (!local.isValid())
        return false;
    ms = local.toMSecsSinceEpoch();
    return true;
}

QString Offset(qint64 ms)
{
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QChar(u'0'))
        .arg(ms / 60000 % 60, 2, 10, QChar(u'0'))
        .arg(ms / 1000 % 60, 2, 10, QChar(u'0'))
        .arg(ms % 1000, 3, 10, QChar(u'0'));
}

QString Time(const TTimeIndexEntry& e, qint64 ms) { return QString::fromLatin1(FormatTimeIndexTime(ms, e.UtcOffsetSec)); }

int RunFind(const QStringList& args)
{
    if (args.size() != 2) {
        CtlError(QStringLiteral("find: give a channel number and a time; see 'ingest-ctl help find'"));
        return 2;
    }
    bool ok = false;
    const int channel = args[0].toInt(&ok);
    if (!ok || channel < 0) {
        CtlError(QStringLiteral("find: \"%1\" is no channel number; see 'ingest-ctl help find'").arg(args[0]));
        return 2;
    }
    qint64 moment = 0;
    if (!ParseMoment(args[1], moment)) {
        CtlError(QStringLiteral("find: \"%1\" is no time: give HH:MM:SS[.mmm] (today) or YYYY-MM-DDTHH:MM:SS[.mmm][+HH:MM]").arg(args[1]));
        return 2;
    }
    const std::vector<TTimeIndexFile> indexes = ReadChannelIndexes(AppDir(), channel);
    if (indexes.empty()) {
        CtlError(QStringLiteral("find: channel %1 has no time index in %2Logs (nothing recorded yet)").arg(channel).arg(AppDir()));
        return 1;
    }
    // Each destination's file that holds the moment; otherwise the narrowest gap over all of them.
    bool found = false;
    const TTimeIndexEntry* before = nullptr;
    const TTimeIndexEntry* after = nullptr;
    for (const TTimeIndexFile& index : indexes) {
        if (!index.Error.isEmpty())
            CtlError(QStringLiteral("find: %1 cannot be read: %2").arg(index.FileName, index.Error));
        if (index.Index.Skipped > 0)
            CtlError(QStringLiteral("find: %1 line(s) of %2 cannot be read; they are left out").arg(index.Index.Skipped).arg(index.FileName));
        const std::vector<TTimeIndexEntry>& entries = index.Index.Entries;
        const TTimeIndexMatch m = FindInIndex(entries, moment);
        if (m.Found) {
            const TTimeIndexEntry& e = entries[size_t(m.Entry)];
            QString line = e.Path + QStringLiteral("\toffset=") + Offset(m.OffsetMs) + QStringLiteral("\tframe=") + QString::number(m.Frame);
            const QString timecode = TimecodeAfter(e.Timecode, m.Frame, e.RateNum, e.RateDen);
            if (!timecode.isEmpty())
                line += QStringLiteral("\ttimecode=") + timecode;
            CtlPrint(line);
            found = true;
            continue;
        }
        if (m.Before >= 0 && (!before || entries[size_t(m.Before)].EndMs() > before->EndMs()))
            before = &entries[size_t(m.Before)];
        if (m.After >= 0 && (!after || entries[size_t(m.After)].StartMs < after->StartMs))
            after = &entries[size_t(m.After)];
    }
    if (found)
        return 0;
    if (before && after)
        CtlPrint(QStringLiteral("not recorded: in the gap from %1 (end of %2) to %3 (start of %4)")
                     .arg(Time(*before, before->EndMs()), before->Path, Time(*after, after->StartMs), after->Path));
    else if (after)
        CtlPrint(QStringLiteral("not recorded: before the first recording, which starts at %1 (%2)").arg(Time(*after, after->StartMs), after->Path));
    else if (before)
        CtlPrint(QStringLiteral("not recorded: after the last recording, which ends at %1 (%2)").arg(Time(*before, before->EndMs()), before->Path));
    else
        CtlPrint(QStringLiteral("not recorded: the channel's time index lists no file"));
    return 1;
}

}  // namespace

INGEST_CTL_COMMAND("find", "find N TIME",
                   "Prints which recorded file of channel N holds the moment TIME, from the time indexes\n"
                   "the engine keeps beside its recorded-file lists (Logs/RecN-*.index), one line per\n"
                   "destination that holds it, fields separated by TAB:\n"
                   "  /srv/rec/Ch0/2026/12/13/14-30-00.mp4<TAB>offset=00:02:10.040<TAB>frame=3251<TAB>timecode=14:32:10:01\n"
                   "offset is the frame's time from the file's first frame (what a player seeks to), frame\n"
                   "its number in the file (0 first) and timecode the timecode it carries. A moment\n"
                   "between two frames is held by the earlier one.\n"
                   "TIME is HH:MM[:SS[.mmm]] for today, or a date and time YYYY-MM-DDTHH:MM:SS[.mmm], both in\n"
                   "the station's local time; a date and time may end with Z or an offset (+01:00).\n"
                   "Exit status 0 when found; 1 when nothing holds the moment (the line says which gap it\n"
                   "falls in, or that it lies before the first or after the last recording) or the channel\n"
                   "has no index; 2 for bad usage. Index lines that cannot be read are left out with a\n"
                   "warning on standard error.",
                   &RunFind, true);
