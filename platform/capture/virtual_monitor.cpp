/*
 * Runs the output side of a virtual monitor. DisplayVideoFrame copies each caller picture into one
 * of a fixed set of buffers and queues it. A thread for each enabled output then takes one queued
 * picture per mode frame period, at absolute deadlines counted from the first picture, decodes its
 * burnt-in frame number and records it on VirtualMonitorBoard, a shared-memory block for the
 * station with one 128-byte slot per card. EnableVideoOutput must come first: it checks the mode,
 * claims the card through VirtualCardControl, resets the slot and starts the thread.
 * DisableVideoOutput lets the queue drain, joins the thread and releases the claim.
 */
#include "virtual_monitor.h"

#include "frame_code.h"
#include "virtual_cards.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace capture {

// ---------------------------------------------------------------------------------------------
// The board

struct VirtualMonitorBoard::Slot {
    std::atomic<std::uint32_t> active;
    std::atomic<std::uint32_t> modeCode;
    std::atomic<std::uint64_t> shown;
    std::atomic<std::uint64_t> late;
    std::atomic<std::int64_t> first;
    std::atomic<std::int64_t> last;
    std::atomic<std::uint64_t> lost;
    std::atomic<std::uint64_t> repeated;
    std::atomic<std::uint64_t> unreadable;
    std::uint64_t reserved[8];
};

// Frame numbers are stored + 1, so that the all-zero block of a new station reads "none yet".
namespace {
// Bytes before slot 0; slot `card` starts at 64 + 128 × card, so the block is 64 + 16 × 128 = 2112
// bytes.
constexpr std::size_t kBoardHeader = 64;
constexpr std::size_t kBoardSize = kBoardHeader + 16 * sizeof(std::uint64_t) * kMaxVirtualCards;
std::string BoardName(const std::string& space) { return ingest::SharedMemoryName(space, "VirtualMonitors"); }
}  // namespace

bool VirtualMonitorBoard::Open(const std::string& space, std::string* error)
{
    // Keeps the slot layout equal to the 128 bytes kBoardSize reserves per card. CreateOrOpen lets
    // whichever process comes first make the block; the others map the same one.
    static_assert(sizeof(Slot) == 16 * sizeof(std::uint64_t), "a slot is 128 bytes");
    return FMemory.Map(BoardName(space), kBoardSize, ingest::SharedMemory::Mode::CreateOrOpen, error);
}

void VirtualMonitorBoard::Remove(const std::string& space) { ingest::SharedMemory::Unlink(BoardName(space)); }

VirtualMonitorBoard::Slot* VirtualMonitorBoard::At(int card) const
{
    // Null for an unmapped board or a card outside 0 … kMaxVirtualCards − 1; every caller then
    // does nothing, so an output whose board failed to open still runs, only without stats.
    if (!FMemory.IsMapped() || card < 0 || card >= kMaxVirtualCards)
        return nullptr;
    auto* base = static_cast<std::uint8_t*>(FMemory.Data()) + kBoardHeader;
    return reinterpret_cast<Slot*>(base) + card;
}

bool VirtualMonitorBoard::Read(int card, MonitorStats* stats) const
{
    const Slot* s = At(card);
    if (!s)
        return false;
    stats->active = s->active.load() != 0;
    stats->modeCode = s->modeCode.load();
    stats->shown = s->shown.load();
    stats->late = s->late.load();
    // Stored frame numbers are one above the real value, so a stored 0 reads as -1, none yet.
    stats->first = s->first.load() - 1;
    stats->last = s->last.load() - 1;
    stats->lost = s->lost.load();
    stats->repeated = s->repeated.load();
    stats->unreadable = s->unreadable.load();
    return true;
}

void VirtualMonitorBoard::Reset(int card, std::uint32_t modeCode)
{
    Slot* s = At(card);
    if (!s)
        return;
    // Zeroes the counts and stores 0 for first and last, the "none yet" value; active is left to
    // SetActive.
    s->modeCode = modeCode;
    s->shown = 0;
    s->late = 0;
    s->first = 0;
    s->last = 0;
    s->lost = 0;
    s->repeated = 0;
    s->unreadable = 0;
}

void VirtualMonitorBoard::SetActive(int card, bool active)
{
    if (Slot* s = At(card))
        s->active = active ? 1 : 0;
}

