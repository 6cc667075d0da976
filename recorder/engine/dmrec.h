#pragma once
// The recording engine of one channel: start-up, settings, the 500 ms heartbeat, input
// acquisition into the time-shift rings, recordings and their files, and command handling.
//
// Threads (each member says which thread writes it):
//   main      the Qt event loop: Init, commands, the heartbeat, Start/Stop, reports.
//   input     the input encoder's worker (file and URL) or the capture card's thread: writes the
//             rings' WPos, the status record, the levels.
//   recording the recording encoder's worker: the read handlers (rings' RPos, frame counters),
//             the cut rule, the file output callbacks, its termination event.
// Values read across threads are std::atomic. Everything the recording thread needs of the
// profile is copied into FRecording by Start() before the encoder runs.

#include "audiomonitor.h"
#include "circularbuffer.h"
#include "dmcommon.h"
#include "enginetypes.h"
#include "filters.h"
#include "media.h"
#include "profiles.h"
#include "preview_jpeg.h"
#include "preview_painter.h"
#include "preview_server.h"
#include "udpstatus.h"
#include "owner_queue.h"
#include "sharefilemap.h"
#include "statusrecord.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TDeckLink;
class IniFile;
class TDM_MAA;

// The ways the engine process ends. Every one of them goes through TDMRec::Shutdown, which
// finishes the open file, stops the encoders, the input and the services in order, and then
// hands the channel over (restart) or ends.
enum class TEnding {
    Close,      // command "Close": exit code 0
    StopClose,  // command "StopClose": exit code 0
    Restart,    // "Restart", "ChangProf": a successor takes the channel, exit code 0
    Halt,       // command "Halt": the process kills itself after the ordered steps
    Fatal,      // an error the engine cannot run on with: the exit code given
};

// The engine's debug output (what a debug window would show): a log file and standard error,
// active only in debug mode. Any thread may add a line.
class TDebugLog {
public:
    void Open(const QString& fileName);
    bool Active() const { return FActive.load(); }
    void Add(const QString& line);

private:
    std::mutex FLock;
    std::atomic<bool> FActive{false};
    QString FFileName;
};

class TDMRec : public QObject {
    Q_OBJECT
public:
    explicit TDMRec(TDMCommon& common, QObject* parent = nullptr);
    ~TDMRec() override;

    // Command-line values (main thread, before Init).
    int Tag = 0;  // channel number n
    qint64 PGMHWND = 0;
    int PGMWidth = 0;
    int PGMHeigth = 0;
    TDebugLog Memo;

    // Start-up. False when the engine must not run (another engine holds the channel).
    bool Init();
    bool OpenInput();
    // The process ends by itself (restart, halt, failed check): the application quits with this.
    std::function<void(int exitCode)> OnEnd;

    void ReloadSettings();
    void ReloadTimings();
    void ChangeProfile(const QString& NewProfile);
    void Restart();
    // The one way the process ends (see TEnding). Runs once; later calls return at once.
    void Shutdown(TEnding how, int exitCode = 0);
    bool ShuttingDown() const { return FShuttingDown; }
    void TimerTimer();

    // Recording control (main thread).
    void StartStop(const QString& tbPos);
    bool Start(qint64 position, const QDateTime& time);
    void Stop();
    void SwitchToNextFile();
    void PauseRecording(qint64 a);
    void AdjustStartDiff(qint64 a);
    void SetPreviewPosition(qint64 p);
    void StopClose();
    void ScanDisk();
    void ReportDestinations();

    // Commands (main thread).
    void MailSlotCommand(const QString& Command, const QString& Param, const QString& MoreParam);
    void ProcessCommand(const QString& Command, const QString& Param, const QString& MoreParam);
    // The commands: word, argument as help shows it, what it does, and the handler (which
    // converts its argument). Unknown words are ignored.
    struct TCommand {
        const char* word;
        const char* argument;
        const char* help;
        void (*run)(TDMRec& engine, const QString& Param, const QString& MoreParam);
    };
    static const std::vector<TCommand>& Commands();
    void SendFullState();
    void SendWriteState();
    QString GetTimings() const;
    void SetTimings(const QString& text);
    void ChangeRecordModeState(int ARecordMode);
    QString GetInputInfo() const;
    void ApplyLiveFilter(bool recordingEncoder, const QString& name, const QString& value);
    void EnableFilters(bool flag);
    void SaveFilters(const QString& text);
    void InitPVWEncoder(const QString& APGM, const QString& MoreParam);
    void SetAudioMonitor(bool on);
    QString GetUserPas() const;
    void SetUserPas(const QString& value);
    // "hh:mm:ss.zzz" of a duration (plus 5 ms), as the input description writes it.
    static QString DurationText(qint64 us);

