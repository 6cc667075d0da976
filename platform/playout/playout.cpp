/*
 * Runs the playout engine. The controlling thread posts commands into fields guarded by FLock and
 * signals FWake; the output thread started by Start applies them at the top of each loop pass,
 * takes the picture due from the current source, and hands it with that period's sound to every
 * renderer. When no renderer paces, the thread keeps time itself on the monotonic clock; otherwise
 * a pacing renderer's blocking Render sets the rate. Position, length, counters and the playing
 * and has-item flags are atomics the controlling thread reads.
 */
#include "playout.h"

#include "playout_source.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <time.h>

namespace {

// Monotonic time in nanoseconds, unaffected by wall-clock changes.
std::int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps to an absolute deadline, so time spent rendering does not add up as drift; a sleep broken
// by a signal resumes toward the same deadline.
void SleepUntilNs(std::int64_t due)
{
    const timespec ts{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}

}  // namespace

TPlayout::TPlayout() = default;

TPlayout::~TPlayout() { Shutdown(); }

void TPlayout::AddRenderer(std::unique_ptr<TPlayoutRenderer> renderer) { FRenderers.push_back(std::move(renderer)); }

bool TPlayout::Start(const TPlayoutFormat& format, std::string* error)
{
    // Calling Start again while the thread runs changes nothing and reports success.
    if (FThread.joinable())
        return true;
    if (format.width <= 0 || format.height <= 0 || format.timeScale <= 0 || format.frameDuration <= 0) {
        if (error)
            *error = "no output format";
        return false;
    }
    FFormat = format;
    // Sized for the largest period. SoundFrames gives the floor or ceiling of the per-period
    // share, and period 0 gets the floor, so one more frame covers every period: at 29.97 Hz
    // period 0 has 1601 frames and the buffer holds 1602.
    FSound.assign(std::size_t(FFormat.SoundFrames(0) + 1) * kPlayoutChannels, 0);
    FPaced = false;
    // Optional renderers that fail to open are erased, so the thread's per-renderer lists cover
    // only opened ones; a required renderer's failure returns at once and leaves earlier renderers
    // open.
    for (auto it = FRenderers.begin(); it != FRenderers.end();) {
        std::string why;
        if (!(*it)->Open(format, &why)) {
            if ((*it)->Optional()) {
                it = FRenderers.erase(it);
                continue;
            }
            if (error)
                *error = why;
            return false;
        }
        FPaced = FPaced || (*it)->Paces();
        ++it;
    }
    FStop = false;
    // The thread starts only after the renderers are open and FStop is cleared.
    FThread = std::thread([this] { Run(); });
    return true;
}

void TPlayout::Shutdown()
{
    if (FThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            // FStop is set under FLock so the thread cannot miss it between checking it and
            // starting to wait.
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    // Renderers are closed only after the join, so Close never runs while a Render is in progress.
    for (auto& r : FRenderers)
        r->Close();
    std::lock_guard<std::mutex> lock(FLock);
    FPendingOpen.reset();
    FQueued.reset();
}

std::shared_ptr<TPlayoutSource> TPlayout::NewSource(const std::string& path, std::int64_t inMs, std::int64_t outMs)
{
    return std::make_shared<TPlayoutSource>(path, inMs, outMs, FFormat, FSettings);
}

void TPlayout::Open(const std::string& path, std::int64_t inMs, std::int64_t outMs)
{
    auto source = NewSource(path, inMs, outMs);
    // Replaced sources are moved into these locals and released when they go out of scope after
    // the lock, so their teardown runs outside FLock.
    std::shared_ptr<TPlayoutSource> dropped, droppedQueue;
    {
        std::lock_guard<std::mutex> lock(FLock);
        dropped = std::move(FPendingOpen);
        droppedQueue = std::move(FQueued);  // a new item list: nothing follows it yet
        FPendingOpen = std::move(source);
        // A pending seek, next or clear concerned the item being replaced and is cancelled.
        FPendingSeekMs = -1;
        FPendingNext = false;
        FPendingClear = false;
        FPaused = false;
    }
    // Set at once so that HasItem is already true before the output thread takes the item.
    FHasItem = true;
    FWake.notify_all();
}

void TPlayout::Cue(const std::string& path, std::int64_t inMs, std::int64_t outMs)
{
    auto source = NewSource(path, inMs, outMs);  // starts reading ahead now
    std::shared_ptr<TPlayoutSource> dropped;
    {
        std::lock_guard<std::mutex> lock(FLock);
        dropped = std::move(FQueued);
        FQueued = std::move(source);
    }
    FWake.notify_all();
}

void TPlayout::Next()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        // With nothing queued, Next is dropped rather than left pending.
        if (!FQueued)
            return;
        FPendingNext = true;
    }
    FWake.notify_all();
}

