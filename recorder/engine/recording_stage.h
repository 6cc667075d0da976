#pragma once
// The recording stage: the recording encoder with its frame and wave input adapters and the
// memory adapters of the profile's encoders, the rule that cuts files, the capture state and
// the count of frames lost.
//
// Threads: the main thread sets up and starts a file (while no reader runs) and changes the
// capture state; the encoder's worker calls the read handlers, which move the rings' RPos,
// count frames and apply the cut rule. Values read across threads are std::atomic.

#include "dm_maa.h"
#include "enginetypes.h"
#include "input_stage.h"
#include "media.h"
#include "profiles.h"
#include "report_sink.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TRecordingStage {
public:
    TRecordingStage(const TReportSink& sink, TRings& rings);
    ~TRecordingStage();
    TRecordingStage(const TRecordingStage&) = delete;
    TRecordingStage& operator=(const TRecordingStage&) = delete;

    // The clock of the cut rule (recording thread); the local time unless a test sets another.
    std::function<QDateTime()> Clock;

    // What the recording thread reads of the profile while a file runs: set by the main thread
    // before the encoder starts.
    struct TFile {
        TProfile profile;
        QString fileName;       // the name of this file
        qint64 markIndex = -1;  // clock mark period the file started in (cut once per mark)
        bool toFile = true;
        double frameRate = -1;  // the input's rate
    } File;
    // Main thread: takes the profile and the rate for the next file started at time.
    void SetFile(const TProfile& profile, const QString& fileName, const QDateTime& time, double frameRate);
    // Main thread: one memory adapter per encoder of the profile (a reload may add encoders).
    void EnsureAdapters(size_t count);
    // Main thread: the next file reads the rings from position on (never before their start).
    void Rewind(qint64 position);
    // Main thread: the counters of a new file; the state becomes Recording.
    void Begin();

    // Main thread: commands on the running recording.
    void Stop();  // the open file ends; the encoder finishes it
    bool Cut();   // the next file starts; false when nothing records
    // Pauses a recording, or resumes a paused one `behind` frames (<= 0) behind the newest;
    // false when neither applies.
    bool TogglePause(qint64 behind);
    // The ordered end of the stage: the encoder finishes and stops.
    void StopEncoder();

    // Recording thread: the read handlers of the frame and wave inputs.
    int ReadFrame(uint8_t* buffer, int size);
    int ReadWave(uint8_t* buffer, int size);

    std::atomic<TCaptureState> CaptureState{TCaptureState::Stopped};  // main; the cut rule cuts
    std::atomic<bool> Terminated{true};                               // recording sets, main clears
    std::atomic<qint64> StartDiff{0};                                 // main
    std::atomic<qint64> AudioSync{0};                                 // main
    std::atomic<qint64> VideoFrameCount{0};                           // recording
    std::atomic<qint64> AudioFrameCount{0};                           // recording
    std::atomic<qint64> TotalFrameCount{0};                           // recording; main resets at a start
    // Frames the current file lost because its reader fell out of the ring (a slow encoder, a
    // stalled destination): recording counts, Begin resets; shown in the status record.
    std::atomic<qint64> DroppedFrames{0};
    std::atomic<qint64> DroppedTotal{0};            // recording: frames every file of this engine lost
    std::atomic<qint64> CaptureStartTimeMs{0};      // main and the cut rule: the next file's start
    std::atomic<double> FrameRate{-1};              // the file's rate, for the lengths its lists show
    static constexpr qint64 kDropReportMs = 60000;  // at most one report a minute while frames drop

    // Adapters first, the encoder after them: no encoder outlives an adapter it reads or writes.
    ingest::media::FrameInputAdapter FIA;
    ingest::media::WaveInputAdapter WIA;
    std::vector<std::unique_ptr<TDM_MAA>> MAAs;  // one per encoder of the profile
    ingest::media::Encoder FFEncoder;

private:
    void CutRule();
    void FramesDropped(qint64 count);

    const TReportSink& FSink;
    TRings& FRings;
    const TFileLength FLength{VideoFrameCount, FrameRate};
    qint64 FDropReportMs = 0;  // recording: when dropped frames were last reported
};