    // Reports: New, msgType, msg, StartTime, Duration through the messaging module.
    void Report(bool New, TMsgType msgType, const QString& msg, const QString& StartTime = QString(),
                const QString& Duration = QString());
    // "yyyy\mm\dd-hh:nn:ss" of the current time, Persian when the station says so.
    QString TimeStamp() const;
    QString EngineName() const { return QStringLiteral("Rec") + QString::number(Tag); }

    // ---- state (see the thread notes above) ----
    // Calls of worker threads for the main thread; first of the state so that it outlives every
    // thread that posts to it.
    TOwnerQueue FMainCalls;
    IniFile* Ini = nullptr;                // main
    QString ActiveProfile;                 // main
    QStringList ProfileLists;              // main
    TProfile Profile;                      // main
    bool FiltersEnable = false;            // main
    int RecordMode = 0;                    // main
    QString scheduler;                     // main
    int FreezeDuration = 10, FreezeThreshold = 1;  // main
    int PVWScale = 1;                      // main
    bool DebugMode = false;                // main
    qint64 BufferSize = 250;               // main, fixed after Init
    bool PersianCalendar = false;          // main
    int AnalyzeDuration = 0;               // main
    bool OverlayTCEnable = false;          // main
    int OverlayTCMode = 0;                 // main
    TOvetlayTC OverlayTC;                  // main
    bool FFMpeg_PVW = false;               // main
    int RemotePort = 10000;                // main
    int PVWCounter = 0;                    // main
    QString UDPGroup;                      // main
    quint16 UDPPort = 0;                   // main

    std::atomic<int> CaptureState{0};      // main; the cut rule (recording) sets 1
    std::atomic<bool> Terminated{true};    // recording sets, main clears
    std::atomic<qint64> StartDiff{0};      // main
    std::atomic<qint64> TBPos{0};          // main
    std::atomic<qint64> AudioSync{0};      // main
    std::atomic<bool> PauseInput{false};   // main
    std::atomic<bool> VideoFreezed{false}; // recording of the motion analysis
    std::atomic<double> FrameRate{-1};     // main, while no reader runs
    std::atomic<qint64> VideoFrameCount{0};  // recording
    std::atomic<qint64> AudioFrameCount{0};  // recording
    std::atomic<qint64> TotalFrameCount{0};  // recording; main resets at StartStop
    // Frames the current file lost because its reader fell out of the ring (a slow encoder, a
    // stalled destination): recording counts, Start resets; shown in the status record.
    std::atomic<qint64> DroppedFrames{0};
    std::atomic<qint64> CaptureStartTimeMs{0};  // main and the cut rule
    QString CapturingFileName;             // main (the recording reads its copy in FRecording)
    QString LastErrorMessage;              // main

    // Rings: written by the input thread, read by the recording, preview and motion readers.
    TCircularBuffer CBV, CBA, CBAPVW;

    // Input geometry: set on the main thread when the input opens, before any reader runs.
    int FVideoWidth = -1, FVideoHeight = -1, FPixelFormat = -1, FBitPerSample = 0;
    QString FVCodec;
    int FSampleFormat = -1, FAudioChannels = -1, FTotalAudioChannels = -1, FAudioSampleRate = -1;
    qint64 FAudioBitRate = -1;
    int FrameRateNum = 0, FrameRateDen = 1;  // exact input rate for the audio cadence
    qint64 FrameLSize = 0, FrameCSize = 0, FrameASize = 0, FrameAPVWSize = 0;
    qint64 FrameLPVWSize = 0, FrameCPVWSize = 0;
    // Levels, one per audio channel (VUCount of them): input thread writes, others read.
    static constexpr int kMaxLevels = 64;
    std::array<std::atomic<int>, kMaxLevels> VUValues{};
    int VUCount = 0;  // main, set when the input opens

    // Capture-card lists (main).
    QStringList sld, slv, sla, slPF;

    // Adapters first, encoders after them: members are destroyed in reverse order, so no
    // encoder can outlive an adapter it reads or writes.
    ingest::media::FrameOutputAdapter FOA;
    ingest::media::WaveOutputAdapter WOA;
    ingest::media::FrameInputAdapter FIA;
    ingest::media::WaveInputAdapter WIA;
    ingest::media::FrameInputAdapter FIAMotion, FIAPVW;
    ingest::media::WaveInputAdapter WIAPVW;
    std::vector<std::unique_ptr<TDM_MAA>> MAAs;  // one per encoder of the profile
    ingest::media::Encoder InEncoder, FFEncoder, PVWEncoder, MotionEncoder;

