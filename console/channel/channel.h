#pragma once
// TfrChannel, the console's view of one recording engine: it starts the channel's Recorder or
// attaches to the one running, exchanges control and status messages with it, shows its preview,
// levels, state and times, and offers the operator's commands. Decisions live in TChannelLogic;
// this class shows them and forwards clicks.
//
// Standalone (IngestPC "."): the engine paints into the panel's preview surface and the panel
// reads its status area. Client-server: the panel asks for the status record ("SendWritState")
// and keeps the answer in its own memory, and fetches JPEG pictures from RemotePort + n.
//
// Standalone, TEngineSupervisor keeps the engine: it starts it, notices when it is gone or hung
// and starts it again, and ends it in order ("StopClose", a bounded wait on a timer, then kill).
// A remote engine that stops answering is logged and shown.
//
// Interface thread only.

#include "channel_logic.h"
#include "channel_panel.h"
#include "channel_widgets.h"
#include "engine_supervisor.h"
#include "inifile.h"
#include "panel_layout.h"
#include "mailslot_component.h"
#include "picture_client.h"
#include "sharefilemap.h"
#include "surface_reader.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>
#include <functional>
#include <memory>

class QLabel;
class QMimeData;
class TTimeCode;
class QMenu;
class QActionGroup;
class QGridLayout;

class TfrChannel : public TChannelPanel {
    Q_OBJECT
public:
    // The dialogs the panel opens are built elsewhere; the console connects them here. Every hook
    // is optional: without one the action goes on as if the dialog said OK (passwords) or does
    // nothing (editors).
    struct THooks {
        // Channel password (Admin false) or administrator password (Admin true); true to go on.
        // Without a hook: the console's password prompt.
        std::function<bool(TfrChannel* panel, bool Admin)> Password;
        // Timing dialog on panel->Logic.FreezeThreshold, FreezeDuration, scheduler; true for OK.
        // The panel then delivers them (to the engine, else standalone to the channel file).
        std::function<bool(TfrChannel* panel)> Timings;
        // Live filter adjuster on panel->Logic.Profile; true for OK, restart when it needs one.
        std::function<bool(TfrChannel* panel, bool& restart)> Filters;
        // Channel editor (Admin, settings file, panel->Logic.Profile.Name); true for OK.
        std::function<bool(TfrChannel* panel, bool Admin, IniFile& channelIni, bool& restart)> ChannelEditor;
        // The manual file name question; true with the name, false when cancelled. Without a hook:
        // the console's text prompt.
        std::function<bool(TfrChannel* panel, QString& name)> InputQuery;
    };
    static THooks& Hooks();

    explicit TfrChannel(QWidget* parent = nullptr);
    ~TfrChannel() override;

    // The engine program (tests; empty: the sibling "Recorder").
    QString RecorderProgram;
    // How long an ordered stop may take before the engine is killed.
    int StopTimeoutMs = 15000;

    TChannelLogic Logic;

    // ---- the main window's interface ----
    void Init(const TConsoleConfig& config) override;
    void SendMessage(const QString& msg) override;
    // SendMessage that tells whether the engine's mailbox took the message.
    bool Deliver(const QString& msg);
    int CaptureState() const override { return Logic.CaptureState; }
    int TimeShiftPosition() const override { return Logic.SliderPos; }
    void ClickStart() override { sbStartClick(); }
    void SwitchToNextFile() override;
    // "StopClose" to the engine (standalone), timers off; returns at once.
    void SendStopClose() override;
    bool EngineRunning() const override;
    // Ends the engine in order: "StopClose" (unless already sent), a bounded wait, then kill.
    // Closes the status area.
    void StopClose() override;
    // Ends the engine in order and starts a new one once it is gone; returns at once.
    void RestartEngine();
    void PVW(bool AShow) override;
    void BorderLess(bool ADo) override;
    void SelectMe(bool ASelect) override;
    void ShowSettings(bool Admin) override;
    void ShowStatistics() override;
    QString MailboxName() const override { return objectName(); }
    QString RecLogFN() const override { return Logic.RecLogFN; }
    // Standalone: the channel settings file (empty in client-server mode or before Init).
    QString ChannelFile() const;

    void AfterOpen();
    void SetRecordModeONUI(int Mode);
    void SetimgWH(int W, int H);

    TGlyphButton* StartButton() const { return sbStart; }
    bool Selected() const { return selected; }
    bool ClientServer() const { return FClientServer; }
    // The console-wide audio-monitor panel (null when none).
    static TfrChannel* AudioPanel();

