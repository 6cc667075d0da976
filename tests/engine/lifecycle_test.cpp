// The engine's life on real processes: every way it ends finishes the open file and hands the
// channel over whole; settings reloaded while it runs; capture cards that are busy, missing or
// removed, reported and retried.
#include "engine_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <csignal>

namespace {

QString Destination(int j, const QString& root)
{
    return QStringLiteral("[PEncoder0Path%1]\nRoot=%2\nTitle=D%1\nDTFMT=\nFileName=HH-NN-SS\n").arg(j).arg(root);
}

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
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + Destination(0, root),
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
    EXPECT_GT(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 50)
        << "the file is playable to its end";
    EXPECT_EQ(h.Count(QStringLiteral("1?3?")), 0) << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EngineEnding,
    testing::Values(Ending{"Restart", "Restart", "", true, true}, Ending{"ChangProf", "ChangProf:P", "", true, true},
                    Ending{"StopCloseInMotionMode", "StopClose", "RecordMode=2\nFreezeDuration=2", false, true},
                    Ending{"CloseInMotionMode", "Close", "RecordMode=2\nFreezeDuration=2", false, true},
                    Ending{"Halt", "Halt", "", false, false}),
    [](const testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });
