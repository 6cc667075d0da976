#include "../console_mainwindow/console_fixture.h"
#include "channel_drag.h"
#include "config.h"
#include "event_wait.h"
#include "goto_time.h"
#include "mlconfig.h"
#include "mlplaylist.h"
#include "player.h"
#include "playout_fixture.h"
#include "timecode_display.h"
#include "timeindex.h"
#include "trackbar.h"
#include "virtual_cards.h"
#include "virtual_monitor.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

TEST(PlayerTexts, TitleTicksAndNextFile)
{
    EXPECT_EQ(PlayerTitleText(QStringLiteral("d:\\News\\2026\\Ch1\\0830.mxf")), QStringLiteral("Ch1\n0830.mxf"));
    EXPECT_EQ(PlayerTitleText(QStringLiteral("/srv/rec/Ch1/0830.mxf")), QStringLiteral("Ch1\n0830.mxf"));
    EXPECT_EQ(PlayerTitleText(QStringLiteral("/srv/rec\\Ch1/0830.mxf")), QStringLiteral("Ch1\n0830.mxf"));
    EXPECT_EQ(PlayerTitleText(QStringLiteral("0830.mxf")), QStringLiteral("0830.mxf"));

    const std::vector<std::pair<qint64, int>> ticks = {{0, 1000},      {9999, 1000},    {10000, 10000},   {59999, 10000},
                                                       {60000, 60000}, {599999, 60000}, {600000, 3600000}};
    for (const auto& [d, every] : ticks)
        EXPECT_EQ(PlayerTickFrequency(d), every) << d;

    const QStringList lines = {QStringLiteral("/r/a.ts=100"), QStringLiteral("/r/b.ts=200"), QStringLiteral("/r/c.ts")};
    EXPECT_EQ(NextRecordedFile(lines, QStringLiteral("/r/a.ts")), QStringLiteral("/r/b.ts"));
    EXPECT_EQ(NextRecordedFile(lines, QStringLiteral("/r/b.ts")), QStringLiteral("/r/c.ts"));
    EXPECT_EQ(NextRecordedFile(lines, QStringLiteral("/r/c.ts")), QString()) << "the last file";
    EXPECT_EQ(NextRecordedFile(lines, QStringLiteral("/x/a.ts")), QString()) << "not in the list";
}

TEST(PlayerDrop, TheChannelWhoseDestinationHoldsTheFile)
{
    ConsoleStation station;
    station.WriteConfig(QStringLiteral("[Drives]\nD=%1drive-d\n").arg(station.Dir()));
    const std::vector<TPlayerChannel> channels = {
        {QStringLiteral("Ch0"), QStringLiteral("Rec0-0-00.log"), {QStringLiteral("d:\\News\\")}},
        {QStringLiteral("Ch1"), QStringLiteral("Rec1-0-00.log"), {QStringLiteral("/srv/Rec/"), QStringLiteral("/srv/Other")}},
    };
    struct Case {
        QString path, channel;
    };
    const std::vector<Case> cases = {
        {station.Dir() + QStringLiteral("drive-d/News/Ch1/0830.ts"), QStringLiteral("Ch0")},
        {QStringLiteral("/srv/Rec/2026/Clip ONE.ts"), QStringLiteral("Ch1")},  // case kept as dropped
        {QStringLiteral("/srv/Other/x.ts"), QStringLiteral("Ch1")},            // a root without "/"
        {QStringLiteral("/srv/rec/2026/clip one.ts"), QString()},              // another folder on Linux
        {QStringLiteral("/srv/OtherMore/x.ts"), QString()},                    // a longer name is no folder
        {QStringLiteral("/tmp/x.ts"), QString()},
    };
    for (const Case& c : cases) {
        const TPlayerChannel* m = MatchDroppedFile(channels, c.path);
        EXPECT_EQ(m ? m->Channel : QString(), c.channel) << c.path.toStdString();
    }

    // A dropped file is held by its native path; the list by the engine's text: the chain goes on.
    const QStringList lines = {QStringLiteral("d:\\News\\0830.ts=100"), QStringLiteral("d:\\News\\0840.ts")};
    EXPECT_EQ(NextRecordedFile(lines, station.Dir() + QStringLiteral("drive-d/News/0830.ts")), QStringLiteral("d:\\News\\0840.ts"));

    // The channel's list is named as the engine names it: titles made safe for a file name.
    station.WriteFile(QStringLiteral("Channels/Rec0.ini"),
                      "[Settings]\nActiveProfile=P\n[P]\nEncoders=1\n[PEncoder0]\nTitle=HD: main\nDestinations=1\n"
                      "[PEncoder0Path0]\nTitle=disk/1\nRoot=d:\\News\\\n");
    const std::vector<TPlayerChannel> listed = StationPlayerChannels(1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].RecLogFN, QStringLiteral("Rec0-HD- main-disk-1.log"));

    // A master and a proxy: a file of either chains on through its own encoder's list.
    station.WriteFile(QStringLiteral("Channels/Rec0.ini"), "[Settings]\nActiveProfile=P\n[P]\nEncoders=2\n[PEncoder0]\nTitle=Master\nDestinations=1\n"
                                                           "[PEncoder0Path0]\nTitle=M\nRoot=/srv/master/\n[PEncoder1]\nTitle=Proxy\nDestinations=1\n"
                                                           "[PEncoder1Path0]\nTitle=P\nRoot=/srv/proxy/\n");
    const std::vector<TPlayerChannel> two = StationPlayerChannels(1);
    const TPlayerChannel* proxy = MatchDroppedFile(two, QStringLiteral("/srv/proxy/0830.mp4"));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->Channel, QStringLiteral("Ch0"));
    EXPECT_EQ(proxy->RecLogFN, QStringLiteral("Rec0-Proxy-P.log"));
    const TPlayerChannel* master = MatchDroppedFile(two, QStringLiteral("/srv/master/0830.mxf"));
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->RecLogFN, QStringLiteral("Rec0-Master-M.log"));
}

