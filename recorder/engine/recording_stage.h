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
#include "space_watch.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TRecordingStage {
public:
    TRecordingStage(const TReportSink& sink, TRings& rings);
    ~TRecordingStage();
    TRecordingStage(const TRecordingStage&) = delete;
    TRecordingStage& operator=(const TRecordingStage&) = delete;

    // The clock of the cut rule (recording thread); the local time unless a test sets another.
    std::function<QDateTime()> Clock;

    // What a file needs to start (main thread).
    struct TFileStart {
        const TProfile& profile;
        const TInputGeometry& geometry;  // copied: the reader never sees the input reopen
        bool inputOpen = false;
        QString inputError;  // why the input is not open
        bool filtersEnable = false;
        qint64 position = 0;  // first frame of the file in the rings
        QDateTime time;       // its start time (names, clock marks)
    };
    struct TStartResult {
        enum TKind { Started, Waiting, Blocked, Failed } kind = Started;
        QString reason;  // Blocked: why nothing can record; Failed: the encoder's error (reported)
    };
    // Main thread: a new recording `offset` frames (<= 0, clamped to the ring) behind the newest
    // frame, started at time: its counters reset. Returns the ring position of its first frame.
    qint64 BeginRecording(qint64 offset, const QDateTime& time);
    // Main thread: moves the time shift of the recording by delta frames, within the ring.
    void AdjustOffset(qint64 delta);
    qint64 Offset() const { return StartDiff.load(); }
    // Main thread: starts the next file at request.position. Waiting: the last file still drains
    // and this one starts on a later call. Blocked (no encoder, no destination, the input closed)
    // touches nothing. A name that an existing file or an earlier file of this recording has
    // taken gets a numbered one.
    TStartResult StartFile(const TFileStart& request);
    // Main thread: a cut or a start is pending, or the encoder ended by itself, and the next file
    // may start now (no back-off after files that took nothing, or space came back on a
    // destination that was full): at NextPosition(), NextStartTime().
    bool NextFileDue(qint64 nowMs) const;
    QDateTime NextStartTime() const { return QDateTime::fromMSecsSinceEpoch(CaptureStartTimeMs.load()); }

    // Main thread: takes the profile and the rate for the next file started at time.
    void SetFile(const TProfile& profile, const QString& fileName, const QDateTime& time, double frameRate);
    // Main thread: one memory adapter per encoder of the profile (a reload may add encoders).
    void EnsureAdapters(size_t count);
    // Main thread: the next file reads the rings from position on (never before their start).
    void Rewind(qint64 position);
    // Main thread: the counters of a new file; the state becomes Recording.
    void Begin();

    // Main thread: commands on the running recording. Each takes effect at the frame the input
    // has delivered when it comes (the newest frame, time shift minded), not where a lagging
    // encoder is: the file is drained up to that frame before it ends.
    void Stop();  // the open file ends there; the encoder finishes it
    bool Cut();   // the file ends there and the next starts there; false when nothing records
    // Main thread: a new recording asked to start at position while the last file still drains:
    // it starts there once that file is finished (the state is CutPending meanwhile).
    void StartAfterDrain(qint64 position);
    // Main thread: where the next file starts (a cut or a start after a stop: its frame; an
    // encoder that ended by itself: where its reader stood).
    qint64 NextPosition() const;
    // Pauses a recording at the newest frame (what came before is still recorded), or resumes a
    // paused one `behind` frames (<= 0) behind the newest; false when neither applies.
    bool TogglePause(qint64 behind);
    // The ordered end of the stage: the encoder finishes and stops.
    void StopEncoder();
    // Main thread: the encoder still finishes a file.
    bool Working() const { return FFEncoder.Working(); }
    // Main thread: an idle encoder that still holds its finished task lets it go.
    void ClearFinishedTask();
    // Any thread: a live filter command to the running recording.
    void SendFilterCommand(const std::string& target, const std::string& command, const std::string& argument)
    {
        FFEncoder.SendFilterCommand(target, command, argument);
    }
    // Main thread: the audio delay of the recording (frames; a live filter may change it).
    void SetAudioSync(qint64 frames) { AudioSync = frames; }
    // Main thread, at input opening: every output's recorded-file lists rebuilt from disk.
    void ScanDisk(const TProfile& profile);
    // Main thread: the file outputs, one per encoder of the profile (their destinations' figures).
    const std::vector<std::unique_ptr<TDM_MAA>>& Outputs() const { return MAAs; }

    // Input thread (the wiring): a new frame or sound chunk is in the rings.
    void VideoArrived() { FIA.Notify(); }
    void SoundArrived() { WIA.Notify(); }
    // Input thread (the wiring): the recording's part of the status record.
    void FillStatus(TStatusRecord& status) const;

    // Recording thread: the read handlers of the frame and wave inputs.
    int ReadFrame(uint8_t* buffer, int size);
    int ReadWave(uint8_t* buffer, int size);

    // Any thread: the state and the counters.
    TCaptureState State() const { return CaptureState.load(); }
    bool Ended() const { return Terminated.load(); }  // no file runs on the encoder
    qint64 VideoFrames() const { return VideoFrameCount.load(); }
    qint64 AudioFrames() const { return AudioFrameCount.load(); }
    qint64 Dropped() const { return DroppedFrames.load(); }           // by the current file
    qint64 DroppedAll() const { return DroppedTotal.load(); }         // by every file of this engine
    qint64 StartTimeMs() const { return CaptureStartTimeMs.load(); }  // of the current or next file
    double FileRate() const { return FrameRate.load(); }
    // Any thread: what the current (or last) file starts with: its first frame's capture time and
    // its timecode (Ms 0 until that frame is read).
    TFileStartInfo FileStart() const;
    // Main thread: files carry the timecode their source delivers with their first frame (the
    // clock's when it delivers none), not the clock's.
    void SetSourceTimecode(bool on) { UseSourceTimecode = on; }
    // Main thread: the name of the current (or last) file.
    const QString& CurrentFileName() const { return File.fileName; }
    static constexpr qint64 kDropReportMs = 60000;  // at most one report a minute while frames drop

