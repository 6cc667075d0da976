// The engine's life on real processes: every way it ends finishes the open file and hands the
// channel over whole; settings reloaded while it runs; capture cards that are busy, missing or
// removed, reported and retried.
#include "engine_harness.h"
#include "statusrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <csignal>

namespace {

bool Running(const QProcess& p) { return p.state() != QProcess::NotRunning; }

// One way of ending a recording engine.
struct Ending {
    const char* name;
    const char* command;
    const char* settings;  // the channel's section "Settings"
    bool successor;        // a new engine takes the channel
    bool normalExit;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class EngineEnding : public testing::TestWithParam<Ending> {};

}  // namespace

// Whatever ends the engine, the file being recorded is finished (playable, its close reported)
// and nothing new starts on the way out, even in motion mode, whose heartbeat would start a new
// recording as soon as the last one stops.
TEST_P(EngineEnding, FinishesTheOpenFileAndStartsNothing)
{
    const Ending& e = GetParam();
    EngineHarness h(1);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root),
                QString::fromLatin1(e.settings));
    QProcess& engine = h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    if (!QString::fromLatin1(e.settings).contains(QLatin1String("RecordMode=2")))
        h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 2500);
    h.Send(QString::fromLatin1(e.command));
    ASSERT_TRUE(h.WaitFor([&] { return !Running(engine); }, 30000)) << "the engine ends";
    if (e.normalExit) {
        EXPECT_EQ(engine.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(engine.exitCode(), 0);
    }
    if (e.successor) {
        ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Openned:")) == 2; }))
            << "the successor opens the card: " << h.Messages.join(u'\n').toStdString();
        EXPECT_EQ(h.Count(QStringLiteral("1?0?Restart:Rec1?")), 1);
    }
    Pause(h, 500);  // reports still on their way
    EXPECT_EQ(h.Count(QStringLiteral("1?1?Log:")), 1) << "no recording starts on the way out";
    EXPECT_EQ(h.Count(QStringLiteral("0?1?Log:")), 1) << "the file's close is reported";
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1);
    EXPECT_GT(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 50) << "the file is playable to its end";
    EXPECT_EQ(h.Count(QStringLiteral("1?3?")), 0) << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ways, EngineEnding,
                         testing::Values(Ending{"Restart", "Restart", "", true, true}, Ending{"ChangProf", "ChangProf:P", "", true, true},
                                         Ending{"StopCloseInMotionMode", "StopClose", "RecordMode=2\nFreezeDuration=2", false, true},
                                         Ending{"CloseInMotionMode", "Close", "RecordMode=2\nFreezeDuration=2", false, true},
                                         Ending{"Halt", "Halt", "", false, false}),
                         [](const testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

namespace {

// A card channel without encoders, as a new channel starts before its profile is filled in.
void StationWithoutEncoder(EngineHarness& h, const QString& settings)
{
    h.WriteConfig("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n");
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n%2\n[P]\nTitle=Card\nInputType=2\n"
                                  "DeckFormat=0\nDeckPixelFormat=0\nDeckAudio=0\nDuration=60\nOnTime=0\nEncoders=0\n")
                       .arg(FreePort())
                       .arg(settings)
                       .toUtf8());
}

struct ReloadCase {
    const char* name;
    const char* settings;
    bool typedStart;  // the operator starts; otherwise the schedule does
};
void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.name; }

class EngineReload : public testing::TestWithParam<ReloadCase> {};

}  // namespace

// A profile that gets its encoder while the engine runs: "Reload" makes it recordable, and a
// start that cannot start says why (once, however often the schedule tries).
TEST_P(EngineReload, AddedEncoderRecordsAfterReload)
{
    const ReloadCase& c = GetParam();
    if (QTime::currentTime() > QTime(23, 58))
        GTEST_SKIP() << "the schedule window ends at 23:59";
    EngineHarness h(2);
    const QString settings = QString::fromLatin1(c.settings);
    StationWithoutEncoder(h, settings);
    QProcess& engine = h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    const QString why = QStringLiteral("1?3?Error:cannot start recording: profile \"P\" has no encoder");
    if (c.typedStart)
        h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(why)) << h.Messages.join(u'\n').toStdString();
    Pause(h, 1500);
    EXPECT_EQ(h.Count(why), 1);

    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root), settings);
    h.Send(QStringLiteral("Reload"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Profile:P")));
    if (c.typedStart)
        h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:"))) << h.Messages.join(u'\n').toStdString();
    Pause(h, 2000);
    h.Send(QStringLiteral("StopClose"));
    ASSERT_TRUE(h.WaitFor([&] { return !Running(engine); }));
    EXPECT_EQ(engine.exitStatus(), QProcess::NormalExit);
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1);
    EXPECT_GT(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 25);
}

