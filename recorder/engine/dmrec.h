#pragma once
// The recording engine of one channel as its main thread sees it: start-up, settings, the 500 ms
// heartbeat, reports and the commands. The work runs in three stages, each on its own threads
// and owning its encoders together with their adapters, wired in the constructor only:
//   TInputStage      input encoder or capture card -> the time-shift rings, levels, status record
//   TRecordingStage  rings -> recording encoder -> memory adapters (files); the cut rule
//   TMonitorStage    rings -> preview, motion analysis, audio monitor; the picture service
// The stages never see the engine: they report through TReportSink, which hands each report to
// the main thread. Each member says which thread writes it.

#include "dmcommon.h"
#include "enginecommands.h"
#include "enginetypes.h"
#include "figures_publisher.h"
#include "filters.h"
#include "input_stage.h"
#include "media.h"
#include "monitor_stage.h"
#include "owner_queue.h"
#include "profiles.h"
#include "recording_stage.h"
#include "report_sink.h"
#include "udpstatus.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <span>
#include <vector>

class IniFile;

// The ways the engine process ends. Every one of them goes through TDMRec::Shutdown, which
// finishes the open file, stops the stages in order, and then hands the channel over (restart)
// or ends.
enum class TEnding {
    Close,      // command "Close": exit code 0
    StopClose,  // command "StopClose": exit code 0
    Restart,    // "Restart", "ChangProf": a successor takes the channel, exit code 0
    Halt,       // command "Halt": the process kills itself after the ordered steps
    Fatal,      // an error the engine cannot run on with: the exit code given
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
    // Why Init failed: the exit code (exitcodes.h) and a text for standard error.
    int StartFailure = 0;
    QString StartFailureText;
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
    // Every command word (enginecommands.h) with its handler, which gets the converted argument.
    // Unknown words and arguments that do not convert are ignored.
    struct TCommand {
        TCommandWord word;
        void (*run)(TDMRec& engine, const TEngineCommand& c);
    };
    static std::span<const TCommand> Commands();
    void SendFullState();
    void SendWriteState();
    QString GetTimings() const;
    void SetTimings(const QString& text);
    void ChangeRecordModeState(int ARecordMode);
    QString GetInputInfo() const;
    void ApplyLiveFilter(bool recordingEncoder, const QString& name, const QString& value);
    void EnableFilters(bool flag);
    void SaveFilters(const QString& text);
    // Command "PVW": the preview's target window and size; handle "0" stops the preview.
    void ShowPreview(const QString& APGM, const QString& MoreParam);
    void SetAudioMonitor(bool on);
    QString GetUserPas() const;
    void SetUserPas(const QString& value);
    // "hh:mm:ss.zzz" of a duration (plus 5 ms), as the input description writes it.
    static QString DurationText(qint64 us);

    // Reports: New, msgType, the word's message, StartTime, Duration through the messaging module.
    void Report(bool New, TMsgType msgType, TReportWord word, const QString& argument = QString(), const QString& StartTime = QString(),
                const QString& Duration = QString());
    // "yyyy\mm\dd-hh:nn:ss" of the current time, Persian when the station says so.
    QString TimeStamp() const { return FSink.TimeStamp(); }
    QString EngineName() const { return QStringLiteral("Rec") + QString::number(Tag); }

    // ---- state (see the thread notes above) ----
    // Calls of worker threads for the main thread and the sink the stages report to: first of
    // the state so that they outlive every thread that posts to them.
    TOwnerQueue FMainCalls;
    TReportSink FSink;
    IniFile* Ini = nullptr;                        // main
    QString ActiveProfile;                         // main
    QStringList ProfileLists;                      // main
    TProfile Profile;                              // main
    bool FiltersEnable = false;                    // main
    int RecordMode = RecordManual;                 // main
    QString scheduler;                             // main
    int FreezeDuration = 10, FreezeThreshold = 1;  // main
    int PVWScale = 1;                              // main
    bool DebugMode = false;                        // main
    qint64 BufferSize = 250;                       // main, fixed after Init
    int AnalyzeDuration = 0;                       // main
    bool OverlayTCEnable = false;                  // main
    int OverlayTCMode = 0;                         // main
    TOvetlayTC OverlayTC;                          // main
    bool FFMpeg_PVW = false;                       // main
    int RemotePort = 10000;                        // main
    int PVWCounter = 0;                            // main
    QString UDPGroup;                              // main
    quint16 UDPPort = 0;                           // main
    QString CapturingFileName;                     // main (the recording reads its copy in FRecording.File)
    QString LastErrorMessage;                      // main

    // The stages in the order they are built; members end in reverse order, the input last, so
    // no reader outlives the rings it reads (Shutdown stops them in the same order first).
    TInputStage FInput;          // input thread
    TRecordingStage FRecording;  // recording thread
    TMonitorStage FMonitor;      // preview, motion and audio monitor threads

private:
    // The report as it goes out (the sink's reports arrive here already made).
    void SendReport(bool New, TMsgType msgType, const QString& msg, const QString& StartTime, const QString& Duration);
    // Words of no command: counted; the heartbeat and each new word log them at most once a minute.
    void LogUnknownWords();
    TUnknownWords FUnknownWords;  // main

    // Input (main).
    int OpenFileInput();
    int OpenURLInput();
    bool PrepareInEncoder(int LIndex);
    bool OpenDecklinkInput();                    // false with the reason reported
    void ClearBuffers();                         // while no reader or writer runs
    void InputEnded(const QString& error);       // from the input stage
    void ReopenInput();                          // URL and card inputs, with back-off
    void InputOpened();                          // "Openned:", the first scan of the destinations
    void InputFailure(const QString& reason);    // reported once per changed reason
    void ReportOpenError(const QString& error);  // the same for decoded inputs
    QString FReportedOpenError;                  // main: the open error last reported
    void CardLost(const QString& status);        // from the input stage

    // Modes, datagram and preview (main).
    void ModeTick();
    bool ActivateStatusSender();
    void SendStatusDatagram();
    void InitPreview();
    void PreviewTick();
    void PVWEncoderPreviewBitmap(const QByteArray& rgb, int width, int height, int stride);

    void LoadConsoleSettings(const IniFile& config);  // main, Init step 8
    void ReadTimingSettings();                        // main
    void LoadActiveProfile();                         // main
    void StopEncoders();                              // main: the stages in order: recording, monitor, input
    bool FShuttingDown = false;                       // main
    static constexpr int kFinishFileMs = 10000;       // longest wait for the open file at the end

    TDMCommon& FCommon;
    QTimer FTimer;
    TStatusSender FStatusSender;  // multicast status datagram
    TFiguresPublisher FFigures;   // what lands on disk, for monitoring

    // URL reopen with back-off (main).
    QTimer FReopenTimer;
    int FReopenDelayMs = 1000;
    bool FInputFailed = false;
    bool FInputOpen = false;    // main: frames can come (the input opened and has not failed)
    bool FDiskScanned = false;  // main: the destinations were scanned when the input first opened
    QString FInputError;        // main: why the input is not open
    QString FStartBlocker;      // main: the reason last reported for a start that could not start
};