namespace {

// A station with one virtual monitor, channel 0 recording to rec/ with its recorded-file list,
// clips A (0…49) and B (50…74) listed in it, and the player set to the monitor at 320x240 25.
class PlayerPanelTest : public testing::Test {
protected:
    void SetUp() override
    {
        const int mode = int(TMLPlaylist::VideoFormats().indexOf(QStringLiteral("Test 320x240 25")));
        Station.WriteConfig(QStringLiteral("[Settings]\nChannels=1\nPlayOut=1\n[VirtualCards]\nCount=0\nMonitors=1\n"
                                           "Modes=Test 320x240 25\n[Player]\nDeviceID=0\nVideoFormatID=%1\nAudioFormatID=0\n")
                                .arg(mode));
        Station.WriteFile(QStringLiteral("Channels/Rec0.ini"),
                          QStringLiteral("[Settings]\nActiveProfile=P\n[P]\nEncoders=1\n[PEncoder0]\nTitle=0\nDestinations=1\n"
                                         "[PEncoder0Path0]\nTitle=00\nRoot=%1rec/\n")
                              .arg(Station.Dir())
                              .toUtf8());
        QDir().mkpath(Station.Dir() + QStringLiteral("rec/Ch0"));
        QString error;
        ASSERT_TRUE(MakeNumberedClip(A, 0, 50, 25, 1, &error)) << error.toStdString();
        ASSERT_TRUE(MakeNumberedClip(B, 50, 25, 25, 1, &error)) << error.toStdString();
        Station.WriteFile(
            QStringLiteral("Logs/Rec0-0-00.log"),
            (A + u'=' + QString::number(QFileInfo(A).size()) + u'\n' + B + u'=' + QString::number(QFileInfo(B).size()) + u'\n').toUtf8());
        ASSERT_EQ(Config.Open(Station.ConfigFile()), TConfigOpen::Ok);
        Player.resize(456, 240);
        Player.Init(Config);
        Player.show();
    }
    void TearDown() override
    {
        if (Player.MLPlayer)
            Player.MLPlayer->Destroy();
        capture::VirtualMonitorBoard::Remove(Station.Namespace().toStdString());
        capture::VirtualCardControl::Remove(Station.Namespace().toStdString());
    }
    capture::MonitorStats Monitor() const
    {
        capture::VirtualMonitorBoard board;
        capture::MonitorStats s;
        board.Open(Station.Namespace().toStdString(), nullptr);
        board.Read(0, &s);
        return s;
    }

    ConsoleStation Station;
    const QString A = Station.Dir() + QStringLiteral("rec/Ch0/0830.ts");
    const QString B = Station.Dir() + QStringLiteral("rec/Ch0/0831.mp4");
    TConsoleConfig Config;
    TfrPlayer Player;
};

}  // namespace

