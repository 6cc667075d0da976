#include "event_wait.h"
#include "messages.h"
#include "mlplaylist.h"
#include "playout_fixture.h"
#include "test_station.h"
#include "virtual_cards.h"
#include "virtual_monitor.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// A station with one virtual monitor, clips A (0…49) and B (50…74), the component set to the
// 320x240 25 fps mode, and every message box answered and kept.
class MLPlaylistTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(capture::ConfigureVirtualCards({Space(), 0, 1, {"Test 320x240 25"}}, &error)) << error;
        QString text;
        ASSERT_TRUE(MakeNumberedClip(A, 0, 50, 25, 1, &text)) << text.toStdString();
        ASSERT_TRUE(MakeNumberedClip(B, 50, 25, 25, 1, &text)) << text.toStdString();
        FOld = SetMessageAnswerer([this](const TMessageRequest& r) {
            Messages << r.Text;
            return QMessageBox::Ok;
        });
        P.OnPlayerOpen = [this](double fps, qint64 duration) {
            Opens.push_back({fps, duration});
            EXPECT_EQ(QThread::currentThread(), qApp->thread()) << "events reach the interface thread";
        };
        P.OnSwitch = [this] {
            ++Switches;
            EXPECT_EQ(QThread::currentThread(), qApp->thread()) << "events reach the interface thread";
        };
    }
    void TearDown() override
    {
        P.Destroy();
        SetMessageAnswerer(FOld);
        capture::VirtualMonitorBoard::Remove(Space());
        capture::VirtualCardControl::Remove(Space());
    }
    std::string Space() const { return Station.Namespace().toStdString(); }
    capture::MonitorStats Monitor() const
    {
        capture::VirtualMonitorBoard board;
        capture::MonitorStats s;
        board.Open(Space(), nullptr);
        board.Read(0, &s);
        return s;
    }
    static int TestMode() { return int(TMLPlaylist::VideoFormats().indexOf(QStringLiteral("Test 320x240 25"))); }

    TestStation Station;
    QTemporaryDir Dir;
    const QString A = Dir.path() + QStringLiteral("/a.ts");
    const QString B = Dir.path() + QStringLiteral("/b.mp4");
    TMLPlaylist P;
    QStringList Messages;
    std::vector<std::pair<double, qint64>> Opens;
    int Switches = 0;

private:
    TMessageAnswerer FOld;
};

}  // namespace

TEST_F(MLPlaylistTest, PlaysTheQueuedFileWithoutAGapAndSwitchesOnce)
{
    ASSERT_TRUE(P.Init(0, TestMode(), 0, 0));
    EXPECT_EQ(P.RendererList, QStringList{QStringLiteral("Virtual Monitor 1")});
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'|').toStdString();
    P.PGMFile(A, 0, 0, 0, 0);
    P.CUEFile(B, 0, 0, 0, 0);
    EXPECT_TRUE(P.HasNextItem());
    ASSERT_TRUE(WaitUntil([&] { return Switches == 1; }));
    EXPECT_FALSE(P.HasNextItem()) << "the switch clears the queued item";
    ASSERT_TRUE(WaitUntil([&] { return !P.Playing() && Monitor().shown == 75; }));
    ASSERT_EQ(Opens.size(), 1u);
    EXPECT_DOUBLE_EQ(Opens[0].first, 25);
    EXPECT_NEAR(double(Opens[0].second), 2000, 40);
    const capture::MonitorStats s = Monitor();
    EXPECT_EQ(s.first, 0);
    EXPECT_EQ(s.last, 74);
    EXPECT_EQ(s.lost + s.repeated + s.unreadable, 0u);
    EXPECT_EQ(Switches, 1);
}

TEST_F(MLPlaylistTest, Operations)
{
    // Each part starts the output again, so the monitor tells what that part showed.
    {
        SCOPED_TRACE("CUEFile twice queues only the second file");
        ASSERT_TRUE(P.Init(0, TestMode(), 0, 0));
        P.PGMFile(B);
        P.CUEFile(A);
        P.CUEFile(B);
        ASSERT_TRUE(WaitUntil([&] { return Switches == 1 && !P.Playing() && Monitor().shown >= 50; }));
        EXPECT_EQ(Monitor().shown, 50u) << "B twice, not A";
        EXPECT_EQ(Monitor().first, 50);
        EXPECT_EQ(Monitor().last, 74);
    }
    {
        SCOPED_TRACE("a switch with nothing queued changes nothing");
        ASSERT_TRUE(P.Init(0, TestMode(), 0, 0));
        P.PGMFile(A, 0, 0, 400, 1200);
        ASSERT_TRUE(WaitUntil([&] { return Opens.size() == 2; }));
        EXPECT_EQ(Opens[1].second, 1200) << "an out point beyond the in point is the end";
        P.PGM_CUE();
        ASSERT_TRUE(WaitUntil([&] { return !P.Playing() && Monitor().shown >= 20; }));
        EXPECT_EQ(Switches, 1);
        EXPECT_EQ(Monitor().first, 10) << "in point";
        EXPECT_EQ(Monitor().last, 29) << "out point";
    }
    {
        SCOPED_TRACE("ClearPGM: position and length 0");
        P.PGMFile(A);
        P.CUEFile(B);
        ASSERT_TRUE(WaitUntil([&] { return Opens.size() == 3 && P.GetState() && P.MediaPos > 0; }));
        P.ClearPGM();
        EXPECT_FALSE(P.HasNextItem());
        ASSERT_TRUE(P.GetState());
        EXPECT_EQ(P.MediaPos, 0);
        EXPECT_EQ(P.MediaDuration, 0);
        P.Seek(500);  // nothing to seek in: no effect
        EXPECT_EQ(P.MediaDuration, 0);
    }
    {
        SCOPED_TRACE("a file that cannot be opened");
        P.PGMFile(Dir.path() + QStringLiteral("/missing.ts"));
        ASSERT_TRUE(WaitUntil([&] { return !Messages.isEmpty(); }));
        EXPECT_TRUE(Messages.first().startsWith(QStringLiteral("Can not Add Item to Player!"))) << Messages.first().toStdString();
        EXPECT_EQ(Opens.size(), 3u) << "no open event for it";
    }
}

TEST_F(MLPlaylistTest, ARendererThatCannotStartIsReportedAndThePreviewStays)
{
    for (int device : {-1, 1}) {
        Messages.clear();
        ASSERT_TRUE(P.Init(device, TestMode(), 0, 0));
        ASSERT_EQ(Messages.size(), 1);
        EXPECT_EQ(Messages[0], QStringLiteral("Can not initiate output to Decklink: no output device number %1").arg(device));
    }
    // The monitor held by another player.
    TMLPlaylist other;
    ASSERT_TRUE(other.Init(0, TestMode(), 0, 0));
    Messages.clear();
    ASSERT_TRUE(P.Init(0, TestMode(), 0, 0));
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_EQ(Messages[0], QStringLiteral("Can not initiate output to Decklink: Virtual Monitor 1 is busy: another player shows on it"));
    P.PGMFile(A);
    ASSERT_TRUE(WaitUntil([&] { return Opens.size() == 1; })) << "plays on without the renderer";
}
