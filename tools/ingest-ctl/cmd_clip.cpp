// "clip": one file of a channel's recordings from one moment to another, across files.
#include "clip_growing.h"
#include "clip_plan.h"
#include "clip_writer.h"
#include "command.h"
#include "formats.h"
#include "inifile.h"
#include "profiles.h"
#include "station.h"
#include "timeindex.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> gInterrupted{false};
void OnSignal(int) { gInterrupted = true; }

QString Duration(qint64 frames, int num, int den)
{
    const qint64 ms = frames * 1000 * den / num;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000 / 100);
}

void Say(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// Channel number from "3", "Ch3" or "Rec3"; -1 when none.
int ChannelNumber(QString text)
{
    for (const char* prefix : {"Rec", "Ch"})
        if (text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            text = text.mid(int(std::strlen(prefix)));
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= 0 ? n : -1;
}

// The option text of --encode NAME: a profile of the channel's settings file (its first encoder's
// format row with its parameters), else a row of the format table (name or number); "same": none
// (the recording's own settings). False with why when NAME is neither.
bool EncodeOptionsFor(int channel, const QString& name, QString* text, QString* error)
{
    text->clear();
    if (name.isEmpty())
        return true;
    if (QFileInfo::exists(ConfigFileName()))
        LoadExtraFormats(IniFile(ConfigFileName()));  // the station's own rows after the built-in ones
    const QString file = AppDir() + QStringLiteral("Channels/Rec%1.ini").arg(channel);
    if (QFileInfo::exists(file)) {
        const IniFile ini(file);
        for (const QString& line : ReadProfileList(ini)) {
            const QString section = line.section(u'=', 0, 0), title = line.section(u'=', 1);
            if (section.compare(name, Qt::CaseInsensitive) != 0 && title.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            TProfile profile;
            LoadProfile(ini, section, profile);
            if (profile.Encoder.empty()) {
                *error = QStringLiteral("profile \"%1\" of channel %2 has no encoder").arg(name).arg(channel);
                return false;
            }
            const TEncoder& e = profile.Encoder.front();
            if (e.FormatIdx < 0 || e.FormatIdx >= int(Formats().size())) {
                *error = QStringLiteral("profile \"%1\" names format %2, which the format table does not have").arg(name).arg(e.FormatIdx);
                return false;
            }
            const QString params = e.FormatIdx < FormatParamCount ? e.FormatParams[size_t(e.FormatIdx)] : QString();
            *text = ExpandTemplate(FormatValue(e.FormatIdx), params, 2);
            return true;
        }
    }
    bool number = false;
    const int n = name.toInt(&number);
    for (int i = 0; i < int(Formats().size()); ++i)
        if ((number && i == n) || FormatName(i).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            *text = ExpandTemplate(FormatValue(i), QString(), 2);
            return true;
        }
    *error = QStringLiteral("\"%1\" is neither a profile of channel %2 nor a row of the format table").arg(name).arg(channel);
    return false;
}

constexpr const char* kUsage = "usage: clip CH FROM TO OUT [--copy | --encode PROFILE] [--allow-gaps] [--force] [--quiet]";

int RunClip(const QStringList& args)
{
    QuietClipLibraries();
    QStringList positional;
    bool encode = false, allowGaps = false, force = false, quiet = false;
    QString format;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--copy")) {
            encode = false;
        } else if (a == QLatin1String("--encode")) {
            if (i + 1 >= args.size()) {
                CtlError(QStringLiteral("clip: --encode needs a profile (of the channel, or a row of the format table, or \"same\")"));
                return 2;
            }
            encode = true;
            format = args[++i];
            if (format == QLatin1String("same"))
                format.clear();
        } else if (a == QLatin1String("--allow-gaps")) {
            allowGaps = true;
        } else if (a == QLatin1String("--force")) {
            force = true;
        } else if (a == QLatin1String("--quiet")) {
            quiet = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            CtlError(QStringLiteral("clip: unknown option \"%1\"; %2").arg(a, QLatin1String(kUsage)));
            return 2;
        } else {
            positional << a;
        }
    }
    if (positional.size() != 4) {
        CtlError(QStringLiteral("clip: %1").arg(QLatin1String(kUsage)));
        return 2;
    }
    const int channel = ChannelNumber(positional[0]);
    if (channel < 0) {
        CtlError(QStringLiteral("clip: \"%1\" is no channel (a number, as in 'ingest-ctl clip 3 ...')").arg(positional[0]));
        return 2;
    }
    QString encodeOptions, why;
    if (encode && !EncodeOptionsFor(channel, format, &encodeOptions, &why)) {
        CtlError(QStringLiteral("clip: %1").arg(why));
        return 2;
    }
    qint64 fromMs = 0, toMs = 0;
    for (int k = 1; k <= 2; ++k)
        if (!ParseClipTime(positional[k], k == 1 ? &fromMs : &toMs)) {
            CtlError(QStringLiteral("clip: \"%1\" is no time (2026-12-13T14:32:10, 2026-12-13 14:32:10.040+01:00 or 14:32:10 for today)")
                         .arg(positional[k]));
            return 2;
        }
    if (toMs <= fromMs) {
        CtlError(QStringLiteral("clip: the end %1 is not after the start %2").arg(positional[2], positional[1]));
        return 2;
    }
    const QString out = positional[3];
    if (QFileInfo::exists(out) && !force) {
        CtlError(QStringLiteral("clip: %1 exists (--force replaces it)").arg(out));
        return 1;
    }

    std::vector<TTimeIndexFile> indexes = ReadChannelIndexes(AppDir(), channel);
    for (const TTimeIndexFile& f : indexes) {
        if (!f.Error.isEmpty())
            CtlError(QStringLiteral("clip: cannot read %1: %2").arg(f.FileName, f.Error));
        else if (f.Index.Skipped > 0)
            CtlError(QStringLiteral("clip: %1: %2 line(s) that do not parse were skipped").arg(f.FileName).arg(f.Index.Skipped));
    }
    if (indexes.empty()) {
        CtlError(QStringLiteral("clip: channel %1 has no time index in %2Logs (no file of it was finished yet)").arg(channel).arg(AppDir()));
        return 1;
    }
    // A span that reaches past the finished files may end in the file being recorded: its part
    // written so far counts as recorded.
    QStringList growing;
    for (TTimeIndexFile& f : indexes) {
        std::vector<TTimeIndexEntry>& entries = f.Index.Entries;
        if (!entries.empty() && entries.back().EndMs() >= toMs)
            continue;
        QString listName = f.FileName;
        listName.chop(int(qstrlen(".index")));
        QFile list(listName + QStringLiteral(".log"));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        const QString path = GrowingFile(list.readAll(), entries);
        if (path.isEmpty())
            continue;
        TTimeIndexEntry entry;
        QString reason;
        if (!GrowingEntry(path, entries.empty() ? nullptr : &entries.back(), &entry, &reason)) {
            CtlError(QStringLiteral("clip: %1").arg(reason));
            continue;
        }
        if (!entries.empty() && entry.StartMs < entries.back().StartMs)
            continue;  // a file older than the last finished one is no recording in progress
        entries.push_back(entry);
        growing << QStringLiteral("%1 is still being recorded: its %2 frames written so far count").arg(path).arg(entry.Frames);
    }
    const int chosen = BestIndexForSpan(indexes, fromMs, toMs);
    if (chosen < 0) {
        CtlError(QStringLiteral("clip: channel %1 recorded nothing from %2 to %3").arg(channel).arg(positional[1], positional[2]));
        return 1;
    }
    const TClipPlan plan = PlanClip(indexes[size_t(chosen)].Index.Entries, fromMs, toMs);
    if (!plan.Error.isEmpty()) {
        CtlError(QStringLiteral("clip: %1").arg(plan.Error));
        return 1;
    }
    if (!plan.Gaps.isEmpty() && !allowGaps) {
        for (const QString& gap : plan.Gaps)
            CtlError(QStringLiteral("clip: %1").arg(gap));
        CtlError(
            QStringLiteral("clip: the span has %1 gap(s) in the recordings; --allow-gaps fills them with black and silence").arg(plan.Gaps.size()));
        return 1;
    }
    if (!quiet)
        Say(QStringLiteral("clip of %1 frames (%2) from %3 file(s) of %4, timecode %5")
                .arg(plan.Frames)
                .arg(Duration(plan.Frames, plan.RateNum, plan.RateDen))
                .arg(std::count_if(plan.Pieces.begin(), plan.Pieces.end(), [](const TClipPiece& p) { return !p.Gap(); }))
                .arg(QFileInfo(indexes[size_t(chosen)].FileName).fileName(), plan.Timecode));
    for (const QString& g : growing)
        for (const TClipPiece& p : plan.Pieces)
            if (!p.Gap() && g.startsWith(p.Path + u' ')) {
                Say(QStringLiteral("note: %1").arg(g));
                break;
            }
    for (const QString& gap : plan.Gaps)
        Say(QStringLiteral("filled with black and silence: %1").arg(gap.mid(3)));

    // Progress: a bar redrawn in place on a terminal, a line per tenth otherwise.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    QElapsedTimer clock;
    clock.start();
    qint64 lastShown = -1;
    TClipSettings settings;
    settings.Encode = encode;
    settings.EncodeOptions = encodeOptions;
    settings.EncodeName = format;
    settings.Stop = &gInterrupted;
    settings.Progress = [&](qint64 done, qint64 total) {
        if (quiet || total <= 0)
            return;
        const int percent = int(done * 100 / total);
        if (terminal) {
            const qint64 tenth = clock.elapsed() / 100;
            if (tenth == lastShown && done < total)
                return;
            lastShown = tenth;
            const int filled = percent * 30 / 100;
            const double seconds = std::max<qint64>(1, clock.elapsed()) / 1000.0;
            const double speed = double(done) * plan.RateDen / plan.RateNum / seconds;
            std::fprintf(stderr, "\r[%s%s] %3d%% %s of %s, %.1fx real time ", QByteArray(filled, '#').constData(),
                         QByteArray(30 - filled, '.').constData(), percent, Duration(done, plan.RateNum, plan.RateDen).toUtf8().constData(),
                         Duration(total, plan.RateNum, plan.RateDen).toUtf8().constData(), speed);
            std::fflush(stderr);
        } else if (percent / 10 != lastShown) {
            lastShown = percent / 10;
            Say(QStringLiteral("%1% %2 of %3")
                    .arg(percent)
                    .arg(Duration(done, plan.RateNum, plan.RateDen), Duration(total, plan.RateNum, plan.RateDen)));
        }
    };
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const TClipResult result = WriteClip(plan, out, settings);
    if (terminal && !quiet)
        std::fprintf(stderr, "\n");
    for (const QString& note : result.Notes)
        Say(QStringLiteral("note: %1").arg(note));
    if (!result.Ok) {
        CtlError(QStringLiteral("clip: %1").arg(result.Error));
        return 1;
    }
    if (!quiet)
        Say(QStringLiteral("done: %1 (%2 frames: %3 copied, %4 encoded, %5 black; %6 s)")
                .arg(out)
                .arg(plan.Frames)
                .arg(result.CopiedFrames)
                .arg(result.EncodedFrames)
                .arg(result.BlackFrames)
                .arg(QString::number(clock.elapsed() / 1000.0, 'f', 1)));
    return 0;
}

}  // namespace

