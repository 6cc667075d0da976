// Operator actions of two panels attached to engines whose mailboxes the test holds, so every
// control message the panels send is seen: record mode, timings (behind the password), profile
// change, audio monitor, selection.
#include "channel.h"
#include "fonts.h"
#include "messages.h"
#include "registry.h"
#include "station.h"
#include "statistic.h"
#include "styles.h"
#include "test_station.h"
#include "timecode_display.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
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

// The height of "00" as drawn in a display's hours field.
int DigitHeight(const TTimeCode* t) { return QFontMetrics(t->lH->font()).tightBoundingRect(QStringLiteral("00")).height(); }

void SaveArtefact(QWidget& w, const QString& name)
{
    const QString dir = qEnvironmentVariable("INGEST_TEST_ARTEFACTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w.grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

// What the operator sees and what the panel does when its focus, filters, statistics and style
// come into play.
TEST(ChannelActions, LooksFocusFiltersAndStatistics)
{
    TestStation station;
    ResetStationCache();
    InstallFontSubstitutes();  // the faces the console draws with
    station.WriteFile(QStringLiteral("TConfig.ini"), "[Settings]\nConfirmStop=1\nTimeShift=0\nFilters=1\n");
    station.WriteFile(QStringLiteral("Styles/Auric.vsf"), "/* Ingest style\n   PanelColor: #2a2519\n   FontColor: #f0c75e\n*/\n");
    TRegistryStore store(QStringLiteral("Software\\Kelo\\ChannelLooks"));
    ApplyTheme(store, QStringLiteral("Auric"));
    TConsoleConfig config;
    ASSERT_EQ(config.Open(station.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    FakeEngine e7(7), e8(8);
    QList<TMessageRequest> asked;
    const TMessageAnswerer old = SetMessageAnswerer([&](const TMessageRequest& r) {
        asked << r;
        return QMessageBox::Yes;
    });
    TfrChannel::Hooks().Password = [](TfrChannel*, bool) { return true; };
    TfrChannel::Hooks().Filters = [](TfrChannel*, bool& restart) {
        restart = true;
        return true;
    };

    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* a = new TfrChannel(&window);
    auto* b = new TfrChannel(&window);
    row->addWidget(a);
    row->addWidget(b);
    a->SetChannel(QStringLiteral("Rec7"), 7, QStringLiteral("."));
    b->SetChannel(QStringLiteral("Rec8"), 8, QStringLiteral("."));
    window.resize(1120, 320);
    window.show();
    window.activateWindow();
    a->Init(config);
    b->Init(config);
    ASSERT_TRUE(Wait([&] { return a->Enabled() && b->Enabled() && window.isActiveWindow(); }));
    a->Logic.TimeText = QStringLiteral("01:02:03.04");
    Wait([] { return false; }, 200);  // laid out and painted

    // Each panel's time displays carry its own number; the elapsed time is the larger figure.
    const auto* elapsed = static_cast<TTimeCode*>(a->findChild<QFrame*>(QStringLiteral("lTime7")));
    const auto* total = static_cast<TTimeCode*>(a->findChild<QFrame*>(QStringLiteral("ltotalTime7")));
    ASSERT_TRUE(elapsed && total);
    EXPECT_TRUE(b->findChild<QFrame*>(QStringLiteral("lTime8")));
    EXPECT_GT(DigitHeight(elapsed), DigitHeight(total)) << "elapsed " << DigitHeight(elapsed) << " total " << DigitHeight(total);
    EXPECT_LE(QFontMetrics(elapsed->lH->font()).tightBoundingRect(QStringLiteral("00")).height(), elapsed->height()) << "and fits its display";

    // An unselected panel wears the style's panel colour.
    EXPECT_EQ(a->palette().color(QPalette::Window), QColor(QStringLiteral("#2a2519")));

    // Without time shift the thumb goes, the bar and its delay mark stay.
    auto* bar = static_cast<TShiftBar*>(a->findChild<QSlider*>(QStringLiteral("tbBuffer")));
    ASSERT_TRUE(bar);
    bar->setRange(-100, 0);
    bar->SetSelection(-60, 0);
    const QImage image = bar->grab().toImage();
    const QColor band = bar->palette().color(QPalette::Highlight);
    int marked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            marked += image.pixelColor(x, y) == band;
    EXPECT_GT(marked, 20) << "the delay mark is drawn";
    bar->SetThumbVisible(true);
    EXPECT_NE(bar->grab().toImage(), image) << "with time shift the thumb is drawn too";
    bar->SetThumbVisible(false);
    SaveArtefact(window, QStringLiteral("channel_looks"));

    // Without a player the picture is not dragged.
    EXPECT_FALSE(a->PictureDraggable());

    // The audio monitor follows the focus: moving on to another panel ends it.
    e7.Got.clear();
    a->MetersClick();
    EXPECT_EQ(TfrChannel::AudioPanel(), a);
    b->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(TfrChannel::AudioPanel(), nullptr);
    ASSERT_TRUE(Wait([&] { return e7.Got.size() >= 2; }));
    EXPECT_EQ(e7.Got, (QStringList{QStringLiteral("Audio:Enable"), QStringLiteral("Audio:Disable")}));

    // A filter save that fails says so and asks nothing more.
    QDir().remove(station.Dir() + QStringLiteral("Channels/Rec7.ini"));
    ASSERT_TRUE(QDir().mkpath(station.Dir() + QStringLiteral("Channels/Rec7.ini")));  // a folder: no file can be written
    asked.clear();
    e7.Got.clear();
    a->sbFilterClick();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].Text.startsWith(QStringLiteral("Filters not saved: "))) << asked[0].Text.toStdString();
    EXPECT_EQ(asked[0].Icon, QMessageBox::Critical);
    Wait([] { return false; }, 200);
    EXPECT_FALSE(e7.Got.contains(QStringLiteral("Restart")));

    // Statistics: only the operator's "Statistics..." brings the window up.
    TfStatistic stats;
    TMailSlotComponent sender;
    sender.SendMessage(QStringLiteral("."), QStringLiteral("Ch7"), QStringLiteral("1?0?InputInfo:Video 1920x1080#CRLFAudio 2??"));
    ASSERT_TRUE(Wait([&] { return stats.Text().contains(QStringLiteral("Video 1920x1080")); }));
    EXPECT_FALSE(stats.isVisible()) << "an answer nobody asked for only refreshes the text";
    a->ShowStatistics();
    EXPECT_TRUE(stats.isVisible());

    TfrChannel::Hooks() = {};
    SetMessageAnswerer(old);
    a->SendStopClose();
    b->SendStopClose();
    qApp->setStyleSheet(QString());
}

}  // namespace
