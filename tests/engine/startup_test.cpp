/*
 * Starts real engine processes through a harness and checks how they come up: the order of the
 * start-up reports, the ring fill reports, the shared status record, the audio monitor, and the
 * exit codes of engines that cannot start. Each test writes a station config and a channel file,
 * starts the engine, and then waits on the messages the harness collects, on files or on
 * processes. Network inputs are fed by ffmpeg processes started here. Environment variables are
 * set just around StartEngine and removed after, so they reach that engine and not later ones.
 */
#include "engine_harness.h"
#include "exitcodes.h"
#include "statusrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

// A station whose channel reads a virtual card in the small 25 fps test mode.
const char kCardConfig[] = "[Settings]\nBufferSize=30\n[VirtualCards]\nCount=1\nModes=Test 320x240 25,Test 320x240 29.97\n";
// %1 takes the remote port and %2 the recording root; the profile reads card 0 and writes mp4
// through one encoder to one destination.
const char kCardChannel[] = "[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card\nInputType=2\nDeckCard=0\nDeckFormat=0\n"
                            "DeckPixelFormat=0\nDeckAudio=0\nDuration=10\nOnTime=0\nEncoders=1\n[PEncoder0]\nFormat=1\n"
                            "FormatParams1=yuv420p;;;ultrafast;1M;;\nExt=mp4\nDestinations=1\n[PEncoder0Path0]\nRoot=%2\nDTFMT=yyyymmdd\n";

QByteArray CardChannel(const EngineHarness& h, int port)
{
    // The recording root is the station's rec/ folder, so each test's files stay inside its own
    // station.
    return QString::fromLatin1(kCardChannel).arg(port).arg(h.Station.Dir() + QStringLiteral("rec/")).toUtf8();
}

QString MakeTestFile(const QString& path, int seconds)
{
    // Runs ffmpeg synchronously to write a 320x240 25 fps test pattern with a 440 Hz tone, which
    // gives the audio levels something to show.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=25:duration=%1").arg(seconds), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"),
                  QStringLiteral("aac"), path});
    // The wait's result and ffmpeg's exit code are not checked, so the path is returned either
    // way, and a missing file only shows later through the engine's reports.
    ffmpeg.waitForFinished(120000);
    return path;
}

}  // namespace

TEST(EngineStartup, FileInputExchangeAndStatus)
{
    EngineHarness h(1);
    h.WriteConfig("[Settings]\nBufferSize=30\nDebug=1\n");
    const QString file = MakeTestFile(h.Station.Dir() + QStringLiteral("input.mp4"), 70);
    h.WriteChannel(
        QStringLiteral("[Settings]\nRemotePort=%1\n[Rec1]\nTitle=News feed\nInputType=0\nFileName=%2\n").arg(FreePort()).arg(file).toUtf8());
    // Set only while the engine starts, so the child inherits it and the test process does not
    // keep it.
    qputenv("INGEST_AUDIO_DEVICE", "null");
    h.StartEngine();
    qunsetenv("INGEST_AUDIO_DEVICE");
    // With BufferSize=30 the fill reports run from 0 to -29, so seeing -29 once means the ring has
    // filled.
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Buff.Min:-29?")) == 1; }));
    // A predicate that is never true makes WaitFor a plain 1.5 s pause that still collects
    // messages, so a 31st fill report would be counted below.
    h.WaitFor([] { return false; }, 1500);  // no further Buff.Min once the ring is full

    // The start-up series, in order, with time stamps where they belong.
    const QStringList first = h.Messages.mid(0, 5);
    ASSERT_EQ(first.size(), 5);
    EXPECT_TRUE(first[0].startsWith(QStringLiteral("1?0?Profile:Rec1?"))) << first[0].toStdString();
    EXPECT_TRUE(first[1].startsWith(QStringLiteral("1?0?ProcessID:"))) << first[1].toStdString();
    // The time stamp follows the empty field, so it begins with the year's leading digits "20".
    EXPECT_TRUE(first[2].startsWith(QStringLiteral("1?0?Started:?20"))) << first[2].toStdString();
    EXPECT_TRUE(first[3].startsWith(QStringLiteral("1?0?Openned:News feed?20"))) << first[3].toStdString();
    EXPECT_TRUE(first[4].startsWith(QStringLiteral("1?0?Scandisk:News feed?"))) << first[4].toStdString();
    const QStringList buff = h.WithPrefix(QStringLiteral("1?0?Buff.Min:"));
    // Exactly one report per ring slot: 0, -1, ... -29, in order, each with an empty last field.
    ASSERT_EQ(buff.size(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(buff[i], QStringLiteral("1?0?Buff.Min:%1??").arg(-i));

    // The status record is rewritten for every frame: the idle text is gone, levels show the tone.
    TShareFileMap area;
    ASSERT_TRUE(OpenStatusArea(area, 1));
    const TStatusRecord r = ReadStatus(area);
    EXPECT_EQ(r.CaptureState, 0);
    ASSERT_EQ(r.Levels.size(), 2u) << "a file is decoded as two channels";
    // The tone lifts the first channel's level well above silence.
    EXPECT_GT(r.Levels[0], 1000);

    // The audio monitor plays on the device the station names (ALSA's null device here); a
    // computer without sound simply has none, and the engine goes on either way.
    h.Send(QStringLiteral("Audio:Enable"));
    // The debug log exists because the config sets Debug=1.
    const QString debugLog = h.Station.Dir() + QStringLiteral("Logs/Rec1-debug.log");
    // The file is reopened on each call, so lines the engine appends later are seen.
    const auto logHas = [&](const char* text) {
        QFile f(debugLog);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
    };
    // Accepting either text lets the wait end on a computer without sound; the next check alone
    // then fails.
    ASSERT_TRUE(h.WaitFor([&] { return logHas("audio monitor playing on null") || logHas("no audio monitor"); }));
    EXPECT_TRUE(logHas("audio monitor playing on null"));
    h.Send(QStringLiteral("Audio:Disable"));
    // The ProcessID round trip shows the engine handled a command sent after Disable before the
    // log is read.
    const int before = h.Count(QStringLiteral("1?0?ProcessID:"));
    h.Send(QStringLiteral("ProcessID"));
    EXPECT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?ProcessID:")) > before; }));
    EXPECT_TRUE(logHas("audio monitor off"));
}

TEST(EngineStartup, SecondEngineForAChannelEndsAtOnce)
{
    EngineHarness h(2);
    h.WriteChannel(QStringLiteral("[Settings]\nRemotePort=%1\n[Rec2]\nInputType=3\n").arg(FreePort()).toUtf8());
    QProcess& first = h.StartEngine();
    // The second engine is started only once the first has reported Started, so the channel is
    // already held.
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));
    QProcess& second = h.StartEngine();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), ExitNameHeld) << "a start-up failure, never an operator's end";
    // The count stays at one because the second engine reports nothing before it exits.
    EXPECT_EQ(h.Count(QStringLiteral("1?0?Started:")), 1) << "the second engine says nothing";
    EXPECT_EQ(first.state(), QProcess::Running);
    h.Send(QStringLiteral("ProcessID"));
    // Two answers: the one from start-up and the one to this request, both from the first engine.
    EXPECT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?ProcessID:")) == 2; }));
    // An unknown input type opens nothing, yet the engine reports its input as open.
    EXPECT_EQ(h.Count(QStringLiteral("1?0?Openned:")), 1);
}

