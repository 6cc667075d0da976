#pragma once
// The recording stage: one lane per encoder of the profile (its encoder, its frame and wave input
// adapters reading the rings at positions of its own, its memory adapter writing its
// destinations), the rule that cuts files, the capture state and the counts of frames lost.
//
// Every lane's file of one cut holds the same frames: the cut rule and the commands decide one
// end (FEnd) for all, each lane's reader drains the rings up to it, and the next files start
// together at the next frame once every lane has finished. A lane runs on its own encoder thread
// ("record", "record 2", ...), so a slow encoder holds none of the others; a lane that falls out
// of the ring counts its own dropped frames, and a failing lane is reported and leaves the
// others recording.
//
// Threads: the main thread sets up and starts a file (while no reader runs) and changes the
// capture state; each lane's worker calls the read handlers, which move that lane's positions,
// count its frames and apply the cut rule. Values read across threads are std::atomic.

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
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
    // Main thread: starts the next file of every encoder at request.position. Waiting: a last
    // file still drains and these start on a later call. Blocked (no encoder, no destination of
    // the first, the input closed) touches nothing. Failed: no encoder could start (each failure
    // reported, naming its encoder when there are several); those that fail beside one that
    // starts are reported and sit out this file. A name that an existing file or an earlier file
    // of this recording has taken gets a numbered one.
    TStartResult StartFile(const TFileStart& request);
    // Main thread: a cut or a start is pending, or the encoders ended by themselves, every one has
    // finished, and the next files may start now (no back-off after files that took nothing, or space came back on a
    // destination that was full): at NextPosition(), NextStartTime().
    bool NextFileDue(qint64 nowMs) const;
    QDateTime NextStartTime() const { return QDateTime::fromMSecsSinceEpoch(CaptureStartTimeMs.load()); }

    // Main thread: takes the profile and the rate for the next file started at time.
    void SetFile(const TProfile& profile, const QString& fileName, const QDateTime& time, double frameRate);
    // Main thread: one lane per encoder of the profile, at most kMaxEncoders (a reload may add
    // encoders; lanes are never removed).
    void EnsureAdapters(size_t count);
    static constexpr size_t kMaxEncoders = 8;
    // Main thread: the next file reads the rings from position on (never before their start).
    void Rewind(qint64 position);
    // Main thread: the counters of a new file; the state becomes Recording.
    void Begin();

    // Main thread: commands on the running recording. Each takes effect at the frame the input
    // has delivered when it comes (the newest frame, time shift minded), not where a lagging
    // encoder is: the file is drained up to that frame before it ends.
    void Stop();  // the open files end there; the encoders finish them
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
    // The ordered end of the stage: the encoders finish and stop.
    void StopEncoder();
    // Main thread: an encoder still finishes a file.
    bool Working() const;
    // Main thread: an idle encoder that still holds its finished task lets it go.
    void ClearFinishedTask();
    // Main thread: a live filter command to every encoder of the running recording.
    void SendFilterCommand(const std::string& target, const std::string& command, const std::string& argument);
    // Main thread: the audio delay of the recording (frames; a live filter may change it).
    void SetAudioSync(qint64 frames) { AudioSync = frames; }
    // Main thread, at input opening: every output's recorded-file lists rebuilt from disk.
    void ScanDisk(const TProfile& profile);
    // Main thread: the lanes made so far (one per encoder of the profile).
    size_t EncoderCount() const { return FLaneCount.load(); }
    // Main thread: what lane k wrote and lost (its file output gives its destinations' figures).
    struct TEncoderFigures {
        qint64 frames = 0;       // of its current (or last) file
        qint64 dropped = 0;      // by every file of this engine
        bool recording = false;  // a file of it runs now
        const TDM_MAA* output = nullptr;
    };
    TEncoderFigures EncoderFigures(size_t k) const;

    // Input thread (the wiring): a new frame or sound chunk is in the rings.
    void VideoArrived();
    void SoundArrived();
    // Input thread (the wiring): the recording's part of the status record.
    void FillStatus(TStatusRecord& status) const;

    // Recording thread: the read handlers of the frame and wave inputs of lane k (the frame
    // input borrows the ring's picture; ReadFrame copies it).
    int ReadFrame(size_t k, uint8_t* buffer, int size);
    int ReadWave(size_t k, uint8_t* buffer, int size) { return ReadWave(*FLanes[k], buffer, size); }
    // Those of the first encoder.
    int ReadFrame(uint8_t* buffer, int size) { return ReadFrame(0, buffer, size); }
    int ReadWave(uint8_t* buffer, int size) { return ReadWave(0, buffer, size); }

    // Any thread: the state and the counters (the first encoder's, which the status record shows).
    TCaptureState State() const { return CaptureState.load(); }
    bool Ended() const;  // no file runs on any encoder
    qint64 VideoFrames() const { return FLanes[0]->VideoFrameCount.load(); }
    qint64 AudioFrames() const { return FLanes[0]->AudioFrameCount.load(); }
    qint64 Dropped() const { return FLanes[0]->DroppedFrames.load(); }  // by the current file
    qint64 DroppedAll() const;                                          // by every file of every encoder
    // The first encoder's file's, and every encoder's, with the frames already overwritten beyond
    // a reader that has not woken to count them: what the status record and the figures show.
    qint64 DroppedNow() const;
    qint64 DroppedAllNow() const;
    qint64 StartTimeMs() const { return CaptureStartTimeMs.load(); }  // of the current or next file
    double FileRate() const { return FrameRate.load(); }
    // Any thread: the name of the current (or last) file of the first encoder, as its first
    // destination opened it.
    QString CurrentFileName() const;
    // Any thread: what the first encoder's current (or last) file starts with: its first frame's
    // capture time and its timecode (Ms 0 until that frame is read).
    TFileStartInfo FileStart() const { return FileStart(*FLanes[0]); }
    // Main thread: files carry the timecode their source delivers with their first frame (the
    // clock's when it delivers none), not the clock's.
    void SetSourceTimecode(bool on) { UseSourceTimecode = on; }
    static constexpr qint64 kDropReportMs = 60000;  // at most one report a minute while frames drop