INGEST_CTL_COMMAND("clip", "clip CH FROM TO OUT [--copy | --encode PROFILE] [--allow-gaps] [--force] [--quiet]",
                   "Writes OUT with every frame channel CH recorded from FROM up to TO (the frame shown at FROM\n"
                   "first, the last frame that starts before TO last), across any number of files, the sound cut\n"
                   "to the same frames and the clip's timecode starting at FROM's. The files are found through\n"
                   "the channel's time index (Logs/Rec<CH>-*.index); of several destinations, the one that holds\n"
                   "most of the span; the file being recorded counts with its part written so far. FROM and TO\n"
                   "are local times, 2026-12-13T14:32:10[.040] (a space for the T allowed, an offset such as\n"
                   "+01:00 or Z too) or 14:32:10 (or 14:32) for today on the station's clock. OUT's name\n"
                   "chooses the container (.mp4, .mov, .mxf, .ts ...).\n"
                   "--copy (the default) copies whole GOPs as they are and encodes again only the frames of the\n"
                   "GOPs cut at the ends, with the recording's own settings; the sound is copied, cut within half\n"
                   "a sound frame. --encode PROFILE decodes and encodes everything with the codecs, codec options\n"
                   "and pixel format of a profile of the channel (its first encoder's format and parameters), or\n"
                   "of a row of the format table (its name, e.g. h264-mp4, or its number); \"same\" takes the\n"
                   "recording's own settings. The clip keeps the recording's size and rate; the sound is cut to\n"
                   "the sample.\n"
                   "A span with a gap in the recordings fails, naming each gap, unless --allow-gaps, which fills\n"
                   "the gaps with black and silence (and then encodes the whole clip). An existing OUT is kept\n"
                   "unless --force; OUT appears only when the clip is complete. Progress goes to standard error\n"
                   "(a bar on a terminal; --quiet: none).\n"
                   "Exit status: 0 the clip is written, 1 it could not be (the reason on standard error), 2 a\n"
                   "usage error.",
                   &RunClip);
