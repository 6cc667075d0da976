/*
 * Exercises the playout engine end to end with clips whose pictures carry burnt-in numbers. A
 * global environment writes the clips once. Each test then starts an engine with a renderer that
 * logs what it put out, drives it with Open, Cue, Next, Seek, Pause and Clear, and waits on its
 * events through PollUntil. FirstBreak then checks the logged numbers for a gap or a repeat.
 * Player gathers an engine, its number log and its event log, and wires settings, handler and
 * renderer before Start. Stream and file output tests run ffmpeg or ffprobe as child processes and
 * read their output files afterwards.
 */
#include "playout_fixture.h"
#include "renderers.h"
#include "test_station.h"
#include "virtual_cards.h"
#include "virtual_monitor.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frame_code.h"

namespace {

// Clips made once for the whole run: A holds 0…49, B 50…74 (each 25 fps), C 200…224, and D
// 0…29 at 29.97; E holds 0…49 with a 1 kHz tone, F 50…74 with a 500 Hz tone.
class Clips : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        QString error;
        // The lambda shares `error`, so a failed make prints ffmpeg's words for that clip; an
        // ASSERT_TRUE inside it returns only from the lambda.
        const auto make = [&](const std::string& path, long long first, int count, int num, int den) {
            ASSERT_TRUE(MakeNumberedClip(QString::fromStdString(path), first, count, num, den, &error)) << error.toStdString();
        };
        make(A(), 0, 50, 25, 1);
        make(B(), 50, 25, 25, 1);
        make(C(), 200, 25, 25, 1);
        // D runs at 30000/1001 (29.97 fps), so its 30 pictures last about 1001 ms; only the rate
        // test plays it, with a matching output format.
        make(D(), 0, 30, 30000, 1001);
        // E and F carry tones of 1000 and 500 Hz, so the sound tests can tell from the zero
        // crossings which item a period's sound came from.
        ASSERT_TRUE(MakeNumberedClip(QString::fromStdString(E()), 0, 50, 25, 1, &error, 1000)) << error.toStdString();
        ASSERT_TRUE(MakeNumberedClip(QString::fromStdString(F()), 50, 25, 25, 1, &error, 500)) << error.toStdString();
    }
    // A path exists as soon as The() builds the object, but the file behind it exists only after
    // SetUp, which gtest runs before any test.
    static std::string Path(const char* name) { return (The().FDir.path() + u'/' + QLatin1String(name)).toStdString(); }
    static std::string A() { return Path("a.ts"); }
    static std::string B() { return Path("b.mp4"); }
    static std::string C() { return Path("c.ts"); }
    static std::string D() { return Path("d.mp4"); }
    static std::string E() { return Path("e.ts"); }
    static std::string F() { return Path("f.mp4"); }
    static Clips& The()
    {
        // One heap object for the whole process: the registration below and every path accessor
        // reach the same instance.
        static Clips* clips = new Clips;
        return *clips;
    }

private:
    QTemporaryDir FDir;
};
// Registered during static initialisation, so the clips are written once before the first test and
// are shared by all of them.
testing::Environment* const kClips = testing::AddGlobalTestEnvironment(&Clips::The());

// An engine with the number reader, started at 320x240 25 fps.
struct Player {
    // Shared with the number reader the engine owns, so the log stays valid for as long as either
    // side holds it.
    std::shared_ptr<TNumberLog> numbers = std::make_shared<TNumberLog>();
    TEventLog events;
    // Declared last, so it is destroyed first: the engine, its handler and its renderer go before
    // the logs they write to.
    TPlayout playout;

    explicit Player(int growWaitMs = 200, TPlayoutFormat format = TestFormat())
    {
        TPlayoutSettings settings;
        settings.growWaitMs = growWaitMs;
        playout.SetSettings(settings);
        // The handler captures this, so a Player must stay where it was built; no test copies or
        // moves one.
        playout.SetEventHandler([this](const TPlayoutEvent& e) { events.Add(e); });
        playout.AddRenderer(NewNumberReader(numbers));
        std::string error;
        // EXPECT rather than ASSERT because a constructor cannot return early; a failed start
        // shows up later as a timed-out wait.
        EXPECT_TRUE(playout.Start(format, &error)) << error;
    }
    bool WaitEnded(int count = 1)
    {
        // Ended events accumulate, so a count of 2 waits for the second item list to end.
        return PollUntil([&] { return events.Count(TPlayoutEventKind::Ended) >= count; });
    }
    bool WaitNumber(long long n)
    {
        return PollUntil([&] {
            const auto v = numbers->Numbers();
            // True once the latest picture shown has reached n; at 25 fps that takes roughly n ×
            // 40 ms of play.
            return !v.empty() && v.back() >= n;
        });
    }
};

