// The engine measured as a process, on virtual cards of a station of its own:
//   bench_engine startup [REPEATS]       ms from process start to the "Started:" report
//   bench_engine memory [MODE]           resident memory with a full 250-frame ring
//   bench_engine roundtrip [COUNT [idle|record [MODE [ROW]]]]  "GetTimings" to its "Timings:"
//                                        reply, one at a time (us), the engine idle or recording
//   bench_engine cpu [SECONDS [MODE [ROW]]]  CPU of one engine idle and recording, and of ffmpeg
//                                        encoding the same pictures, per recorded channel-second
//   bench_engine cpu2 [SECONDS [MODE [ROW]]] as cpu, the channel recording the row and a small h264
//                                        proxy beside it, against two ffmpeg processes making both
//   bench_engine density N SECONDS [MODE [ROW]]  N engines record at once; does each keep up?
//   bench_engine ffmpeg N SECONDS [MODE [ROW]]   N ffmpeg processes encode the same raw input at its rate
// Density judges both sides alike: a channel keeps up when its file holds every frame from start
// to stop and is finished within a second after its input's end.
// MODE: test (320x240 25 fps, the default), pal (720x576 25 fps) or 1080 (1080i50). ROW: the
// encoder row, 1 (h264-mp4, superfast; the default) or 7 (xdcamhd422 50M, mxf); both sides use the
// option text the engine makes of that row.
// Each prints one line of "key=value" fields for bench/run.
#include "engine_harness.h"
#include "formats.h"
#include "media.h"
#include "test_pattern.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kRate = 25, kRing = 250;
int Width = 320, Height = 240;
QString Mode = QStringLiteral("Test 320x240 25");
int Row = 1;
QString Params = QStringLiteral("yuv420p;;;superfast;4M;;");

// The second encoder of a two-encoder channel: a quarter-size h264 browse copy (row 1), as the
// demo station's proxy, recorded into the master's folder's proxy/.
bool WithProxy = false;
constexpr int kProxyRow = 1;
const QString ProxyParams = QStringLiteral("yuv420p;360;288;superfast;400k;16:9;");

// The file type of a row and the options the engine makes of it for stereo sound.
QString Ext(int row = Row) { return Formats()[size_t(row)].Ext; }
QString RowOptions(int row = Row, const QString& params = Params) { return ExpandTemplate(FormatValue(row), params, 2); }

void CardChannel(EngineHarness& h, const QString& root, int ring = kRing)
{
    h.WriteConfig(QStringLiteral("[Settings]\nBufferSize=%1\n[VirtualCards]\nCount=1\nModes=%2\n").arg(ring).arg(Mode).toUtf8());
    const auto encoder = [&root](int k, int row, const QString& params, const QString& folder) {
        return QStringLiteral("[PEncoder%1]\nFormat=%2\nFormatParams%2=%3\nExt=%4\nDestinations=1\n[PEncoder%1Path0]\nRoot=%5\n"
                              "DTFMT=\nFileName=HH-NN-SS\n")
            .arg(k)
            .arg(row)
            .arg(params, Ext(row), root + folder);
    };
    h.WriteChannel((QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Bench\nInputType=2\nDeckFormat=0\n"
                                   "DeckPixelFormat=0\nDeckAudio=0\nDuration=3600\nOnTime=0\nEncoders=%2\n")
                        .arg(FreePort())
                        .arg(WithProxy ? 2 : 1) +
                    encoder(0, Row, Params, QString()) + (WithProxy ? encoder(1, kProxyRow, ProxyParams, QStringLiteral("proxy/")) : QString()))
                       .toUtf8());
}

qint64 EnginePid(EngineHarness& h)
{
    if (!h.WaitForMessage(QStringLiteral("1?0?ProcessID:")))
        return 0;
    return h.WithPrefix(QStringLiteral("1?0?ProcessID:")).first().section(u':', 1).section(u'?', 0, 0).toLongLong();
}

qint64 RssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

