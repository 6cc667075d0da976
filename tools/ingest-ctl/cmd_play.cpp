// "play": plays files in order, without a gap between them, to an output card of the station or
// to a network stream; progress on standard error.
#include "capture_station.h"
#include "command.h"
#include "playout.h"
#include "renderers.h"

#include <QFileInfo>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

// Set from the signal handler and read by the play loop, which checks it at least every 200 ms
// because Pop waits no longer than that.
std::atomic<bool> gInterrupted{false};
// Only sets the flag, so the loop can finish on its own path, call Shutdown and report
// "interrupted" with exit 1.
void OnSignal(int) { gInterrupted = true; }

// Events of the engine's output thread, handed to the command's thread.
class EventQueue {
public:
    // Notifies after the lock is released, so a woken Pop does not at once block on the mutex
    // again.
    void Push(const TPlayoutEvent& e)
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FEvents.push_back(e);
        }
        FChanged.notify_all();
    }
    // Waits up to timeoutMs for an event and hands out the oldest one first. Returns false on
    // timeout and leaves *e unchanged. The predicate also covers an event pushed before the wait
    // began and spurious wakeups.
    bool Pop(TPlayoutEvent* e, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (!FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !FEvents.empty(); }))
            return false;
        *e = FEvents.front();
        FEvents.pop_front();
        return true;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TPlayoutEvent> FEvents;
};

// Formats milliseconds as hh:mm:ss.t with tenths of a second, clamping negatives to zero. Example:
// 3723456 ms gives hours 1, minutes 62 % 60 = 2, seconds 3723 % 60 = 3 and tenths 456 / 100 = 4,
// so "01:02:03.4". Hours do not wrap, so 100 hours or more print three digits.
QString Clock(std::int64_t ms)
{
    ms = std::max<std::int64_t>(0, ms);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000 / 100);
}