private:
    // What the recording thread reads of the profile while a file runs: set by the main thread
    // before the encoder starts.
    struct TFile {
        TProfile profile;
        QString fileName;       // the name of this file
        qint64 markIndex = -1;  // clock mark period the file started in (cut once per mark)
        bool toFile = true;
        double frameRate = -1;  // the input's rate
    } File;

    std::atomic<TCaptureState> CaptureState{TCaptureState::Stopped};  // main; the cut rule cuts
    std::atomic<bool> Terminated{true};                               // recording sets, main clears
    std::atomic<qint64> StartDiff{0};                                 // main: the time shift (<= 0)
    std::atomic<qint64> AudioSync{0};                                 // main
    std::atomic<qint64> VideoFrameCount{0};                           // recording
    std::atomic<qint64> AudioFrameCount{0};                           // recording
    std::atomic<qint64> TotalFrameCount{0};                           // recording; main resets at a start
    // Frames the current file lost because its reader fell out of the ring (a slow encoder, a
    // stalled destination): recording counts, Begin resets; shown in the status record.
    std::atomic<qint64> DroppedFrames{0};
    std::atomic<qint64> DroppedTotal{0};           // recording: frames every file of this engine lost
    std::atomic<qint64> CaptureStartTimeMs{0};     // main and the cut rule: the next file's start
    std::atomic<double> FrameRate{-1};             // the file's rate, for the lengths its lists show
    std::atomic<qint64> FirstFrameMs{0};           // recording: the file's first frame's capture time
    std::atomic<int64_t> FirstSourceTimecode{-1};  // recording: the code its source gave that frame
    std::atomic<bool> UseSourceTimecode{false};    // main

    // Adapters first, the encoder after them: no encoder outlives an adapter it reads or writes.
    ingest::media::FrameInputAdapter FIA;
    ingest::media::WaveInputAdapter WIA;
    std::vector<std::unique_ptr<TDM_MAA>> MAAs;  // one per encoder of the profile
    ingest::media::Encoder FFEncoder;

    QString Blocker(const TFileStart& request) const;
    QString NewFileName(const TProfile& profile, const QDateTime& time, bool fresh);
    void OutputFailedAgain();
    void CutRule();
    void CutAt(qint64 end);  // recording: the file ends before frame end, the next starts there
    void FramesDropped(qint64 count);
    qint64 MaxShift() const;  // the furthest time shift the ring holds (<= 0)
    qint64 Newest() const;    // the position after the newest frame the recording may read

    // The first frame not in the open file once it stops, is cut or pauses (exclusive end): the
    // writer (main or the cut rule) sets it before it changes the capture state, the reader reads
    // it after the state. Meaningless while Recording.
    std::atomic<qint64> FEnd{0};
    std::atomic<qint64> FNext{-1};  // main: a start after a stop begins here; -1: none
    // Main and the cut rule: the state changes that set FEnd, one at a time.
    std::mutex FEndLock;
    // A resume while the frames before the pause still drain: each reader jumps from the pause's
    // end to the resume position when it gets there (main sets, the readers clear).
    std::atomic<qint64> FResumeFrom{-1}, FResumeTo{0};
    std::atomic<qint64> FAudioResumeFrom{-1}, FAudioResumeTo{0};

    const TReportSink& FSink;
    TRings& FRings;
    const TFileLength FLength{VideoFrameCount, FrameRate};
    qint64 FDropReportMs = 0;  // recording: when dropped frames were last reported
    TInputGeometry FGeometry;  // main sets at a start, while no reader runs; the readers' headers
    QStringList FOpenedNames;  // main: names given to the files of this recording so far
    QString FLastOutputError;  // main: the output error last reported
    // Restarts of a recording whose files take nothing (main).
    qint64 FRestartDelayMs = 0, FRestartNotBeforeMs = 0, FRestartReportMs = 0;
    static constexpr qint64 kMaxRestartDelayMs = 60000;
    // Main: armed while the back-off waits for space on a full destination. An attempt that the
    // freed space started and that found no room again asks for twice the room the next time.
    TSpaceWatch FSpaceWatch;
    bool FStartedBySpace = false;
    int FSpaceRetries = 0;
};
