// The "Timings..." command of a panel against a real engine: what the dialog sends, what the
// engine stores and answers, and what the operator is told when no engine listens.
#include "engine_harness.h"
#include "inifile.h"
#include "mailslot_component.h"
#include "messages.h"
#include "modal_driver.h"
#include "passworddlg.h"
#include "access.h"
#include "registry.h"
#include "scheduler_frame.h"
#include "timing_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

class TimingEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
        SetMessageAnswerer([this](const TMessageRequest& r) {
            Boxes << r.Text;
            return QMessageBox::Ok;
        });
    }
    void TearDown() override { SetMessageAnswerer({}); }

    // The panel's side: sends to "Rec" + n, true when the engine's mailbox took it.
    TTimingsTarget Target(EngineHarness& h)
    {
        return {[this, &h](const QString& text) {
                    Sent << text;
                    // Made here, inside the harness's station: a mailbox takes the name space then.
                    if (!FSender)
                        FSender = std::make_unique<TMailSlotComponent>();
                    return FSender->SendMessage(".", QStringLiteral("Rec%1").arg(h.Channel), text);
                },
                true, h.Station.Dir() + QStringLiteral("Channels/Rec%1.ini").arg(h.Channel)};
    }
    QString AskTimings(EngineHarness& h)
    {
        const int before = h.Count("1?0?Timings:");
        h.Send("GetTimings");
        EXPECT_TRUE(h.WaitFor([&] { return h.Count("1?0?Timings:") > before; }));
        return h.WithPrefix("1?0?Timings:").last();
    }

    QTemporaryDir FConfig;
    TRegistryStore FStore{TRegistryStore::ProgramKey("Ingest", "")};
    std::unique_ptr<TMailSlotComponent> FSender;
    QStringList Boxes, Sent;
};

TEST_F(TimingEngineTest, OkSendsTheTimingsTheEngineStoresAndAnswers)
{
    EngineHarness h(3);
    CardStation(h, QString(), QString());
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage("1?0?Started:"));
    TfPassWord password(FStore);
    TfTiming dialog;
    TTimings timings{0, 1, 10, ";;;"};

    // Cancel sends nothing and leaves the panel's values.
    OnNextModal([](QWidget* w) { qobject_cast<TfTiming*>(w)->BitBtn2->click(); });
    EXPECT_FALSE(TimingsCommand(password, dialog, 3, timings, Target(h), nullptr));
    EXPECT_TRUE(Sent.isEmpty());
    EXPECT_EQ(timings, (TTimings{0, 1, 10, ";;;"}));

    // OK with one weekly entry and new freeze settings.
    timings.Scheduler = "S M   F;08:00;12:30@";
    OnNextModal([](QWidget* w) {
        auto* t = qobject_cast<TfTiming*>(w);
        t->seFreezeDuration->setValue(25);
        t->seFreezeThreashold->setValue(40);
        t->BitBtn1->click();
    });
    ASSERT_TRUE(TimingsCommand(password, dialog, 3, timings, Target(h), nullptr));
    EXPECT_EQ(Sent, (QStringList{"SetTimings:0@40@25@S M   F;08:00;12:30@", "ReloadTiming"}));
    EXPECT_TRUE(Boxes.isEmpty());
    EXPECT_EQ(AskTimings(h), QString("1?0?Timings:0@40@25@S M   F;08:00;12:30@??"));
    IniFile stored(h.Station.Dir() + "Channels/Rec3.ini");
    EXPECT_EQ(stored.ReadString("Settings", "Scheduler", ""), timings.Scheduler);
    EXPECT_EQ(stored.ReadInteger("Settings", "FreezeThreshold", 0), 40);
    EXPECT_EQ(stored.ReadInteger("Settings", "FreezeDuration", 0), 25);

    // An empty schedule: the numbers with their "@" and nothing after.
    Sent.clear();
    OnNextModal([](QWidget* w) {
        auto* t = qobject_cast<TfTiming*>(w);
        t->frScheduler->lv->setCurrentItem(t->frScheduler->lv->topLevelItem(0));
        t->frScheduler->SpeedButton3Click();
        t->BitBtn1->click();
    });
    ASSERT_TRUE(TimingsCommand(password, dialog, 3, timings, Target(h), nullptr));
    EXPECT_EQ(Sent.value(0), QString("SetTimings:0@40@25@"));
    EXPECT_EQ(AskTimings(h), QString("1?0?Timings:0@40@25@??"));
    stored.Reload();
    EXPECT_EQ(stored.ReadString("Settings", "Scheduler", "x"), QString());
}

TEST_F(TimingEngineTest, NoEngineTellsTheOperatorAndKeepsTheTimings)
{
    EngineHarness h(4);
    CardStation(h, QString(), QString());  // the engine is never started
    TfPassWord password(FStore);
    TfTiming dialog;
    TTimings timings{0, 1, 10, ""};
    OnNextModal([](QWidget* w) {
        qobject_cast<TfTiming*>(w)->seFreezeDuration->setValue(12);
        qobject_cast<TfTiming*>(w)->BitBtn1->click();
    });
    ASSERT_TRUE(TimingsCommand(password, dialog, 4, timings, Target(h), nullptr));
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_TRUE(Boxes[0].contains("not running")) << Boxes[0].toStdString();
    EXPECT_EQ(IniFile(h.Station.Dir() + "Channels/Rec4.ini").ReadInteger("Settings", "FreezeDuration", 0), 12);
    // The engine started afterwards works with them.
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage("1?0?Started:"));
    EXPECT_EQ(AskTimings(h), QString("1?0?Timings:0@1@12@??"));
}

TEST_F(TimingEngineTest, WrongChannelPasswordOpensNothing)
{
    EngineHarness h(5);
    ASSERT_TRUE(FStore.RegWriteString("Channel5", ScrambleText("op5")));
    TfPassWord password(FStore);
    TfTiming dialog;
    TTimings timings;
    OnNextModal([](QWidget* w) {
        w->findChild<QLineEdit*>("ePassWord")->setText("wrong");
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_FALSE(TimingsCommand(password, dialog, 5, timings, Target(h), nullptr));
    EXPECT_EQ(Boxes, QStringList{"PassWord is incorrect!"});
    EXPECT_TRUE(Sent.isEmpty());
}

}  // namespace
