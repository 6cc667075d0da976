// The console's connections between a channel panel and its dialogs, driven through a real
// TfrChannel's menu actions and buttons. A test mailbox stands in for the engine "Rec1", so every
// message the panel and its dialogs send is seen exactly.
#include "access.h"
#include "channel.h"
#include "channelconfig.h"
#include "config.h"
#include "filterconfig.h"
#include "inifile.h"
#include "inputquery.h"
#include "mailslot_component.h"
#include "messages.h"
#include "modal_driver.h"
#include "passworddlg.h"
#include "registry.h"
#include "station.h"
#include "test_station.h"
#include "timing_dialog.h"
#include "wiring.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

const char* const kSchedule = "S M   F;08:00;12:30@";

bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.hasExpired(timeoutMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Fills the password prompt and confirms it.
void AnswerPassword(QWidget* prompt, const QString& typed)
{
    ASSERT_EQ(prompt->objectName(), QStringLiteral("fPassWord"));
    prompt->findChild<QLineEdit*>(QStringLiteral("ePassWord"))->setText(typed);
    prompt->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

class ConsoleWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", FConfigHome.path().toUtf8());
        ResetStationCache();
        SetMessageAnswerer([this](const TMessageRequest& r) {
            Boxes << r.Text;
            return QMessageBox::Ok;
        });
        Station.WriteFile(QStringLiteral("TConfig.ini"), "[Settings]\nFilters=1\nMotionDetect=1\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n");
        Station.WriteFile(QStringLiteral("Channels/Rec1.ini"),
                          QStringLiteral("[Settings]\nActiveProfile=P\nScheduler=%1\nFreezeThreshold=1\nFreezeDuration=10\n"
                                         "[P]\nTitle=Card1\nInputType=2\nDeckFormat=0\nEncoders=1\n"
                                         "[PEncoder0]\nFormat=1\nExt=mp4\nDestinations=1\n"
                                         "[PEncoder0Path0]\nRoot=%2rec/\nFileName=Manual\n")
                              .arg(QString::fromLatin1(kSchedule), Station.Dir())
                              .toUtf8());
        ASSERT_EQ(Config.Open(Station.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
        InstallChannelHooks(Store, Config);

        // The engine's mailbox, held by the test: the panel attaches to it instead of starting one.
        Engine = std::make_unique<TMailSlotComponent>();
        Engine->SetMailBox(QStringLiteral("Rec1"));
        Engine->SetActive(true);
        ASSERT_TRUE(Engine->Active());
        Engine->OnNewMessage = [this](TMailSlotComponent*, const QString&, const QString&, const QString& text) {
            if (text != QStringLiteral("RefreshPVW"))  // the panel's liveness probe
                Received << text;
        };

        Main.resize(640, 400);
        Panel = new TfrChannel(&Main);
        Panel->SetChannel(QStringLiteral("Rec1"), 1, QStringLiteral("."));
        Panel->RecorderProgram = Station.Dir() + QStringLiteral("no-recorder");  // never a real engine
        Panel->StopTimeoutMs = 300;
        Panel->resize(560, 320);
        Main.show();
        Panel->Init(Config);
        ASSERT_TRUE(WaitFor([&] { return Panel->Enabled(); })) << "the panel attaches to the held mailbox";
    }

    void TearDown() override
    {
        Engine.reset();
        if (Panel)
            Panel->StopClose();
        TfrChannel::Hooks() = {};
        SetMessageAnswerer({});
    }

    QAction* MenuAction(const QString& text) const
    {
        for (QAction* a : Panel->findChildren<QAction*>())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    QString ChannelFile() const { return Station.Dir() + QStringLiteral("Channels/Rec1.ini"); }
    bool ReceivedStarting(const QString& prefix) const
    {
        for (const QString& m : Received)
            if (m.startsWith(prefix))
                return true;
        return false;
    }

    TestStation Station;
    QTemporaryDir FConfigHome;
    TRegistryStore Store{TRegistryStore::ProgramKey("Ingest", "")};
    TConsoleConfig Config;
    std::unique_ptr<TMailSlotComponent> Engine;
    QWidget Main;  // the console's window: the dialogs become its children
    TfrChannel* Panel = nullptr;
    QStringList Boxes, Received;
};

TEST_F(ConsoleWiring, TimingsNeedTheChannelPasswordAndReachTheEngineOrTheChannelFile)
{
    ASSERT_TRUE(StorePassWord(Store, false, 1, QStringLiteral("op1")));
    QAction* timings = MenuAction(QStringLiteral("Timings..."));
    ASSERT_NE(timings, nullptr);

    // A wrong channel password opens nothing and sends nothing.
    OnNextModal([](QWidget* w) { AnswerPassword(w, QStringLiteral("wrong")); });
    timings->trigger();
    EXPECT_EQ(Boxes, QStringList{QStringLiteral("PassWord is incorrect!")});
    EXPECT_EQ(Main.findChild<TfTiming*>(), nullptr);
    Boxes.clear();

    // The right one opens the timing dialog on the panel's values; OK sends them to the engine.
    QString shownSchedule;
    int shownDuration = 0;
    OnNextModal([&](QWidget* w) {
        AnswerPassword(w, QStringLiteral("op1"));
        OnNextModal(
            [&](QWidget* d) {
                auto* t = qobject_cast<TfTiming*>(d);
                ASSERT_NE(t, nullptr);
                shownDuration = t->seFreezeDuration->value();
                shownSchedule = t->frScheduler ? QStringLiteral("ok") : QString();
                t->seFreezeDuration->setValue(20);
                SaveGrab(t, QStringLiteral("console_wiring_timings"));
                t->BitBtn1->click();
            },
            w);
    });
    timings->trigger();
    EXPECT_EQ(shownDuration, 10);
    ASSERT_TRUE(WaitFor([&] { return Received.contains(QStringLiteral("ReloadTiming")); }));
    EXPECT_TRUE(Received.contains(QStringLiteral("SetTimings:0@1@20@") + QString::fromLatin1(kSchedule))) << Received.join(u'\n').toStdString();
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join(u'\n').toStdString();
    EXPECT_EQ(Panel->Logic.FreezeDuration, 20);
    TfTiming* dialog = Main.findChild<TfTiming*>();
    ASSERT_NE(dialog, nullptr) << "the timing dialog belongs to the console's window";

    // The engine is gone: the operator is told, and the timings wait in the channel file.
    Engine.reset();
    Received.clear();
    OnNextModal([&](QWidget* w) {
        AnswerPassword(w, QStringLiteral("op1"));
        OnNextModal(
            [](QWidget* d) {
                qobject_cast<TfTiming*>(d)->seFreezeDuration->setValue(30);
                qobject_cast<TfTiming*>(d)->BitBtn1->click();
            },
            w);
    });
    timings->trigger();
    EXPECT_EQ(Main.findChild<TfTiming*>(), dialog) << "one timing dialog, reused";
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_TRUE(Boxes[0].contains(QStringLiteral("not running"))) << Boxes[0].toStdString();
    EXPECT_EQ(IniFile(ChannelFile()).ReadInteger(QStringLiteral("Settings"), QStringLiteral("FreezeDuration"), 0), 30);
}

TEST_F(ConsoleWiring, EditorOkLoadsTheRenamedActiveProfileAndKeepsWhatOthersStored)
{
    // Something else stores into the channel file after the panel read it (as the timings do
    // when no engine runs): the editor must not write the panel's older copy back.
    {
        IniFile other(ChannelFile());
        other.WriteInteger(QStringLiteral("Settings"), QStringLiteral("FreezeDuration"), 33);
        ASSERT_TRUE(other.UpdateFile());
    }
    QAction* settings = MenuAction(QStringLiteral("Setting..."));
    ASSERT_NE(settings, nullptr);
    bool shown = false;
    OnNextModal([&](QWidget* w) {
        auto* editor = dynamic_cast<TfChannelConfig*>(w);
        ASSERT_NE(editor, nullptr);
        shown = true;
        SaveGrab(editor, QStringLiteral("console_wiring_editor"));
        editor->accept();
    });
    settings->trigger();  // no administrator password stored: straight to the editor
    ASSERT_TRUE(shown);

    // The editor saves every profile under a new section and asks for a restart.
    IniFile back(ChannelFile());
    const QString active = back.ReadString(QStringLiteral("Settings"), QStringLiteral("ActiveProfile"), QString());
    EXPECT_EQ(active, QStringLiteral("Profile0"));
    EXPECT_EQ(Panel->Logic.ActiveProfile, active) << "the panel reads the active section again";
    EXPECT_EQ(Panel->Logic.Profile.Title, QStringLiteral("Card1")) << "not an empty profile";
    EXPECT_EQ(Panel->Logic.Profile.Encoder.size(), 1u);
    EXPECT_EQ(back.ReadInteger(QStringLiteral("Settings"), QStringLiteral("FreezeDuration"), 0), 33);
    ASSERT_TRUE(WaitFor([&] { return Received.contains(QStringLiteral("StopClose")); }))
        << "the restart ends the engine in order first: " << Received.join(u'\n').toStdString();
}

TEST_F(ConsoleWiring, FiltersAreSavedOnceAndTheManualNameGoesWithTheStart)
{
    auto* filterButton = Panel->findChild<QToolButton*>(QStringLiteral("sbFilter"));
    ASSERT_NE(filterButton, nullptr);
    OnNextModal([](QWidget* w) {
        auto* f = dynamic_cast<TfFilterConfig*>(w);
        ASSERT_NE(f, nullptr);
        f->findChild<QCheckBox*>(QStringLiteral("cbHueFilterEnable"))->setChecked(true);
        f->findChild<QSlider*>(QStringLiteral("tbBrightness"))->setValue(5);
        SaveGrab(f, QStringLiteral("console_wiring_filters"));
        f->accept();
    });
    filterButton->click();  // no channel password stored: no prompt
    ASSERT_TRUE(WaitFor([&] { return Received.contains(QStringLiteral("PVWFilter:hue:b,0.50")); }))
        << "the adjuster talks to the panel's engine: " << Received.join(u'\n').toStdString();
    IniFile back(ChannelFile());
    EXPECT_TRUE(back.ReadBool(QStringLiteral("P"), QStringLiteral("Filter.HueEnable"), false));
    EXPECT_DOUBLE_EQ(back.ReadFloat(QStringLiteral("P"), QStringLiteral("Filter.B"), 0), 0.5);
    EXPECT_TRUE(Panel->Logic.Profile.Filters.HueEnable);
    // Switching a filter on needs a restart: the operator is asked, and No sends none.
    EXPECT_EQ(Boxes, QStringList{QStringLiteral("Do you want to restart Channel?")});
    EXPECT_FALSE(Received.contains(QStringLiteral("Restart")));

    // The destination names its files by hand: Start asks for the name through the prompt.
    Received.clear();
    QString caption, label;
    OnNextModal([&](QWidget* w) {
        auto* q = qobject_cast<TfInputQuery*>(w);
        ASSERT_NE(q, nullptr);
        caption = q->windowTitle();
        label = q->lParam->text();
        q->eValue->setText(QStringLiteral("Interview 7"));
        q->accept();
    });
    Panel->sbStartClick();
    EXPECT_EQ(caption, QStringLiteral("FileName"));
    EXPECT_EQ(label, QStringLiteral("Capture file name:"));
    ASSERT_TRUE(WaitFor([&] { return ReceivedStarting(QStringLiteral("StartStop:")); })) << Received.join(u'\n').toStdString();
    EXPECT_TRUE(ReceivedStarting(QStringLiteral("ManualFileN:Interview 7"))) << Received.join(u'\n').toStdString();
}

}  // namespace