TEST(EngineStartup, NoArgumentsEndsAtOnce)
{
    QProcess p;
    // No station is needed: without arguments the engine should end with the usage code.
    p.start(TestBinDir() + QStringLiteral("Recorder"), {});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), ExitUsage);
}

TEST(EngineStartup, VirtualCardAndSettings)
{
    EngineHarness h(3);
    const int port = FreePort();
    h.WriteConfig(QByteArray(kCardConfig) + "Debug=2\nPVWScale=3\n");
    // The remote port is set 3 below the free port, so the preview listener should land on the
    // free port.
    h.WriteChannel(CardChannel(h, port - 3));
    h.StartEngine();
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Buff.Min:-29?")) == 1; }));
    EXPECT_EQ(h.Count(QStringLiteral("1?0?Openned:Card?")), 1);
    // The preview port is RemotePort + n.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    EXPECT_TRUE(socket.waitForConnected(5000));
    // Debug = 2 is not debug mode: no debug log.
    EXPECT_FALSE(QFileInfo::exists(h.Station.Dir() + QStringLiteral("Logs/Rec3-debug.log")));

    h.Send(QStringLiteral("SendFullState"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?imgWH:")));
    EXPECT_EQ(h.WithPrefix(QStringLiteral("1?0?imgWH:")).first(), QStringLiteral("1?0?imgWH:320?240??"));
    // The buffer frequency follows the first card mode, 25 fps.
    EXPECT_EQ(h.WithPrefix(QStringLiteral("1?0?Buff.Freq:")).first(), QStringLiteral("1?0?Buff.Freq:25??"));
    EXPECT_EQ(h.WithPrefix(QStringLiteral("1?0?Meter:")).first(), QStringLiteral("1?0?Meter:2??"));
}

TEST(EngineStartup, BadColourEndsWithAReport)
{
    EngineHarness h(4);
    // A colour name the engine cannot parse should end it with ExitSettings before it reports
    // Started.
    h.WriteConfig("[OverlayTimecode]\nFontColor=reddish\n");
    h.WriteChannel(QStringLiteral("[Settings]\nRemotePort=%1\n").arg(FreePort()).toUtf8());
    QProcess& p = h.StartEngine();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), ExitSettings);
    // The process may already have ended, so the report is awaited among the collected messages.
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?3?Error:FontColor")));
    EXPECT_EQ(h.Count(QStringLiteral("1?0?Started:")), 0);
}