// Runs a program to its end; its standard output (and error in `err`).
std::string RunTool(const std::vector<std::string>& argv, std::string* err = nullptr)
{
    QTemporaryDir dir;
    // Both files live in a temporary directory that is removed when the function returns, after
    // they have been read.
    const std::string out = (dir.path() + QStringLiteral("/out")).toStdString(), errFile = out + ".err";
    TChildProcess tool;
    int code = -1;
    EXPECT_TRUE(tool.Start(argv, out, errFile) && tool.Wait(60000, &code)) << argv[0];
    if (err)
        *err = ReadWholeFile(errFile);
    return ReadWholeFile(out);
}

// Space-separated numbers for failure messages, e.g. {0, 1, 3} gives "0 1 3 ".
std::string Show(const std::vector<long long>& v)
{
    std::string s;
    for (long long n : v)
        s += std::to_string(n) + ' ';
    return s;
}

}  // namespace

TEST(Playout, QueuedItemFollowsWithoutAGap)
{
    Player p;
    p.playout.Open(Clips::A());
    p.playout.Cue(Clips::B());
    ASSERT_TRUE(p.WaitEnded());
    const std::vector<long long> numbers = p.numbers->Numbers();
    // A's 50 pictures and B's 25 make 75 in all, with the switch between 49 and 50.
    EXPECT_EQ(numbers.size(), 75u) << Show(numbers);
    EXPECT_EQ(FirstBreak(numbers, 0), -1) << "every picture once, in order, across the switch: " << Show(numbers);
    EXPECT_EQ(p.events.Count(TPlayoutEventKind::Opened), 1);
    EXPECT_EQ(p.events.Count(TPlayoutEventKind::Switch), 1);
    EXPECT_EQ(p.events.Count(TPlayoutEventKind::Error), 0);
    const auto events = p.events.Events();
    EXPECT_EQ(events.front().kind, TPlayoutEventKind::Opened);
    EXPECT_EQ(events.front().text, Clips::A());
    // A holds 50 pictures of 40 ms, so its duration is 50 × 40 = 2000 ms; the 40 ms of slack is
    // one picture.
    EXPECT_NEAR(events.front().durationMs, 2000, 40);
    // The second event is the Switch to B, and it carries the queued item's path.
    EXPECT_EQ(events[1].text, Clips::B());
    EXPECT_FALSE(p.playout.HasItem());
}

// in and out are times in ms (an out of 0 means no out point); first and last are the expected
// burnt-in numbers, and duration is the ms the Opened event reports.
struct PointsCase {
    std::int64_t in, out;
    long long first, last;
    std::int64_t duration;
};

class PlayoutPoints : public testing::TestWithParam<PointsCase> {};

TEST_P(PlayoutPoints, PlayFromInToOut)
{
    const PointsCase c = GetParam();
    Player p;
    p.playout.Open(Clips::A(), c.in, c.out);
    ASSERT_TRUE(p.WaitEnded());
    const std::vector<long long> numbers = p.numbers->Numbers();
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), c.first) << Show(numbers);
    EXPECT_EQ(numbers.back(), c.last) << Show(numbers);
    EXPECT_EQ(FirstBreak(numbers, c.first), -1) << Show(numbers);
    EXPECT_NEAR(p.events.Events().front().durationMs, c.duration, 40) << "an out point beyond the in point is the end";
}

// At 40 ms a picture, an in of 400 starts at 10, and an out of 1200 stops after 29 (1200 / 40 =
// 30, not shown), giving a duration of 1200. Out before in, as in 1200/400, is ignored: play runs
// 30…49 and the duration stays the file's 2000.
INSTANTIATE_TEST_SUITE_P(Playout, PlayoutPoints,
                         testing::Values(PointsCase{0, 0, 0, 49, 2000}, PointsCase{400, 0, 10, 49, 2000}, PointsCase{0, 1200, 0, 29, 1200},
                                         PointsCase{400, 1200, 10, 29, 1200}, PointsCase{1200, 400, 30, 49, 2000}));

