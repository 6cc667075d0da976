#pragma once
// The console's main window TfIngest: the channel grid with the player and clock cells, the log
// pane, the status bar with the gauges, the disk strip and the command buttons; the clock tick
// that brings the panels up one per tick; the operations log; closing and restart.
//
// Everything runs on the interface thread.

#include "channel_panel.h"
#include "config.h"
#include "disks_status.h"
#include "grid_plan.h"
#include "ingest_log.h"
#include "player_panel.h"
#include "registry.h"

#include <QDateTime>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QToolButton;
class TGauge;
class TfStatistic;
class TAboutBox;

// What the window is built with. Every part has a working default, so tests replace only what
// they look at.
struct TIngestParts {
    // Channel panels; empty: stand-in panels (no engines).
    TChannelPanelFactory MakeChannelPanel;
    // The player panel; empty: no player cell.
    TPlayerPanelFactory MakePlayer;
    // The console settings dialog (File > Config...): true for OK; sets needRestart when the
    // change takes effect only after a restart. Empty: the item does nothing.
    std::function<bool(QWidget* parent, TConsoleConfig& config, int concurrentEncoding, bool& needRestart)> ConfigDialog;
    // Logs on to the network paths of section "Login" when the window shows. Empty: nothing.
    std::function<void(QWidget* parent, const TConsoleConfig& config)> LoginToPaths;
    // Free space of a drive (disk strip); empty: statvfs.
    TFreeSpaceFunction FreeSpace;
    // Starts the console again with the same arguments (restart); empty: nothing is started.
    std::function<void()> Restart;
    // TConfig.ini; empty: ConfigFileName().
    QString ConfigFile;
    // The per-user store key; empty: TRegistryStore::ThisProgramKey().
    QString RegistryKey;
    // How long closing waits for the engines to finish their files before ending them.
    int StopCloseWaitMs = 15000;
};

// How setting up went.
enum class TIngestSetup { Ok, NoConfig, NotUtf8 };

class TfIngest : public QMainWindow {
public:
    explicit TfIngest(TIngestParts parts = {}, QWidget* parent = nullptr);
    ~TfIngest() override;

    TIngestSetup SetupResult() const { return FSetup; }
    bool IsClientServer() const { return FClientServer; }
    TConsoleConfig& Config() { return FConfig; }
    const TGridPlan& Plan() const { return FPlan; }
    int ConcurrentEncoding() const { return FPlan.ConcurrentEncoding; }

    // The panels in creation order (index = grid cell in standalone mode).
    const std::vector<TChannelPanel*>& ChannelFrames() const { return FChannelFrames; }
    TPlayerPanel* Player() const { return FPlayer; }
    // How many panels the clock tick has brought up so far.
    int PanelsInitialised() const { return FInitialised; }
    TIngestLog& Log() { return FLog; }
    TLogMemo& Memo() { return *FMemo; }
    TfrDisksStatus* DisksStatus() const { return frDisksStatus; }
    TRegistryStore& Store() { return FStore; }
    QTimer& ClockTimer() { return FTimer; }
    QString LogFileName() const;

    // The channel panels' OnLog.
    void ChannelLogged(TChannelPanel* sender, const TChannelLogEvent& event);
    // One clock tick (the timer runs it every 500 ms, every 1000 ms once all panels are up).
    void ClockTick();

    // Commands (menus, buttons, shortcuts).
    void StartAll();
    void StopAll();
    void SwitchAllToNext();
    void StartStopPanel(int index);  // Ctrl+1 ... Ctrl+8
    void ShowSettings();
    void ShowStatistics();
    void ShowConfig();  // File > Config... and its follow-up
    void ToggleLogPane();
    void ClearLogs();
    void SaveLog();
    void ToggleAlwaysOnTop();
    void ToggleBorderLess();
    void ShowAbout();
    void OpenLoggedFile(int line, int column);  // double-click in the memo
    bool LogPaneShown() const { return FShowLog; }
    bool AlwaysOnTop() const;
    bool IsBorderLess() const;
    void SetRestartNeeded(bool needed) { FRestartNeeded = needed; }
    bool RestartNeeded() const { return FRestartNeeded; }

    // Ends the console without questions (SIGTERM, session end): the engines keep running, the
    // log and the window placement are saved.
    void CloseQuietly();

    // Previews off during moves and resizes, on again afterwards.
    void SuspendPreviews();
    void ResumePreviews();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void FitClock();

private:
    void BuildWidgets();
    void BuildMenus();
    void Setup();
    void SetGridSize(int rows, int columns);
    void PlaceInCell(QWidget* widget, int cell);
    void PlaceClock();
    void ApplyLogPane();
    void UpdateStatusLabels();
    // Ends every engine in order on a timer (the window stays live), then runs `done`.
    void CloseRecorders(std::function<void()> done);
    void FinishClose();
    void RestoreFormPlacement();
    void SaveFormPlacement();
    void PanelsPreview(bool show);

    TIngestParts FParts;
    TIngestSetup FSetup = TIngestSetup::Ok;
    TConsoleConfig FConfig;
    TRegistryStore FStore;
    TGridPlan FPlan;
    bool FClientServer = false;
    bool FPersianCalendar = false;
    TIngestLog FLog;
    std::unique_ptr<TLogMemo> FMemo;
    std::vector<TChannelPanel*> FChannelFrames;
    TPlayerPanel* FPlayer = nullptr;
    int FInitialised = 0;
    bool FRestartNeeded = false;
    bool FShowLog = true;
    int FGridHeight = -1;  // remembered grid height while the log pane shows
    bool FShownOnce = false;
    bool FPaneSized = false;  // the log pane got its height once the window was laid out
    bool FClosed = false;
    bool FEndingEngines = false;  // closing: waiting for the engines to end
    QTimer FEndTimer;
    Qt::WindowStates FLastState = Qt::WindowNoState;
    QTimer FTimer;
    QTimer FResumeTimer;  // resumes previews once a move or resize has settled

    // Controls (names as the operators' documentation and style sheets know them).
    QSplitter* Splitter2 = nullptr;
    QWidget* gpChannels = nullptr;
    QPlainTextEdit* mLog = nullptr;
    QWidget* gpDateTime = nullptr;
    QLabel* lTime = nullptr;
    QLabel* lDate = nullptr;
    QLabel* lTitle = nullptr;
    QLabel* lKeloCo = nullptr;
    QWidget* gpStatus = nullptr;
    TGauge* gCPU = nullptr;
    TGauge* gMemory = nullptr;
    QWidget* FStatusCells[3] = {};
    TfrDisksStatus* frDisksStatus = nullptr;
    QToolButton* sbStartAll = nullptr;
    QToolButton* sbLog = nullptr;
    QToolButton* sbBorderLess = nullptr;
    QToolButton* sbAlwaysOnTop = nullptr;
    QToolButton* sbSettings = nullptr;
    QMenu* FStartAllMenu = nullptr;
    QMenu* FLogMenu = nullptr;
    QMenu* FThemesMenu = nullptr;
    QAction* FConfigAction = nullptr;
    QAction* FSettingAction = nullptr;
    QAction* ShowHideLog = nullptr;
    QAction* FClearLogsAction = nullptr;
    QAction* acBorderLess = nullptr;
    QAction* FOnTopAction = nullptr;
    TfStatistic* FStatistic = nullptr;
    TAboutBox* FAbout = nullptr;
};