// Called by the card's thread after each picture. A negative number is one DecodeFrameNumber could
// not read and changes only unreadable. Otherwise, with 10 shown last: 11 is in order, 13 adds 2
// to lost, and 10 or below adds 1 to repeated. In every one of these cases last becomes the new
// number, so after a repeat, gaps are measured from it.
void VirtualMonitorBoard::Shown(int card, long long number, std::uint64_t latePeriods)
{
    Slot* s = At(card);
    if (!s)
        return;
    s->late += latePeriods;
    if (number < 0) {
        ++s->unreadable;
    } else {
        const std::int64_t last = s->last.load() - 1;
        // first is set only once after Reset, at the first readable picture.
        if (last < 0 && s->first.load() == 0)
            s->first = number + 1;
        if (last >= 0 && number <= last)
            ++s->repeated;
        else if (last >= 0 && number > last + 1)
            s->lost += static_cast<std::uint64_t>(number - last - 1);
        s->last = number + 1;
    }
    ++s->shown;  // last: a reader that sees the count sees the numbers of that picture
}

// ---------------------------------------------------------------------------------------------
// The output

namespace {

constexpr int kQueueDepth = 3;  // pictures waiting: the slack a player has against the card's clock

std::int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic time, so the deadlines keep their spacing when the wall clock is set.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Owner token for Claim: the process id in the upper 32 bits, as VirtualCardControl requires, and
// a per-process counter below it, so two outputs of one process hold different tokens.
std::uint64_t NewOwnerToken()
{
    static std::atomic<std::uint32_t> serial{0x10000};
    return (static_cast<std::uint64_t>(getpid()) << 32) | ++serial;
}

class VirtualMonitorOutput final : public Output {
public:
    VirtualMonitorOutput(int card, std::vector<DisplayMode> modes, std::shared_ptr<VirtualCardControl> control, const std::string& space)
        : FCard(card), FModes(std::move(modes)), FControl(std::move(control)), FOwner(NewOwnerToken())
    {
        // An error is ignored; the board's At then yields null and the stats calls do nothing.
        FBoard.Open(space, nullptr);
    }
    // Joins the card's thread before the members it uses go away, and releases the claim.
    ~VirtualMonitorOutput() override { DisableVideoOutput(); }

    Result GetDisplayModeIterator(std::unique_ptr<DisplayModeIterator>* iterator) override
    {
        *iterator = std::make_unique<DisplayModeIterator>(FModes);
        return kResultOk;
    }

    Result EnableVideoOutput(std::uint32_t modeCode, PixelFormat format) override
    {
        // A running thread means the output is already enabled; it must be disabled first.
        if (FThread.joinable())
            return kResultWrongState;
        const DisplayMode* mode = nullptr;
        for (const DisplayMode& m : FModes)
            if (m.code == modeCode)
                mode = &m;
        if (!mode || format != kPixelFormat8BitYUV)
            return kResultInvalidArg;
        if (!FControl->Present(FCard))
            return kResultDeviceGone;
        // Claim is the last check, so a failing return leaves the input unclaimed;
        // DisableVideoOutput releases it again.
        if (!FControl->Claim(FCard, FOwner))
            return kResultBusy;
        FMode = *mode;
        FRowBytes = RowBytesFor(format, mode->width);
        // Every picture buffer is made here, never per frame.
        FBuffers.assign(kQueueDepth + 1, std::vector<std::uint8_t>(static_cast<std::size_t>(FRowBytes) * mode->height));
        FFree.clear();
        // One buffer more than the queue holds, so the thread can decode one picture while three
        // others wait.
        for (int i = 0; i < kQueueDepth + 1; ++i)
            FFree.push_back(i);
        FQueue.clear();
        FStop = false;
        FStarted = false;
        // Reset comes before SetActive, so a reader that sees the monitor active sees the new mode
        // and zero counts.
        FBoard.Reset(FCard, modeCode);
        FBoard.SetActive(FCard, true);
        // The thread waits for the first picture before it fixes its time base.
        FThread = std::thread([this] { Run(); });
        return kResultOk;
    }

    Result DisableVideoOutput() override
    {
        if (!FThread.joinable())
            return kResultOk;
        {
            std::unique_lock<std::mutex> lock(FLock);
            // FStop is set under the lock, so the thread cannot miss it between its check and its
            // wait.
            FStop = true;
        }
        FChanged.notify_all();
        // Returns only after every queued picture was shown at its deadline, so this can take up
        // to kQueueDepth + 1 periods.
        FThread.join();
        FBoard.SetActive(FCard, false);
        FControl->Release(FCard, FOwner);
        return kResultOk;
    }

