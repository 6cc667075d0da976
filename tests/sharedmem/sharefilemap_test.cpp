#include "helper_process.h"
#include "sharefilemap.h"
#include "statusrecord.h"
#include "test_station.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <thread>

namespace {

QStringList HelperArgs(const char* verb, const TestStation& station, const char* name, int size)
{
    return {QString::fromLatin1(verb), station.Namespace(), QString::fromLatin1(name), QString::number(size)};
}

std::string Ns(const TestStation& station) { return station.Namespace().toStdString(); }

}  // namespace

// The engine side (another process) creates channel 3's area and rewrites its record; this
// process reads it like a panel: a shorter record after a longer one parses to the new values.
TEST(SharedMemory, RecordWrittenByAnotherProcessIsReadHere)
{
    TestStation station;
    HelperProcess engine(QStringLiteral("sharedmem_helper"), HelperArgs("create", station, "Rec3", 200));
    ASSERT_TRUE(engine.Started());
    ASSERT_EQ(engine.Line(), QStringLiteral("ok 200 10000000"));

    TShareFileMap panel;
    ASSERT_TRUE(OpenStatusArea(panel, 3)) << panel.LastError();
    EXPECT_EQ(panel.SharedFileName(), "Rec3");
    EXPECT_EQ(panel.ViewSize(), StatusAreaSize);

    ASSERT_EQ(engine.Ask(QStringLiteral("write 2,250,500,-40,12,55,1200@800@400@,")), QStringLiteral("written 34"));
    TStatusRecord r = ReadStatus(panel);
    EXPECT_EQ(r.CaptureState, 2);
    EXPECT_EQ(r.VideoFrameCount, 250);
    EXPECT_EQ(r.TotalFrameCount, 500);
    EXPECT_EQ(r.Delay, -40);
    EXPECT_EQ(r.Cpu, 12);
    EXPECT_EQ(r.Memory, 55);
    EXPECT_EQ(r.Levels, (std::vector<int>{1200, 800, 400}));

    ASSERT_EQ(engine.Ask(QStringLiteral("write 0,1,2,0,5,6,,")), QStringLiteral("written 13"));
    r = ReadStatus(panel);
    EXPECT_EQ(r.CaptureState, 0);
    EXPECT_EQ(r.VideoFrameCount, 1);
    EXPECT_EQ(r.TotalFrameCount, 2);
    EXPECT_EQ(r.Delay, 0);
    EXPECT_EQ(r.Cpu, 5);
    EXPECT_EQ(r.Memory, 6);
    EXPECT_TRUE(r.Levels.empty()) << "the old record's tail is ignored";

    // And the other way round (a client-server panel fills its own area for its readers).
    WriteStatus(panel, TStatusRecord{3, 7, 8, 0, 1, 2, {5}});
    EXPECT_EQ(engine.Ask(QStringLiteral("read 200")).left(20), QStringLiteral("read 3,7,8,0,1,2,5@,"));
    EXPECT_EQ(engine.Finish(), 0);
}

