// ingest-ctl status: prints an engine's status record from its shared-memory area.
#include "command.h"
#include "figures.h"
#include "statusrecord.h"

#include <QDateTime>
#include <unistd.h>

#include <QStringList>
#include <QThread>
#include <csignal>

namespace {

// Set by SIGINT/SIGTERM during --watch, so that the area is closed properly: the last holder of
// an area removes its name.
volatile std::sig_atomic_t Interrupted = 0;

// A volatile sig_atomic_t is the kind of object a signal handler may write. The handler does
// nothing else.
void OnInterrupt(int) { Interrupted = 1; }

// A state outside the four known values prints as its number.
QString StateText(int state)
{
    switch (state) {
    case CaptureStopped: return QStringLiteral("stopped");
    case CaptureCutPending: return QStringLiteral("cut-pending");
    case CaptureRecording: return QStringLiteral("recording");
    case CapturePaused: return QStringLiteral("paused");
    default: return QString::number(state);
    }
}

// The current file's timecode, from what the engine publishes beside its mailbox (the status
// record keeps its fixed fields); "-" when no file is recorded or the publication is not the
// running engine's.
QString FileTimecode(int channel)
{
    // Gives "-" when the figures cannot be read, the pid is not positive, kill with signal 0 finds
    // no such process or is refused, the channel is stopped, the timecode is empty, or the figures
    // were last updated more than 5000 ms ago.
    TChannelFigures f;
    if (!ReadFigures(channel, f) || f.Pid <= 0 || ::kill(pid_t(f.Pid), 0) != 0 || f.CaptureState == CaptureStopped || f.FileTimecode.isEmpty() ||
        QDateTime::currentMSecsSinceEpoch() - f.UpdatedMs > 5000)
        return QStringLiteral("-");
    return f.FileTimecode;
}

// The audio levels are joined with commas; the timecode comes from the separate figures and not
// from the record.
QString Decoded(const TStatusRecord& r, int channel)
{
    QStringList levels;
    for (const int level : r.Levels)
        levels.append(QString::number(level));
    return QStringLiteral("state=%1 frames=%2 total=%3 delay=%4 cpu=%5 memory=%6 levels=%7 dropped=%8 timecode=%9")
        .arg(StateText(r.CaptureState))
        .arg(r.VideoFrameCount)
        .arg(r.TotalFrameCount)
        .arg(r.Delay)
        .arg(r.Cpu)
        .arg(r.Memory)
        .arg(levels.join(u','))
        .arg(r.DroppedFrames)
        .arg(FileTimecode(channel));
}

// The area's bytes as one line: the zero bytes that follow the text are dropped, other control
// bytes and bytes above 126 are shown as \xNN.
QString RawText(const TShareFileMap& area)
{
    std::string bytes = area.ReadStringFromSharedMem(StatusAreaSize);
    // Only zero bytes at the end are dropped; a zero inside the text still prints as \x00.
    while (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    QString out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped too, so a "\x" in the output always begins an escape. Example:
        // byte 0x0A prints as "\x0a" and '\' as "\x5c".
        if (c < 0x20 || c > 0x7E || c == '\\')
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(ch);
    }
    return out;
}

int RunStatus(const QStringList& args)
{
    bool raw = false;
    bool watch = false;
    QString channelText;
    // Accepts exactly one positional channel. "-1" starts with '-' and is reported as an
    // unexpected argument, not as a bad channel.
    for (const QString& a : args) {
        if (a == QLatin1String("--raw"))
            raw = true;
        else if (a == QLatin1String("--watch"))
            watch = true;
        else if (a.startsWith(u'-') || !channelText.isEmpty()) {
            CtlError(QStringLiteral("status: unexpected argument \"%1\"; see 'ingest-ctl help status'").arg(a));
            return 2;
        } else
            channelText = a;
    }
    bool ok = false;
    // With no channel given, the empty text fails toInt and gives the usage error, exit 2.
    const int channel = channelText.toInt(&ok);
    if (!ok || channel < 0) {
        CtlError(QStringLiteral("status: give a channel number; see 'ingest-ctl help status'"));
        return 2;
    }
    TShareFileMap area;
    if (!OpenStatusArea(area, channel)) {
        CtlError(QStringLiteral("status: channel %1 has no status area (is its engine running?): %2")
                     .arg(channel)
                     .arg(QString::fromStdString(area.LastError())));
        return 1;
    }
    // Handlers are set only for --watch; a single print keeps the default signal handling.
    if (watch) {
        std::signal(SIGINT, OnInterrupt);
        std::signal(SIGTERM, OnInterrupt);
    }
    for (;;) {
        CtlPrint(raw ? RawText(area) : Decoded(ReadStatus(area), channel));
        if (!watch)
            return 0;
        // Fifty 10 ms sleeps make the 500 ms interval, so an interrupt is noticed within about 10
        // ms and the loop returns 0 normally.
        for (int i = 0; i < 50 && !Interrupted; ++i)
            QThread::msleep(10);
        if (Interrupted)
            return 0;
    }
}

}  // namespace

// The final true marks the command withoutApplication, so main runs it before any QCoreApplication
// is made.
INGEST_CTL_COMMAND("status", "status [--raw] [--watch] N",
                   "Prints the status record of channel N's engine, read from its shared memory:\n"
                   "  state=recording frames=250 total=500 delay=-40 cpu=12 memory=55 levels=1200,800 dropped=0 timecode=14:32:10:01\n"
                   "state is stopped, cut-pending, recording or paused; frames counts the current file,\n"
                   "total the whole recording; delay is how many frames the recording lags the newest\n"
                   "buffered frame (0 or negative); cpu and memory are the engine computer's load in\n"
                   "percent; levels lists each audio channel's level (0..32767); dropped counts the frames\n"
                   "the current file lost because its recording fell behind the input; timecode is the\n"
                   "timecode the current file starts with (\"-\" while none is recorded).\n"
                   "  --raw    print the area's 200 bytes as text instead (trailing zero bytes dropped,\n"
                   "           other unprintable bytes as \\xNN)\n"
                   "  --watch  print again every 500 ms until interrupted (SIGINT or SIGTERM; exit status 0)\n"
                   "Exit status 1 when the channel has no status area (its engine is not running).",
                   &RunStatus, true);
