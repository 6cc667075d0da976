// The recording stage on its own: rings filled by the test, the read handlers called as the
// recording encoder calls them, and a clock the test sets. No engine, no encoder: milliseconds.
#include "recording_stage.h"
#include "station.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <cstring>
#include <vector>

namespace {

constexpr int kFrame = 16;  // bytes of a test frame: its index, repeated

class TStageRig {
public:
    explicit TStageRig(qint64 ringSize = 100)
    {
        rings.Reset(ringSize);
        stage.Clock = [this] { return now; };
    }

    // The input delivers n frames (and as many audio chunks).
    void Push(int n)
    {
        for (int i = 0; i < n; ++i) {
            const qint64 index = rings.CBV.WPos.load();
            qint64 frame[kFrame / 8];
            std::fill(std::begin(frame), std::end(frame), index);
            rings.CBV.Push(frame, kFrame);
            rings.CBA.Push(frame, kFrame);
        }
    }
    // One read of the frame input: the frame's index, or the handler's code (kTryAgain, ...).
    qint64 Read()
    {
        qint64 frame[kFrame / 8] = {};
        const int got = stage.ReadFrame(reinterpret_cast<uint8_t*>(frame), kFrame);
        return got == kFrame ? frame[0] : got;
    }
    qint64 ReadWave()
    {
        qint64 chunk[kFrame / 8] = {};
        const int got = stage.ReadWave(reinterpret_cast<uint8_t*>(chunk), kFrame);
        return got == kFrame ? chunk[0] : got;
    }
    // A file of profile p starts at the ring position given, at the rig's clock.
    void Start(const TProfile& p, qint64 position, double rate = 25)
    {
        stage.Rewind(position);
        stage.SetFile(p, QStringLiteral("/rec/file.mp4"), now, rate);
        stage.Begin();
    }
    // Reads until the frame input ends (or waits); the frames taken.
    std::vector<qint64> DrainVideo()
    {
        std::vector<qint64> frames;
        for (qint64 got = Read(); got >= 0; got = Read())
            frames.push_back(got);
        return frames;
    }
    std::vector<qint64> DrainWave()
    {
        std::vector<qint64> chunks;
        for (qint64 got = ReadWave(); got >= 0; got = ReadWave())
            chunks.push_back(got);
        return chunks;
    }
    void RunPosted() { queue.RunPending(); }

    TOwnerQueue queue;
    TDebugLog log;
    QStringList reports;
    TReportSink sink{queue, log, [this](bool, TMsgType, const QString& msg, const QString&, const QString&) { reports << msg; }};
    TRings rings;
    TRecordingStage stage{sink, rings};
    QDateTime now{QDate(2024, 3, 15), QTime(10, 0, 0)};
};

TProfile Files(int seconds, bool onClock)
{
    TProfile p;
    p.Duration = seconds;
    p.OnTime = onClock;
    return p;
}

QDateTime At(int h, int m, int s, int ms = 0, int day = 15) { return QDateTime(QDate(2024, 3, day), QTime(h, m, s, ms)); }

}  // namespace