TEST(Playout, OperationsOnTheItemList)
{
    {
        SCOPED_TRACE("queueing twice keeps only the second item");
        Player p;
        p.playout.Open(Clips::B());
        p.playout.Cue(Clips::A());
        p.playout.Cue(Clips::C());
        ASSERT_TRUE(p.WaitEnded());
        std::vector<long long> numbers = p.numbers->Numbers();
        // B's 25 pictures (50…74) then C's 25 (200…224); A never plays because the second Cue
        // replaced it.
        ASSERT_EQ(numbers.size(), 50u) << Show(numbers);
        // The braces build a vector from the iterator range, so FirstBreak sees only the first
        // item's numbers.
        EXPECT_EQ(FirstBreak({numbers.begin(), numbers.begin() + 25}, 50), -1) << Show(numbers);
        EXPECT_EQ(FirstBreak({numbers.begin() + 25, numbers.end()}, 200), -1) << Show(numbers);
        EXPECT_EQ(p.events.Count(TPlayoutEventKind::Switch), 1);
    }
    {
        SCOPED_TRACE("a switch with nothing queued changes nothing; with an item queued it switches at once");
        Player p;
        p.playout.Open(Clips::A());
        ASSERT_TRUE(p.WaitNumber(5));
        // Next with nothing queued must neither switch nor stop the playing item, as the following
        // wait for number 10 shows.
        p.playout.Next();
        EXPECT_FALSE(p.playout.HasQueued());
        ASSERT_TRUE(p.WaitNumber(10));
        EXPECT_EQ(p.events.Count(TPlayoutEventKind::Switch), 0);
        p.playout.Cue(Clips::C());
        p.playout.Next();
        ASSERT_TRUE(p.WaitEnded());
        const std::vector<long long> numbers = p.numbers->Numbers();
        // The first 200 marks the cut; numbers up to 10 were shown before C was queued, so cut − 1
        // lies inside the vector.
        const auto cut = std::find(numbers.begin(), numbers.end(), 200);
        ASSERT_NE(cut, numbers.end()) << Show(numbers);
        EXPECT_LT(*(cut - 1), 49) << "switched before the end of the playing item";
        EXPECT_EQ(FirstBreak({numbers.begin(), cut}, 0), -1) << Show(numbers);
        EXPECT_EQ(FirstBreak({cut, numbers.end()}, 200), -1) << Show(numbers);
        EXPECT_EQ(p.events.Count(TPlayoutEventKind::Switch), 1);
    }
    {
        SCOPED_TRACE("opening an item drops the queued one; clearing empties the list");
        Player p;
        p.playout.Open(Clips::A());
        p.playout.Cue(Clips::B());
        // Open replaces the playing item and drops the queued B at once, so C plays alone and ends
        // the list without a Switch.
        p.playout.Open(Clips::C());
        EXPECT_FALSE(p.playout.HasQueued());
        ASSERT_TRUE(p.WaitEnded());
        EXPECT_EQ(p.events.Count(TPlayoutEventKind::Switch), 0);
        EXPECT_EQ(p.numbers->Numbers().back(), 224);

        p.playout.Open(Clips::A());
        p.playout.Cue(Clips::B());
        ASSERT_TRUE(p.WaitNumber(3));
        // Position and duration read 0 right after Clear, while Playing turns false only later,
        // hence the poll.
        p.playout.Clear();
        EXPECT_FALSE(p.playout.HasItem());
        EXPECT_FALSE(p.playout.HasQueued());
        EXPECT_EQ(p.playout.PositionMs(), 0);
        EXPECT_EQ(p.playout.DurationMs(), 0);
        ASSERT_TRUE(PollUntil([&] { return !p.playout.Playing(); }));
        const std::size_t shown = p.numbers->Numbers().size();
        // With an empty list Play must render nothing: 200 ms is five periods at 25 fps in which
        // no new number may appear.
        p.playout.Play();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(p.numbers->Numbers().size(), shown) << "nothing plays after the list was cleared";
    }
}