    // The engine as the panel sees it.
    using TEngine = TEngineSupervisor::TState;
    TEngine EngineState() const { return Supervisor.State(); }
    // Standalone: the engine's keeper (start, watch, ordered end).
    TEngineSupervisor Supervisor;
    bool Deaf() const { return FDeaf; }
    bool Enabled() const { return FOpened; }
    // Standalone: the engine's status area is open (the poll reads it).
    bool StatusAreaOpen() const { return FM_Status.IsOpen(); }
    const std::string& StatusAreaError() const { return FM_Status.LastError(); }
    quint64 PreviewSequence() const { return FSurface.Sequence(); }
    const TPictureClient& PictureClient() const { return *FPicture; }
    TPictureArea* Picture() const { return pgm; }
    // Which parts show at the panel's present size.
    const TPanelLayout& PanelLayout() const { return FLayout; }
    QString Notice() const { return pgm->Notice(); }
    // Whether the picture can be dragged to the player (the console has one).
    bool PictureDraggable() const { return FPlayOut; }
    // What dragging the picture carries to the player: the file being recorded and the
    // recorded-file list; null before the engine opened a file.
    QMimeData* DragData() const;

    // Operator actions (the buttons call these; tests too).
    void sbStartClick();
    void sbPauseClick();
    void ChangeProfileClick(const QString& section, const QString& caption);
    void RecordModeClick(int tag);
    void TimingsClick();
    void sbFilterClick();
    void pgmClick();
    void MetersClick();
    void lTimeClick();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void BuildControls();
    void MailSlotNewMessage(const QString& text);
    void Apply(unsigned changes);
    void TimerTimer();
    void ApplyView();
    void WatchTimer();
    void OpenAreaStep();
    bool StartEngine();
    QString EngineOutputFile() const;
    bool EngineHeld() const;
    void EngineLost();
    void Closed();
    // Marks this panel as the audio monitor's (its engine plays) or ends its mark.
    void AudioMonitor(bool on);
    void Notify(bool NewLog, int LogType, const QString& text);
    void RebuildProfileMenu();
    void RebuildMeters();
    void SetControlsEnabled(bool on);
    // Shows the parts the panel's size has room for (PlanPanelLayout).
    void ApplyPanelLayout();
    void ShowNotice();
    QString LogTimeStamp() const;

    // Widgets (names are their objectNames).
    QFrame* pContainer = nullptr;
    QWidget* pnl = nullptr;
    TPictureArea* pgm = nullptr;
    TMeterStrip* pMeters = nullptr;
    TShiftBar* tbBuffer = nullptr;
    QWidget* pControls = nullptr;
    TGlyphButton *sbRecordMode = nullptr, *sbStart = nullptr, *sbNext = nullptr, *sbPause = nullptr;
    QWidget* gpTimeShift = nullptr;
    TGlyphButton *sbEncodePlus1 = nullptr, *sbEncodeMinus1 = nullptr;
    TTitleLabel* lTitle = nullptr;
    QWidget* gpTimes = nullptr;
    TTimeCode *lTime = nullptr, *ltotalTime = nullptr;
    QWidget* gpConfig = nullptr;
    TGlyphButton *sbFilter = nullptr, *sbProfile = nullptr;
    QMenu *pm = nullptr, *pmProfile = nullptr;
    QActionGroup *FModeGroup = nullptr, *FProfileGroup = nullptr;
    QAction *RecordModeManual = nullptr, *RecordModeSchedule = nullptr, *RecordModeIntelligent = nullptr;
    QAction *N1 = nullptr, *Setting = nullptr;

    mutable TMailSlotComponent MailSlot;  // sending is a const look at the engine
    QTimer Timer;                         // status poll
    QTimer FWatch;                        // engine and mailbox watch, once a second
    QTimer FOpenTimer;                    // AfterOpen's waits (no event pumping)
    int FOpenTries = 0;
    TShareFileMap FM_Status;
    TSurfaceReader FSurface;
    TPictureClient* FPicture = nullptr;  // child object
    std::unique_ptr<IniFile> Ini;        // standalone: the channel settings file

    bool FClientServer = false;
    bool NewRecorder = false;
    bool FOpened = false;  // AfterOpen done: controls enabled, timer running
    bool FDeaf = false;    // "Ch" + n held elsewhere
    bool selected = false, AborderLess = false;
    bool FBorderLessView = false;  // borderless display shown (off while a borderless panel is selected)
    bool FPVWShown = false;
    bool FPlayOut = false;          // the console has a player to drag the picture to
    bool FStatisticsAsked = false;  // "Statistics..." waits for its "InputInfo" answer
    quint64 FRemoteHandle = 0;      // client-server: the preview target named to the engine
    bool FTimeShift = true;
    bool FPausable = true;
    TPanelLayout FLayout;
    bool FLayoutApplied = false;
    int FStartFontPoints = 0;   // the start button's design size
    QElapsedTimer FLastAnswer;  // client-server: since the last "Status:" answer
    bool FSilent = false;       // client-server: the engine stopped answering
    int FFullStateTicks = 0;    // client-server: watch ticks without a full state
    TStatusRecord FLastRecord;  // standalone: the last record read, to notice a living engine
    QString FLastTime, FLastTotal, FLastTitle;
    int FLastColour = -1;
};
