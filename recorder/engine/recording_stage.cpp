#include "recording_stage.h"

#include "clockmark.h"
#include "routines.h"

#include <algorithm>

TRecordingStage::TRecordingStage(const TReportSink& sink, TRings& rings) : Clock(CurrentTime), FSink(sink), FRings(rings)
{
    FFEncoder.SetReadTimeout(-1);
    FFEncoder.SetWriteTimeout(-1);
}

TRecordingStage::~TRecordingStage() { StopEncoder(); }

void TRecordingStage::StopEncoder() { FFEncoder.Stop(true); }

void TRecordingStage::ClearFinishedTask()
{
    if (CaptureState == TCaptureState::Stopped && Terminated && FFEncoder.TaskCount() > 0 && !FFEncoder.Working())
        FFEncoder.ClearTasks();
}

void TRecordingStage::SetFile(const TProfile& profile, const QString& fileName, const QDateTime& time, double frameRate)
{
    CopyProfile(profile, File.profile);
    File.fileName = fileName;
    File.markIndex = ClockMarkPeriod(time, profile.Duration);
    File.frameRate = frameRate;
    FrameRate = frameRate;
}

void TRecordingStage::EnsureAdapters(size_t count)
{
    while (MAAs.size() < count)
        MAAs.push_back(std::make_unique<TDM_MAA>(FSink, FLength, int(MAAs.size())));
}

void TRecordingStage::Rewind(qint64 position)
{
    FRings.CBV.RPos = std::max<qint64>(0, position);
    FRings.CBA.RPos = std::max<qint64>(0, position);
}

void TRecordingStage::Begin()
{
    FNext = -1;
    FResumeFrom = -1;
    FAudioResumeFrom = -1;
    AudioFrameCount = 0;
    VideoFrameCount = 0;
    DroppedFrames = 0;
    FDropReportMs = 0;
    Terminated = false;
    CaptureState = TCaptureState::Recording;
}

qint64 TRecordingStage::Newest() const { return std::max<qint64>(FRings.CBV.RPos.load(), FRings.CBV.WPos.load() + StartDiff.load()); }

void TRecordingStage::Stop()
{
    {
        const std::lock_guard lock(FEndLock);
        // Paused or cut: the file already has its end.
        if (CaptureState == TCaptureState::Recording)
            FEnd = Newest();
        FNext = -1;
        CaptureState = TCaptureState::Stopped;
    }
    FIA.Notify();  // the readers see the end at once
    WIA.Notify();
}

bool TRecordingStage::Cut()
{
    const std::lock_guard lock(FEndLock);
    if (CaptureState != TCaptureState::Recording)
        return false;
    FEnd = Newest();
    CaptureStartTimeMs = Clock().toMSecsSinceEpoch();
    CaptureState = TCaptureState::CutPending;
    return true;
}

void TRecordingStage::CutAt(qint64 end)
{
    const std::lock_guard lock(FEndLock);
    if (CaptureState != TCaptureState::Recording)
        return;  // stopped or cut meanwhile: that end stands
    FEnd = end;
    CaptureState = TCaptureState::CutPending;
}

void TRecordingStage::StartAfterDrain(qint64 position)
{
    const std::lock_guard lock(FEndLock);
    FNext = std::max<qint64>(0, position);
    CaptureState = TCaptureState::CutPending;
}

qint64 TRecordingStage::NextPosition() const
{
    if (FNext >= 0)
        return FNext;
    return CaptureState == TCaptureState::CutPending ? FEnd.load() : FRings.CBV.RPos.load();
}

bool TRecordingStage::TogglePause(qint64 behind)
{
    const std::lock_guard lock(FEndLock);
    const TCaptureState state = CaptureState;
    if (state == TCaptureState::Recording) {
        FEnd = Newest();
        CaptureState = TCaptureState::Paused;
        return true;
    }
    if (state != TCaptureState::Paused)
        return false;
    StartDiff = behind;
    // The sound moves with the picture; left behind, it would replay the paused span and run
    // seconds out of sync with the video for the rest of the file. Each reader jumps once it has
    // taken the frames before the pause.
    const qint64 to = std::max<qint64>(0, FRings.CBV.WPos.load() + behind);
    FResumeTo = to;
    FAudioResumeTo = to;
    FResumeFrom = FEnd.load();
    FAudioResumeFrom = FEnd.load();
    CaptureState = TCaptureState::Recording;
    return true;
}