TEST(Playout, SeekPauseAndPosition)
{
    Player p;
    p.playout.Open(Clips::A());
    ASSERT_TRUE(p.WaitNumber(2));
    p.playout.Seek(1200);
    ASSERT_TRUE(p.WaitEnded());
    const std::vector<long long> numbers = p.numbers->Numbers();
    const auto at = std::find(numbers.begin(), numbers.end(), 30);
    ASSERT_NE(at, numbers.end()) << Show(numbers);
    // at − 1 is valid because pictures up to 2 were shown first; a value below 29 proves the seek
    // skipped pictures rather than play simply reaching 30.
    EXPECT_LT(*(at - 1), 29) << "the seek jumped ahead: " << Show(numbers);
    EXPECT_EQ(FirstBreak({at, numbers.end()}, 30), -1) << Show(numbers);
    EXPECT_EQ(p.events.Count(TPlayoutEventKind::Opened), 1) << "a seek is no new item";

    Player q;
    q.playout.Open(Clips::A());
    ASSERT_TRUE(q.WaitNumber(5));
    q.playout.Pause();
    ASSERT_TRUE(PollUntil([&] { return !q.playout.Playing(); }));
    const std::size_t shown = q.numbers->Numbers().size();
    const std::int64_t position = q.playout.PositionMs();
    // Position follows the last picture shown: if that is number 7, the position is 7 × 40 = 280
    // ms, within 1 ms.
    EXPECT_NEAR(position, q.numbers->Numbers().back() * 40, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(q.numbers->Numbers().size(), shown) << "paused";
    q.playout.Play();
    ASSERT_TRUE(q.WaitEnded());
    // All 50 pictures, 0…49, each once: the pause neither dropped nor repeated one.
    EXPECT_EQ(FirstBreak(q.numbers->Numbers(), 0), -1) << "pause loses nothing";
}

// Seeks within the open file, forwards and back, in a transport stream and an mp4: the first
// picture after each is the one on show at the time asked for (also between key pictures and
// within the last picture).
TEST(Playout, SeekLandsOnThePictureAskedFor)
{
    struct Case {
        std::int64_t ms;
        long long number;
    };
    const struct {
        std::string clip;
        std::vector<Case> seeks;
    } clips[] = {{Clips::A(), {{1200, 30}, {400, 10}, {1960, 49}, {0, 0}, {1030, 25}}}, {Clips::B(), {{600, 65}, {80, 52}, {990, 74}}}};
    for (const auto& c : clips) {
        Player p;
        p.playout.Open(c.clip);
        ASSERT_TRUE(PollUntil([&] { return p.numbers->Numbers().size() >= 3; }));
        for (const Case& seek : c.seeks) {
            // Pausing first keeps any picture of the old position from being logged in between, so
            // the entry at index `before` is the seek's result.
            p.playout.Pause();
            ASSERT_TRUE(PollUntil([&] { return !p.playout.Playing(); }));
            const std::size_t before = p.numbers->Numbers().size();
            p.playout.Seek(seek.ms);
            p.playout.Play();
            ASSERT_TRUE(PollUntil([&] { return p.numbers->Numbers().size() > before; }, 5000))
                << c.clip << " at " << seek.ms << " ms: " << Show(p.numbers->Numbers());
            EXPECT_EQ(p.numbers->Numbers()[before], seek.number) << c.clip << " at " << seek.ms << " ms";
        }
        // The index of the last picture after the final seek; from there play must run on to the
        // end without a break.
        const std::size_t last = p.numbers->Numbers().size() - 1;
        ASSERT_TRUE(p.WaitEnded());
        const std::vector<long long> numbers = p.numbers->Numbers();
        EXPECT_EQ(FirstBreak({numbers.begin() + std::ptrdiff_t(last), numbers.end()}, numbers[last]), -1) << Show(numbers);
        EXPECT_EQ(p.events.Count(TPlayoutEventKind::Opened), 1) << "a seek is no new item";
        EXPECT_EQ(p.events.Count(TPlayoutEventKind::Error), 0);
    }
    // A seek keeps the item's in and out points: the item still ends at its out point.
    Player q;
    // An in point of 200 ms is picture 5 and an out point of 1200 ms ends after 29; the seek to
    // 400 ms lands on 10, inside these points.
    q.playout.Open(Clips::A(), 200, 1200);
    ASSERT_TRUE(PollUntil([&] { return q.numbers->Numbers().size() >= 3; }));
    q.playout.Seek(400);
    ASSERT_TRUE(q.WaitEnded());
    const std::vector<long long> numbers = q.numbers->Numbers();
    EXPECT_EQ(numbers.front(), 5) << Show(numbers);
    EXPECT_EQ(numbers.back(), 29) << "the out point holds after the seek: " << Show(numbers);
}

TEST(Playout, ReportsTheStreamRateAndErrors)
{
    // The output format is set to 30000/1001 to match D, so D's pictures map one for one onto
    // output periods.
    Player p(200, TestFormat(30000, 1001));
    p.playout.Open(Clips::D());
    ASSERT_TRUE(p.WaitEnded());
    // The Opened event reports the stream's own rate, 30000 / 1001 ≈ 29.97.
    EXPECT_NEAR(p.events.Events().front().fps, 29.97, 0.01);
    EXPECT_EQ(FirstBreak(p.numbers->Numbers(), 0), -1);

    // A queued item that cannot be opened: an error at the switch, then the list has ended.
    p.playout.Open(Clips::C());
    // The failure comes only at the switch, after C has played out, not when the item was queued.
    p.playout.Cue("/nonexistent/clip.ts");
    ASSERT_TRUE(p.WaitEnded(2));
    const auto events = p.events.Events();
    ASSERT_EQ(events.size(), 5u);  // Opened, Ended, Opened, Error, Ended
    EXPECT_EQ(events[3].kind, TPlayoutEventKind::Error);
    EXPECT_NE(events[3].text.find("/nonexistent/clip.ts"), std::string::npos) << events[3].text;
    EXPECT_EQ(events[4].kind, TPlayoutEventKind::Ended);
    EXPECT_EQ(p.numbers->Numbers().back(), 224) << "the playing item played to its end";
}

class PlayoutGrowingFile : public testing::TestWithParam<const char*> {};

// A transport stream, and an MP4 written in fragments as the engine records it.
TEST_P(PlayoutGrowingFile, FollowedToItsLastPicture)
{
    QTemporaryDir dir;
    const QString ext = QString::fromLatin1(GetParam());
    QString whole = dir.path() + QStringLiteral("/whole.ts");
    QString error;
    // 75 pictures at 25 fps: 3 s of play.
    ASSERT_TRUE(MakeNumberedClip(whole, 0, 75, 25, 1, &error)) << error.toStdString();
    if (ext == u"mp4") {
        const QString ts = whole;
        whole = dir.path() + QStringLiteral("/whole.mp4");
        // Remuxed without re-encoding into a fragmented MP4 with an empty initial moov and
        // fragments of one second (frag_duration is in microseconds). This lets a reader use the
        // part written so far.
        RunTool({"ffmpeg", "-v", "error", "-i", ts.toStdString(), "-c", "copy", "-movflags", "+frag_keyframe+empty_moov+delay_moov+default_base_moof",
                 "-frag_duration", "1000000", whole.toStdString()});
    }
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const std::string growing = (dir.path() + QStringLiteral("/growing.") + ext).toStdString();
    QFile out(QString::fromStdString(growing));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // A twelfth of the file; the first three twelfths go out before the player opens it, and the
    // rest follow one by one.
    const qsizetype chunk = bytes.size() / 12;
    out.write(bytes.left(chunk * 3));
    out.flush();

    // A writer behind the player: a quarter of a second per twelfth (three seconds in all), as fast as
    // the pictures play.
    std::thread writer([&] {
        // mid clips at the end of the data, so when the size is not a multiple of 12 the last step
        // writes only the remainder: 120 001 bytes gives chunks of 10 000 and a final 1-byte
        // write.
        for (qsizetype at = chunk * 3; at < bytes.size(); at += chunk) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            out.write(bytes.mid(at, chunk));
            out.flush();
        }
    });
    // A grow wait of 1000 ms against Player's default of 200, four times the writer's 250 ms step.
    Player p(1000);
    p.playout.Open(growing);
    const bool ended = p.WaitEnded();
    // Joined before the assertion, because destroying a std::thread that is still joinable ends
    // the program.
    writer.join();
    ASSERT_TRUE(ended);
    const std::vector<long long> numbers = p.numbers->Numbers();
    EXPECT_EQ(numbers.size(), 75u) << Show(numbers);
    EXPECT_EQ(FirstBreak(numbers, 0), -1) << "the file is followed to its last picture: " << Show(numbers);
}