INSTANTIATE_TEST_SUITE_P(Starts, EngineReload,
                         testing::Values(ReloadCase{"Typed", "", true},
                                         ReloadCase{"Schedule", "RecordMode=1\nScheduler=1111111;00:00;23:59@", false}),
                         [](const testing::TestParamInfo<ReloadCase>& i) { return std::string(i.param.name); });

namespace {

void VirtualCard(const QString& verb)
{
    QProcess p;
    p.start(TestBinDir() + QStringLiteral("ingest-ctl"), {QStringLiteral("vcard"), QStringLiteral("1"), verb});
    p.waitForFinished(10000);
}

}  // namespace

// Another engine holds the card: "Device is busy" is an error the console shows (New 1), said
// once while it lasts; no "Openned:" and no recording until the card is free. The holder then
// dies without being reaped (a zombie holds nothing) and the engine takes the card by itself.
TEST(EngineCard, BusyCardIsRetriedUntilItsHolderDies)
{
    EngineHarness h(3);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    QFile::copy(h.Station.Dir() + QStringLiteral("Channels/Rec3.ini"), h.Station.Dir() + QStringLiteral("Channels/Rec4.ini"));
    // The holder's parent never reaps it: once killed it stays a zombie.
    QProcess holder;
    holder.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("\"$0\" 4 & exec sleep 600"), TestBinDir() + QStringLiteral("Recorder")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(h.WaitFor([&] { return h.RunningEngines().size() == 1; }));
    const qint64 holderPid = h.RunningEngines()[0];
    TShareFileMap area;
    ASSERT_TRUE(h.WaitFor([&] { return OpenStatusArea(area, 4); }));
    std::vector<char> a(StatusAreaSize), b(StatusAreaSize);
    area.ReadFromSharedMem(a.data(), a.size());
    ASSERT_TRUE(h.WaitFor([&] {
        area.ReadFromSharedMem(b.data(), b.size());
        return a != b;
    })) << "the holder's frames flow";

    h.StartEngine();
    const QString busy = QStringLiteral("1?3?Error:Device is busy");
    ASSERT_TRUE(h.WaitForMessage(busy)) << h.Messages.join(u'\n').toStdString();
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?3?Error:cannot start recording: the input is not open: Device is busy")));
    Pause(h, 3500);  // several attempts
    EXPECT_EQ(h.Count(busy), 1) << "reported once while it lasts";
    EXPECT_EQ(h.Count(QStringLiteral("0?3?")), 0);
    EXPECT_EQ(h.Count(QStringLiteral("1?0?Openned:")), 0) << "nothing opened";

    ::kill(pid_t(holderPid), SIGKILL);
    ASSERT_TRUE(h.WaitFor([&] { return h.RunningEngines().size() == 1; })) << "the holder is a zombie now";
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:"), 40000)) << h.Messages.join(u'\n').toStdString();
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 1500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    ASSERT_EQ(Files(root).size(), 1);
    EXPECT_GT(RecordedFrameNumbers(Files(root)[0]).size(), 25u);
    holder.kill();
    holder.waitForFinished();
}

// A card that is not there at the start, and one that leaves during a recording: each change is
// reported once with New 1, the card is tried again, and "Openned:" comes only when it opens.
TEST(EngineCard, MissingAndRemovedCardsAreReportedAndReopened)
{
    EngineHarness h(5);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 1000);
    VirtualCard(QStringLiteral("leave"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?3?Error:Capture card removed: Virtual Card 1"))) << h.Messages.join(u'\n').toStdString();
    Pause(h, 3500);  // attempts while it is away
    EXPECT_LE(h.Count(QStringLiteral("1?3?")), 2) << "removed, then not found: "
                                                  << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
    VirtualCard(QStringLiteral("arrive"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Openned:")) == 2; }, 40000)) << h.Messages.join(u'\n').toStdString();
    Pause(h, 1500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1) << "the recording waits for the card in the same file";
    EXPECT_GT(RecordedFrameNumbers(files[0]).size(), 50u);
    EXPECT_EQ(h.Count(QStringLiteral("0?3?")), 0);

    // A card index the station does not have.
    EngineHarness g(6);
    CardStation(g, QStringLiteral("DeckCard=4"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    g.StartEngine();
    ASSERT_TRUE(g.WaitForMessage(QStringLiteral("1?3?Error:Capture card 4 not found")));
    Pause(g, 3500);
    EXPECT_EQ(g.Count(QStringLiteral("1?3?Error:Capture card 4 not found")), 1);
    EXPECT_EQ(g.Count(QStringLiteral("1?0?Openned:")), 0);
    EXPECT_EQ(g.Count(QStringLiteral("0?3?")), 0);
}
