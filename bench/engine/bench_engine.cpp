// The engine measured as a process, on virtual cards of a station of its own:
//   bench_engine startup [REPEATS]       ms from process start to the "Started:" report
//   bench_engine memory [MODE]           resident memory with a full 250-frame ring
//   bench_engine roundtrip [COUNT]       "GetTimings" to its "Timings:" reply, one at a time (us)
//   bench_engine density N SECONDS [MODE [ROW]]  N engines record at once; does each keep every frame?
//   bench_engine ffmpeg N SECONDS [MODE [ROW]]   N ffmpeg processes encode the same raw input at its rate
// MODE: test (320x240 25 fps, the default), pal (720x576 25 fps) or 1080 (1080i50). ROW: the
// encoder row, 1 (h264-mp4, superfast; the default) or 7 (xdcamhd422 50M, mxf); both sides use the
// option text the engine makes of that row.
// Each prints one line of "key=value" fields for bench/run.
#include "engine_harness.h"
#include "formats.h"
#include "media.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kRate = 25, kRing = 250;
int Width = 320, Height = 240;
QString Mode = QStringLiteral("Test 320x240 25");
int Row = 1;
QString Params = QStringLiteral("yuv420p;;;superfast;4M;;");

// The file type of the row and the options the engine makes of it for stereo sound.
QString Ext() { return Formats()[size_t(Row)].Ext; }
QString RowOptions() { return ExpandTemplate(FormatValue(Row), Params, 2); }

void CardChannel(EngineHarness& h, const QString& root, int ring = kRing)
{
    h.WriteConfig(QStringLiteral("[Settings]\nBufferSize=%1\n[VirtualCards]\nCount=1\nModes=%2\n").arg(ring).arg(Mode).toUtf8());
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Bench\nInputType=2\nDeckFormat=0\n"
                                  "DeckPixelFormat=0\nDeckAudio=0\nDuration=3600\nOnTime=0\nEncoders=1\n[PEncoder0]\nFormat=%3\n"
                                  "FormatParams%3=%4\nExt=%5\nDestinations=1\n[PEncoder0Path0]\nRoot=%2\n"
                                  "DTFMT=\nFileName=HH-NN-SS\n")
                       .arg(FreePort())
                       .arg(root)
                       .arg(Row)
                       .arg(Params, Ext())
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

// The console's view of a command: from sending it to the engine's reply arriving in the
// mailbox handler, one command at a time. The loop sleeps in the event dispatcher, never polls.
int RoundTrip(int count)
{
    EngineHarness h(1);
    CardChannel(h, h.Station.Dir() + QStringLiteral("rec/"));
    h.StartEngine();
    if (!h.WaitForMessage(QStringLiteral("1?0?Started:")))
        return 1;
    QTimer wake;  // bounds a wait should a reply never come
    wake.start(100);
    const QString reply = QStringLiteral("1?0?Timings:");
    std::vector<qint64> us;
    QElapsedTimer t;
    for (int i = 0; i < count; ++i) {
        const int before = h.Count(reply);
        t.start();
        h.Send(QStringLiteral("GetTimings"));
        while (h.Count(reply) == before) {
            if (t.elapsed() > 10000)
                return 1;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        us.push_back(t.nsecsElapsed() / 1000);
    }
    std::sort(us.begin(), us.end());
    std::printf("roundtrip_us_p50=%lld roundtrip_us_p99=%lld roundtrip_us_max=%lld count=%d\n", us[us.size() / 2],
                us[us.size() * 99 / 100], us.back(), count);
    return 0;
}

QStringList Recorded(const QString& dir)
{
    QStringList out;
    for (const QString& f : QDir(dir).entryList({QStringLiteral("*.") + Ext()}, QDir::Files, QDir::Name))
        out << dir + f;
    return out;
}

int Density(int channels, int seconds)
{
    std::vector<std::unique_ptr<EngineHarness>> hs;
    // One station each; a station's variables are the process's while its harness lives, so each
    // engine starts right after its harness is made.
    for (int i = 0; i < channels; ++i) {
        auto h = std::make_unique<EngineHarness>(1);
        // A 4-second ring keeps many channels' memory small; a lag shows as missing frames.
        CardChannel(*h, h->Station.Dir() + QStringLiteral("rec/"), 100);
        if (hs.empty())
            std::fprintf(stderr, "options: %s\n", qPrintable(RowOptions()));
        h->StartEngine();
        hs.push_back(std::move(h));
    }
    bool ready = true;
    for (auto& h : hs)
        ready = ready && h->WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 120000);
    if (ready) {
        for (auto& h : hs)
            h->Send(QStringLiteral("StartStop:0"));
        for (auto& h : hs)
            ready = ready && h->WaitForMessage(QStringLiteral("1?1?Log:"));
    }
    if (ready) {
        hs.front()->WaitFor([] { return false; }, seconds * 1000);
        for (auto& h : hs)
            h->Send(QStringLiteral("StartStop:"));
        for (auto& h : hs)
            ready = ready && h->WaitForMessage(QStringLiteral("0?1?Log:"), 60000);
    }
    int kept = 0;
    long long fewest = -1;
    for (auto& h : hs) {
        const QStringList files = Recorded(h->Station.Dir() + QStringLiteral("rec/"));
        bool whole = files.size() == 1;
        std::vector<long long> numbers = whole ? RecordedFrameNumbers(files[0]) : std::vector<long long>{};
        for (size_t i = 1; whole && i < numbers.size(); ++i)
            whole = numbers[i] == numbers[i - 1] + 1;
        // Real time: the file spans the recorded time within a second (the ring hides no lag).
        whole = whole && qint64(numbers.size()) >= qint64(seconds - 1) * kRate;
        kept += whole ? 1 : 0;
        fewest = fewest < 0 ? qint64(numbers.size()) : std::min<long long>(fewest, qint64(numbers.size()));
    }
    std::printf("picture=%dx%d row=%d channels=%d seconds=%d realtime=%d whole_channels=%d fewest_frames=%lld\n", Width, Height, Row, channels, seconds,
                ready && kept == channels ? 1 : 0, kept, fewest);
    while (!hs.empty())
        hs.pop_back();  // stations restore the variables in reverse order
    return 0;
}