TEST_F(PlayerPanelTest, ALogLinePlaysAndChainsToTheNextRecordedFile)
{
    EXPECT_EQ(Player.lTitle->text(), QStringLiteral("Dbl click on logs or\ndrop file from Explorer "));
    EXPECT_FALSE(Player.sbPlayPause->isEnabled());
    SaveGrab(Player, QStringLiteral("player-idle"));

    Player.Open(QStringLiteral("Ch0"), QStringLiteral("Rec0-0-00.log"), A);
    EXPECT_TRUE(Station.AskedTexts().isEmpty()) << Station.AskedTexts().join(u'|').toStdString();
    EXPECT_EQ(Player.lChannel->text(), QStringLiteral("Ch0"));
    EXPECT_EQ(Player.lTitle->text(), QStringLiteral("Ch0\n0830.ts"));
    ASSERT_TRUE(WaitUntil([&] { return Player.sbPlayPause->isEnabled(); }));
    EXPECT_EQ(Player.sbPlayPause->property("caption").toString(), QStringLiteral(";")) << "pause symbol while playing";
    EXPECT_NEAR(Player.tbPos->maximum(), 2000, 40);
    EXPECT_EQ(Player.tbPos->tickInterval(), 1000);
    ASSERT_TRUE(WaitUntil([&] { return Monitor().shown >= 20; }));
    SaveGrab(Player, QStringLiteral("player-playing"));

    ASSERT_TRUE(WaitUntil([&] { return Player.lTitle->text() == QStringLiteral("Ch0\n0831.mp4"); }, 30000)) << "the next file of the list follows";
    EXPECT_NEAR(Player.OldFileDuration, 2000, 40);
    EXPECT_NEAR(Player.Duration, 1000, 40);
    EXPECT_EQ(Player.ltotalTime->GetCaption(), QStringLiteral("00;00:00:03")) << "total of the chain";
    ASSERT_TRUE(WaitUntil([&] { return Monitor().shown == 75 && !Player.MLPlayer->Playing(); }, 30000));
    const capture::MonitorStats s = Monitor();
    EXPECT_EQ(s.first, 0);
    EXPECT_EQ(s.last, 74);
    EXPECT_EQ(s.lost + s.repeated + s.unreadable, 0u) << "no picture lost or twice across the chain";

    Station.Answers = {QMessageBox::Yes};
    Player.sbStop->click();
    EXPECT_EQ(Station.AskedTexts().value(0), QStringLiteral("Are you sure?"));
    EXPECT_FALSE(Player.sbStop->isEnabled());
    EXPECT_EQ(Player.tbPos->maximum(), 0);
}

// A channel's picture dropped on the player: the channel's file plays and its list follows on.
TEST_F(PlayerPanelTest, AChannelDroppedOnThePlayerPlaysItsFileAndFollowsItsList)
{
    std::unique_ptr<QMimeData> data(NewChannelDrag(QStringLiteral("Ch0"), QStringLiteral("Rec0-0-00.log"), A));
    const QPoint at(Player.width() / 2, Player.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Player, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Player, &drop);
    EXPECT_EQ(Player.lChannel->text(), QStringLiteral("Ch0"));
    EXPECT_EQ(Player.lTitle->text(), QStringLiteral("Ch0\n0830.ts"));
    ASSERT_TRUE(WaitUntil([&] { return Monitor().shown >= 20; }));
    SaveGrab(Player, QStringLiteral("player-channel-dropped"));
    ASSERT_TRUE(WaitUntil([&] { return Player.lTitle->text() == QStringLiteral("Ch0\n0831.mp4"); }, 30000)) << "the channel's next file follows";
    ASSERT_TRUE(WaitUntil([&] { return Monitor().shown == 75; }, 30000));
    EXPECT_EQ(Monitor().lost + Monitor().repeated, 0u);
}

TEST_F(PlayerPanelTest, AMissingFileOfTheChainIsPassedOver)
{
    const QString gone = Station.Dir() + QStringLiteral("rec/Ch0/gone.ts");
    Station.WriteFile(QStringLiteral("Logs/Rec0-0-00.log"),
                      (A + QStringLiteral("=1\n") + gone + QStringLiteral("=1\n") + B + QStringLiteral("=1\n")).toUtf8());
    Player.Open(QStringLiteral("Ch0"), QStringLiteral("Rec0-0-00.log"), A);
    ASSERT_TRUE(WaitUntil([&] { return Player.lTitle->text() == QStringLiteral("Ch0\n0831.mp4"); }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return Monitor().shown == 75; }, 30000));
    EXPECT_EQ(Monitor().lost, 0u);
    EXPECT_TRUE(Station.AskedTexts().isEmpty()) << Station.AskedTexts().join(u'|').toStdString();
}