void TPlayout::Clear()
{
    std::shared_ptr<TPlayoutSource> dropped, droppedQueue;
    {
        std::lock_guard<std::mutex> lock(FLock);
        dropped = std::move(FPendingOpen);
        droppedQueue = std::move(FQueued);
        // The thread retires the playing item on its next pass; until then HasItem, PositionMs and
        // DurationMs see FPendingClear and report no item.
        FPendingClear = true;
        FPendingNext = false;
    }
    FHasItem = false;
    FPositionMs = 0;
    FDurationMs = 0;
    FWake.notify_all();
}

void TPlayout::Play()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FPaused = false;
    }
    FWake.notify_all();
}

void TPlayout::Pause()
{
    // There is no notify: the running thread sees FPaused on its next pass.
    std::lock_guard<std::mutex> lock(FLock);
    FPaused = true;
}

void TPlayout::Seek(std::int64_t ms)
{
    if (!FHasItem)
        return;
    const std::int64_t duration = FDurationMs.load();
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Clamped to [0, duration - 1] when the length is known, else only to 0; with a duration
        // of 10000, Seek(12000) goes to 9999 and Seek(-5) to 0.
        FPendingSeekMs = std::max<std::int64_t>(0, duration > 0 ? std::min(ms, duration - 1) : ms);
    }
    FWake.notify_all();
}

bool TPlayout::HasItem() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return !FPendingClear && FHasItem.load();
}

std::int64_t TPlayout::PositionMs() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FPendingClear ? 0 : FPositionMs.load();
}

std::int64_t TPlayout::DurationMs() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FPendingClear ? 0 : FDurationMs.load();
}

bool TPlayout::HasQueued() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FQueued != nullptr;
}

void TPlayout::Raise(const TPlayoutEvent& event)
{
    // The handler runs on the output thread, and every call in Run comes with no lock held.
    if (FHandler)
        FHandler(event);
}

