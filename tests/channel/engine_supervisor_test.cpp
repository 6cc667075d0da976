// The engine keeper without a window: a fake engine stands for the process and its mailbox, so
// starting, watching, hung and gone engines, ordered ends and the restart budget are seen at once.
#include "engine_supervisor.h"
#include "event_wait.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// One engine process at a time; what it does when asked to stop is the test's choice.
struct FakeEngine {
    bool Held = false, Alive = false;
    bool Obeys = true;         // "StopClose" ends it (after StopDelayMs)
    bool Answers = true;       // "SendWritState" is answered
    bool DiesAtStart = false;  // ends right after each start
    int StopDelayMs = 100;
    int Launches = 0, Kills = 0;
    qint64 Pid = 1000;
    QStringList Sent, Logged;
    TEngineSupervisor* S = nullptr;
    QObject Replies;  // the fake's delayed answers end with it: none reaches the next test

    void Wire(TEngineSupervisor& s)
    {
        S = &s;
        s.WatchMs = 20;
        s.PollMs = 10;
        s.StopTimeoutMs = 300;
        s.StartGraceMs = 200;
        s.ProbeAfterMs = 100;
        s.HungMs = 400;
        s.Channel = 3;
        s.Env.Launch = [this]() -> qint64 {
            ++Launches;
            Held = Alive = !DiesAtStart;
            return ++Pid;
        };
        s.Env.Held = [this] { return Held; };
        s.Env.Alive = [this](qint64 pid, qint64) { return Alive && pid == Pid; };
        s.Env.StartTime = [](qint64) { return qint64(7); };
        s.Env.Kill = [this](qint64) {
            ++Kills;
            Held = Alive = false;
            return true;
        };
        s.Env.Send = [this](const QString& text) {
            Sent << text;
            if (text == u"StopClose" && Obeys)
                QTimer::singleShot(StopDelayMs, &Replies, [this] { Held = Alive = false; });
            if (text == u"SendWritState" && Answers && Held)
                QTimer::singleShot(5, &Replies, [this] { S->NoteActivity(); });
            return Held;
        };
        s.OnLog = [this](int, const QString& text) { Logged << text; };
    }
    bool LoggedPart(const QString& part) const { return Logged.filter(part).size() > 0; }
};

class Supervisor : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureCoreApp();
        e.Wire(s);
    }
    TEngineSupervisor s;
    FakeEngine e;
};

TEST_F(Supervisor, OrderedEndReturnsAtOnceAndFinishesOnATimer)
{
    ASSERT_TRUE(s.Start());
    s.Opened();
    EXPECT_EQ(s.State(), TEngineSupervisor::TState::Running);
    int ticks = 0;
    QTimer other;  // the rest of the console: it must go on while the engine ends
    QObject::connect(&other, &QTimer::timeout, [&] { ++ticks; });
    other.start(10);
    int done = -1;
    e.StopDelayMs = 200;
    s.Stop([&](bool ordered) { done = ordered; });
    EXPECT_EQ(done, -1) << "Stop waits on a timer, never on the caller's thread";
    EXPECT_EQ(s.State(), TEngineSupervisor::TState::Stopping);
    ASSERT_TRUE(WaitUntil([&] { return done != -1; }, 5000));
    EXPECT_EQ(done, 1);
    EXPECT_GE(ticks, 5) << "other timers ran while the engine ended";
    EXPECT_EQ(e.Kills, 0);
    EXPECT_EQ(e.Sent.count(QStringLiteral("StopClose")), 1);
    EXPECT_EQ(s.State(), TEngineSupervisor::TState::None);
}

TEST_F(Supervisor, AnEngineThatIgnoresStopCloseIsKilledWhenTheTimeIsUp)
{
    ASSERT_TRUE(s.Start());
    e.Obeys = false;
    int done = -1;
    s.Stop([&](bool ordered) { done = ordered; });
    ASSERT_TRUE(WaitUntil([&] { return done != -1; }, 5000));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(e.Kills, 1);
    EXPECT_TRUE(e.LoggedPart(QStringLiteral("Recorder 3 did not stop in time and was ended")));
}

TEST_F(Supervisor, RestartEndsInOrderThenStartsANewEngine)
{
    ASSERT_TRUE(s.Start());
    const qint64 first = s.ProcessID();
    s.Restart();
    EXPECT_EQ(e.Launches, 1) << "nothing starts before the old engine is gone";
    ASSERT_TRUE(WaitUntil([&] { return e.Launches == 2; }, 5000));
    EXPECT_NE(s.ProcessID(), first);
    EXPECT_EQ(s.State(), TEngineSupervisor::TState::Starting);
    EXPECT_EQ(e.Kills, 0);
}