    TShareFileMap FM_Status;

private:
    friend class TDM_MAA;
    // Input (input thread unless noted).
    int OpenFileInput();   // main
    int OpenURLInput();    // main
    bool PrepareInEncoder(int LIndex);  // main
    void PrepareAVInput(const ingest::media::InputInfo& info);  // main
    bool OpenDecklinkInput();  // main; false with the reason reported
    void ComputeAudioGeometry();  // main
    void ClearBuffers();  // main, while no reader or writer runs
    void PushFrame(TCircularBuffer& R, const void* data, size_t size, bool report);
    void VideoArrived(const uint8_t* data, size_t size);
    void PushAudio(const uint8_t* data, size_t size);
    void AudioArrived(const uint8_t* data, size_t size);  // one whole chunk (card packets)
    void AudioLevels(const uint8_t* data, size_t size);
    void WriteStatus();
    void InputEnded(const QString& error);  // main (queued from the input thread)
    void ReopenInput();  // main: URL and card inputs, with back-off
    void InputOpened();  // main: "Openned:", the first scan of the destinations
    void InputFailure(const QString& reason);  // main: reported once per changed reason
    void CardLost(const QString& status);  // main

    // Recording (recording thread).
    int FIAReadFrameYUV(uint8_t* buffer, int size);
    void FramesDropped(qint64 count);
    qint64 FDropReportMs = 0;  // recording: when dropped frames were last reported
    static constexpr qint64 kDropReportMs = 60000;  // at most one report a minute while frames drop
    int WIAReadWaveData(uint8_t* buffer, int size);
    void CutRule();
    qint64 FrameBytes() const;     // bytes of a card frame; 0 for decoded frames
    qint64 RawFrameBytes() const;  // bytes of one ring frame of either kind

    // Modes, datagram and preview (main).
    void ModeTick();
    void StartMotionEncoder();
    bool ActivateStatusSender();
    void SendStatusDatagram();
    void InitPreview();
    void PreviewTick();
    void PVWEncoderPreviewBitmap(const QByteArray& rgb, int width, int height, int stride);

    void LoadConsoleSettings(const IniFile& config);  // main, Init step 8
    void ReadTimingSettings();  // main
    void LoadActiveProfile();   // main
    void StopEncoders();  // main: recording, monitors, then the input
    bool FShuttingDown = false;  // main
    static constexpr int kFinishFileMs = 10000;  // longest wait for the open file at the end

    TDMCommon& FCommon;
    QTimer FTimer;
    TPreviewServer FServerSocket;  // preview picture service
    TPreviewPainter FPainter;      // paints the panel's preview surface
    TStatusSender FStatusSender;   // multicast status datagram
    std::unique_ptr<TDeckLink> FDeckLink;
    // Capture thread: the card's signal state (the current frame flagged without input; frames
    // of the current loss, -1 while the signal is there).
    bool FNoSignalFrame = false;
    qint64 FNoSignalFrames = -1;
    void SignalArrived(bool noSignal);

    // Input-thread work areas: reused, never reallocated in steady state.
    std::vector<uint8_t> FHeldFrame;      // the frame shown while PauseInput is set
    bool FHeldFrameValid = false;
    std::vector<uint8_t> FAudioWork;      // audio not yet cut into a chunk
    size_t FAudioWorkFill = 0;
    qint64 FAudioChunkIndex = 0;          // for the cadence of chunk sizes
    std::array<int, kMaxLevels> FPeaks{}; // scratch for AudioLevels (input thread)
    std::vector<uint8_t> FLevelChunk;     // the chunk at the preview position
    TStatusRecord FStatus;                // input thread
    int FStatusSecond = -1;               // input thread
    int FCpu = 0, FMemory = 0;            // input thread
    std::atomic<qint64> FInputFrames{0};  // frames arrived, for the URL reopen report

    // URL reopen with back-off (main).
    QTimer FReopenTimer;
    int FReopenDelayMs = 1000;
    bool FInputFailed = false;
    bool FInputOpen = false;   // main: frames can come (the input opened and has not failed)
    bool FDiskScanned = false; // main: the destinations were scanned when the input first opened
    std::atomic<bool> FCardOpening{false};  // main writes; the card's status event reads
    QString FInputError;       // main: why the input is not open
    QString FStartBlocker;     // main: the reason last reported for a start that could not start
    QString StartBlocker() const;  // main: why a recording cannot start now (empty: it can)
    // Restarts of a recording whose files take nothing (main).
    void OutputFailedAgain();
    qint64 FRestartDelayMs = 0, FRestartNotBeforeMs = 0, FRestartReportMs = 0;
    static constexpr qint64 kMaxRestartDelayMs = 60000;
    QStringList FOpenedNames;  // names given to the files of this recording so far

    // What the recording thread reads of the profile: copied by Start before the encoder runs.
    struct TRecordingSnapshot {
        TProfile profile;
        QString fileName;  // CapturingFileName of this file
        qint64 markIndex = -1;  // clock mark the file started in (cut once per mark)
        bool toFile = true;
    } FRecording;

    // Local audio monitor (file and URL inputs): plays the sound at the preview position.
    int AudioMonitorBlock(uint8_t* buffer, int capacity);  // monitor thread
    qint64 FMonitorPos = -1;                  // monitor thread
    std::vector<uint8_t> FMonitorChunk;       // monitor thread
    TAudioMonitor FAudioMonitor;              // main; stops before the rings go away
};