// The output thread: one picture per output period, from the playing item, switching to the
// queued one in the same period in which the playing one ends.
void TPlayout::Run()
{
    // Seconds per output period, 0.04 at 25 Hz.
    const double period = double(FFormat.frameDuration) / double(FFormat.timeScale);
    // Nanoseconds from the clock start to the end of period k, computed in integers as whole
    // seconds plus remainder so there is no float drift and a smaller overflow risk: at
    // 30000/1001, k = 3 gives 3003 units, that is 0 s plus 3003 * 1e9 / 30000 = 100100000 ns.
    const auto periodNs = [this](std::int64_t k) {
        const std::int64_t units = k * FFormat.frameDuration;
        return units / FFormat.timeScale * 1000000000 + units % FFormat.timeScale * 1000000000 / FFormat.timeScale;
    };
    std::shared_ptr<TPlayoutSource> current, retired;
    std::int64_t k = 0;     // periods of the current item
    double origin = 0;      // time of the item's first picture
    bool announce = false;  // the current item's first picture raises Opened (or Switch)
    TPlayoutEventKind announceKind = TPlayoutEventKind::Opened;
    std::int64_t clockStart = 0, clockIndex = 0;  // the engine's own clock (no renderer paces)
    // Restarts the engine clock at the next picture after a wait, pause or stall, so missed time
    // is not made up with a burst of pictures.
    bool rebase = true;
    // FStalls grows once per run of Waiting takes, not once per Waiting pass.
    bool stalled = false;
    // Output periods since the thread started; the picture index and the period passed to
    // SoundFrames.
    std::int64_t rendered = 0;
    // One flag per renderer, so a renderer's failure is raised once until it renders again.
    std::vector<bool> failing(FRenderers.size(), false);

    for (;;) {
        retired.reset();  // an item that ended or was replaced: its thread is joined here
        {
            std::unique_lock<std::mutex> lock(FLock);
            if (FStop)
                break;
            // In one pass, commands apply in the order clear, open, seek, next, so a seek posted
            // after an Open lands on the new item.
            if (FPendingClear) {
                FPendingClear = false;
                retired = std::move(current);
                FPlaying = false;
                FHasItem = false;
                FPositionMs = 0;
                FDurationMs = 0;
            }
            if (FPendingOpen) {
                retired = std::move(current);
                current = std::move(FPendingOpen);
                k = 0;
                announce = true;
                announceKind = TPlayoutEventKind::Opened;
            }
            if (FPendingSeekMs >= 0) {
                if (current) {
                    current->Seek(FPendingSeekMs);
                    // With k = 0, the next take accepts the first picture available and origin is
                    // re-anchored to it.
                    k = 0;
                }
                FPendingSeekMs = -1;
            }
            if (FPendingNext) {
                FPendingNext = false;
                if (FQueued) {
                    retired = std::move(current);
                    current = std::move(FQueued);
                    k = 0;
                    announce = true;
                    announceKind = TPlayoutEventKind::Switch;
                }
            }
            // Paused or idle: waits for any command. With still no item afterwards, a second wait
            // ignores Play and seeks and sleeps until an Open or stop.
            if (!current || FPaused) {
                FPlaying = false;
                FWake.wait(lock, [this] { return FStop || FPendingOpen || FPendingClear || FPendingNext || FPendingSeekMs >= 0 || !FPaused; });
                rebase = true;
                if (!current && !FPendingOpen)
                    FWake.wait(lock, [this] { return FStop || FPendingOpen != nullptr; });
                continue;
            }
        }
        FPlaying = true;

        // An item's first take (k = 0) accepts whatever picture comes first; later takes ask for
        // the time origin + k periods, e.g. at 25 Hz with origin 10.0 s, k = 3 asks for 10.12 s,
        // with half a period (0.02 s) passed along.
        const double due = k == 0 ? -std::numeric_limits<double>::infinity() : origin + double(k) * period;
        const TPlayoutSource::Take take = current->Next(due, period / 2);
        // Nothing is rendered this pass and the loop goes back to the commands.
        if (take == TPlayoutSource::Take::Waiting) {
            if (!stalled)
                ++FStalls;
            stalled = true;
            rebase = true;
            continue;
        }
        stalled = false;
        // The queued item takes over within the same output period; with nothing queued, current
        // becomes null, the output holds its last picture, and the next pass waits in the idle
        // branch.
        if (take == TPlayoutSource::Take::Failed || take == TPlayoutSource::Take::Ended) {
            if (take == TPlayoutSource::Take::Failed)
                Raise({TPlayoutEventKind::Error, current->Error(), 25, 0});
            std::shared_ptr<TPlayoutSource> next;
            {
                std::lock_guard<std::mutex> lock(FLock);
                next = std::move(FQueued);
            }
            retired = std::move(current);
            if (next) {
                current = std::move(next);
                k = 0;
                announce = true;
                announceKind = TPlayoutEventKind::Switch;
            } else {
                FHasItem = false;
                FPlaying = false;
                Raise({TPlayoutEventKind::Ended, retired->Path(), 25, 0});
            }
            continue;  // the same output period
        }
        // A new, switched or sought item anchors its timeline at its first picture's time.
        if (k == 0)
            origin = current->Time();
        if (announce) {
            announce = false;
            FHasItem = true;
            Raise({announceKind, current->Path(), current->Fps(), current->DurationMs()});
        }
        // Sound is counted by output period, not item period, so the sample clock runs on across
        // switches and seeks.
        const int soundFrames = FFormat.SoundFrames(rendered);
        // The last argument is true on the item's first period.
        current->TakeSound(FSound.data(), soundFrames, k == 0);
        const TPlayoutPicture picture{current->Bytes(), current->RowBytes(), FFormat.width, FFormat.height, rendered, FSound.data(), soundFrames};
        for (std::size_t i = 0; i < FRenderers.size(); ++i) {
            std::string why;
            const bool ok = FRenderers[i]->Render(picture, &why);
            if (!ok && !failing[i])  // told once, until the renderer takes pictures again
                Raise({TPlayoutEventKind::Error, FRenderers[i]->Name() + ": " + why, 25, 0, true});
            failing[i] = !ok;
        }
        ++rendered;
        FRendered = static_cast<std::uint64_t>(rendered);
        // Position of the picture just shown, e.g. origin 10.0 s and k = 3 at 25 Hz gives 10120
        // ms.
        FPositionMs = std::llround((origin + double(k) * period) * 1000);
        FDurationMs = current->DurationMs();
        ++k;
        // With a pacing renderer, its blocking Render sets the rate and the engine does not sleep.
        if (!FPaced) {
            if (rebase) {
                clockStart = MonotonicNs();
                clockIndex = 0;
                rebase = false;
            }
            // Sleeps to the end of this period counted from clockStart, so a late period shortens
            // the next sleep instead of shifting the whole schedule.
            SleepUntilNs(clockStart + periodNs(++clockIndex));
        }
    }
    FPlaying = false;
}