// Like a named mapping: the area lives while someone holds it. A panel that keeps it open
// follows an engine that was started again; when the last holder closes, the area is gone.
TEST(SharedMemory, AreaLivesWhileHeldAndEndsWithItsLastHolder)
{
    TestStation station;
    TShareFileMap panel;
    {
        HelperProcess engine(QStringLiteral("sharedmem_helper"), HelperArgs("create", station, "Rec1", 200));
        ASSERT_EQ(engine.Line().left(2), QStringLiteral("ok"));
        ASSERT_TRUE(OpenStatusArea(panel, 1));
        engine.Ask(QStringLiteral("write 2,100,100,0,0,0,,"));
        EXPECT_EQ(engine.Finish(), 0);
    }
    EXPECT_EQ(ReadStatus(panel).VideoFrameCount, 100) << "the area outlives the engine while a panel holds it";
    {
        HelperProcess restarted(QStringLiteral("sharedmem_helper"), HelperArgs("create", station, "Rec1", 200));
        ASSERT_EQ(restarted.Line().left(2), QStringLiteral("ok"));
        restarted.Ask(QStringLiteral("write 2,7,107,0,0,0,,"));
        EXPECT_EQ(ReadStatus(panel).VideoFrameCount, 7) << "the panel follows the restarted engine";
        panel.CloseSharedFileMappnig();
        EXPECT_FALSE(panel.IsOpen());
        EXPECT_EQ(restarted.Finish(), 0);
    }
    EXPECT_FALSE(OpenStatusArea(panel, 1)) << "nobody holds the area any more";

    // A holder that dies without closing leaves the name; the next engine replaces that stale
    // area with a fresh one.
    {
        HelperProcess crashed(QStringLiteral("sharedmem_helper"), HelperArgs("create", station, "Rec1", 200));
        ASSERT_EQ(crashed.Line().left(2), QStringLiteral("ok"));
        crashed.Ask(QStringLiteral("write 2,9,9,0,0,0,,"));
        crashed.Process().kill();
        crashed.Process().waitForFinished(30000);
    }
    TShareFileMap engine;
    ASSERT_TRUE(CreateStatusArea(engine, 1)) << engine.LastError();
    EXPECT_EQ(engine.ReadStringFromSharedMem(8), std::string(8, '\0')) << "a fresh area, not the dead engine's";
}

TEST(SharedMemory, StationsNeverSeeEachOthersAreas)
{
    TestStation a;
    const std::string nsA = Ns(a);
    HelperProcess engine(QStringLiteral("sharedmem_helper"), HelperArgs("create", a, "Rec2", 200));
    ASSERT_EQ(engine.Line().left(2), QStringLiteral("ok"));
    TestStation b;
    TShareFileMap other;
    EXPECT_FALSE(OpenStatusArea(other, 2)) << "station b";
    EXPECT_FALSE(other.IsOpen());
    TShareFileMap same;
    EXPECT_TRUE(same.OpenSharedFileMappnig(nsA, "Rec2", 200));
    EXPECT_EQ(engine.Finish(), 0);
    EXPECT_NE(TShareFileMap::ObjectName("a.b", "c"), TShareFileMap::ObjectName("a", "b.c"));
    EXPECT_NE(TShareFileMap::ObjectName("a/b", "c"), TShareFileMap::ObjectName("a%2Fb", "c"));
}

TEST(SharedMemory, OpeningAnAbsentAreaFailsWithoutAView)
{
    TestStation station;
    TShareFileMap area;
    EXPECT_FALSE(area.OpenSharedFileMappnig(Ns(station), "Rec9", 200));
    EXPECT_FALSE(area.IsOpen());
    EXPECT_EQ(area.SharedData(), nullptr);
    EXPECT_EQ(area.ViewSize(), 0u);
    EXPECT_NE(area.LastError().find("Rec9"), std::string::npos) << area.LastError();
    area.WriteString2SharedMem("ignored");
    EXPECT_EQ(area.ReadStringFromSharedMem(200), std::string());
    char buf[4];
    EXPECT_EQ(area.ReadFromSharedMem(buf, sizeof buf), 0u);
    area.CloseSharedFileMappnig();
    // A name the system cannot hold is an error, not a crash.
    EXPECT_FALSE(area.CreateSharedFileMapping(Ns(station), std::string(300, 'x'), 200));
    EXPECT_FALSE(area.LastError().empty());
}

TEST(SharedMemory, CreatingAnExistingAreaOpensIt)
{
    TestStation station;
    TShareFileMap first(Ns(station), "Rec4", true, 200);
    ASSERT_TRUE(first.IsOpen()) << first.LastError();
    first.WriteString2SharedMem("2,250,500,");
    TShareFileMap second(Ns(station), "Rec4", true, 200);
    ASSERT_TRUE(second.IsOpen());
    EXPECT_EQ(first.ReadStringFromSharedMem(10), std::string("\0\0\0\0"
                                                             "0,500,",
                                                             10));
    second.WriteString2SharedMem("3,");
    EXPECT_EQ(first.ReadStringFromSharedMem(4), std::string("3,\0\0", 4));
}

