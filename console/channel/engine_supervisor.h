#pragma once
// TEngineSupervisor keeps one local recording engine alive for a channel panel, without widgets:
// it starts the engine or attaches to the one running, watches it once a second, and ends it in
// order. What it does to reach the engine comes in as functions, so tests drive it with fakes and
// the panel with the real process and mailbox calls.
//
// Watch rules, once a second:
//   - gone: its mailbox free for MissingTicks ticks, or free while its process has ended (at once);
//   - hung: alive but nothing heard from it (no status change, no message, no answer to the
//     "SendWritState" probe sent while it is quiet) for HungMs; it is ended in order and started
//     again;
//   - a gone or hung engine is started again while the restart budget allows (RestartBudget
//     restarts within BudgetWindowMs); a new engine gets StartGraceMs to open its mailbox.
// Ending is a state with a timer, never a wait on the caller's thread: "StopClose", then the
// engine's mailbox and process are looked at every PollMs until both are gone or StopTimeoutMs
// has passed, when the process is killed.
//
// Interface thread only.

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>

class TEngineSupervisor {
public:
    enum class TState { None, Starting, Running, Lost, Stopping };

    // How the supervisor reaches the engine.
    struct TEnv {
        std::function<qint64()> Launch;                       // new process id, <= 0 on failure
        std::function<bool()> Held;                           // some process holds the engine's mailbox
        std::function<bool(qint64 pid, qint64 start)> Alive;  // that very process still runs
        std::function<qint64(qint64 pid)> StartTime;          // identifies a process across id reuse
        std::function<bool(qint64 pid)> Kill;                 // ends it at once
        std::function<bool(const QString& text)> Send;        // to the engine's mailbox
    };
    TEnv Env;

    // What the panel shows and logs. Log types are the console log's (0 information, 3 error).
    std::function<void(int type, const QString& text)> OnLog;
    std::function<void()> OnChanged;  // State(), Hung() or the notice changed
    std::function<void()> OnStarted;  // a new engine process was started
    std::function<void()> OnLost;     // the engine was found gone or hung (before any restart)

    int Channel = 0;
    int WatchMs = 1000;
    int PollMs = 50;
    int StopTimeoutMs = 15000;
    int StartGraceMs = 10000;
    int MissingTicks = 3;
    int HungMs = 10000;
    int ProbeAfterMs = 3000;  // quiet this long: the probe goes out on each tick
    int RestartBudget = 5;
    int BudgetWindowMs = 10 * 60 * 1000;
    bool Probing = true;  // false while the engine's answers cannot reach the panel

    TEngineSupervisor();

    // Starts a new engine; false (state Lost, logged) when it could not be started.
    bool Start();
    // The engine runs already (its mailbox is held): watch it.
    void Attach();
    // The engine said it started (it restarted itself): it gets StartGraceMs again.
    void Restarted();
    // The panel's status area is open and the engine answered: Starting becomes Running.
    void Opened();
    // Something came from the engine (a message, a changed status record).
    void NoteActivity();
    // Ends the engine in order; `done(ordered)` runs once it is gone (ordered false: killed).
    // Watching stops. Client code may call Start() from `done`.
    void Stop(std::function<void(bool ordered)> done = {});
    // "StopClose" only, watch off; a later Stop() or EndNow() finishes the end.
    void AskStop();
    // Ends at once whatever still runs of an engine asked to stop: kill, no wait.
    void EndNow();
    // Ends in order, then starts a new engine.
    void Restart();
    // Watch on or off (a panel that closes stops watching).
    void Watch(bool on);

    TState State() const { return FState; }
    bool Hung() const { return FHung; }
    bool Running() const;  // mailbox held or process alive
    qint64 ProcessID() const { return FPid; }
    qint64 ProcessStart() const { return FPidStart; }
    void ForgetProcess() { FPid = FPidStart = 0; }
    // The engine named its process (an attached engine, a restart it made itself).
    void SetProcess(qint64 pid, qint64 start)
    {
        FPid = pid;
        FPidStart = start;
    }
    int RestartsInWindow();

    // One watch tick (the timer calls it; tests too).
    void Tick();

private:
    void SetState(TState s);
    void Lose(const QString& why, bool hung);
    bool MayRestart();
    void RestartAfterLoss();
    void StopStep();
    void Kill();
    void Finish(bool ordered);
    bool ProcessAlive() const;

    TState FState = TState::None;
    bool FHung = false;
    qint64 FPid = 0, FPidStart = 0;
    int FMissing = 0;
    QElapsedTimer FSince;      // since the last start
    QElapsedTimer FHeard;      // since the engine was last heard
    QElapsedTimer FStopSince;  // since "StopClose"
    QTimer FWatch, FStopTimer;
    std::function<void(bool)> FDone;
    std::deque<qint64> FRestarts;  // ms stamps (FClock) of automatic restarts
    QElapsedTimer FClock;
    bool FBudgetNoticed = false;
    bool FKilled = false;
};