int Startup(int repeats)
{
    std::vector<qint64> ms;
    for (int i = 0; i < repeats; ++i) {
        EngineHarness h(1);
        CardChannel(h, h.Station.Dir() + QStringLiteral("rec/"));
        QElapsedTimer t;
        t.start();
        h.StartEngine();
        if (!h.WaitForMessage(QStringLiteral("1?0?Started:")))
            return 1;
        ms.push_back(t.elapsed());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("startup_ms_min=%lld startup_ms_median=%lld repeats=%d\n", ms.front(), ms[ms.size() / 2], repeats);
    return 0;
}

int Memory()
{
    EngineHarness h(1);
    CardChannel(h, h.Station.Dir() + QStringLiteral("rec/"));
    h.StartEngine();
    const qint64 pid = EnginePid(h);
    if (!pid || !h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-%1?").arg(kRing - 1), 60000))
        return 1;
    h.WaitFor([] { return false; }, 2000);
    const qint64 rss = RssKb(pid);
    // The ring's share: the video frames (uyvy422) and the audio chunks (stereo 16-bit); the
    // v210 figure swaps the frames for v210 ones of the same picture.
    const qint64 audio = qint64(48000 / kRate) * 4;
    const qint64 ring = kRing * (qint64(Width) * Height * 2 + audio) / 1024;
    const qint64 ringV210 = kRing * ((qint64(Width) + 47) / 48 * 128 * Height + audio) / 1024;
    std::printf("picture=%dx%d rss_kb=%lld ring_kb=%lld rest_kb=%lld v210_rss_kb=%lld\n", Width, Height, rss, ring, rss - ring,
                rss - ring + ringV210);
    return 0;
}

// Starts recording and waits for the engine's report that it does.
bool StartRecording(EngineHarness& h)
{
    h.Send(QStringLiteral("StartStop:0"));
    return h.WaitForMessage(QStringLiteral("1?1?Log:"));
}

// Stops recording and waits until the file is finished.
bool StopRecording(EngineHarness& h)
{
    h.Send(QStringLiteral("StartStop:"));
    return h.WaitForMessage(QStringLiteral("0?1?Log:"), 60000);
}

// Runs the event loop for ms milliseconds, asleep in the dispatcher in between.
void Idle(int ms)
{
    bool due = false;
    QTimer::singleShot(ms, Qt::PreciseTimer, [&due] { due = true; });
    while (!due)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The console's view of a command: from sending it to the engine's reply arriving in the
// mailbox handler, one command at a time. The first goes out as soon as the engine reports
// "Started:" (a console's first poll meets the engine's start-up); then, once the ring has
// filled and (with `recording`) a recording runs, COUNT more go out 10 ms apart, as a console
// polling a channel does, so the run spans the engine's periodic work (some COUNT/100 seconds).
// The loop sleeps in the event dispatcher, never polls. Replies over 5 ms are listed as
// MS@SENT, SENT in seconds of the monotonic clock (as perf stamps with -k CLOCK_MONOTONIC), for
// bench/stalls to line them up with what the engine did then.
int RoundTrip(int count, bool recording)
{
    EngineHarness h(1);
    CardChannel(h, h.Station.Dir() + QStringLiteral("rec/"), 100);
    QTimer wake;  // bounds a wait should a reply never come
    wake.start(100);
    const QString reply = QStringLiteral("1?0?Timings:");
    QElapsedTimer t;
    const auto roundTrip = [&]() -> qint64 {
        const int before = h.Count(reply);
        t.start();
        h.Send(QStringLiteral("GetTimings"));
        while (h.Count(reply) == before) {
            if (t.elapsed() > 10000)
                return -1;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return t.nsecsElapsed() / 1000;
    };
    h.StartEngine();
    while (h.Count(QStringLiteral("1?0?Started:")) == 0) {
        if (h.Engines.back()->state() != QProcess::Running)
            return 1;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const qint64 first = roundTrip();
    if (first < 0 || !h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000) || (recording && !StartRecording(h)))
        return 1;
    std::vector<qint64> us;
    QString slow;
    QElapsedTimer run;
    run.start();
    for (int i = 0; i < count; ++i) {
        timespec at{};
        clock_gettime(CLOCK_MONOTONIC, &at);
        us.push_back(roundTrip());
        if (us.back() < 0)
            return 1;
        if (us.back() > 5000)
            slow += QStringLiteral("%1%2@%3.%4")
                        .arg(slow.isEmpty() ? QString() : QStringLiteral(","))
                        .arg(double(us.back()) / 1000, 0, 'f', 1)
                        .arg(qint64(at.tv_sec))
                        .arg(qint64(at.tv_nsec / 1000), 6, 10, QLatin1Char('0'));
        Idle(10);
    }
    const qint64 seconds = run.elapsed() / 1000;
    if (recording && !StopRecording(h))
        return 1;
    std::sort(us.begin(), us.end());
    const auto at = [&](int perThousand) { return us[std::min(us.size() - 1, us.size() * size_t(perThousand) / 1000)]; };
    std::printf("roundtrip_us_p50=%lld roundtrip_us_p99=%lld roundtrip_us_p999=%lld roundtrip_us_max=%lld over_5ms=%lld "
                "first_us=%lld count=%d seconds=%lld recording=%d picture=%dx%d row=%d engine_pid=%lld slow=%s\n",
                at(500), at(990), at(999), us.back(), qint64(std::count_if(us.begin(), us.end(), [](qint64 v) { return v > 5000; })), first, count,
                seconds, recording ? 1 : 0, Width, Height, Row, qint64(h.Engines.back()->processId()), slow.isEmpty() ? "-" : qPrintable(slow));
    return 0;
}

QStringList Recorded(const QString& dir, const QString& ext = Ext())
{
    QStringList out;
    for (const QString& f : QDir(dir).entryList({QStringLiteral("*.") + ext}, QDir::Files, QDir::Name))
        out << dir + f;
    return out;
}

// True when the burnt-in numbers run on without a gap and there are at least `frames` of them.
bool EveryFrame(const std::vector<long long>& numbers, qint64 frames)
{
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] != numbers[i - 1] + 1)
            return false;
    return qint64(numbers.size()) >= frames;
}

// The density rule, alike for both sides: a channel counts when its file holds every frame from
// its start to its stop (the burnt-in numbers run on, as many as the recorded time holds) and is
// finished within a second after its input's end (the stop command for an engine, the end of the
// raw input for ffmpeg).
constexpr qint64 kFinishMs = 1000;

int Density(int channels, int seconds)
{
    std::vector<std::unique_ptr<EngineHarness>> hs;
    // One station each; a station's variables are the process's while its harness lives, so each
    // engine starts right after its harness is made.
    for (int i = 0; i < channels; ++i) {
        auto h = std::make_unique<EngineHarness>(1);
        // A 4-second ring keeps many channels' memory small.
        CardChannel(*h, h->Station.Dir() + QStringLiteral("rec/"), 100);
        if (hs.empty())
            std::fprintf(stderr, "options: %s\n", qPrintable(RowOptions()));
        h->StartEngine();
        hs.push_back(std::move(h));
    }
    bool ready = true;
    for (auto& h : hs)
        ready = ready && h->WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 120000);
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> started(hs.size(), -1), stopped(hs.size(), -1), finished(hs.size(), -1);
    if (ready) {
        for (size_t i = 0; i < hs.size(); ++i) {
            started[i] = clock.elapsed();
            hs[i]->Send(QStringLiteral("StartStop:0"));
        }
        for (auto& h : hs)
            ready = ready && h->WaitForMessage(QStringLiteral("1?1?Log:"));
    }
    if (ready) {
        hs.front()->WaitFor([] { return false; }, seconds * 1000);
        for (size_t i = 0; i < hs.size(); ++i) {
            stopped[i] = clock.elapsed();
            hs[i]->Send(QStringLiteral("StartStop:"));
        }
        // Each file's end is timed as its report arrives (the harnesses share one event loop).
        const QString closed = QStringLiteral("0?1?Log:");
        hs.front()->WaitFor(
            [&] {
                bool all = true;
                for (size_t i = 0; i < hs.size(); ++i) {
                    if (finished[i] < 0 && hs[i]->Count(closed) > 0)
                        finished[i] = clock.elapsed();
                    all = all && finished[i] >= 0;
                }
                return all;
            },
            60000);
    }
    int kept = 0;
    long long fewest = -1;
    qint64 slowestFinish = 0;
    for (size_t i = 0; i < hs.size(); ++i) {
        const QStringList files = Recorded(hs[i]->Station.Dir() + QStringLiteral("rec/"));
        const std::vector<long long> numbers = files.size() == 1 ? RecordedFrameNumbers(files[0]) : std::vector<long long>{};
        // The frames between the start and the stop commands, less one for either command's
        // moment within its frame.
        const qint64 due = stopped[i] >= 0 ? (stopped[i] - started[i]) * kRate / 1000 - 1 : 1;
        const qint64 finish = finished[i] >= 0 ? finished[i] - stopped[i] : -1;
        slowestFinish = finish < 0 || slowestFinish < 0 ? -1 : std::max(slowestFinish, finish);
        kept += files.size() == 1 && EveryFrame(numbers, due) && finish >= 0 && finish <= kFinishMs ? 1 : 0;
        fewest = fewest < 0 ? qint64(numbers.size()) : std::min<long long>(fewest, qint64(numbers.size()));
    }
    std::printf("picture=%dx%d row=%d channels=%d seconds=%d realtime=%d whole_channels=%d fewest_frames=%lld slowest_finish_ms=%lld\n", Width,
                Height, Row, channels, seconds, ready && kept == channels ? 1 : 0, kept, fewest, slowestFinish);
    while (!hs.empty())
        hs.pop_back();  // stations restore the variables in reverse order
    return 0;
}

// The virtual card's pictures (colour bars, moving box, burnt-in frame numbers) in uyvy422 and
// its first tone (1 kHz on both channels here) in s16le, SECONDS long: what the engine records,
// as files for ffmpeg. False when a file cannot be written.
bool WriteRawInput(const QString& video, const QString& audio, int seconds)
{
    capture::TestPattern pattern;
    if (!pattern.Init(capture::kPixelFormat8BitYUV, Width, Height))
        return false;
    QFile v(video), a(audio);
    if (!v.open(QIODevice::WriteOnly) || !a.open(QIODevice::WriteOnly))
        return false;
    std::vector<std::uint8_t> picture(pattern.FrameBytes());
    std::vector<std::int16_t> sound(48000 / kRate * 2);
    for (int k = 0; k < seconds * kRate; ++k) {
        pattern.Draw(picture.data(), k, std::uint32_t(k), k > 0);
        for (size_t s = 0; s < sound.size() / 2; ++s)
            sound[2 * s] = sound[2 * s + 1] = std::int16_t(std::lround(8192 * std::sin(2 * M_PI * double(s % 48) / 48)));
        if (v.write(reinterpret_cast<const char*>(picture.data()), qint64(picture.size())) != qint64(picture.size()) ||
            a.write(reinterpret_cast<const char*>(sound.data()), qint64(sound.size() * 2)) != qint64(sound.size() * 2))
            return false;
    }
    return true;
}

// ffmpeg reading the raw input at its rate and encoding it with the row's options to `out`.
QStringList FfmpegArgs(const QString& video, const QString& audio, const QString& out, const QString& options = RowOptions())
{
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-re"),
                     QStringLiteral("-f"),
                     QStringLiteral("rawvideo"),
                     QStringLiteral("-pix_fmt"),
                     QStringLiteral("uyvy422"),
                     QStringLiteral("-s"),
                     QStringLiteral("%1x%2").arg(Width).arg(Height),
                     QStringLiteral("-r"),
                     QString::number(kRate),
                     QStringLiteral("-i"),
                     video,
                     QStringLiteral("-re"),
                     QStringLiteral("-f"),
                     QStringLiteral("s16le"),
                     QStringLiteral("-ar"),
                     QStringLiteral("48000"),
                     QStringLiteral("-ac"),
                     QStringLiteral("2"),
                     QStringLiteral("-i"),
                     audio};
    for (const std::string& option : ingest::media::SplitOptionText(options.toStdString()))
        args << QString::fromStdString(option);
    return args << QStringLiteral("-y") << out;
}

