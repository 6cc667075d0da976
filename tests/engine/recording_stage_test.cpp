// The recording stage on its own: rings filled by the test, the read handlers called as the
// recording encoder calls them, and a clock the test sets. No engine, no encoder: milliseconds.
#include "recording_stage.h"

#include <gtest/gtest.h>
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
        rig.Push(c.frames);
        rig.Start(Files(c.duration, c.onClock), 0, c.rate);
        int cutAt = 0;
        for (int i = 1; i <= c.frames && cutAt == 0; ++i) {
            rig.now = c.start.addMSecs(qint64(i) * c.stepMs);
            ASSERT_EQ(rig.Read(), i - 1) << c.what << ": frame " << i;
            if (rig.stage.CaptureState == TCaptureState::CutPending)
                cutAt = i;
        }
        EXPECT_EQ(cutAt, c.cutAt) << c.what;
        if (cutAt == 0)
            continue;
        // The file ends at the cut: the next read ends its input, the frame after it opens the next.
        EXPECT_EQ(rig.Read(), ingest::media::kEndOfInput) << c.what;
        EXPECT_EQ(rig.rings.CBV.RPos.load(), cutAt) << c.what;
        const QDateTime next = c.nextStart.isValid() ? c.nextStart : rig.now;
        EXPECT_EQ(rig.stage.CaptureStartTimeMs.load(), next.toMSecsSinceEpoch()) << c.what;
    }
}

// A time-shifted start reads from frames in the past and stays that far behind the input: the
// first frame is read when the frame |diff| after it arrives.
TEST(RecordingStage, TimeShiftStarts)
{
    struct Case {
        const char* what;
        int held;      // frames in the ring at the start
        qint64 diff;   // StartDiff (<= 0)
        qint64 first;  // the first frame recorded
    };
    const Case cases[] = {
        {"live", 30, 0, 30},
        {"10 frames back", 30, -10, 20},
        {"further back than the input has run: from its first frame", 5, -10, 0},
    };
    for (const Case& c : cases) {
        TStageRig rig;
        rig.Push(c.held);
        rig.stage.StartDiff = c.diff;
        rig.Start(Files(60, false), c.held + c.diff);
        qint64 got = rig.Read();
        for (int i = 0; i < 20 && got == ingest::media::kTryAgain; ++i) {
            rig.Push(1);
            got = rig.Read();
        }
        EXPECT_EQ(got, c.first) << c.what;
        EXPECT_EQ(rig.rings.CBV.WPos.load() - 1 - got, -c.diff) << c.what << ": behind the newest frame by |diff|";
        EXPECT_EQ(rig.ReadWave(), c.first) << c.what << ": the sound starts with the picture";
        EXPECT_EQ(rig.ReadWave(), ingest::media::kTryAgain) << c.what << ": the sound never runs ahead";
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
    EXPECT_EQ(rig.stage.CaptureState, TCaptureState::Paused);
    rig.Push(20);
    rig.now = At(10, 10, 30);  // the mark passes while paused
    EXPECT_EQ(rig.Read(), ingest::media::kTryAgain);
    EXPECT_EQ(rig.stage.VideoFrameCount, 1);

    ASSERT_TRUE(rig.stage.TogglePause(-5));  // resume 5 frames behind the newest (29)
    EXPECT_EQ(rig.stage.CaptureState, TCaptureState::Recording);
    EXPECT_EQ(rig.rings.CBV.RPos, 25);
    EXPECT_EQ(rig.rings.CBA.RPos, 25) << "the sound moves with the picture";
    rig.Push(1);
    EXPECT_EQ(rig.Read(), 25);
    EXPECT_EQ(rig.stage.CaptureState, TCaptureState::CutPending) << "the mark passed during the pause";
    EXPECT_EQ(rig.stage.CaptureStartTimeMs, At(10, 10, 0).toMSecsSinceEpoch());

    // Neither pause nor resume applies to a stopped recording.
    rig.stage.Stop();
    EXPECT_FALSE(rig.stage.TogglePause(0));
    EXPECT_EQ(rig.stage.CaptureState, TCaptureState::Stopped);
}

// A stop ends the picture at once; the sound runs on until it has as many chunks as frames.
TEST(RecordingStage, StopLetsTheSoundCatchUp)
{
    TStageRig rig;
    rig.Push(10);
    rig.Start(Files(60, false), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.Read(), i);
    EXPECT_EQ(rig.ReadWave(), 0);
    rig.stage.Stop();
    EXPECT_EQ(rig.Read(), ingest::media::kEndOfInput);
    EXPECT_EQ(rig.ReadWave(), 1);
    EXPECT_EQ(rig.ReadWave(), 2);
    EXPECT_EQ(rig.ReadWave(), ingest::media::kEndOfInput);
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
    EXPECT_EQ(rig.stage.DroppedFrames, 14);
    rig.now = rig.now.addSecs(30);
    rig.Push(20);  // w 45: 16..34 gone
    EXPECT_EQ(rig.Read(), 35);
    EXPECT_EQ(rig.stage.DroppedFrames, 33);
    rig.now = rig.now.addSecs(31);
    rig.Push(20);  // w 65: 36..54 gone
    EXPECT_EQ(rig.Read(), 55);
    EXPECT_EQ(rig.stage.DroppedFrames, 52);
    rig.RunPosted();
    ASSERT_EQ(rig.reports.size(), 2) << rig.reports.join(u'\n').toStdString();
    EXPECT_TRUE(rig.reports[0].startsWith(QStringLiteral("Error:14 frames dropped so far in /rec/file.mp4")));
    EXPECT_TRUE(rig.reports[1].startsWith(QStringLiteral("Error:52 frames dropped so far")));

    rig.Start(Files(600, false), 65);  // a new file counts afresh
    EXPECT_EQ(rig.stage.DroppedFrames, 0);
}
