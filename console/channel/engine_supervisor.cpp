#include "engine_supervisor.h"

#include "enginecommands.h"

namespace {
// How long a killed engine may take to leave its mailbox.
constexpr int kReapMs = 3000;
}  // namespace

TEngineSupervisor::TEngineSupervisor()
{
    FClock.start();
    FWatch.setInterval(WatchMs);
    QObject::connect(&FWatch, &QTimer::timeout, [this] { Tick(); });
    FStopTimer.setSingleShot(true);
    QObject::connect(&FStopTimer, &QTimer::timeout, [this] { StopStep(); });
}

void TEngineSupervisor::SetState(TState s)
{
    FState = s;
    if (OnChanged)
        OnChanged();
}

bool TEngineSupervisor::ProcessAlive() const { return FPid > 0 && Env.Alive && Env.Alive(FPid, FPidStart); }

bool TEngineSupervisor::Running() const { return (Env.Held && Env.Held()) || ProcessAlive(); }

bool TEngineSupervisor::Start()
{
    FSince.start();
    FHeard.start();
    FMissing = 0;
    FHung = false;
    if (Env.UnitServes && Env.UnitServes()) {
        // Its unit starts it (it may be between two engines right now); never a second one here.
        FPid = FPidStart = 0;
        SetState(TState::Starting);
        return true;
    }
    const qint64 pid = Env.Launch ? Env.Launch() : -1;
    if (pid <= 0) {
        FPid = FPidStart = 0;
        if (OnLog)
            OnLog(3, QStringLiteral("Recorder %1 could not be started").arg(Channel));
        SetState(TState::Lost);
        return false;
    }
    FPid = pid;
    FPidStart = Env.StartTime ? Env.StartTime(pid) : 0;
    SetState(TState::Starting);
    if (OnStarted)
        OnStarted();
    return true;
}

void TEngineSupervisor::Attach()
{
    FSince.start();
    FHeard.start();
    FMissing = 0;
    FHung = false;
    SetState(TState::Running);
}

void TEngineSupervisor::Restarted()
{
    FSince.start();
    FHeard.start();
    FMissing = 0;
    if (FState != TState::Stopping)
        SetState(TState::Starting);
}

void TEngineSupervisor::Opened()
{
    FHeard.start();
    if (FState == TState::Starting || FState == TState::None)
        SetState(TState::Running);
}

void TEngineSupervisor::NoteActivity()
{
    FHeard.start();
    if (FHung && FState != TState::Stopping) {
        FHung = false;
        if (OnChanged)
            OnChanged();
    }
}

void TEngineSupervisor::Watch(bool on)
{
    FWatch.setInterval(WatchMs);
    if (on)
        FWatch.start();
    else
        FWatch.stop();
}

int TEngineSupervisor::RestartsInWindow()
{
    const qint64 now = FClock.elapsed();
    while (!FRestarts.empty() && now - FRestarts.front() >= BudgetWindowMs)
        FRestarts.pop_front();
    return int(FRestarts.size());
}

bool TEngineSupervisor::MayRestart()
{
    if (RestartsInWindow() < RestartBudget) {
        FBudgetNoticed = false;
        return true;
    }
    if (!FBudgetNoticed && OnLog)
        OnLog(3, QStringLiteral("Recorder %1 was started again %2 times in %3 minutes: it is not started again for now")
                     .arg(Channel)
                     .arg(RestartBudget)
                     .arg(BudgetWindowMs / 60000));
    FBudgetNoticed = true;
    return false;
}

void TEngineSupervisor::RestartAfterLoss()
{
    if (!MayRestart())
        return;
    FRestarts.push_back(FClock.elapsed());
    if (Start() && OnLog)
        OnLog(0, QStringLiteral("Recorder %1 started again").arg(Channel));
}

void TEngineSupervisor::Lose(const QString& why, bool hung)
{
    FMissing = 0;
    if (OnLog)
        OnLog(3, why);
    if (OnLost)
        OnLost();
    if (hung) {
        // Ended in order (a hung engine may still finish its file), then started again.
        FHung = true;
        Stop([this](bool) {
            FHung = false;
            FWatch.start();
            SetState(TState::Lost);
            RestartAfterLoss();
        });
        return;
    }
    SetState(TState::Lost);
    // An engine that ends soon after its start is started again only once its start is
    // StartGraceMs old (by a later tick), so a failing engine is not restarted in a tight loop.
    if (FSince.hasExpired(StartGraceMs))
        RestartAfterLoss();
}

void TEngineSupervisor::Tick()
{
    if (FState == TState::Stopping || FState == TState::None)
        return;
    if (FState == TState::Lost) {
        if (FSince.hasExpired(StartGraceMs))
            RestartAfterLoss();
        return;
    }
    if (!(Env.Held && Env.Held())) {
        // Still loading (no process id: its unit is starting it).
        if (FState == TState::Starting && !FSince.hasExpired(StartGraceMs) && (ProcessAlive() || FPid == 0))
            return;
        ++FMissing;
        // Mailbox free and the process we know is gone: certain at once. Mailbox free only (a
        // restart between its two engines, or an engine we know no id of): after a few ticks.
        if (FMissing >= MissingTicks || (FPid > 0 && !ProcessAlive()))
            Lose(QStringLiteral("Recorder %1 stopped unexpectedly").arg(Channel), false);
        return;
    }
    FMissing = 0;
    if (!Probing || FState != TState::Running) {
        FHeard.start();
        return;
    }
    if (FHeard.hasExpired(HungMs)) {
        Lose(QStringLiteral("Recorder %1 does not answer: it is ended and started again").arg(Channel), true);
        return;
    }
    if (FHeard.hasExpired(ProbeAfterMs) && Env.Send)
        Env.Send(EngineCommandText(TCommandWord::SendWritState));
}

void TEngineSupervisor::AskStop()
{
    FWatch.stop();
    if (FState == TState::Stopping)
        return;
    FKilled = false;
    SetState(TState::Stopping);
    FStopSince.start();
    if (Env.Send)
        Env.Send(EngineCommandText(TCommandWord::StopClose));
}

void TEngineSupervisor::Stop(std::function<void(bool)> done)
{
    AskStop();
    FDone = std::move(done);
    StopStep();
}

void TEngineSupervisor::StopStep()
{
    if (!Running()) {
        Finish(!FKilled);
        return;
    }
    if (!FKilled && FStopSince.hasExpired(StopTimeoutMs))
        Kill();
    // A killed engine is gone within moments; its mailbox is free before a new one starts.
    if (FKilled && FStopSince.hasExpired(StopTimeoutMs + kReapMs)) {
        Finish(false);
        return;
    }
    FStopTimer.start(PollMs);
}

void TEngineSupervisor::Kill()
{
    FKilled = true;
    if (ProcessAlive() && Env.Kill)  // never a later process that got the engine's id
        Env.Kill(FPid);
    if (OnLog)
        OnLog(3, QStringLiteral("Recorder %1 did not stop in time and was ended").arg(Channel));
}

void TEngineSupervisor::EndNow()
{
    FStopTimer.stop();
    if (Running())
        Kill();
    Finish(!FKilled);
}

void TEngineSupervisor::Finish(bool ordered)
{
    FStopTimer.stop();
    FState = TState::None;
    auto done = std::move(FDone);
    FDone = nullptr;
    if (OnChanged)
        OnChanged();
    if (done)
        done(ordered);
}

void TEngineSupervisor::Restart()
{
    Stop([this](bool) {
        ForgetProcess();
        Start();
        FWatch.start();
    });
}