int Ffmpeg(int channels, int seconds)
{
    TestStation station;
    const QString video = station.Dir() + QStringLiteral("in.uyvy"), audio = station.Dir() + QStringLiteral("in.s16");
    if (!WriteRawInput(video, audio, seconds))
        return 1;
    std::vector<std::unique_ptr<QProcess>> ps;
    // Each process's end is timed as it comes (they run side by side).
    std::vector<qint64> finished(size_t(channels), -1);
    int running = channels;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < channels; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(p.get(), &QProcess::finished, [&finished, &running, &t, i] {
            finished[size_t(i)] = t.elapsed();
            --running;
        });
        p->start(QStringLiteral("ffmpeg"), FfmpegArgs(video, audio, station.Dir() + QStringLiteral("out%1.").arg(i) + Ext()));
        ps.push_back(std::move(p));
    }
    bool due = false;
    QTimer::singleShot(seconds * 10000, [&due] { due = true; });  // bounds a hang
    while (running > 0 && !due)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    int kept = 0;
    long long fewest = -1;
    qint64 slowest = 0;
    for (size_t i = 0; i < ps.size(); ++i) {
        const bool ended = finished[i] >= 0 && ps[i]->exitStatus() == QProcess::NormalExit && ps[i]->exitCode() == 0;
        if (!ended)
            ps[i]->kill(), ps[i]->waitForFinished(5000);
        const std::vector<long long> numbers =
            ended ? RecordedFrameNumbers(station.Dir() + QStringLiteral("out%1.").arg(i) + Ext()) : std::vector<long long>{};
        slowest = finished[i] < 0 || slowest < 0 ? -1 : std::max(slowest, finished[i]);
        // The input's end is its length after the start.
        kept += ended && EveryFrame(numbers, qint64(seconds) * kRate) && finished[i] <= qint64(seconds) * 1000 + kFinishMs ? 1 : 0;
        fewest = fewest < 0 ? qint64(numbers.size()) : std::min<long long>(fewest, qint64(numbers.size()));
    }
    std::printf("picture=%dx%d row=%d channels=%d seconds=%d realtime=%d whole_channels=%d fewest_frames=%lld slowest_ms=%lld\n", Width, Height, Row,
                channels, seconds, kept == channels ? 1 : 0, kept, fewest, slowest);
    return 0;
}

