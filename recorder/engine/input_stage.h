#pragma once
// The input stage: the input encoder (file and URL inputs) or the capture card, the time-shift
// rings it fills, the audio levels and the status record.
//
// Threads: the main thread opens, reopens (with back-off) and closes the input while no frame
// arrives, and reports its failures once per changed reason; the input encoder's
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
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TDeckLink;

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

// How the input is opened (main thread): the profile's input and what the engine adds to it.
struct TInputSource {
    TInputType type = InputFile;
    QString fileName;                                                      // InputFile
    QString url;                                                           // InputURL
    int deckCard = 0, deckFormat = 0, deckPixelFormat = 0, deckAudio = 0;  // InputCard
    qint64 fileOffsetSeconds = 0;                                          // a file input starts this far in
    int analyzeDuration = 0;                                               // a URL input's probe time (us), 0 the default
    int pvwScale = 1;
    quint64 paintHandle = 0;  // a card paints its preview here (0: none)
};

class TInputStage {
public:
    explicit TInputStage(const TReportSink& sink);
    ~TInputStage();
    TInputStage(const TInputStage&) = delete;
    TInputStage& operator=(const TInputStage&) = delete;

    // Main thread, at start-up: the size of the rings (frames), fixed from then on.
    void SetRingSize(qint64 frames) { FRings.Size = std::max<qint64>(1, frames); }
    qint64 RingSize() const { return FRings.Size; }
    // Main thread: opens the input into empty rings. A network stream or a card that does not
    // open, ends or is lost is opened again with back-off into the same rings (time shift and
    // recording carry on); every failure is reported once per changed reason. True when open.
    bool Open(const TInputSource& source);
    // Main thread: frames can come (the input opened and has not failed since), or why not.
    bool IsOpen() const { return FOpen; }
    const QString& Error() const { return FError; }
    // Main thread: called each time the input opens.
    std::function<void()> OnOpened;
    // Input thread (the wiring): the recording's part of each status record.
    std::function<void(TStatusRecord&)> OnFillStatus;

    // Main thread: the streams of a decoded input that runs; false for a card or nothing running.
    bool DecodedInputInfo(ingest::media::InputInfo& info) const;
    // Main thread: the capture card's device, mode, pixel format and audio as the card names them.
    QString CardDescription() const;
    // Main thread: what the input delivers; the readers work on copies taken when they start.
    const TInputGeometry& Geometry() const { return FGeometry; }
    // The rings: the input writes them, the readers of the other stages read them.
    TRings& Rings() { return FRings; }
    const TRings& Rings() const { return FRings; }
    // Main thread: the preview position, clamped to the rings.
    void SetPreviewPosition(qint64 p) { FRings.TBPos = std::clamp<qint64>(p, -FRings.Size + 1, 0); }
    // Main thread: holds the picture (the last frame repeats) or lets it run again.
    void TogglePauseInput() { PauseInput = !PauseInput; }
    qint64 FramesArrived() const { return InputFrames.load(); }

    // Main thread: the status record's area of channel tag; false with the reason.
    bool CreateStatusArea(int tag, QString* error);
    void WriteIdleStatus();
    QString StatusText() const;  // the area's record as text
    void CloseStatusArea();

    // Main thread: the input is not opened again (the engine ends); frames still arrive.
    void StopReopening();
    // The ordered end of the stage: no frame arrives after it, and it is not opened again.
    void Stop();

private:
    void ClearBuffers();
    bool OpenDecoded();
    QString OpenCard();
    void Opened();
    void Failed(const QString& reason, bool stamp);
    void ScheduleReopen();
    void Reopen();
    void InputEnded(const QString& error);  // main: the input encoder ended
    void CardLost(const QString& status);   // main: a running card reported a fault
    // The geometry of a decoded input (file or URL) from its streams; a file is decoded as stereo.
    void TakeStreams(const ingest::media::InputInfo& info, bool fileInput, int pvwScale);
    // Starts decoding task into the rings; false with InEncoder.LastError().
    bool StartDecoding(int task);
    void CloseCard();

private:
    void ComputeAudioGeometry(int pvwScale);
    void PushFrame(TCircularBuffer& R, const void* data, size_t size, bool report, const TChunkStamp& stamp = {});
    // sourceTimecode: what the card delivered with the frame (TChunkStamp packing), -1 none.
    void VideoArrived(const uint8_t* data, size_t size, int64_t sourceTimecode = -1);
    void PushAudio(const uint8_t* data, size_t size);
    void AudioArrived(const uint8_t* data, size_t size);  // one whole chunk (card packets)
    void AudioLevels(const uint8_t* data, size_t size);
    void WriteStatus();
    void SignalArrived(bool noSignal);

    TInputGeometry FGeometry;  // main writes at opening, while no frame arrives
    TRings FRings;
    std::atomic<bool> PauseInput{false};  // main: the picture is held
    std::atomic<qint64> InputFrames{0};   // input: frames arrived
    // Levels, one per audio channel (VUCount of them): input writes, others read.
    static constexpr int kMaxLevels = 64;
    std::array<std::atomic<int>, kMaxLevels> VUValues{};
    int VUCount = 0;                  // main, set when the input opens
    QStringList sld, slv, sla, slPF;  // capture-card lists (main)
    TShareFileMap FM_Status;          // the status record's area: main creates, input writes

    // Opening and reopening (main).
    TInputSource FSource;
    bool FOpen = false;
    bool FStopped = false;
    QString FError;  // why the input is not open, as last reported
    QTimer FReopenTimer;
    int FReopenDelayMs = 1000;
    static constexpr int kMaxReopenDelayMs = 30000;

    // Adapters first, the encoder after them: no encoder outlives an adapter it writes.
    ingest::media::FrameOutputAdapter FOA;
    ingest::media::WaveOutputAdapter WOA;
    ingest::media::Encoder InEncoder;

    const TReportSink& FSink;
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