TEST_F(PlayerPanelTest, OutputSetupListsTheMonitorsAndOkSavesPlayer)
{
    QTimer::singleShot(0, [&] {
        auto* dialog = Player.findChild<TfMLConfig*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Config"));
        ASSERT_EQ(dialog->cbDevice->count(), 1);
        EXPECT_EQ(dialog->cbDevice->itemText(0), QStringLiteral("Virtual Monitor 1"));
        EXPECT_EQ(dialog->cbDevice->currentIndex(), 0) << "the saved device";
        EXPECT_TRUE(dialog->cbVideoFormat->findText(QStringLiteral("HD 1080i 50")) >= 0);
        dialog->cbVideoFormat->setCurrentIndex(dialog->cbVideoFormat->findText(QStringLiteral("PAL")));
        dialog->cbAudioFormat->setCurrentIndex(2);
        SaveGrab(*dialog, QStringLiteral("player-config"));
        dialog->accept();
    });
    Player.sbFilter->click();
    const IniFile saved(Station.ConfigFile());
    EXPECT_EQ(saved.ReadInteger(QStringLiteral("Player"), QStringLiteral("DeviceID"), -9), 0);
    EXPECT_EQ(saved.ReadInteger(QStringLiteral("Player"), QStringLiteral("VideoFormatID"), -9), 0);
    EXPECT_EQ(saved.ReadInteger(QStringLiteral("Player"), QStringLiteral("AudioFormatID"), -9), 2);

    QTimer::singleShot(0, [&] { Player.findChild<TfMLConfig*>()->reject(); });
    Player.sbFilter->click();
    EXPECT_EQ(IniFile(Station.ConfigFile()).ReadInteger(QStringLiteral("Player"), QStringLiteral("VideoFormatID"), -9), 0) << "Cancel keeps the file";
}

TEST_F(PlayerPanelTest, ANarrowFrameHidesTheTimes)
{
    Player.resize(400, 240);
    EXPECT_FALSE(Player.gpTimes->isVisible());
    Player.resize(401, 240);
    EXPECT_TRUE(Player.gpTimes->isVisible());
}

// "Go to time": the moment found through the channel's time index plays from its frame, and the
// chain goes on through the channel's list.
TEST_F(PlayerPanelTest, GoToTimePlaysFromTheFrameOfTheMomentAndChainsOn)
{
    const qint64 t0 = QDateTime(QDate(2026, 12, 13), QTime(14, 32, 10)).toMSecsSinceEpoch();
    const int offset = QDateTime::fromMSecsSinceEpoch(t0).offsetFromUtc();
    auto entry = [&](qint64 start, qint64 frames, const QString& path) {
        TTimeIndexEntry e;
        e.StartMs = start;
        e.UtcOffsetSec = offset;
        e.Timecode = QStringLiteral("14:32:10:00");
        e.Frames = frames;
        e.Path = path;
        return FormatTimeIndexLine(e);
    };
    Station.WriteFile(QStringLiteral("Logs/Rec0-0-00.index"), QByteArray(kTimeIndexHeader) + '\n' + entry(t0, 50, A) + entry(t0 + 2000, 25, B));

    // Pressing the button asks for the channel and the moment.
    QTimer::singleShot(0, [&] {
        auto* dialog = Player.findChild<TfGoToTime*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Go to time"));
        EXPECT_EQ(dialog->cbChannel->currentText(), QStringLiteral("Ch0"));
        dialog->deTime->setDateTime(QDateTime::fromMSecsSinceEpoch(t0 + 30 * 40 + 10));
        SaveGrab(*dialog, QStringLiteral("player-go-to-time"));
        dialog->accept();
    });
    Player.sbGoTo->click();
    EXPECT_TRUE(Station.AskedTexts().isEmpty()) << Station.AskedTexts().join(u'|').toStdString();
    EXPECT_EQ(Player.lTitle->text(), QStringLiteral("Ch0\n0830.ts"));
    ASSERT_TRUE(WaitUntil([&] { return Monitor().shown >= 5; }));
    EXPECT_EQ(Monitor().first, 30) << "the frame shown at the moment comes first";
    SaveGrab(Player, QStringLiteral("player-went-to-time"));
    ASSERT_TRUE(WaitUntil([&] { return Monitor().shown == 45 && !Player.MLPlayer->Playing(); }, 30000))
        << "shown " << Monitor().shown << ", last " << Monitor().last << ", title " << Player.lTitle->text().toStdString();
    EXPECT_EQ(Monitor().last, 74) << "the next file of the list follows";
    EXPECT_EQ(Monitor().lost + Monitor().repeated, 0u);

    // A moment no file holds is said, and nothing else changes.
    Station.Answers = {QMessageBox::Ok};
    Player.GoToTime(QStringLiteral("Ch0"), t0 + 5000);
    ASSERT_EQ(Station.AskedTexts().size(), 1);
    EXPECT_TRUE(Station.AskedTexts().first().startsWith(QStringLiteral("Ch0 recorded nothing at 2026-12-13 14:32:15.000")))
        << Station.AskedTexts().first().toStdString();
    EXPECT_TRUE(Station.AskedTexts().first().contains(QStringLiteral("the finished recordings end at 2026-12-13 14:32:13.000")));
}
