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
    AudioFrameCount = 0;
    VideoFrameCount = 0;
    DroppedFrames = 0;
    FDropReportMs = 0;
    Terminated = false;
    CaptureState = TCaptureState::Recording;
}

void TRecordingStage::Stop()
{
    CaptureState = TCaptureState::Stopped;
    FIA.Notify();  // the readers see the end at once
    WIA.Notify();
}

bool TRecordingStage::Cut()
{
    TCaptureState expected = TCaptureState::Recording;
    if (!CaptureState.compare_exchange_strong(expected, TCaptureState::CutPending))
        return false;
    CaptureStartTimeMs = Clock().toMSecsSinceEpoch();
    return true;
}

bool TRecordingStage::TogglePause(qint64 behind)
{
    const TCaptureState state = CaptureState;
    if (state == TCaptureState::Recording) {
        CaptureState = TCaptureState::Paused;
        return true;
    }
    if (state != TCaptureState::Paused)
        return false;
    StartDiff = behind;
    FRings.CBV.RPos = std::max<qint64>(0, FRings.CBV.WPos.load() + behind);
    // The sound moves with the picture; left behind, it would replay the paused span and run
    // seconds out of sync with the video for the rest of the file.
    FRings.CBA.RPos = FRings.CBV.RPos.load();
    CaptureState = TCaptureState::Recording;
    return true;
}

int TRecordingStage::ReadFrame(uint8_t* buffer, int size)
{
    const TCaptureState state = CaptureState;
    if (state == TCaptureState::Paused)
        return ingest::media::kTryAgain;
    if (state == TCaptureState::Stopped || state == TCaptureState::CutPending)
        return ingest::media::kEndOfInput;
    TCircularBuffer& ring = FRings.CBV;
    qint64 r = ring.RPos.load();
    const qint64 w = ring.WPos.load();
    if (r >= w + StartDiff.load())
        return ingest::media::kTryAgain;
    if (r + FRings.Size < w) {  // fell out of the ring: jump to the oldest frame held
        const qint64 oldest = ring.Oldest();
        FramesDropped(oldest - r);
        r = oldest;
        ring.RPos = r;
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
    CutRule();
    return size;
}

int TRecordingStage::ReadWave(uint8_t* buffer, int size)
{
    TCircularBuffer& ring = FRings.CBA;
    qint64 p = ring.RPos.load() + AudioSync.load();
    const qint64 w = ring.WPos.load();
    if (p >= w + StartDiff.load())
        return ingest::media::kTryAgain;
    const TCaptureState state = CaptureState;
    if (state != TCaptureState::Recording && state != TCaptureState::Paused && AudioFrameCount >= VideoFrameCount)
        return ingest::media::kEndOfInput;  // the audio of the closing file has caught up
    if (ring.RPos.load() >= FRings.CBV.RPos.load())
        return ingest::media::kTryAgain;  // audio never runs ahead of video
    if (p + FRings.Size < w)
        p = ring.Oldest();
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
    DroppedTotal += count;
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
            TCaptureState expected = TCaptureState::Recording;
            CaptureState.compare_exchange_strong(expected, TCaptureState::CutPending);
        }
    } else if (VideoFrameCount >= qint64(p.Duration) * File.frameRate) {
        CaptureStartTimeMs = Clock().toMSecsSinceEpoch();
        TCaptureState expected = TCaptureState::Recording;
        CaptureState.compare_exchange_strong(expected, TCaptureState::CutPending);
    }
}