TEST(EngineStartup, RestartStormLeavesExactlyOneEngine)
{
    EngineHarness h(5);
    h.WriteChannel(QStringLiteral("[Settings]\nRemotePort=%1\n").arg(FreePort()).toUtf8());
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));
    // Ten restarts 200 ms apart arrive faster than a restart may finish, so several engines can
    // contend for the channel.
    for (int i = 0; i < 10; ++i) {
        h.Send(QStringLiteral("Restart"));
        h.WaitFor([] { return false; }, 200);
    }
    // Whatever engine holds the channel last answers; exactly one runs.
    ASSERT_TRUE(h.WaitFor([&] { return h.RunningEngines().size() == 1; }, 30000));
    const int before = h.Count(QStringLiteral("1?0?ProcessID:"));
    // The request is sent again every 300 ms until a new answer comes, which covers requests sent
    // before the last engine was listening.
    h.WaitFor([&] {
        h.Send(QStringLiteral("ProcessID"));
        h.WaitFor([] { return false; }, 300);
        return h.Count(QStringLiteral("1?0?ProcessID:")) > before;
    });
    const QString answer = h.WithPrefix(QStringLiteral("1?0?ProcessID:")).last();
    ASSERT_EQ(h.RunningEngines().size(), 1u);
    // The newest answer must carry the pid of the one engine still running.
    EXPECT_TRUE(answer.contains(QString::number(h.RunningEngines()[0]))) << answer.toStdString();
    EXPECT_GE(h.Count(QStringLiteral("1?0?Restart:Rec5?")), 1);
}

TEST(EngineStartup, UrlInputReopensWhenTheSenderReturns)
{
    EngineHarness h(6);
    const int udp = FreePort();
    const QString url = QStringLiteral("udp://127.0.0.1:%1").arg(udp);
    h.WriteConfig("[Settings]\nBufferSize=30\n");
    h.WriteChannel(QStringLiteral("[Settings]\nRemotePort=%1\n[Rec6]\nTitle=Feed\nInputType=1\nURL=%2\n").arg(FreePort()).arg(url).toUtf8());
    // Starts a real-time ffmpeg sender of MPEG-2 video and MP2 audio in MPEG-TS; a pkt_size of
    // 1316 is seven 188-byte TS packets per datagram.
    const auto sender = [&] {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("sine=sample_rate=48000"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
                  QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-f"), QStringLiteral("mpegts"),
                  url + QStringLiteral("?pkt_size=1316")});
        // The QProcess is returned in a unique_ptr so it outlives the lambda; the caller kills it.
        p->waitForStarted();
        return p;
    };
    auto first = sender();
    h.StartEngine();
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Buff.Min:-29?")) == 1; }, 60000));
    // Killing the sender stops the datagrams, and the engine must notice the silence and report
    // it.
    first->kill();
    first->waitForFinished();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?3?Error:"), 60000)) << "the lost stream is reported";
    auto second = sender();
    // A second Openned report for the same title means the input was opened again; on failure the
    // message log and the engine's state are printed.
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Openned:Feed?")) == 2; }, 90000))
        << "the stream is opened again; reports:\n"
        << h.Messages.join(u'\n').toStdString() << "\nengine state " << h.Engines[0]->state() << " exit status " << h.Engines[0]->exitStatus()
        << " code " << h.Engines[0]->exitCode();
    // Frames flow into the same rings again.
    TShareFileMap area;
    ASSERT_TRUE(OpenStatusArea(area, 6));
    // A snapshot of the whole status area; any later difference shows that frames are rewriting it
    // again.
    std::vector<char> a(StatusAreaSize), b(StatusAreaSize);
    area.ReadFromSharedMem(a.data(), a.size());
    EXPECT_TRUE(h.WaitFor([&] {
        area.ReadFromSharedMem(b.data(), b.size());
        return a != b;
    }));
    // The sender is killed explicitly because it streams with no end.
    second->kill();
    second->waitForFinished();
}

// A network input that cannot be opened is tried again with a growing pause; the operator hears
// of each reason once, not at every attempt.
TEST(EngineStartup, UrlOpenFailuresAreReportedOncePerChange)
{
    EngineHarness h(7);
    // No sender ever uses this port, so every open attempt fails for the same reason.
    const QString url = QStringLiteral("udp://127.0.0.1:%1").arg(FreePort());  // nobody sends
    h.WriteConfig("[Settings]\nBufferSize=30\n");
    h.WriteChannel(QStringLiteral("[Settings]\nRemotePort=%1\n[Rec7]\nTitle=Feed\nInputType=1\nURL=%2\n").arg(FreePort()).arg(url).toUtf8());
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?3?Error:")));
    Pause(h, 15000);  // each attempt waits 5 s for data, then 1, 2 s before the next
    // Several attempts fit in the pause, but the unchanged reason is reported only once.
    EXPECT_EQ(h.Count(QStringLiteral("1?3?Error:")), 1) << h.Messages.join(u'\n').toStdString();
    // No attempt may be reported as opened while nothing is sent.
    EXPECT_EQ(h.Count(QStringLiteral("1?0?Openned:")), 0);
}