    Result DisplayVideoFrame(const std::uint8_t* bytes, int rowBytes) override
    {
        // rowBytes may be larger than FRowBytes (padded rows); only the first FRowBytes of each
        // row are copied.
        if (!FThread.joinable() || !bytes || rowBytes < FRowBytes)
            return FThread.joinable() ? kResultInvalidArg : kResultWrongState;
        int slot = -1;
        {
            std::unique_lock<std::mutex> lock(FLock);
            // Blocks the caller while three pictures wait or no buffer is free; this back-pressure
            // paces a player to the card's clock.
            FChanged.wait(lock, [this] { return !FFree.empty() && static_cast<int>(FQueue.size()) < kQueueDepth; });
            slot = FFree.back();
            FFree.pop_back();
        }
        // Copied outside the lock: the slot belongs to this call until it is pushed.
        std::uint8_t* out = FBuffers[static_cast<std::size_t>(slot)].data();
        for (int y = 0; y < FMode.height; ++y)
            std::copy_n(bytes + static_cast<std::ptrdiff_t>(y) * rowBytes, FRowBytes, out + static_cast<std::ptrdiff_t>(y) * FRowBytes);
        {
            std::unique_lock<std::mutex> lock(FLock);
            FQueue.push_back(slot);
            // The first queued picture releases Run's initial wait.
            FStarted = true;
        }
        FChanged.notify_all();
        return kResultOk;
    }

private:
    // The card's own thread: one picture per period from the first one on, at absolute deadlines.
    void Run()
    {
        std::unique_lock<std::mutex> lock(FLock);
        // Waits until the first picture arrives or a stop is requested.
        FChanged.wait(lock, [this] { return FStop || FStarted; });
        const std::int64_t start = MonotonicNs();
        std::uint64_t waited = 0;  // periods without a new picture since the last one
        for (std::int64_t k = 0;; ++k) {
            const std::int64_t units = k * FMode.frameDuration;
            // Deadline k in nanoseconds, split into whole seconds and a remainder so k ×
            // frameDuration × 1e9 is never formed. At 30000/1001 and k = 30: units 30030 gives 1 s
            // plus 30 × 1e9 / 30000 = 1 ms, so due is start + 1.001 s.
            const std::int64_t due = start + units / FMode.timeScale * 1000000000 + units % FMode.timeScale * 1000000000 / FMode.timeScale;
            // The predicate is the time, not the queue: notifications from producers wake the wait
            // but do not end it before the deadline.
            FChanged.wait_for(lock, std::chrono::nanoseconds(std::max<std::int64_t>(0, due - MonotonicNs())), [&] { return MonotonicNs() >= due; });
            // No picture at this deadline: the previous picture stays on, counted as one late
            // period.
            if (FQueue.empty()) {
                if (FStop)
                    return;  // everything queued was shown
                ++waited;
                continue;
            }
            const int slot = FQueue.front();
            FQueue.erase(FQueue.begin());
            // Unlocked while decoding, so DisplayVideoFrame can queue meanwhile; the slot is in
            // neither list.
            lock.unlock();
            const std::uint8_t* picture = FBuffers[static_cast<std::size_t>(slot)].data();
            const long long number = DecodeFrameNumber(picture + 1, FMode.width, FMode.height, FRowBytes, 2);
            // waited carries the late periods since the previous picture: shown at k = 3, nothing
            // at 4 and 5, the next at 6 reports 2.
            FBoard.Shown(FCard, number, waited);
            waited = 0;
            lock.lock();
            // Returns the buffer to the free list and wakes a producer blocked in
            // DisplayVideoFrame.
            FFree.push_back(slot);
            FChanged.notify_all();
        }
    }

    const int FCard;
    const std::vector<DisplayMode> FModes;
    const std::shared_ptr<VirtualCardControl> FControl;
    const std::uint64_t FOwner;
    VirtualMonitorBoard FBoard;

    // Set by the controlling thread while the card's thread does not run.
    DisplayMode FMode;
    int FRowBytes = 0;
    std::vector<std::vector<std::uint8_t>> FBuffers;

    std::mutex FLock;  // guards the fields below
    std::condition_variable FChanged;
    std::vector<int> FFree;   // buffers nobody uses
    std::vector<int> FQueue;  // buffers waiting to be shown, oldest first
    bool FStarted = false;    // a first picture came
    bool FStop = false;
    std::thread FThread;
};

}  // namespace

std::shared_ptr<Output> CreateVirtualMonitorOutput(int card, std::vector<DisplayMode> modes, std::shared_ptr<VirtualCardControl> control,
                                                   const std::string& space)
{
    return std::make_shared<VirtualMonitorOutput>(card, std::move(modes), std::move(control), space);
}

}  // namespace capture