int Ffmpeg(int channels, int seconds)
{
    TestStation station;
    const QString video = station.Dir() + QStringLiteral("in.uyvy"), audio = station.Dir() + QStringLiteral("in.s16");
    QProcess make;
    make.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4").arg(Width).arg(Height).arg(kRate).arg(seconds),
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(seconds), QStringLiteral("-map"),
                QStringLiteral("0:v"), QStringLiteral("-pix_fmt"), QStringLiteral("uyvy422"), QStringLiteral("-f"),
                QStringLiteral("rawvideo"), video, QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-ac"),
                QStringLiteral("2"), QStringLiteral("-f"), QStringLiteral("s16le"), audio});
    make.waitForFinished(120000);
    std::vector<std::unique_ptr<QProcess>> ps;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < channels; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                         QStringLiteral("-pix_fmt"), QStringLiteral("uyvy422"), QStringLiteral("-s"),
                         QStringLiteral("%1x%2").arg(Width).arg(Height), QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-i"),
                         video, QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ar"),
                         QStringLiteral("48000"), QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-i"), audio};
        for (const std::string& option : ingest::media::SplitOptionText(RowOptions().toStdString()))
            args << QString::fromStdString(option);
        args << QStringLiteral("-y") << station.Dir() + QStringLiteral("out%1.").arg(i) + Ext();
        p->start(QStringLiteral("ffmpeg"), args);
        ps.push_back(std::move(p));
    }
    qint64 slowest = 0;
    bool ok = true;
    for (auto& p : ps) {
        ok = p->waitForFinished(seconds * 10000) && p->exitCode() == 0 && ok;
        slowest = std::max(slowest, t.elapsed());
    }
    // Real time: the input's length plus a second of start-up.
    const bool realtime = ok && slowest <= qint64(seconds + 1) * 1000;
    std::printf("picture=%dx%d row=%d channels=%d seconds=%d realtime=%d slowest_ms=%lld\n", Width, Height, Row, channels, seconds,
                realtime ? 1 : 0, slowest);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString what = args.value(0);
    const QString mode = args.value(what == QLatin1String("memory") ? 1 : 3, QStringLiteral("test"));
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
    Row = args.value(4, QStringLiteral("1")).toInt();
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
    if (what == QLatin1String("roundtrip"))
        return RoundTrip(std::max(1, args.value(1, QStringLiteral("500")).toInt()));
    if (what == QLatin1String("density") && args.size() >= 3)
        return Density(std::max(1, args[1].toInt()), std::max(2, args[2].toInt()));
    if (what == QLatin1String("ffmpeg") && args.size() >= 3)
        return Ffmpeg(std::max(1, args[1].toInt()), std::max(2, args[2].toInt()));
    std::fprintf(stderr, "usage: bench_engine startup [REPEATS] | memory [test|pal|1080] | roundtrip [COUNT] | density N SECONDS [test|pal|1080 [1|7]] | ffmpeg N SECONDS [test|pal|1080 [1|7]]\n");
    return 2;
}