// The cut rule, frame by frame: frame i (from 1) is read at start + i * step. The file is cut by
// the frame given (0: never within the frames read), and the next file starts at nextStart.
TEST(RecordingStage, CutRule)
{
    struct Case {
        const char* what;
        bool onClock;
        int duration;
        double rate;
        QDateTime start;
        int stepMs;
        int frames;
        int cutAt;
        QDateTime nextStart;  // for clock marks; frame counts start the next file when they cut
    };
    const Case cases[] = {
        {"2 s files at 25 fps: 50 frames", false, 2, 25, At(10, 0, 0), 40, 80, 50, {}},
        {"1 s files at 29.97 fps: 30 frames", false, 1, 30000.0 / 1001, At(10, 0, 0), 33, 60, 30, {}},
        {"frame counts ignore the clock", false, 2, 25, At(10, 0, 0), 5000, 49, 0, {}},
        {"10 s marks: the first frame at the mark", true, 10, 25, At(10, 59, 55), 40, 200, 125, At(11, 0, 0)},
        {"a stalled reader cuts late, the file starts at the mark", true, 600, 25, At(10, 9, 58), 3000, 3, 1, At(10, 10, 0)},
        {"hour files across midnight", true, 3600, 25, At(23, 59, 59), 40, 50, 25, At(0, 0, 0, 0, 16)},
        {"two-hour files: the odd hour is no mark", true, 7200, 25, At(10, 59, 59), 40, 50, 0, {}},
        {"two-hour files: the even hour is", true, 7200, 25, At(11, 59, 59), 40, 50, 25, At(12, 0, 0)},
        {"started at a mark: not cut again in its second", true, 10, 25, At(10, 0, 0), 40, 24, 0, {}},
        {"no duration: never cut", true, 0, 25, At(10, 0, 0), 1000, 20, 0, {}},
    };
    for (const Case& c : cases) {
        TStageRig rig(1000);
        rig.now = c.start;
        rig.Start(Files(c.duration, c.onClock), 0, c.rate);
        int cutAt = 0;
        for (int i = 1; i <= c.frames && cutAt == 0; ++i) {
            rig.now = c.start.addMSecs(qint64(i) * c.stepMs);
            rig.Push(1);  // a live input: each frame is read as it arrives
            ASSERT_EQ(rig.Read(), i - 1) << c.what << ": frame " << i;
            if (rig.stage.State() == TCaptureState::CutPending)
                cutAt = i;
        }
        EXPECT_EQ(cutAt, c.cutAt) << c.what;
        if (cutAt == 0)
            continue;
        // The file ends at the cut: the next read ends its input, the frame after it opens the next.
        EXPECT_EQ(rig.Read(), ingest::media::kEndOfInput) << c.what;
        EXPECT_EQ(rig.rings.CBV.RPos.load(), cutAt) << c.what;
        const QDateTime next = c.nextStart.isValid() ? c.nextStart : rig.now;
        EXPECT_EQ(rig.stage.StartTimeMs(), next.toMSecsSinceEpoch()) << c.what;
    }
}

// A time-shifted start reads from frames in the past and stays that far behind the input: the
// first frame is read when the frame |diff| after it arrives. A shift deeper than the ring is
// held to the ring (100 frames): the file starts at its oldest frame and loses none.
TEST(RecordingStage, TimeShiftStarts)
{
    struct Case {
        const char* what;
        int held;       // frames in the ring at the start
        qint64 diff;    // the offset asked (<= 0)
        qint64 first;   // the first frame recorded
        qint64 behind;  // how far behind the newest frame it stays
    };
    const Case cases[] = {
        {"live", 30, 0, 30, 0},
        {"10 frames back", 30, -10, 20, 10},
        {"further back than the input has run: from its first frame", 5, -10, 0, 10},
        {"further back than the ring holds: from its oldest frame", 150, -300, 51, 99},
    };
    for (const Case& c : cases) {
        TStageRig rig;
        rig.Push(c.held);
        rig.Start(Files(60, false), rig.stage.BeginRecording(c.diff, rig.now));
        qint64 got = rig.Read();
        for (int i = 0; i < 20 && got == ingest::media::kTryAgain; ++i) {
            rig.Push(1);
            got = rig.Read();
        }
        EXPECT_EQ(got, c.first) << c.what;
        EXPECT_EQ(rig.rings.CBV.WPos.load() - 1 - got, c.behind) << c.what << ": behind the newest frame";
        EXPECT_EQ(rig.ReadWave(), c.first) << c.what << ": the sound starts with the picture";
        EXPECT_EQ(rig.ReadWave(), ingest::media::kTryAgain) << c.what << ": the sound never runs ahead";
        rig.Push(1);
        EXPECT_EQ(rig.Read(), c.first + 1) << c.what;
        EXPECT_EQ(rig.stage.Dropped(), 0) << c.what;
    }
    // Moving the shift ("EatBuffer") stays within the ring too.
    TStageRig rig;
    rig.stage.BeginRecording(-10, rig.now);
    const std::pair<qint64, qint64> moves[] = {{-5, -15}, {-1000, -99}, {30, -69}, {1000, 0}};
    for (const auto& [delta, offset] : moves) {
        rig.stage.AdjustOffset(delta);
        EXPECT_EQ(rig.stage.Offset(), offset) << "by " << delta;
    }
}