INSTANTIATE_TEST_SUITE_P(Playout, PlayoutGrowingFile, testing::Values("ts", "mp4"));

TEST(Playout, VirtualMonitorShowsEveryPictureOnce)
{
    TestStation station;
    const std::string space = station.Namespace().toStdString();
    std::string error;
    // Virtual cards are configured under the station's namespace; the one output card that results
    // is Virtual Monitor 1.
    ASSERT_TRUE(capture::ConfigureVirtualCards({space, 0, 1, {"Test 320x240 25"}}, &error)) << error;
    EXPECT_EQ(PlayoutCardNames(), std::vector<std::string>{"Virtual Monitor 1"});

    TEventLog events;
    TPlayout playout;
    playout.SetSettings(TPlayoutSettings{200});
    playout.SetEventHandler([&](const TPlayoutEvent& e) { events.Add(e); });
    playout.AddRenderer(NewCardRenderer("Virtual Monitor 1"));
    TPlayoutFormat format = PlayoutCardFormats("Virtual Monitor 1").at(0);
    ASSERT_TRUE(playout.Start(format, &error)) << error;

    TPlayout second;
    second.AddRenderer(NewCardRenderer("Virtual Monitor 1"));
    // A card already held by the first engine refuses a second one, and a card that was not
    // configured is refused as no output card of the station.
    EXPECT_FALSE(second.Start(format, &error));
    EXPECT_EQ(error, "Virtual Monitor 1 is busy: another player shows on it");
    TPlayout third;
    third.AddRenderer(NewCardRenderer("Virtual Monitor 2"));
    EXPECT_FALSE(third.Start(format, &error));
    EXPECT_EQ(error, "Virtual Monitor 2 is not an output card of this station");

    playout.Open(Clips::A());
    playout.Cue(Clips::B());
    ASSERT_TRUE(PollUntil([&] { return events.Count(TPlayoutEventKind::Ended) == 1; }));
    // Shutdown comes before the board is read, so the monitor reports itself inactive and its
    // counts are final.
    playout.Shutdown();
    capture::VirtualMonitorBoard board;
    ASSERT_TRUE(board.Open(space, &error)) << error;
    capture::MonitorStats s;
    ASSERT_TRUE(board.Read(0, &s));
    EXPECT_FALSE(s.active);
    // 75 pictures, 0…74, each once, as counted on the monitor side: A's 50 and B's 25 across the
    // switch.
    EXPECT_EQ(s.shown, 75u);
    EXPECT_EQ(s.first, 0);
    EXPECT_EQ(s.last, 74);
    EXPECT_EQ(s.lost, 0u);
    EXPECT_EQ(s.repeated, 0u);
    EXPECT_EQ(s.unreadable, 0u);
    // Removes this namespace's board and card control once the stats have been read.
    capture::VirtualMonitorBoard::Remove(space);
    capture::VirtualCardControl::Remove(space);
}

