#pragma once
// The input stage: the input encoder (file and URL inputs) or the capture card, the time-shift
// rings it fills, the audio levels and the status record.
//
// Threads: the main thread opens and closes the input while no frame arrives; the input encoder's
// worker or the card's capture thread then calls the arrival handlers, which write the rings'
// WPos, the levels and the status record. Readers of the rings live in the other stages.

#include "circularbuffer.h"
#include "enginetypes.h"
#include "media.h"
#include "profiles.h"
#include "report_sink.h"
#include "sharefilemap.h"
#include "statusrecord.h"

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TDeckLink;
class TRecordingStage;

// What the input delivers, set on the main thread when it opens, before any reader runs.
struct TInputGeometry {
    int VideoWidth = -1, VideoHeight = -1, PixelFormat = -1;
    int BitPerSample = 0;       // capture card: bits per pixel as the card stores them; 0 decoded
    qint64 CardFrameBytes = 0;  // capture card: bytes of one ring frame; 0 for decoded frames
    QString VCodec;             // decoder of the ring's frames ("-vcodec v210"), or none
    double FrameRate = -1;
    int FrameRateNum = 0, FrameRateDen = 1;  // exact input rate for the audio cadence
    int SampleFormat = -1, AudioChannels = -1, TotalAudioChannels = -1, AudioSampleRate = -1;
    qint64 AudioBitRate = -1;
    qint64 FrameLSize = 0, FrameCSize = 0, FrameASize = 0, FrameAPVWSize = 0;
    qint64 FrameLPVWSize = 0, FrameCPVWSize = 0;

    bool HasVideo() const { return VideoWidth > 0 && FrameRate > 0; }
    // Bytes of one ring frame of either kind.
    qint64 RawFrameBytes() const;
    // The video part of a frame input reading the rings.
    QString FrameInputOptions() const;
};

// The time-shift rings and the preview position in them.
struct TRings {
    TCircularBuffer CBV, CBA, CBAPVW;
    qint64 Size = 250;             // main, fixed while readers run
    std::atomic<qint64> TBPos{0};  // main: preview position (<= 0) behind the newest frame
    void Reset(qint64 size);       // main, while no reader or writer runs
};

class TInputStage {
public:
    // recording: whose counters the status record shows (read only).
    TInputStage(const TReportSink& sink, const TRecordingStage& recording);
    ~TInputStage();
    TInputStage(const TInputStage&) = delete;
    TInputStage& operator=(const TInputStage&) = delete;

    // Main thread, while no frame arrives.
    void ClearBuffers(qint64 size);
    // The geometry of a decoded input (file or URL) from its streams; a file is decoded as stereo.
    void TakeStreams(const ingest::media::InputInfo& info, bool fileInput, int pvwScale);
    // Starts decoding task into the rings; false with InEncoder.LastError().
    bool StartDecoding(int task);
    // Opens and starts the capture card of the profile; empty, or why it did not open.
    QString OpenCard(const TProfile& profile, quint64 paintHandle, int pvwScale);
    QString CardWarning() const;  // a warning of a start that went on (no preview painting)
    void CloseCard();
    // Main thread: the streams of a decoded input that runs; false for a card or nothing running.
    bool DecodedInputInfo(ingest::media::InputInfo& info) const;
    bool HasCard() const { return FDeckLink != nullptr; }
    // The ordered end of the stage: no frame arrives after it.
    void Stop();

    // Main thread: called when the input encoder ends (error text) and when a running card
    // reports a fault; set once when the stages are wired.
    std::function<void(const QString& error)> OnEnded;
    std::function<void(const QString& status)> OnCardLost;

    TInputGeometry Geometry;  // main writes at opening
    TRings Rings;
    std::atomic<bool> PauseInput{false};  // main: the picture is held
    std::atomic<qint64> InputFrames{0};   // input: frames arrived
    // Levels, one per audio channel (VUCount of them): input writes, others read.
    static constexpr int kMaxLevels = 64;
    std::array<std::atomic<int>, kMaxLevels> VUValues{};
    int VUCount = 0;                  // main, set when the input opens
    QStringList sld, slv, sla, slPF;  // capture-card lists (main)
    TShareFileMap FM_Status;          // the status record's area: main creates, input writes

    // Adapters first, the encoder after them: no encoder outlives an adapter it writes.
    ingest::media::FrameOutputAdapter FOA;
    ingest::media::WaveOutputAdapter WOA;
    ingest::media::Encoder InEncoder;

private:
    void ComputeAudioGeometry(int pvwScale);
    void PushFrame(TCircularBuffer& R, const void* data, size_t size, bool report);
    void VideoArrived(const uint8_t* data, size_t size);
    void PushAudio(const uint8_t* data, size_t size);
    void AudioArrived(const uint8_t* data, size_t size);  // one whole chunk (card packets)
    void AudioLevels(const uint8_t* data, size_t size);
    void WriteStatus();
    void SignalArrived(bool noSignal);

    const TReportSink& FSink;
    const TRecordingStage& FRecording;
    std::unique_ptr<TDeckLink> FDeckLink;
    std::atomic<bool> FCardOpening{false};  // main writes; the card's status event reads
    // Capture thread: the card's signal state (the current frame flagged without input; frames
    // of the current loss, -1 while the signal is there).
    bool FNoSignalFrame = false;
    qint64 FNoSignalFrames = -1;

    // Input-thread work areas: reused, never reallocated in steady state.
    std::vector<uint8_t> FHeldFrame;  // the frame shown while PauseInput is set
    bool FHeldFrameValid = false;
    std::vector<uint8_t> FAudioWork;  // audio not yet cut into a chunk
    size_t FAudioWorkFill = 0;
    qint64 FAudioChunkIndex = 0;           // for the cadence of chunk sizes
    std::array<int, kMaxLevels> FPeaks{};  // scratch for AudioLevels
    std::vector<uint8_t> FLevelChunk;      // the chunk at the preview position
    TStatusRecord FStatus;
    int FStatusSecond = -1;
    int FCpu = 0, FMemory = 0;
};
