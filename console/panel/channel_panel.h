#pragma once
// What the main window needs of a channel panel. The real panel (console/channel) and the plain
// stand-in (standin_panel.h) implement it; the main window knows nothing else of a panel.
//
// Order of calls by the main window: created (parent = the grid), SetChannel (name, tag,
// computer), OnLog set, placed in its grid cell; later Init() on its clock tick (one panel per
// tick); the commands at any time after Init; at close SendStopClose() to every panel, a bounded
// wait while any EngineRunning(), then StopClose() on each.
//
// Interface thread only.

#include "config.h"

#include <QFrame>
#include <QString>
#include <functional>

class TChannelPanel;

// One log event of a panel (the panel's OnLog): NewLog starts a memo line, a later event with
// the same FileName completes it with its Duration.
struct TChannelLogEvent {
    bool NewLog = false;
    int LogType = 0;
    QString FileName;
    QString TimeCode;
    QString Duration;
};
using TOnLog = std::function<void(TChannelPanel* Sender, const TChannelLogEvent& Event)>;

// Capture states of the engine (status record, first field).
enum TCaptureState : int { csStopped = 0, csCutPending = 1, csRecording = 2, csPaused = 3 };

class TChannelPanel : public QFrame {
public:
    explicit TChannelPanel(QWidget* parent = nullptr);
    ~TChannelPanel() override;

    // Set by the main window before Init: component name ("Rec" + n, also the objectName),
    // channel number, engine computer ("." for this one).
    void SetChannel(const QString& name, int tag, const QString& ingestPC);
    QString Name() const { return objectName(); }
    int Tag() const { return FTag; }
    const QString& IngestPC() const { return FIngestPC; }

    // The main window's ChannelLogged; raise it with Log().
    TOnLog OnLog;

    // Starts the engine or attaches to the running one. The configuration outlives the panel and
    // shows the settings dialog's later changes.
    virtual void Init(const TConsoleConfig& config) = 0;
    // One control message to the panel's engine.
    virtual void SendMessage(const QString& text) = 0;
    // Engine state from the status record (TCaptureState).
    virtual int CaptureState() const = 0;
    // Position of the time-shift slider (frames, <= 0).
    virtual int TimeShiftPosition() const = 0;
    // Acts as a click on the start button (Ctrl+1 ... Ctrl+8).
    virtual void ClickStart() = 0;
    // Sends "Cut".
    virtual void SwitchToNextFile() = 0;
    // Closing the console: sends "StopClose" and returns at once, so all engines finish their
    // files at the same time.
    virtual void SendStopClose() = 0;
    // Whether the panel's engine still runs (holds its mailbox).
    virtual bool EngineRunning() const = 0;
    // Ends the panel: stops its timers and connections and ends the engine process when it still
    // runs.
    virtual void StopClose() = 0;
    // Preview on or off (window moves, borderless switch, close).
    virtual void PVW(bool show) = 0;
    // Hides (true) or shows the slider, meters and buttons.
    virtual void BorderLess(bool on) = 0;
    // Selects or deselects the panel; a selected panel is the console's selected panel.
    virtual void SelectMe(bool select) = 0;
    // The channel editor behind the password prompt.
    virtual void ShowSettings(bool admin) = 0;
    // Sends "InputInfo" and shows the statistics window (StatisticWindow()).
    virtual void ShowStatistics() = 0;
    // The engine's mailbox name ("Rec" + n; the player opens recorded files through it).
    virtual QString MailboxName() const = 0;
    // The engine's first recorded-file list ("RecLogFN"), empty until known.
    virtual QString RecLogFN() const = 0;

    // The console's selected panel, or none. SelectMe implementations call SetSelectedPanel.
    static TChannelPanel* SelectedPanel();
    static void SetSelectedPanel(TChannelPanel* panel);

protected:
    // Raises OnLog.
    void Log(bool newLog, int logType, const QString& fileName, const QString& timeCode, const QString& duration);

private:
    int FTag = 0;
    QString FIngestPC = QStringLiteral(".");
};

// The CPU and memory load the gauges show. Client-server panels store what their engines' status
// records report; in standalone mode the main window stores its own samples on every tick.
struct TConsoleLoad {
    int Cpu = 0;
    int Memory = 0;
};
TConsoleLoad& ConsoleLoad();

// Makes a channel panel in the given parent (the grid). The main window is given one; the
// program registers the real panel, tests and the stand-in mode the plain one.
using TChannelPanelFactory = std::function<TChannelPanel*(QWidget* parent)>;