namespace {

// A UDP port on loopback nobody holds now; BoundByOther tells when a listener took it.
int FreeUdpPort()
{
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back; closing
    // the socket leaves the port for ffmpeg to take.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool BoundByOther(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // bind fails while another socket holds the port; when it succeeds, the probe socket is closed
    // at once so it never blocks the listener.
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return taken;
}

}  // namespace

struct StreamCase {
    const char* name;
    const char* readerUrl;  // %1: the port
    const char* senderUrl;
};

class PlayoutStream : public testing::TestWithParam<StreamCase> {};

TEST_P(PlayoutStream, DecodesWithoutErrors)
{
    const StreamCase c = GetParam();
    // The port is only known to be free when chosen; the reader must bind it before the engine
    // sends.
    const int port = FreeUdpPort();
    QTemporaryDir dir;
    const std::string out = (dir.path() + QStringLiteral("/out")).toStdString(), err = out + ".err";
    TChildProcess reader;
    const std::string sound = out + ".pcm";
    // ffmpeg writes 45 pictures as raw gray (one byte a pixel, 320 × 240 = 76 800 bytes each) to
    // its standard output, the file `out`. It writes 20 audio frames as 48 kHz stereo 16-bit PCM
    // to `sound`.
    ASSERT_TRUE(reader.Start({"ffmpeg", "-v",    "error",     "-i",          QString::fromLatin1(c.readerUrl).arg(port).toStdString(),
                              "-map",   "0:v:0", "-fps_mode", "passthrough", "-frames:v",
                              "45",     "-f",    "rawvideo",  "-pix_fmt",    "gray",
                              "-",      "-map",  "0:a:0",     "-frames:a",   "20",
                              "-f",     "s16le", "-ac",       "2",           "-ar",
                              "48000",  sound},
                             out, err));
    // Sending starts only once the reader holds the port, so the first packets have somewhere to
    // go.
    ASSERT_TRUE(PollUntil([&] { return BoundByOther(port); })) << "ffmpeg listens";

    TEventLog events;
    TPlayout playout;
    playout.SetSettings(TPlayoutSettings{200});
    playout.SetEventHandler([&](const TPlayoutEvent& e) { events.Add(e); });
    playout.AddRenderer(NewNetworkRenderer(QString::fromLatin1(c.senderUrl).arg(port).toStdString()));
    std::string error;
    ASSERT_TRUE(playout.Start(TestFormat(), &error)) << error;
    playout.Open(Clips::E());
    ASSERT_TRUE(PollUntil([&] { return events.Count(TPlayoutEventKind::Ended) == 1; }));
    playout.Shutdown();
    EXPECT_EQ(events.Count(TPlayoutEventKind::Error), 0);

    ASSERT_TRUE(reader.Wait(30000));
    const std::string raw = ReadWholeFile(out);
    EXPECT_EQ(ReadWholeFile(err), "") << "decodes without errors";
    std::vector<long long> numbers;
    // Each whole 76 800-byte picture is decoded for its number, with a stride of 320 because gray
    // has one byte a pixel.
    for (std::size_t at = 0; at + 320 * 240 <= raw.size(); at += 320 * 240)
        numbers.push_back(capture::DecodeFrameNumber(reinterpret_cast<const std::uint8_t*>(raw.data() + at), 320, 240, 320));
    // A stream has no end a reader can see, so the demuxer may hold the last pictures back: ask
    // for fewer than were sent.
    EXPECT_EQ(numbers.size(), 45u);
    EXPECT_EQ(FirstBreak(numbers, 0), -1) << Show(numbers);
    // The sound track: the clip's tone.
    const std::string pcm = ReadWholeFile(sound);
    // Stereo s16le takes 4 bytes a sample frame, so 10 × 1024 × 4 bytes is 10 240 frames, about
    // 213 ms at 48 kHz.
    ASSERT_GE(pcm.size(), 10u * 1024 * 4) << "a sound track";
    int peak = 0;
    // Walks every 16-bit sample of both channels and keeps the largest magnitude.
    for (std::size_t at = 0; at + 1 < pcm.size(); at += 2) {
        std::int16_t v = 0;
        std::memcpy(&v, pcm.data() + at, 2);
        peak = std::max(peak, std::abs(int(v)));
    }
    // 3000 of 32 767 is about 9 % of full scale, well above silence.
    EXPECT_GT(peak, 3000) << "the tone is heard";
}