// Pause holds the file open without frames; resume picks it up behind the newest frame, the sound
// with it; a pause across a clock mark cuts at the first frame after it.
TEST(RecordingStage, PauseAndResume)
{
    TStageRig rig;
    rig.now = At(10, 9, 50);
    rig.Push(10);
    rig.Start(Files(600, true), 0);
    EXPECT_EQ(rig.Read(), 0);
    EXPECT_EQ(rig.ReadWave(), 0);

    ASSERT_TRUE(rig.stage.TogglePause(0));
    EXPECT_EQ(rig.stage.State(), TCaptureState::Paused);
    rig.Push(20);
    rig.now = At(10, 10, 30);  // the mark passes while paused

    EXPECT_EQ(rig.Read(), 1) << "the frames the input delivered before the pause are still recorded";
    ASSERT_EQ(rig.DrainVideo(), (std::vector<qint64>{2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_TRUE(rig.stage.TogglePause(-5));  // resume 5 frames behind the newest (29)
    EXPECT_EQ(rig.stage.State(), TCaptureState::Recording);
    rig.now = At(10, 10, 30);
    rig.Push(1);
    EXPECT_EQ(rig.Read(), 25);
    EXPECT_EQ(rig.ReadWave(), 1) << "the sound takes its chunks before the pause";
    for (int i = 2; i < 10; ++i)
        EXPECT_EQ(rig.ReadWave(), i);
    EXPECT_EQ(rig.ReadWave(), 25) << "then jumps with the picture";
    EXPECT_EQ(rig.stage.State(), TCaptureState::CutPending) << "the mark passed during the pause";
    EXPECT_EQ(rig.stage.StartTimeMs(), At(10, 10, 0).toMSecsSinceEpoch());

    // Neither pause nor resume applies to a stopped recording.
    rig.stage.Stop();
    EXPECT_FALSE(rig.stage.TogglePause(0));
    EXPECT_EQ(rig.stage.State(), TCaptureState::Stopped);
}

// A stop, a cut or a pause takes effect at the newest frame when it comes, not where a lagging
// reader is: the reader drains the ring up to there (the sound catching up), then the file ends
// and the next, if any, starts at that frame. Frames arriving after the command stay out.
TEST(RecordingStage, CommandsEndTheFileAtTheirFrame)
{
    using Frames = std::vector<qint64>;
    struct Case {
        const char* what;
        qint64 ring;     // ring size
        qint64 diff;     // time shift (<= 0)
        int held;        // frames in the ring at the start (the file starts at the first)
        int read;        // frames the lagging reader has taken when the command comes
        char command;    // 's' stop, 'c' cut, 'p' pause then stop, 'r' stop then a new start
        Frames drained;  // what the reader takes after the command, until its input ends
        qint64 next;     // the next file's first frame (-1: none starts)
        qint64 dropped;  // frames lost because the lag outgrew the ring
    };
    const Case cases[] = {
        {"stop", 100, 0, 10, 3, 's', {3, 4, 5, 6, 7, 8, 9}, -1, 0},
        {"cut: the next file starts at the cut's frame", 100, 0, 10, 3, 'c', {3, 4, 5, 6, 7, 8, 9}, 10, 0},
        {"time-shifted stop: behind the newest by the shift", 100, -4, 10, 3, 's', {3, 4, 5}, -1, 0},
        {"stop while paused: the pause's frame ends the file", 100, 0, 10, 3, 'p', {3, 4, 5, 6, 7, 8, 9}, -1, 0},
        {"a start while the last file drains begins at its own frame", 100, 0, 10, 3, 'r', {3, 4, 5, 6, 7, 8, 9}, 14, 0},
        // The five frames after the stop overwrite five more of the file's.
        {"a lag past the ring: the overwritten frames are dropped", 10, 0, 30, 0, 's', {25, 26, 27, 28, 29}, -1, 25},
    };
    for (const Case& c : cases) {
        TStageRig rig(c.ring);
        rig.stage.BeginRecording(c.diff, rig.now);
        rig.Push(std::min<qint64>(c.held, c.ring));
        rig.Start(Files(600, false), 0);
        rig.Push(c.held - std::min<qint64>(c.held, c.ring));
        for (int i = 0; i < c.read; ++i)
            ASSERT_EQ(rig.Read(), i) << c.what;
        for (int i = 0; i < c.read; ++i)
            ASSERT_EQ(rig.ReadWave(), i) << c.what;
        switch (c.command) {
        case 's': rig.stage.Stop(); break;
        case 'c': ASSERT_TRUE(rig.stage.Cut()) << c.what; break;
        case 'p':
            ASSERT_TRUE(rig.stage.TogglePause(0)) << c.what;
            rig.Push(3);
            rig.stage.Stop();
            break;
        case 'r':
            rig.stage.Stop();
            rig.Push(4);
            rig.stage.StartAfterDrain(rig.rings.CBV.WPos.load());
            EXPECT_EQ(rig.stage.State(), TCaptureState::CutPending) << c.what;
            break;
        }
        rig.Push(5);  // after the command: not this file's
        EXPECT_EQ(rig.DrainVideo(), c.drained) << c.what;
        EXPECT_EQ(rig.Read(), ingest::media::kEndOfInput) << c.what << ": the input stays ended";
        const Frames sound = rig.DrainWave();
        ASSERT_FALSE(sound.empty()) << c.what;
        EXPECT_EQ(rig.stage.AudioFrames(), rig.stage.VideoFrames()) << c.what << ": the sound caught up with the picture";
        EXPECT_EQ(sound.back(), c.drained.back()) << c.what;
        EXPECT_EQ(rig.stage.Dropped(), c.dropped) << c.what;
        if (c.next >= 0)
            EXPECT_EQ(rig.stage.NextPosition(), c.next) << c.what;
        else
            EXPECT_EQ(rig.stage.State(), TCaptureState::Stopped) << c.what;
    }
}

// The picture and the sound fall out of the ring at different moments and lose different counts:
// the sound still ends with the picture's end instead of waiting for a chunk that never comes.
TEST(RecordingStage, SoundEndsWithThePictureAfterALagPastTheRing)
{
    TStageRig rig(10);
    rig.Push(10);
    rig.Start(Files(600, false), 0);
    rig.Push(20);
    EXPECT_EQ(rig.Read(), 20);  // frames 0..19 lost
    rig.stage.Stop();           // the file ends before frame 30
    rig.Push(5);                // 20..24 overwritten too
    EXPECT_EQ(rig.DrainVideo(), (std::vector<qint64>{25, 26, 27, 28, 29}));
    EXPECT_EQ(rig.Read(), ingest::media::kEndOfInput);
    EXPECT_EQ(rig.DrainWave(), (std::vector<qint64>{25, 26, 27, 28, 29}));
    EXPECT_EQ(rig.ReadWave(), ingest::media::kEndOfInput);
}

// A clock mark passes while the reader lags: the file takes what the input delivered until the
// mark was seen, and the next file starts there, at the mark's time.
TEST(RecordingStage, ClockMarkCutWithALaggingReader)
{
    TStageRig rig;
    rig.now = At(10, 9, 59);
    rig.Push(1);
    rig.Start(Files(600, true), 0);
    rig.Push(29);  // the reader lags 29 frames
    rig.now = At(10, 10, 0, 400);
    EXPECT_EQ(rig.Read(), 0);
    EXPECT_EQ(rig.stage.State(), TCaptureState::CutPending);
    rig.Push(5);
    const std::vector<qint64> rest = rig.DrainVideo();
    ASSERT_EQ(rest.size(), 29u);
    EXPECT_EQ(rest.back(), 29);
    EXPECT_EQ(rig.stage.NextPosition(), 30);
    EXPECT_EQ(rig.stage.StartTimeMs(), At(10, 10, 0).toMSecsSinceEpoch());
}

// A reader that falls out of the ring jumps to the oldest frame held, counts what it lost and
// says so at once, then at most once a minute.
TEST(RecordingStage, DroppedFramesAreCountedAndReported)
{
    TStageRig rig(10);
    rig.Push(5);
    rig.Start(Files(600, false), 0);
    EXPECT_EQ(rig.Read(), 0);
    rig.Push(20);  // w 25: frames 1..14 are gone
    EXPECT_EQ(rig.Read(), 15);
    EXPECT_EQ(rig.stage.Dropped(), 14);
    rig.now = rig.now.addSecs(30);
    rig.Push(20);  // w 45: 16..34 gone
    EXPECT_EQ(rig.Read(), 35);
    EXPECT_EQ(rig.stage.Dropped(), 33);
    rig.now = rig.now.addSecs(31);
    rig.Push(20);  // w 65: 36..54 gone
    EXPECT_EQ(rig.Read(), 55);
    EXPECT_EQ(rig.stage.Dropped(), 52);
    rig.RunPosted();
    ASSERT_EQ(rig.reports.size(), 2) << rig.reports.join(u'\n').toStdString();
    EXPECT_TRUE(rig.reports[0].startsWith(QStringLiteral("Error:14 frames dropped so far in /rec/file.mp4")));
    EXPECT_TRUE(rig.reports[1].startsWith(QStringLiteral("Error:52 frames dropped so far")));

    rig.Start(Files(600, false), 65);  // a new file counts afresh
    EXPECT_EQ(rig.stage.Dropped(), 0);
}

// Starting a file, case by case: what blocks a start touches no encoder and says why; a name
// already taken by a file on disk gets a numbered one.
TEST(RecordingStage, StartCases)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/");
    TEncoder encoder;
    encoder.FormatIdx = 1;
    encoder.FormatParams[1] = QStringLiteral("yuv420p;;;ultrafast;1M;;");
    encoder.Ext = QStringLiteral("mp4");
    TDestination destination;
    destination.Root = root;
    destination.FileName = QStringLiteral("HH-NN-SS");
    destination.DTFMT.clear();
    TInputGeometry geometry;
    geometry.VideoWidth = 64;
    geometry.VideoHeight = 48;
    geometry.PixelFormat = 0;  // yuv420p
    geometry.FrameRate = 25;
    const QDateTime time(QDate(2024, 3, 15), QTime(10, 0, 0));
    QFile taken(root + QStringLiteral("10-00-00.mp4"));  // a recording of the same second
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("kept");
    taken.close();

    using R = TRecordingStage::TStartResult;
    struct Case {
        const char* what;
        int encoders, destinations;
        bool inputOpen;
        R::TKind kind;
        QString reason;  // Blocked: the reason; Started: the file's name
    };
    const Case cases[] = {
        {"no encoder", 0, 0, true, R::Blocked, QStringLiteral("profile \"P\" has no encoder")},
        {"no destination", 1, 0, true, R::Blocked, QStringLiteral("the first encoder of profile \"P\" has no destination")},
        {"input closed", 1, 1, false, R::Blocked, QStringLiteral("the input is not open: no signal")},
        {"name taken", 1, 1, true, R::Started, QStringLiteral("10-00-00_1.mp4")},
    };
    for (const Case& c : cases) {
        TStageRig rig;
        TProfile p;
        p.Name = QStringLiteral("P");
        p.Recorder = QStringLiteral("Rec9");
        for (int i = 0; i < c.encoders; ++i) {
            p.Encoder.push_back(encoder);
            for (int j = 0; j < c.destinations; ++j)
                p.Encoder.back().Destinations.push_back(destination);
        }
        const R result = rig.stage.StartFile({p, geometry, c.inputOpen, QStringLiteral("no signal"), false, 0, time});
        EXPECT_EQ(result.kind, c.kind) << c.what << ": " << result.reason.toStdString();
        if (c.kind == R::Blocked) {
            EXPECT_EQ(result.reason, c.reason) << c.what;
            EXPECT_EQ(rig.stage.State(), TCaptureState::Stopped) << c.what;
            EXPECT_FALSE(rig.stage.Working()) << c.what;
            continue;
        }
        const QString name = rig.stage.CurrentFileName();
        EXPECT_TRUE(name.endsWith(u'/' + c.reason)) << c.what << ": " << name.toStdString();
        EXPECT_EQ(rig.stage.State(), TCaptureState::Recording) << c.what;
        rig.stage.Stop();  // before its first frame: the file got none and is not kept
        for (int i = 0; i < 500 && rig.stage.Working(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(rig.stage.Working()) << c.what;
        EXPECT_FALSE(QFile::exists(NativePath(name))) << c.what;
        QFile kept(root + QStringLiteral("10-00-00.mp4"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("kept")) << c.what << ": the existing file is never replaced";
    }
}

// Two encoders read the same rings at their own pace. Whichever reader finds the file due, both
// files end at the same frame; a command ends both at the frame the input had delivered; a
// pause and its resume move both; a reader that falls out of the ring counts its own loss.
TEST(RecordingStage, EveryEncoderEndsItsFileAtTheSameFrame)
{
    const auto read = [](TStageRig& rig, size_t k) {
        qint64 frame[kFrame / 8] = {};
        const int got = rig.stage.ReadFrame(k, reinterpret_cast<uint8_t*>(frame), kFrame);
        return got == kFrame ? frame[0] : qint64(got);
    };
    const auto drain = [&](TStageRig& rig, size_t k) {
        std::vector<qint64> frames;
        for (qint64 got = read(rig, k); got >= 0; got = read(rig, k))
            frames.push_back(got);
        return frames;
    };
    struct Case {
        const char* what;
        bool onClock;
        int duration;
        int stepMs;
        char command;  // 'c' cut, 's' stop, ' ' the cut rule
        qint64 end;    // the first frame of neither file
    };
    const Case cases[] = {
        {"a frame count cut by the fast reader", false, 2, 40, ' ', 50},
        {"a clock mark seen by the fast reader", true, 10, 200, ' ', 25},
        {"a hand cut at the newest frame", false, 60, 40, 'c', 60},
        {"a stop at the newest frame", false, 60, 40, 's', 60},
    };
    for (const Case& c : cases) {
        TStageRig rig(1000);
        rig.stage.EnsureAdapters(2);
        ASSERT_EQ(rig.stage.EncoderCount(), 2u);
        rig.now = At(10, 0, 5);
        rig.Start(Files(c.duration, c.onClock), 0);
        std::vector<qint64> fast, slow;
        // The fast reader takes each frame as it arrives; the slow one every third frame only.
        for (int i = 1; i <= 60 && rig.stage.State() == TCaptureState::Recording; ++i) {
            rig.now = At(10, 0, 5).addMSecs(qint64(i) * c.stepMs);
            rig.Push(1);
            fast.push_back(read(rig, 0));
            if (i % 3 == 0)
                slow.push_back(read(rig, 1));
        }
        if (c.command == 'c')
            ASSERT_TRUE(rig.stage.Cut()) << c.what;
        else if (c.command == 's')
            rig.stage.Stop();
        rig.Push(5);  // frames after the end belong to neither file
        for (qint64 f : drain(rig, 0))
            fast.push_back(f);
        for (qint64 f : drain(rig, 1))
            slow.push_back(f);
        ASSERT_FALSE(fast.empty()) << c.what;
        EXPECT_EQ(fast, slow) << c.what << ": the same frames in both files";
        EXPECT_EQ(fast.front(), 0) << c.what;
        EXPECT_EQ(fast.back(), c.end - 1) << c.what;
        EXPECT_EQ(qint64(fast.size()), c.end) << c.what << ": none lost or twice";
        if (c.command != 's') {
            EXPECT_EQ(rig.stage.NextPosition(), c.end) << c.what;
        }
    }

    // A pause and a resume 5 frames behind the newest move both readers alike.
    TStageRig rig(1000);
    rig.stage.EnsureAdapters(2);
    rig.Start(Files(60, false), 0);
    rig.Push(10);
    ASSERT_TRUE(rig.stage.TogglePause(0));
    rig.Push(10);
    ASSERT_TRUE(rig.stage.TogglePause(-5));
    rig.Push(3);
    rig.stage.Stop();
    // The resume keeps 5 frames of time shift: the stop ends both files at frame 18.
    const std::vector<qint64> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17};
    EXPECT_EQ(drain(rig, 0), expected);
    EXPECT_EQ(drain(rig, 1), expected);

    // The slow reader falls out of a 20-frame ring: only its own count rises.
    TStageRig small(20);
    small.stage.EnsureAdapters(2);
    small.Start(Files(60, false), 0);
    for (int i = 0; i < 40; ++i) {
        small.Push(1);
        ASSERT_GE(read(small, 0), 0);
    }
    EXPECT_GE(read(small, 1), 20);
    EXPECT_EQ(small.stage.Dropped(), 0) << "the first encoder lost nothing";
    EXPECT_GT(small.stage.EncoderFigures(1).dropped, 0);
    EXPECT_EQ(small.stage.DroppedAll(), small.stage.EncoderFigures(1).dropped);
}