private:
    // One encoder of the profile: its encoder reads the rings through its adapters at positions
    // of its own and writes its destinations through its file output. The first lane's
    // positions are the rings' RPos (the status record's delay).
    struct TLane {
        TLane(TRecordingStage& stage, size_t index);
        const size_t Index;
        const std::string ThreadName;  // "record", "record 2", ...
        std::atomic<int64_t> OwnVPos{0}, OwnAPos{0};
        std::atomic<int64_t>& VPos;              // the next frame this lane reads: its worker; main at a start
        std::atomic<int64_t>& APos;              // the next sound chunk
        std::atomic<qint64> VideoFrameCount{0};  // recording; main resets at a start
        std::atomic<qint64> AudioFrameCount{0};
        std::atomic<qint64> DroppedFrames{0};          // by the current file
        std::atomic<qint64> DroppedTotal{0};           // by every file of this engine
        std::atomic<qint64> FirstFrameMs{0};           // recording: the file's first frame's capture time
        std::atomic<int64_t> FirstSourceTimecode{-1};  // recording: the code its source gave that frame
        // The reader's jump out of a lag (its counts and position) against the status's look.
        mutable std::mutex DropLock;
        std::atomic<bool> Terminated{true};  // no file runs on this lane's encoder
        // A resume while the frames before the pause still drain: the reader jumps from the
        // pause's end to the resume position when it gets there (main sets, the reader clears).
        std::atomic<qint64> ResumeFrom{-1}, ResumeTo{0};
        std::atomic<qint64> AudioResumeFrom{-1}, AudioResumeTo{0};
        qint64 DropReportMs = 0;          // recording: when dropped frames were last reported
        QString FileName;                 // main sets while no reader runs: this lane's file
        std::atomic<bool> ToFile{false};  // main sets while no reader runs: its output is a file
        // Any thread: the file's name as its first destination opened it (a name taken on its
        // disk gets a number there), or FileName until it opens.
        QString CurrentName() const;
        QString Label;            // main: how its reports name it ("encoder \"Proxy\": "), empty alone
        QStringList OpenedNames;  // main: names given to its files of this recording so far
        QString LastOutputError;  // main: the output error last reported
        const TFileLength Length;
        // Adapters first, the encoder after them: no encoder outlives an adapter it uses.
        ingest::media::FrameInputAdapter FIA;
        ingest::media::WaveInputAdapter WIA;
        TDM_MAA Output;
        ingest::media::Encoder FFEncoder;
    };
    int LendFrame(TLane& lane, ingest::media::LentFrame& frame, int size);
    TFileStartInfo FileStart(const TLane& lane) const;
    int ReadWave(TLane& lane, uint8_t* buffer, int size);
    // Main thread: sets up lane's task for the file of request r; the error reported, or empty.
    QString SetUpLane(TLane& lane, const TFileStart& r, bool fresh);
    void Failed(TLane& lane, int task, const QString& report, const QString& more = QString());

    // What the recording thread reads of the profile while a file runs: set by the main thread
    // before the encoders start.
    struct TFile {
        TProfile profile;
        QString fileName;       // the name of this file
        qint64 markIndex = -1;  // clock mark period the file started in (cut once per mark)
        double frameRate = -1;  // the input's rate
    } File;

    std::atomic<TCaptureState> CaptureState{TCaptureState::Stopped};  // main; the cut rule cuts
    std::atomic<qint64> StartDiff{0};                                 // main: the time shift (<= 0)
    std::atomic<qint64> AudioSync{0};                                 // main
    std::atomic<qint64> TotalFrameCount{0};                           // the first lane's reader; main resets at a start
    std::atomic<qint64> CaptureStartTimeMs{0};                        // main and the cut rule: the next file's start
    std::atomic<bool> UseSourceTimecode{false};                       // main
    std::atomic<double> FrameRate{-1};                                // the file's rate, for the lengths its lists show
    // Lanes that started the current file, and those of them that ended it without recording
    // anything: when every one failed, the recording takes nothing.
    std::atomic<int> FLanesStarted{0}, FLanesFailed{0};

    // Lanes are made by the main thread in order and never removed: a reader sees the first
    // FLaneCount of them.
    std::array<std::unique_ptr<TLane>, kMaxEncoders> FLanes;
    std::atomic<size_t> FLaneCount{0};

    QString Blocker(const TFileStart& request) const;
    QString NewFileName(TLane& lane, const TProfile& profile, const QDateTime& time, bool fresh);
    void OutputFailedAgain();
    void CutRule(TLane& lane);
    void EndFileAt(qint64 end);  // FEndLock held: the file ends before frame end, the next starts there
    void CutAt(qint64 end);      // recording: EndFileAt, unless stopped or cut meanwhile
    void FramesDropped(TLane& lane, qint64 count);
    qint64 MaxShift() const;                  // the furthest time shift the ring holds (<= 0)
    qint64 Newest() const;                    // the position after the newest frame the recording may read
    qint64 FurthestRead() const;              // the furthest position a lane has read to
    qint64 Overrun(const TLane& lane) const;  // frames lost beyond its reader, not yet counted (DropLock held)

    // The first frame not in the open file once it stops, is cut or pauses (exclusive end): the
    // writer (main or the cut rule) sets it before it changes the capture state, the reader reads
    // it after the state. Meaningless while Recording.
    std::atomic<qint64> FEnd{0};
    std::atomic<qint64> FNext{-1};  // main: a start after a stop begins here; -1: none
    // Main and the cut rule: the state changes that set FEnd, one at a time (and the clock mark
    // period the current file started in, which every lane's cut rule reads).
    std::mutex FEndLock;

    const TReportSink& FSink;
    TRings& FRings;
    TInputGeometry FGeometry;  // main sets at a start, while no reader runs; the readers' headers
    QString FTooManyReported;  // main: the profile whose encoders beyond kMaxEncoders were reported
    // Restarts of a recording whose files take nothing (main).
    qint64 FRestartDelayMs = 0, FRestartNotBeforeMs = 0, FRestartReportMs = 0;
    static constexpr qint64 kMaxRestartDelayMs = 60000;
    // Main: armed while the back-off waits for space on a full destination. An attempt that the
    // freed space started and that found no room again asks for twice the room the next time.
    TSpaceWatch FSpaceWatch;
    bool FStartedBySpace = false;
    int FSpaceRetries = 0;
};