TEST_F(Supervisor, AGoneEngineIsLoggedAndStartedAgain)
{
    ASSERT_TRUE(s.Start());
    s.Opened();
    s.Watch(true);
    int lost = 0;
    s.OnLost = [&] { ++lost; };
    e.Held = e.Alive = false;  // it crashed
    ASSERT_TRUE(WaitUntil([&] { return e.Launches == 2; }, 5000)) << e.Logged.join(u'\n').toStdString();
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(e.LoggedPart(QStringLiteral("Recorder 3 stopped unexpectedly")));
    EXPECT_TRUE(e.LoggedPart(QStringLiteral("Recorder 3 started again")));
}

TEST_F(Supervisor, AHungEngineIsProbedThenEndedInOrderAndStartedAgain)
{
    ASSERT_TRUE(s.Start());
    s.Opened();
    s.Watch(true);
    e.Answers = false;  // alive, holding its mailbox, silent
    e.Obeys = false;
    bool hungShown = false;
    s.OnChanged = [&] { hungShown = hungShown || s.Hung(); };
    ASSERT_TRUE(WaitUntil([&] { return e.Launches == 2; }, 8000)) << e.Logged.join(u'\n').toStdString();
    EXPECT_TRUE(hungShown);
    EXPECT_GE(e.Sent.count(QStringLiteral("SendWritState")), 1) << "the probe went out before giving up";
    EXPECT_TRUE(e.LoggedPart(QStringLiteral("Recorder 3 does not answer: it is ended and started again")));
    const int stop = int(e.Sent.indexOf(QStringLiteral("StopClose")));
    EXPECT_GE(stop, 0) << "asked to stop before it was killed";
    EXPECT_EQ(e.Kills, 1);
    EXPECT_FALSE(s.Hung());
}

TEST_F(Supervisor, AQuietEngineThatAnswersTheProbeIsNeverHung)
{
    ASSERT_TRUE(s.Start());
    s.Opened();
    s.Watch(true);
    QElapsedTimer t;
    t.start();
    WaitUntil([&] { return t.hasExpired(3 * s.HungMs); }, 10000);
    EXPECT_EQ(e.Launches, 1);
    EXPECT_GE(e.Sent.count(QStringLiteral("SendWritState")), 1);
    EXPECT_EQ(e.Sent.count(QStringLiteral("StopClose")), 0);
    EXPECT_EQ(s.State(), TEngineSupervisor::TState::Running);
}

TEST_F(Supervisor, TheRestartBudgetStopsATightLoopOfFailingStarts)
{
    s.RestartBudget = 2;
    s.StartGraceMs = 30;
    e.DiesAtStart = true;
    s.Start();
    s.Watch(true);
    ASSERT_TRUE(WaitUntil([&] { return e.LoggedPart(QStringLiteral("is not started again for now")); }, 5000)) << e.Logged.join(u'\n').toStdString();
    QElapsedTimer t;
    t.start();
    WaitUntil([&] { return t.hasExpired(300); }, 2000);
    EXPECT_EQ(e.Launches, 3) << "the first start and two restarts";
    EXPECT_EQ(e.Logged.filter(QStringLiteral("is not started again for now")).size(), 1) << "said once";
    EXPECT_EQ(s.State(), TEngineSupervisor::TState::Lost);
}

}  // namespace

// A channel its systemd unit serves: the unit's engine is waited for, between two engines too, and
// never doubled by one started here.
TEST_F(Supervisor, AChannelItsUnitServesIsWaitedForNeverStartedHere)
{
    s.Env.UnitServes = [] { return true; };
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.State(), TEngineSupervisor::TState::Starting);
    s.Watch(true);
    e.Held = e.Alive = true;  // the unit's engine opens its mailbox
    s.Opened();
    e.Held = e.Alive = false;  // it restarts: the unit starts the next one
    ASSERT_TRUE(WaitUntil([&] { return e.LoggedPart(QStringLiteral("stopped unexpectedly")); }, 5000));
    QTimer::singleShot(300, &e.Replies, [this] { e.Held = e.Alive = true; });
    ASSERT_TRUE(WaitUntil([&] { return s.State() == TEngineSupervisor::TState::Starting && e.Held; }, 5000));
    WaitUntil([] { return false; }, 300);  // a few watch ticks with the unit's engine up
    EXPECT_EQ(e.Launches, 0) << e.Logged.join(u'\n').toStdString();
}
