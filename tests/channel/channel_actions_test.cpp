// Operator actions of two panels attached to engines whose mailboxes the test holds, so every
// control message the panels send is seen: record mode, timings (behind the password), profile
// change, audio monitor, selection.
#include "channel.h"
#include "messages.h"
#include "station.h"
#include "test_station.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace {

struct FakeEngine {
    TMailSlotComponent Box;
    QStringList Got;
    explicit FakeEngine(int n)
    {
        Box.SetMailBox(QStringLiteral("Rec%1").arg(n));
        Box.OnNewMessage = [this](TMailSlotComponent*, const QString&, const QString&, const QString& t) {
            if (t != u"RefreshPVW" && t != u"SendWritState")
                Got << t;
        };
        Box.SetActive(true);
    }
};

bool Wait(const std::function<bool()>& cond, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

TEST(ChannelActions, MenusPasswordsAudioMonitorAndSelection)
{
    TestStation station;
    ResetStationCache();
    station.WriteFile(QStringLiteral("TConfig.ini"), "[Settings]\nConfirmStop=1\n");
    TConsoleConfig config;
    ASSERT_EQ(config.Open(station.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    FakeEngine e7(7), e8(8);
    ASSERT_TRUE(e7.Box.Active() && e8.Box.Active());

    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QStringList questions;
    const TMessageAnswerer old = SetMessageAnswerer([&](const TMessageRequest& r) {
        questions << r.Text;
        return answer;
    });
    bool passwordOk = false;
    QStringList passwordAsked;
    TfrChannel::Hooks().Password = [&](TfrChannel* p, bool admin) {
        passwordAsked << QStringLiteral("%1:%2").arg(p->Tag()).arg(admin);
        return passwordOk;
    };
    TfrChannel::Hooks().Timings = [](TfrChannel* p) {
        p->Logic.FreezeThreshold = 3;
        p->Logic.FreezeDuration = 20;
        p->Logic.scheduler = QStringLiteral("1,2;08:00-09:00;;");
        return true;
    };

    TfrChannel a, b;
    a.SetChannel(QStringLiteral("Rec7"), 7, QStringLiteral("."));
    b.SetChannel(QStringLiteral("Rec8"), 8, QStringLiteral("."));
    a.Init(config);
    b.Init(config);
    // Attached to the running "engines": the full state is asked at once.
    ASSERT_TRUE(Wait([&] { return e7.Got.contains(QStringLiteral("SendFullState")); }));
    EXPECT_EQ(a.EngineState(), TfrChannel::TEngine::Running);

    // Record mode: the mode in force does nothing; No changes nothing; Yes sends mode and reload.
    e7.Got.clear();
    a.RecordModeClick(0);
    answer = QMessageBox::No;
    a.RecordModeClick(2);
    answer = QMessageBox::Yes;
    a.RecordModeClick(1);
    EXPECT_EQ(questions.count(QStringLiteral("Are you sure?")), 2);
    EXPECT_EQ(a.StartButton()->Caption(), QStringLiteral("\u00A6"));
    EXPECT_EQ(a.StartButton()->toolTip(), QStringLiteral("Start by Schedualer"));

    // Timings: guarded by the channel password; refused sends nothing.
    a.TimingsClick();
    passwordOk = true;
    a.TimingsClick();
    EXPECT_EQ(passwordAsked, (QStringList{QStringLiteral("7:0"), QStringLiteral("7:0")}));
    ASSERT_TRUE(Wait([&] { return e7.Got.size() >= 4; }));
    EXPECT_EQ(e7.Got, (QStringList{QStringLiteral("RecMode:1"), QStringLiteral("ReloadTiming"), QStringLiteral("SetTimings:1@3@20@1,2;08:00-09:00;;"),
                                   QStringLiteral("ReloadTiming")}));

    // Audio monitor: one panel at a time; the one marked before is told to stop.
    e7.Got.clear();
    e8.Got.clear();
    a.MetersClick();
    b.MetersClick();
    EXPECT_EQ(TfrChannel::AudioPanel(), &b);
    b.MetersClick();
    EXPECT_EQ(TfrChannel::AudioPanel(), nullptr);
    ASSERT_TRUE(Wait([&] { return e7.Got.size() >= 2 && e8.Got.size() >= 2; }));
    EXPECT_EQ(e7.Got, (QStringList{QStringLiteral("Audio:Enable"), QStringLiteral("Audio:Disable")}));
    EXPECT_EQ(e8.Got, (QStringList{QStringLiteral("Audio:Enable"), QStringLiteral("Audio:Disable")}));

    // Selection: a picture click selects one panel and deselects the other.
    a.pgmClick();
    EXPECT_TRUE(a.Selected());
    EXPECT_EQ(TChannelPanel::SelectedPanel(), &a);
    b.pgmClick();
    EXPECT_TRUE(b.Selected());
    EXPECT_FALSE(a.Selected());

    TfrChannel::Hooks() = {};
    SetMessageAnswerer(old);
    a.SendStopClose();
    b.SendStopClose();
}

}  // namespace