int TRecordingStage::ReadFrame(uint8_t* buffer, int size)
{
    const TCaptureState state = CaptureState;
    TCircularBuffer& ring = FRings.CBV;
    qint64 r = ring.RPos.load();
    // A resume after the frames before its pause: on from the resume's frame.
    if (FResumeFrom >= 0 && r >= FResumeFrom) {
        FResumeFrom = -1;
        r = std::max<qint64>(r, FResumeTo.load());
        ring.RPos = r;
    }
    // Stopped, cut or paused: the frames up to the end are still this file's.
    if (state != TCaptureState::Recording && r >= FEnd.load())
        return state == TCaptureState::Paused ? ingest::media::kTryAgain : ingest::media::kEndOfInput;
    const qint64 w = ring.WPos.load();
    if (r >= w + StartDiff.load())
        return ingest::media::kTryAgain;
    if (r + FRings.Size < w) {  // fell out of the ring: jump to the oldest frame held
        const qint64 oldest = ring.Oldest();
        // Counted as this file's loss only up to its end.
        FramesDropped((state == TCaptureState::Recording ? oldest : std::min(oldest, FEnd.load())) - r);
        r = oldest;
        ring.RPos = r;
        if (state != TCaptureState::Recording && r >= FEnd.load())
            return state == TCaptureState::Paused ? ingest::media::kTryAgain : ingest::media::kEndOfInput;
    }
    const qint64 got = ring.Read(r, buffer, size_t(size));
    if (got != size) {
        if (FSink.DebugActive())
            FSink.Debug(QStringLiteral("error in write data!"));
        return ingest::media::kTryAgain;
    }
    ring.RPos = r + 1;
    ++VideoFrameCount;
    ++TotalFrameCount;
    if (state == TCaptureState::Recording)
        CutRule();
    return size;
}

int TRecordingStage::ReadWave(uint8_t* buffer, int size)
{
    TCircularBuffer& ring = FRings.CBA;
    const TCaptureState state = CaptureState;
    if (FAudioResumeFrom >= 0 && ring.RPos >= FAudioResumeFrom) {
        FAudioResumeFrom = -1;
        ring.RPos = std::max<qint64>(ring.RPos.load(), FAudioResumeTo.load());
    }
    const qint64 sync = AudioSync.load();
    qint64 p = ring.RPos.load() + sync;
    const qint64 w = ring.WPos.load();
    if (p >= w + StartDiff.load())
        return ingest::media::kTryAgain;
    // The closing file's picture has reached its end and the sound has caught up with it (as
    // many chunks as frames, or its end when a lag past the ring cost the two different counts).
    if (state != TCaptureState::Recording && state != TCaptureState::Paused && FRings.CBV.RPos >= FEnd &&
        (AudioFrameCount >= VideoFrameCount || ring.RPos >= FEnd))
        return ingest::media::kEndOfInput;
    if (ring.RPos.load() >= FRings.CBV.RPos.load())
        return ingest::media::kTryAgain;  // audio never runs ahead of video
    if (p + FRings.Size < w) {            // fell out of the ring with the picture: on from the oldest chunk
        p = ring.Oldest();
        ring.RPos = p - sync;
    }
    const qint64 got = ring.Read(std::max<qint64>(p, 0), buffer, size_t(size));
    if (got <= 0) {
        if (FSink.DebugActive())
            FSink.Debug(QStringLiteral("error in write Audio data!"));
        return ingest::media::kTryAgain;
    }
    ++ring.RPos;
    ++AudioFrameCount;
    return int(got);
}

// The frames lost are counted for the file and reported at once, then at most once a minute
// while it goes on; the file's end reports the total.
void TRecordingStage::FramesDropped(qint64 count)
{
    if (count <= 0)
        return;
    const qint64 total = DroppedFrames += count;
    const qint64 now = Clock().toMSecsSinceEpoch();
    if (FDropReportMs != 0 && now - FDropReportMs < kDropReportMs)
        return;
    FDropReportMs = now;
    FSink.Report(true, MsgError,
                 QStringLiteral("Error:%1 frames dropped so far in %2: the recording falls behind its input").arg(total).arg(File.fileName),
                 FSink.TimeStamp());
}

void TRecordingStage::CutRule()
{
    const TProfile& p = File.profile;
    if (p.OnTime) {
        if (p.Duration <= 0)
            return;
        const QDateTime c = Clock();
        // Cut once per clock mark, whatever the file names look like; the next file starts at
        // the mark even when this frame came late.
        if (ClockMarkCutDue(c, p.Duration, File.markIndex)) {
            File.markIndex = ClockMarkPeriod(c, p.Duration);
            CaptureStartTimeMs = ClockMarkTime(c, p.Duration).toMSecsSinceEpoch();
            // The mark passed now: a lagging reader still records what the input delivered
            // until now into this file.
            CutAt(Newest());
        }
    } else if (VideoFrameCount >= qint64(p.Duration) * File.frameRate) {
        CaptureStartTimeMs = Clock().toMSecsSinceEpoch();
        CutAt(FRings.CBV.RPos.load());
    }
}