// An area another user put under our name is never adopted: create and open refuse it and name
// its owner. One of ours with another size than the name promises is refused while it is held.
TEST(SharedMemory, AForeignOrMisfitAreaIsRefusedWithItsOwnerNamed)
{
    TestStation station;
    if (::geteuid() == 0) {
        const std::string path = "/dev/shm" + TShareFileMap::ObjectName(Ns(station), "Rec6");
        QFile planted(QString::fromStdString(path));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.resize(200);
        planted.close();
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ::chmod(path.c_str(), 0666);
        TShareFileMap engine, panel;
        EXPECT_FALSE(CreateStatusArea(engine, 6));
        EXPECT_NE(engine.LastError().find("belongs to user nobody (65534)"), std::string::npos) << engine.LastError();
        EXPECT_FALSE(OpenStatusArea(panel, 6));
        EXPECT_NE(panel.LastError().find("nobody (65534)"), std::string::npos) << panel.LastError();
        EXPECT_TRUE(QFile::exists(QString::fromStdString(path))) << "another user's object is left alone";
        QFile::remove(QString::fromStdString(path));
    }
    TShareFileMap held(Ns(station), "Rec7", true, 300);
    ASSERT_TRUE(held.IsOpen()) << held.LastError();
    TShareFileMap other(Ns(station), "Rec7", true, 200);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_NE(other.LastError().find("has 300 bytes, not the 200"), std::string::npos) << other.LastError();
}

TEST(SharedMemory, CopiesStayInsideTheViewAndSizesFollowTheProcessRule)
{
    TestStation station;
    TShareFileMap small(Ns(station), "Small", true, 10);
    ASSERT_TRUE(small.IsOpen());
    EXPECT_EQ(TShareFileMap::SharedSize(), 10u);
    const std::string text(100, 'x');
    small.WriteString2SharedMem(text);
    EXPECT_EQ(small.ReadStringFromSharedMem(100), std::string(10, 'x'));
    char buf[100] = {};
    EXPECT_EQ(small.Write2SharedMem(text.data(), text.size()), 10u);
    EXPECT_EQ(small.ReadFromSharedMem(buf, sizeof buf), 10u);

    // Opening for more than the area holds maps only what is there.
    TShareFileMap reader(Ns(station), "Small", false, 200);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.ViewSize(), 10u);
    EXPECT_EQ(reader.ReadStringFromSharedMem(200), std::string(10, 'x'));
    EXPECT_EQ(TShareFileMap::SharedSize(), 200u);

    // Size 0 takes the process-wide size: the last positive size given.
    TShareFileMap byDefault(Ns(station), "Default", true, 0);
    ASSERT_TRUE(byDefault.IsOpen());
    EXPECT_EQ(byDefault.ViewSize(), 200u);
    // A fresh process starts from 10000000 bytes.
    HelperProcess fresh(QStringLiteral("sharedmem_helper"), HelperArgs("create", station, "Big", 0));
    EXPECT_EQ(fresh.Line(), QStringLiteral("ok 10000000 10000000"));
    EXPECT_EQ(fresh.Finish(), 0);
}

// The engine rewrites the record on its frame thread while another thread of the same process
// answers "SendWritState" from it; ThreadSanitizer checks that this is no data race.
TEST(SharedMemory, RewritingWhileReadingIsNoDataRace)
{
    TestStation station;
    TShareFileMap engine;
    ASSERT_TRUE(CreateStatusArea(engine, 5));
    TShareFileMap panel;
    ASSERT_TRUE(OpenStatusArea(panel, 5));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const TStatusRecord a{2, 250, 500, -40, 12, 55, {1200, 800}};
        const TStatusRecord b{0, 1, 2, 0, 5, 6, {}};
        for (int i = 0; !stop.load(); ++i)
            WriteStatus(engine, i % 2 ? a : b);
    });
    for (int i = 0; i < 2000; ++i) {
        const int state = ReadStatus(panel).CaptureState;
        ASSERT_TRUE(state == 0 || state == 2) << state;
        (void)engine.ReadStringFromSharedMem(StatusAreaSize);
    }
    stop = true;
    writer.join();
}