// Flushes after every line so a process reading standard error sees progress as it happens.
void Progress(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// Probes the first file, builds one renderer per --to, picks the output format and starts the
// engine. It then keeps one file playing and at most one cued: each Switch event cues the next
// file. Returns 0 when every file played, 1 when a file or output failed or on interrupt, and 2
// for a usage error.
int RunPlay(const QStringList& args)
{
    QStringList files, targets;
    QString modeName;
    int growWaitMs = TPlayoutSettings{}.growWaitMs;
    bool quiet = false;
    // Options and files may be mixed in any order. An option that needs a value but comes last has
    // hasValue false, so it falls through to the unknown-option error.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--to") && hasValue) {
            targets << args[++i];
        } else if (a == QLatin1String("--mode") && hasValue) {
            modeName = args[++i];
        } else if (a == QLatin1String("--grow-wait") && hasValue) {
            bool ok = false;
            const double s = args[++i].toDouble(&ok);
            if (!ok || s < 0 || s > 3600) {
                CtlError(QStringLiteral("play: --grow-wait takes seconds (0 to 3600)"));
                return 2;
            }
            // Seconds are truncated to whole milliseconds: 2.5 gives 2500, and 0.0015 gives 1.
            growWaitMs = static_cast<int>(s * 1000);
        } else if (a == QLatin1String("--quiet")) {
            quiet = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            CtlError(QStringLiteral("play: unknown option \"%1\"").arg(a));
            return 2;
        } else {
            files << a;
        }
    }
    if (files.isEmpty() || targets.isEmpty()) {
        CtlError(QStringLiteral("usage: play FILE... --to RENDERER [--to RENDERER] [--mode NAME] [--grow-wait S] [--quiet]"));
        return 2;
    }
    // Every file is checked before any output starts, so a wrong name anywhere in the list fails
    // with exit 1 before anything plays.
    for (const QString& f : files)
        if (!QFileInfo(f).isFile()) {
            CtlError(QStringLiteral("play: no such file \"%1\"").arg(f));
            return 1;
        }

    QuietPlayoutLibraries();
    QString error;
    // A failure to apply the station's capture settings is reported but does not stop playback.
    if (!ApplyStationCaptureSettings(&error))
        CtlError(error);

    // The output format: the named mode of the first card, or the card's mode that fits the
    // first file; a stream alone takes the first file's size and rate.
    TPlayoutFormat format;
    std::string why;
    // A file that cannot be probed is fatal only without --mode. With --mode, the card's named
    // mode supplies the whole format instead.
    if (!ProbePlayoutFile(files.first().toStdString(), &format, &why) && modeName.isEmpty()) {
        CtlError(QString::fromStdString(why));
        return 1;
    }
    TPlayout playout;
    QString card;
    // Targets are sorted by their text: anything containing "://" is a network stream, and a
    // "sound:" prefix is stripped (its 6 characters) to give the device, so "sound:default" gives
    // "default". Everything else is a card. Every card gets a renderer, but only the first card
    // named decides the format.
    for (const QString& t : targets) {
        if (t.contains(QLatin1String("://"))) {
            playout.AddRenderer(NewNetworkRenderer(t.toStdString()));
            continue;
        }
        if (t.startsWith(QLatin1String("sound:"))) {
            playout.AddRenderer(NewSoundRenderer(t.mid(6).toStdString()));
            continue;
        }
        if (card.isEmpty())
            card = t;
        playout.AddRenderer(NewCardRenderer(t.toStdString()));
    }
    if (!card.isEmpty()) {
        const std::vector<TPlayoutFormat> formats = PlayoutCardFormats(card.toStdString());
        // An empty mode list is how a name that is not an output card is detected.
        if (formats.empty()) {
            CtlError(QStringLiteral("play: \"%1\" is not an output card of this station (see 'ingest-ctl devices')").arg(card));
            return 1;
        }
        if (modeName.isEmpty()) {
            // Picks the card mode closest to the probed first file's width, height and rate.
            // Without --mode, reaching here means the probe succeeded.
            format = BestPlayoutFormat(formats, format.width, format.height, format.Rate());
        } else {
            bool found = false;
            // The search does not stop at the first match, so when names repeat the last matching
            // mode is used.
            for (const TPlayoutFormat& f : formats)
                if (QString::fromStdString(f.name) == modeName) {
                    format = f;
                    found = true;
                }
            if (!found) {
                CtlError(QStringLiteral("play: %1 has no mode \"%2\"").arg(card, modeName));
                return 1;
            }
        }
    } else if (!modeName.isEmpty()) {
        CtlError(QStringLiteral("play: --mode needs an output card"));
        return 2;
    }

    EventQueue events;
    TPlayoutSettings settings;
    settings.growWaitMs = growWaitMs;
    playout.SetSettings(settings);
    // The engine calls this from its output thread, so the handler only queues the event. Every
    // reaction to it happens on this thread in the loop below.
    playout.SetEventHandler([&events](const TPlayoutEvent& e) { events.Push(e); });
    if (!playout.Start(format, &why)) {
        CtlError(QStringLiteral("play: %1").arg(QString::fromStdString(why)));
        return 1;
    }
    Progress(QStringLiteral("output %1x%2 at %3 fps%4")
                 .arg(format.width)
                 .arg(format.height)
                 .arg(QString::number(format.Rate(), 'f', 2))
                 .arg(format.name.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(format.name))));

    // Handlers are installed only after Start succeeds. An earlier SIGINT or SIGTERM still ends
    // the process in the default way.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    int next = 0;  // the next file to hand to the engine
    // The engine is given the first file to play and the second to cue, so the change between them
    // has no gap.
    playout.Open(files[next++].toStdString());
    if (next < files.size())
        playout.Cue(files[next++].toStdString());
    bool failed = false, ended = false;
    std::int64_t lastReport = -1;
    // Runs until an Ended event arrives with no files left, or until a signal. Each pass waits at
    // most 200 ms for an event and then checks the position.
    while (!ended && !gInterrupted) {
        TPlayoutEvent e;
        if (events.Pop(&e, 200)) {
            const QString path = QString::fromStdString(e.text);
            switch (e.kind) {
            case TPlayoutEventKind::Opened:
            case TPlayoutEventKind::Switch:
                Progress(QStringLiteral("%1 %2 (%3 fps, %4)")
                             .arg(e.kind == TPlayoutEventKind::Opened ? QStringLiteral("playing") : QStringLiteral("switch to"), path,
                                  QString::number(e.fps, 'f', 2), Clock(e.durationMs)));
                // On a switch the cued file becomes the playing one and frees the queue slot, so
                // the next file is cued. Opened does not cue, because the file after it was
                // already cued when it was opened.
                if (e.kind == TPlayoutEventKind::Switch && next < files.size())
                    playout.Cue(files[next++].toStdString());
                break;
            case TPlayoutEventKind::Error:
                Progress(QStringLiteral("error: %1").arg(path));
                // An error makes the exit status 1, but the remaining files still play.
                failed = true;
                // An item that failed to open is gone; the next one is queued behind the playing.
                if (!playout.HasQueued() && next < files.size())
                    playout.Cue(files[next++].toStdString());
                break;
            case TPlayoutEventKind::Ended:
                // Ended while files remain means nothing was cued to take over, so playback
                // restarts with Open and cues the file after it.
                if (next < files.size()) {  // the queued item failed before it could switch
                    playout.Open(files[next++].toStdString());
                    if (next < files.size())
                        playout.Cue(files[next++].toStdString());
                } else {
                    ended = true;
                }
                break;
            }
        }
        // A line is printed only when the whole second changes, so at most one per second of
        // position. The starting value of -1 lets the first second print, and a new file starting
        // at zero also differs from the last second reported.
        const std::int64_t second = playout.PositionMs() / 1000;
        if (!quiet && playout.Playing() && second != lastReport) {
            lastReport = second;
            Progress(QStringLiteral("%1 / %2").arg(Clock(playout.PositionMs()), Clock(playout.DurationMs())));
        }
    }
    playout.Shutdown();
    // An interrupt gives exit 1 even when every file that was reached played well.
    if (gInterrupted) {
        Progress(QStringLiteral("interrupted"));
        return 1;
    }
    // Shutdown has already run, so these counters are final.
    Progress(QStringLiteral("done: %1 pictures, %2 waits for the decoder").arg(playout.Rendered()).arg(playout.Stalls()));
    return failed ? 1 : 0;
}

}  // namespace

// withoutApplication is left false, so main builds a QCoreApplication before this runs.
INGEST_CTL_COMMAND("play", "play FILE... --to RENDERER [--to RENDERER] [--mode NAME] [--grow-wait S] [--quiet]",
                   "Plays the files in order, each following the one before without a gap, to every RENDERER:\n"
                   "an output card of the station (\"Virtual Monitor 1\", see 'ingest-ctl devices') or a network\n"
                   "stream URL (udp://HOST:PORT or srt://HOST:PORT carry MPEG-TS with H.264 and AAC; a file name\n"
                   "or another URL is written in the format its name tells) or sound:DEVICE, the sound to an ALSA\n"
                   "device (sound:default). The output runs at the card's mode: --mode NAME, or\n"
                   "by default the mode that fits the first file; a stream alone takes the first file's size and\n"
                   "rate. A file still being written is followed until its size and write time stand still for\n"
                   "--grow-wait seconds (default 3). Progress goes to standard error (--quiet: events only).\n"
                   "Exit status: 0 every file played, 1 a file or an output failed, 2 a usage error.",
                   &RunPlay);