// User + system CPU seconds of a process so far, its ended threads included.
double CpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks): state is field 3, utime 14, stime 15.
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return f.size() > 12 ? double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK)) : -1;
}

double ChildrenCpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// One engine on a virtual card: its CPU idle (card running, nothing recorded) for SECONDS, then
// recording SECONDS (from the command to the finished file); then one ffmpeg encoding the same
// pictures and sound with the row's options at the input's rate. The figure is CPU seconds per
// recorded second (frames in the file / frame rate), so one channel's share of a core. With the
// proxy the channel records both files and ffmpeg makes each in a process of its own, one after
// the other; the ffmpeg figure is the sum of the two processes' figures.
int Cpu(int seconds)
{
    double idle = 0, recordCpu = 0, recorded = 0, proxyRecorded = 0;
    qint64 pid = 0;
    {
        EngineHarness h(1);
        const QString dir = h.Station.Dir() + QStringLiteral("rec/");
        CardChannel(h, dir, 100);
        h.StartEngine();
        pid = EnginePid(h);
        if (!pid || !h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000))
            return 1;
        QElapsedTimer t;
        double before = CpuSeconds(pid);
        t.start();
        Pause(h, seconds * 1000);
        idle = (CpuSeconds(pid) - before) / (double(t.elapsed()) / 1000);
        before = CpuSeconds(pid);
        if (!StartRecording(h))
            return 1;
        Pause(h, seconds * 1000);
        if (!StopRecording(h))
            return 1;
        recordCpu = CpuSeconds(pid) - before;
        const QStringList files = Recorded(dir);
        recorded = files.size() == 1 ? double(RecordedFrameNumbers(files[0]).size()) / kRate : 0;
        if (recorded <= 0)
            return 1;
        if (WithProxy) {
            const QStringList proxies = Recorded(dir + QStringLiteral("proxy/"), Ext(kProxyRow));
            proxyRecorded =
                proxies.size() == 1 ? ProbeStream(proxies[0], QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toDouble() / kRate : 0;
            if (proxyRecorded <= 0)
                return 1;
        }
    }
    TestStation station;
    const QString video = station.Dir() + QStringLiteral("in.uyvy"), audio = station.Dir() + QStringLiteral("in.s16");
    if (!WriteRawInput(video, audio, seconds))
        return 1;
    // One ffmpeg making `out` with `options`: its CPU seconds per second of pictures in the file
    // (less than zero when it failed).
    const auto ffmpegPerSecond = [&](const QString& options, const QString& out, bool numbered) {
        const double before = ChildrenCpuSeconds();
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral("ffmpeg"), FfmpegArgs(video, audio, out, options));
        if (!p.waitForFinished(seconds * 10000) || p.exitCode() != 0)
            return -1.0;
        const double cpu = ChildrenCpuSeconds() - before;
        const double frames = numbered ? double(RecordedFrameNumbers(out).size())
                                       : ProbeStream(out, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toDouble();
        return frames > 0 ? cpu / (frames / kRate) : -1.0;
    };
    const double ffmpegMaster = ffmpegPerSecond(RowOptions(), station.Dir() + QStringLiteral("out.") + Ext(), true);
    const double ffmpegProxy =
        WithProxy ? ffmpegPerSecond(RowOptions(kProxyRow, ProxyParams), station.Dir() + QStringLiteral("proxy.") + Ext(kProxyRow), false) : 0;
    if (ffmpegMaster < 0 || ffmpegProxy < 0)
        return 1;
    const double engine = recordCpu / recorded, ffmpeg = ffmpegMaster + ffmpegProxy;
    // The engine also pays the card's side (drawing, the copy into the ring, status), which the
    // ffmpeg side, reading written raw files, does not: ratio_less_idle leaves that out.
    std::printf("picture=%dx%d row=%d encoders=%d idle_cpu=%.3f engine_cpu_s=%.2f engine_recorded_s=%.2f engine_proxy_recorded_s=%.2f "
                "engine_cpu_per_s=%.3f ffmpeg_master_cpu_per_s=%.3f ffmpeg_proxy_cpu_per_s=%.3f ffmpeg_cpu_per_s=%.3f ratio=%.3f "
                "ratio_less_idle=%.3f engine_pid=%lld\n",
                Width, Height, Row, WithProxy ? 2 : 1, idle, recordCpu, recorded, proxyRecorded, engine, ffmpegMaster, ffmpegProxy, ffmpeg,
                engine / ffmpeg, (engine - idle) / ffmpeg, pid);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString what = args.value(0);
    // Where MODE and ROW stand: after the arguments of their own that the measures take.
    const int modeAt = what == QLatin1String("memory") ? 1 : what == QLatin1String("cpu") || what == QLatin1String("cpu2") ? 2 : 3;
    const QString mode = args.value(modeAt, QStringLiteral("test"));
    if (mode == QLatin1String("pal")) {
        Width = 720;
        Height = 576;
        Mode = QStringLiteral("PAL");
    } else if (mode == QLatin1String("1080")) {
        Width = 1920;
        Height = 1080;
        Mode = QStringLiteral("HD 1080i 50");
        Params = QStringLiteral("yuv420p;;;superfast;8M;;");
    } else if (mode != QLatin1String("test")) {
        std::fprintf(stderr, "bench_engine: unknown mode %s (test, pal or 1080)\n", qPrintable(mode));
        return 2;
    }
    Row = args.value(modeAt + 1, QStringLiteral("1")).toInt();
    if (Row != 1 && Row != 7) {
        std::fprintf(stderr, "bench_engine: row must be 1 or 7\n");
        return 2;
    }
    if (Row == 7)
        Params.clear();
    if (what == QLatin1String("startup"))
        return Startup(std::max(1, args.value(1, QStringLiteral("3")).toInt()));
    if (what == QLatin1String("memory"))
        return Memory();
    if (what == QLatin1String("roundtrip")) {
        const QString state = args.value(2, QStringLiteral("idle"));
        if (state != QLatin1String("idle") && state != QLatin1String("record")) {
            std::fprintf(stderr, "bench_engine: roundtrip takes idle or record, not %s\n", qPrintable(state));
            return 2;
        }
        return RoundTrip(std::max(1, args.value(1, QStringLiteral("500")).toInt()), state == QLatin1String("record"));
    }
    WithProxy = what == QLatin1String("cpu2");
    if (what == QLatin1String("cpu") || WithProxy)
        return Cpu(std::max(2, args.value(1, QStringLiteral("10")).toInt()));
    if (what == QLatin1String("density") && args.size() >= 3)
        return Density(std::max(1, args[1].toInt()), std::max(2, args[2].toInt()));
    if (what == QLatin1String("ffmpeg") && args.size() >= 3)
        return Ffmpeg(std::max(1, args[1].toInt()), std::max(2, args[2].toInt()));
    std::fprintf(stderr,
                 "usage: bench_engine startup [REPEATS] | memory [test|pal|1080] | roundtrip [COUNT [idle|record [test|pal|1080 [1|7]]]] | "
                 "cpu|cpu2 [SECONDS [test|pal|1080 [1|7]]] | density N SECONDS [test|pal|1080 [1|7]] | ffmpeg N SECONDS [test|pal|1080 [1|7]]\n");
    return 2;
}