INSTANTIATE_TEST_SUITE_P(Playout, PlayoutStream,
                         testing::Values(StreamCase{"udp", "udp://127.0.0.1:%1?timeout=5000000", "udp://127.0.0.1:%1?pkt_size=1316"},
                                         StreamCase{"srt", "srt://127.0.0.1:%1?mode=listener&latency=20000", "srt://127.0.0.1:%1?latency=20000"}),
                         [](const testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

TEST(Playout, ARendererThatCannotOpenSaysWhy)
{
    struct Case {
        std::unique_ptr<TPlayoutRenderer> renderer;
        std::string says;
    };
    // Each renderer fails inside Start, and the error must contain the given text: the URL for the
    // network case, the device for sound.
    Case cases[] = {
        {NewNetworkRenderer("udp://no-such-host.invalid:1234"), "udp://no-such-host.invalid:1234"},
        {NewSoundRenderer("hw:CARD=NoSuchCard"), "audio device hw:CARD=NoSuchCard: "},
    };
    for (Case& c : cases) {
        TPlayout playout;
        playout.AddRenderer(std::move(c.renderer));
        std::string error;
        EXPECT_FALSE(playout.Start(TestFormat(), &error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The console's sound monitor: a device that cannot be opened leaves it out and the pictures
// play; ALSA's null device takes the sound.
TEST(PlayoutSound, TheMonitorDeviceIsOptional)
{
    // First a device that does not exist, then ALSA's null device; in both runs all of F must
    // play.
    for (const char* device : {"hw:CARD=NoSuchCard", "null"}) {
        auto numbers = std::make_shared<TNumberLog>();
        TEventLog events;
        TPlayout playout;
        playout.SetEventHandler([&](const TPlayoutEvent& e) { events.Add(e); });
        playout.AddRenderer(NewNumberReader(numbers));
        playout.AddRenderer(NewMonitorSoundRenderer(device, std::make_shared<std::atomic<bool>>(true)));
        std::string error;
        ASSERT_TRUE(playout.Start(TestFormat(), &error)) << device << ": " << error;
        playout.Open(Clips::F());
        ASSERT_TRUE(PollUntil([&] { return events.Count(TPlayoutEventKind::Ended) == 1; })) << device;
        EXPECT_EQ(events.Count(TPlayoutEventKind::Error), 0) << device;
        EXPECT_EQ(FirstBreak(numbers->Numbers(), 50), -1) << device;
        // F holds 50…74: 25 pictures, each once.
        EXPECT_EQ(numbers->Numbers().size(), 25u) << device;
    }
}

TEST(PlayoutSound, EveryPeriodCarriesItsShareOfTheSampleClock)
{
    struct Case {
        std::int64_t timeScale, frameDuration;
        int periods, frames;  // so many periods carry exactly so many sample frames
    };
    // At 48 kHz, 25 fps is 48000 / 25 = 1920 frames a period and 50 fps is 960. 30000/1001 needs 5
    // periods for 8008 frames (1601.6 each, so a mix of 1601 and 1602), and 24000/1001 is exactly
    // 2002 in every period.
    for (const Case& c : {Case{25, 1, 25, 48000}, Case{30000, 1001, 5, 8008}, Case{50, 1, 50, 48000}, Case{24000, 1001, 1, 2002}}) {
        const TPlayoutFormat f = TestFormat(c.timeScale, c.frameDuration);
        // Cycles starting at 0, at the 7th cycle and at 2^32 cycles, where the period index no
        // longer fits in 32 bits.
        for (std::int64_t start : {std::int64_t(0), std::int64_t(7), std::int64_t(1) << 32}) {
            int sum = 0, low = 1 << 30, high = 0;
            for (int i = 0; i < c.periods; ++i) {
                // start × periods + i walks one whole cycle, so each window's sum must come out
                // exact.
                const int n = f.SoundFrames(start * c.periods + i);
                sum += n;
                low = std::min(low, n);
                high = std::max(high, n);
            }
            EXPECT_EQ(sum, c.frames) << c.timeScale << "/" << c.frameDuration << " from " << start;
            // Within a cycle the counts differ by at most one frame: the remainder is spread out,
            // not piled into one period.
            EXPECT_LE(high - low, 1) << c.timeScale << "/" << c.frameDuration;
        }
    }
}

// Each period carries the sound of the item whose picture it shows, at its time: across the switch
// the tone changes in the same period as the pictures.
TEST(PlayoutSound, KeepsStepWithThePicturesAcrossASwitch)
{
    auto log = std::make_shared<TSoundLog>();
    TEventLog events;
    TPlayout playout;
    playout.SetSettings(TPlayoutSettings{200});
    playout.SetEventHandler([&](const TPlayoutEvent& e) { events.Add(e); });
    playout.AddRenderer(NewSoundReader(log));
    std::string error;
    ASSERT_TRUE(playout.Start(TestFormat(), &error)) << error;
    playout.Open(Clips::E());
    playout.Cue(Clips::F());
    ASSERT_TRUE(PollUntil([&] { return events.Count(TPlayoutEventKind::Ended) == 1; }));
    playout.Shutdown();

    const std::vector<TPeriodSound> periods = log->Periods();
    // E's 50 periods and F's 25, one entry logged per period.
    ASSERT_EQ(periods.size(), 75u);
    std::string wrong;  // periods (number:frames/crossings/level) whose sound is not their item's
    for (std::size_t i = 0; i < periods.size(); ++i) {
        const TPeriodSound& p = periods[i];
        // In 40 ms a 1 kHz tone crosses zero 2 × 40 = 80 times and a 500 Hz tone 40 times; the
        // bands 70…90 and 30…50 leave room for where in the wave a period starts.
        const bool high = p.crossings >= 70 && p.crossings <= 90, low = p.crossings >= 30 && p.crossings <= 50;
        // A period is wrong when its picture is out of order, it holds other than 1920 frames, its
        // level is below 0.05, or its tone is not its item's: E's 1 kHz for 0…49, F's 500 Hz
        // after.
        if (p.number != static_cast<long long>(i) || p.frames != 1920 || p.level < 0.05 || (p.number < 50 ? !high : !low))
            wrong +=
                std::to_string(p.number) + ":" + std::to_string(p.frames) + "/" + std::to_string(p.crossings) + "/" + std::to_string(p.level) + " ";
    }
    EXPECT_EQ(wrong, "") << "the sound of every period is its item's tone";
}

TEST(PlayoutSound, TheNetworkStreamCarriesTheSoundInStep)
{
    QTemporaryDir dir;
    const std::string out = (dir.path() + QStringLiteral("/out.ts")).toStdString();
    TEventLog events;
    TPlayout playout;
    playout.SetSettings(TPlayoutSettings{200});
    playout.SetEventHandler([&](const TPlayoutEvent& e) { events.Add(e); });
    // The network renderer writes to a plain file here, which the tools read after the engine has
    // shut down.
    playout.AddRenderer(NewNetworkRenderer(out));
    std::string error;
    ASSERT_TRUE(playout.Start(TestFormat(), &error)) << error;
    playout.Open(Clips::E());
    playout.Cue(Clips::F());
    ASSERT_TRUE(PollUntil([&] { return events.Count(TPlayoutEventKind::Ended) == 1; }));
    playout.Shutdown();

    // (ffprobe names the streams twice: in the program and on their own.)
    const std::string kinds = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", out});
    // Video then audio, checked at the end because ffprobe lists the streams twice.
    EXPECT_TRUE(kinds.ends_with("video\naudio\n")) << kinds;
    std::string err;
    RunTool({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"}, &err);
    EXPECT_EQ(err, "") << "decodes without errors";
    const std::string pictures =
        RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", out});
    // 75 pictures, 50 of E and 25 of F.
    EXPECT_TRUE(pictures.ends_with("\n75\n")) << pictures;
    std::istringstream blocks(
        RunTool({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "frame=nb_samples", "-of", "csv=p=0", out}));
    long long samples = 0;
    for (long long n = 0; blocks >> n;)
        samples += n;
    // The encoder's first block (its delay) and the last, padded one come on top.
    EXPECT_GE(samples, 75 * 1920);
    // 75 periods of 1920 samples is 144 000; up to two AAC blocks of 1024 samples may come on top.
    EXPECT_LE(samples, 75 * 1920 + 2 * 1024) << "as much sound as pictures";
}
