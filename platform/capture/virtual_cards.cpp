/*
 * Implements virtual capture cards and monitors. Their per-card switches (freeze, no signal,
 * dropped frames, absence, holder) live in a shared memory block, so every process that maps the
 * same space sees and changes the same cards. Configuration builds one VirtualDevice per card and
 * per monitor into a process-wide backend guarded by a mutex; CurrentDevices builds a default set
 * on first use. An input claims its card in the shared block when video is enabled. StartStreams
 * then prepares the picture, audio buffer and tone tables and starts a thread that delivers one
 * frame per period, reading the switches on each frame. Discovery polls presence on its own
 * thread, and helpers convert frame counts to and from HH:MM:SS:FF, including drop-frame.
 */
#include "virtual_cards.h"

#include "process_identity.h"
#include "test_pattern.h"
#include "virtual_monitor.h"

#include <cmath>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace capture {

// ---------------------------------------------------------------------------------------------
// Modes

const std::vector<DisplayMode>& VirtualModeCatalogue()
{
    // A function-local static, built once on first call. The rate is timeScale/frameDuration:
    // 25000/1000 is 25 frames a second and 30000/1001 is 29.97. The interlaced entries count whole
    // frames, so 1080i 50 is 25000/1000.
    static const std::vector<DisplayMode> modes = {
        {"PAL", FourCC('p', 'a', 'l', ' '), 720, 576, 25000, 1000},
        {"NTSC", FourCC('n', 't', 's', 'c'), 720, 486, 30000, 1001},
        {"HD 720p 50", FourCC('h', 'p', '5', '0'), 1280, 720, 50000, 1000},
        {"HD 1080i 50", FourCC('H', 'i', '5', '0'), 1920, 1080, 25000, 1000},
        {"HD 1080p 25", FourCC('H', 'p', '2', '5'), 1920, 1080, 25000, 1000},
        {"HD 1080i 59.94", FourCC('H', 'i', '5', '9'), 1920, 1080, 30000, 1001},
        {"HD 1080p 29.97", FourCC('H', 'p', '2', '9'), 1920, 1080, 30000, 1001},
        {"Test 320x240 25", FourCC('t', '2', '5', ' '), 320, 240, 25000, 1000},
        {"Test 320x240 29.97", FourCC('t', '2', '9', ' '), 320, 240, 30000, 1001},
    };
    return modes;
}

// ---------------------------------------------------------------------------------------------
// Switches in shared memory. All-zero is the normal state: present, live, nothing dropped.

struct VirtualCardControl::Card {
    // Nonzero makes the input repeat its last pattern picture instead of drawing a new one.
    std::atomic<std::uint32_t> freeze;
    // Nonzero makes the input deliver black pictures flagged as having no input source, with
    // silent audio.
    std::atomic<std::uint32_t> noSignal;
    // Number of coming frames to drop. kDropAlways is never counted down, so it drops every frame.
    std::atomic<std::uint32_t> drop;
    // Stored inverted so that the all-zero block means present.
    std::atomic<std::uint32_t> absent;
    // Token of the input holding the card, with its pid in the upper 32 bits (NewOwnerToken); 0
    // means free.
    std::atomic<std::uint64_t> owner;
    // Which process the holder is: ProcessWord of its pid and start time. Written by the holder
    // around its claim; a word of another pid (not yet written, or an older holder's) leaves the
    // holder judged by its pid alone.
    std::atomic<std::uint64_t> ownerProcess;
    std::uint64_t reserved[4];
};

// The whole mapped region; Open maps exactly sizeof(Block) bytes.
struct VirtualCardControl::Block {
    Card cards[kMaxVirtualCards];
};

// Atomics that are not lock-free may use process-local locks, which would not protect the block
// between processes.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the switches are shared between processes");

namespace {
// The name depends on the space, so different spaces get separate switch blocks.
std::string ControlName(const std::string& space) { return ingest::SharedMemoryName(space, "VirtualCards"); }

// The pid takes the top 22 bits and the start time the low 42. 2^42 ticks at 100 a second is about
// 1,394 years, and pids below 2^22 keep all their bits.
constexpr int kStartBits = 42;  // clock ticks: centuries at 100 per second; ids fit in the other 22

// Reads back the pid that NewOwnerToken put in the upper half of a token.
pid_t OwnerPid(std::uint64_t owner) { return static_cast<pid_t>(owner >> 32); }

// A process id and its start time in one word, so that a holder is known by both.
std::uint64_t ProcessWord(pid_t pid, std::uint64_t start)
{
    // The start time is masked to 42 bits, so it cannot spill into the pid bits.
    return (static_cast<std::uint64_t>(pid) << kStartBits) | (start & ((std::uint64_t{1} << kStartBits) - 1));
}

// Reads this process's start time again on every call.
std::uint64_t OwnProcessWord() { return ProcessWord(getpid(), ProcessStartTime(getpid())); }

// A holder is alive while its process runs: the same process, not a later one that got its id.
// A process that has ended but is not yet reaped by its parent (a zombie) holds nothing any more.
bool OwnerAlive(std::uint64_t owner, std::uint64_t process)
{
    const pid_t pid = OwnerPid(owner);
    // The process word belongs to the same pid, so the full word can be checked: a pid reused by a
    // later process has a different start time, and the old holder is judged dead.
    if (static_cast<pid_t>(process >> kStartBits) == pid) {
        // Shortcut for our own holder; it skips the start-time lookup.
        if (process == OwnProcessWord())
            return true;
        return ProcessWord(pid, ProcessStartTime(pid)) == process;
    }
    // No matching word: judged by pid alone. A start time of 0 is taken to mean that no such
    // process runs.
    return pid == getpid() || ProcessStartTime(pid) != 0;
}
}  // namespace

bool VirtualCardControl::Open(const std::string& space, std::string* error)
{
    // Whichever process opens first creates the block, and later openers map the same block.
    return FMemory.Map(ControlName(space), sizeof(Block), ingest::SharedMemory::Mode::CreateOrOpen, error);
}

void VirtualCardControl::Remove(const std::string& space) { ingest::SharedMemory::Unlink(ControlName(space)); }

// Null when the block is not mapped or the index is out of range. Setters then do nothing and
// getters report their off state, so Present is false for such a card.
VirtualCardControl::Card* VirtualCardControl::At(int card) const
{
    if (!FMemory.IsMapped() || card < 0 || card >= kMaxVirtualCards)
        return nullptr;
    return &static_cast<Block*>(FMemory.Data())->cards[card];
}

void VirtualCardControl::SetFreeze(int card, bool on)
{
    if (Card* c = At(card))
        c->freeze.store(on ? 1 : 0);
}
bool VirtualCardControl::Freeze(int card) const
{
    const Card* c = At(card);
    return c && c->freeze.load() != 0;
}
void VirtualCardControl::SetNoSignal(int card, bool on)
{
    if (Card* c = At(card))
        c->noSignal.store(on ? 1 : 0);
}
bool VirtualCardControl::NoSignal(int card) const
{
    const Card* c = At(card);
    return c && c->noSignal.load() != 0;
}
void VirtualCardControl::SetDropFrames(int card, std::uint32_t count)
{
    if (Card* c = At(card))
        c->drop.store(count);
}
std::uint32_t VirtualCardControl::DropFrames(int card) const
{
    const Card* c = At(card);
    return c ? c->drop.load() : 0;
}
// Uses up one pending drop and says whether this frame is dropped. Example: with drop at 3, three
// calls return true and the fourth returns false.
bool VirtualCardControl::TakeDrop(int card)
{
    Card* c = At(card);
    if (!c)
        return false;
    std::uint32_t n = c->drop.load();
    while (n != 0) {
        // On failure compare_exchange_weak reloads n with the current count, so the loop retries
        // with a concurrent change seen; a spurious failure simply retries.
        if (n == kDropAlways || c->drop.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}
void VirtualCardControl::SetPresent(int card, bool present)
{
    if (Card* c = At(card))
        c->absent.store(present ? 0 : 1);
}
bool VirtualCardControl::Present(int card) const
{
    const Card* c = At(card);
    return c && c->absent.load() == 0;
}

// Succeeds again for the token that already holds the card, so a repeated enable by the same input
// works. A dead holder's token is replaced like a free card.
bool VirtualCardControl::Claim(int card, std::uint64_t owner)
{
    Card* c = At(card);
    if (!c)
        return false;
    std::uint64_t held = c->owner.load();
    for (;;) {
        if (held == owner)
            return true;
        if (held != 0 && OwnerAlive(held, c->ownerProcess.load()))
            return false;  // another process, or another input of this one, holds it
        // Written before and after taking the input: a rival claimer's word left in between
        // only makes the holder judged by its pid alone, never taken for dead.
        c->ownerProcess.store(OwnProcessWord());
        // The exchange expects exactly the value judged free or dead. If another claimer got in
        // first, held is refreshed and the loop judges the new holder.
        if (c->owner.compare_exchange_weak(held, owner)) {
            c->ownerProcess.store(OwnProcessWord());
            return true;
        }
    }
}

// Clears the holder only while it is still this token, so a late release cannot free a card that
// another input has since taken. ownerProcess is left as it is; owner 0 alone marks the card free.
void VirtualCardControl::Release(int card, std::uint64_t owner)
{
    if (Card* c = At(card)) {
        std::uint64_t expected = owner;
        c->owner.compare_exchange_strong(expected, 0);
    }
}

// VirtualStatus passes 0, so any live holder counts, this process's own inputs included.
bool VirtualCardControl::HeldByOther(int card, std::uint64_t owner) const
{
    const Card* c = At(card);
    if (!c)
        return false;
    const std::uint64_t held = c->owner.load();
    return held != 0 && held != owner && OwnerAlive(held, c->ownerProcess.load());
}

// ---------------------------------------------------------------------------------------------
// The cards

namespace {

// CLOCK_MONOTONIC is not moved by wall-clock changes, so frame deadlines don't jump when the time
// of day is set.
std::int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps until `due` (MonotonicNs) in slices of at most 10 ms, so that a stop is seen soon.
// True when `stop` was set.
bool SleepUntil(std::int64_t due, const std::atomic<bool>& stop)
{
    for (;;) {
        if (stop.load())
            return true;
        const std::int64_t now = MonotonicNs();
        if (now >= due)
            return false;
        // Each sleep ends at an absolute time no more than 10 ms away. An interrupted or early
        // wake just goes round the loop again, and absolute deadlines keep the sleeps from adding
        // up drift.
        const std::int64_t until = std::min(due, now + 10000000);
        const timespec ts{static_cast<time_t>(until / 1000000000), static_cast<long>(until % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
}

// A thread whose body polls a stop flag; Stop sets the flag and joins. Controlling thread only.
class StoppableThread {
public:
    ~StoppableThread() { Stop(); }
    // The flag is reset before the thread starts, so a flag left true by an earlier Stop does not
    // end the new body at once. Callers check Running first, because assigning over a joinable
    // std::thread calls std::terminate.
    template <class Body> void Start(Body body)
    {
        FStop = false;
        FThread = std::thread(std::move(body));
    }
    // A second call returns at once. It must not be called from the body's own thread, which would
    // join itself.
    void Stop()
    {
        if (!FThread.joinable())
            return;
        FStop = true;
        FThread.join();
    }
    // Stays true after the body returns of its own accord, until Stop joins it.
    bool Running() const { return FThread.joinable(); }
    const std::atomic<bool>& StopFlag() const { return FStop; }

private:
    std::thread FThread;
    std::atomic<bool> FStop{false};  // read by the thread's body
};

// Each input gets its own token (pid, serial from 1), so two inputs of one process also compete
// for a card. The pid half keeps tokens apart between processes.
std::uint64_t NewOwnerToken()
{
    static std::atomic<std::uint32_t> serial{0};
    return (static_cast<std::uint64_t>(getpid()) << 32) | ++serial;
}

// Sample frames of audio in frame `k` of a mode: the rounded running total, so that the sum over
// any run of frames is exact (1602, 1601, 1602, 1601, 1602 at 30000/1001).
std::int64_t SamplesBefore(std::int64_t k, const DisplayMode& m) { return (2 * k * 48000 * m.frameDuration + m.timeScale) / (2 * m.timeScale); }

// One frequency per channel, each dividing 48000 so that one period is a whole number of samples.
constexpr int kToneHz[16] = {1000, 1200, 1500, 2000, 800, 600, 500, 400, 2400, 3000, 750, 960, 1600, 480, 1920, 4000};
constexpr double kToneAmplitude = 8192;  // -12 dBFS

// What the cards deliver as timecode (VirtualCardsConfig::timecode, read).
struct TimecodeSource {
    // kNone delivers no timecode.
    enum Kind { kNone, kClock, kFree } kind = kNone;
    Timecode start;  // kFree: the code of the first picture
};

// Frames of the day shown at the wall-clock time of day (this computer's clock, local time) at a
// mode's rate.
std::int64_t FramesOfDayNow(const DisplayMode& m)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // Milliseconds since local midnight.
    const std::int64_t ms = ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + now.tv_nsec / 1000000;
    // Example: at 12:00:00.000, ms is 43,200,000; at 25000/1000 that gives 1,080,000 frames, and
    // at 30000/1001 it gives 1,294,705.
    return ms * m.timeScale / (m.frameDuration * 1000);
}

// Run reuses one object for every frame. Its fields and the picture it points at change with the
// next frame.
class VirtualFrame final : public VideoInputFrame {
public:
    std::uint32_t flags = 0;
    bool hasTimecode = false;
    Timecode timecode;
    std::int64_t index = 0, duration = 0, scale = 1;
    int width = 0, height = 0, rowBytes = 0;
    PixelFormat format = 0;
    const std::uint8_t* bytes = nullptr;

    std::uint32_t GetFlags() const override { return flags; }
    bool GetTimecode(Timecode* tc) const override
    {
        if (hasTimecode)
            *tc = timecode;
        return hasTimecode;
    }
    Result GetStreamTime(std::int64_t* time, std::int64_t* frameDuration, std::int64_t timeScale) const override
    {
        if (timeScale <= 0)
            return kResultInvalidArg;
        *time = index * duration * timeScale / scale;
        *frameDuration = duration * timeScale / scale;
        return kResultOk;
    }
    int GetWidth() const override { return width; }
    int GetHeight() const override { return height; }
    int GetRowBytes() const override { return rowBytes; }
    PixelFormat GetPixelFormat() const override { return format; }
    const std::uint8_t* GetBytes() const override { return bytes; }
};

class VirtualPacket final : public AudioInputPacket {
public:
    int frames = 0;
    // Interleaved 16-bit samples, one per channel per sample frame.
    const std::uint8_t* bytes = nullptr;
    int GetSampleFrameCount() const override { return frames; }
    const std::uint8_t* GetBytes() const override { return bytes; }
};

class VirtualInput final : public Input {
public:
    VirtualInput(int card, std::vector<DisplayMode> modes, std::shared_ptr<VirtualCardControl> control, TimecodeSource timecode)
        : FCard(card), FModes(std::move(modes)), FControl(std::move(control)), FOwner(NewOwnerToken()), FTimecode(timecode)
    {}
    // Streams stop before the card is released, so the capture thread never delivers on a card it
    // no longer holds.
    ~VirtualInput() override
    {
        StopStreams();
        FControl->Release(FCard, FOwner);
    }

    Result GetDisplayModeIterator(std::unique_ptr<DisplayModeIterator>* iterator) override
    {
        *iterator = std::make_unique<DisplayModeIterator>(FModes);
        return kResultOk;
    }
    // An atomic store, so the capture thread picks up a change on its next frame, even while
    // streaming.
    Result SetScreenPreviewCallback(ScreenPreviewCallback* callback) override
    {
        FPreview.store(callback);
        return kResultOk;
    }
    Result SetCallback(InputCallback* callback) override
    {
        FCallback.store(callback);
        return kResultOk;
    }
    Result EnableVideoInput(std::uint32_t modeCode, PixelFormat format) override
    {
        if (FThread.Running())
            return kResultWrongState;
        const DisplayMode* mode = nullptr;
        for (const DisplayMode& m : FModes)
            if (m.code == modeCode)
                mode = &m;
        if (format == 0)
            format = kPixelFormat8BitARGB;  // the input's own format
        if (!mode || (format != kPixelFormat8BitYUV && format != kPixelFormat10BitYUV && format != kPixelFormat8BitARGB))
            return kResultInvalidArg;
        if (!FControl->Present(FCard))
            return kResultDeviceGone;
        // Claim comes after the checks, so a rejected request never takes the card.
        if (!FControl->Claim(FCard, FOwner))
            return kResultBusy;
        FMode = *mode;
        FFormat = format;
        FVideoEnabled = true;
        return kResultOk;
    }
    // The thread is stopped before the claim is dropped.
    Result DisableVideoInput() override
    {
        StopStreams();
        FVideoEnabled = false;
        FControl->Release(FCard, FOwner);
        return kResultOk;
    }
    Result EnableAudioInput(std::uint32_t sampleRate, std::uint32_t sampleType, int channels) override
    {
        if (FThread.Running())
            return kResultWrongState;
        // kToneHz has 16 entries, so limiting channels to 2, 8 or 16 keeps every channel index
        // within it.
        if (sampleRate != kAudioSampleRate48kHz || sampleType != kAudioSampleType16bit || (channels != 2 && channels != 8 && channels != 16))
            return kResultInvalidArg;
        FChannels = channels;
        return kResultOk;
    }
    Result DisableAudioInput() override
    {
        if (FThread.Running())
            return kResultWrongState;
        FChannels = 0;
        return kResultOk;
    }
    Result StartStreams() override
    {
        if (FThread.Running() || !FVideoEnabled)
            return kResultWrongState;
        if (!FControl->Present(FCard))
            return kResultDeviceGone;
        // Init draws the still bars once here, off the capture thread.
        if (!FPattern.Init(FFormat, FMode.width, FMode.height))
            return kResultInvalidArg;
        // Everything a frame needs is allocated here, never per frame.
        FPicture.assign(FPattern.FrameBytes(), 0);
        // At 30000/1001 the first frame has (96,096,000+30,000)/60,000 = 1602 samples. Later
        // frames differ from it by at most one, and the extra two leave room.
        const std::size_t maxSamples = static_cast<std::size_t>(SamplesBefore(1, FMode)) + 2;
        // At least one channel's worth is allocated, so the buffer exists even without audio.
        FAudio.assign(maxSamples * static_cast<std::size_t>(std::max(FChannels, 1)), 0);
        FTones.assign(static_cast<std::size_t>(FChannels), {});
        for (int c = 0; c < FChannels; ++c) {
            // One full period of the tone. Example: 1000 Hz gives 48 samples and 960 Hz gives 50,
            // so looping it has no seam.
            const int period = 48000 / kToneHz[c];
            for (int i = 0; i < period; ++i)
                FTones[c].push_back(static_cast<std::int16_t>(std::lround(kToneAmplitude * std::sin(2 * M_PI * i / period))));
        }
        FThread.Start([this] { Run(); });
        return kResultOk;
    }
    Result StopStreams() override
    {
        FThread.Stop();
        return kResultOk;
    }

private:
    // Capture thread: one arrival per frame period, at absolute deadlines from the start.
    void Run()
    {
        // Every deadline counts from this one start, so a late frame does not push back the ones
        // after it.
        const std::int64_t start = MonotonicNs();
        VirtualFrame frame;
        frame.duration = FMode.frameDuration;
        frame.scale = FMode.timeScale;
        frame.width = FMode.width;
        frame.height = FMode.height;
        frame.rowBytes = FPattern.RowBytes();
        frame.format = FFormat;
        frame.bytes = FPicture.data();
        VirtualPacket packet;
        packet.bytes = reinterpret_cast<const std::uint8_t*>(FAudio.data());
        // Phases carry over from frame to frame, so each tone runs on without a break.
        std::vector<std::size_t> phase(static_cast<std::size_t>(FChannels), 0);
        // havePicture: FPicture holds a drawn pattern. black: FPicture holds the black picture.
        bool havePicture = false, black = false;
        // The code counts whole frames a second: 30 at 29.97, drop-frame there and at 59.94 (a
        // free-running code as its start value says).
        const int fps = static_cast<int>((FMode.timeScale + FMode.frameDuration / 2) / FMode.frameDuration);
        // True only for rates such as 1001-based 30 or 60. Example: 30000/1001 gives 1001 % 1000 =
        // 1 and fps 30.
        const bool ntsc = FMode.frameDuration % 1000 != 0 && fps % 30 == 0;
        // A free-running code is drop-frame only if its start value was written with ';' and the
        // rate is an NTSC one. The clock code follows the rate alone.
        const bool drop = FTimecode.kind == TimecodeSource::kFree ? FTimecode.start.dropFrame && ntsc : ntsc;
        const std::int64_t firstFrame = FTimecode.kind == TimecodeSource::kFree ? FrameOfTimecode(FTimecode.start, fps) : 0;
        frame.hasTimecode = FTimecode.kind != TimecodeSource::kNone;

        for (std::int64_t k = 0;; ++k) {
            const std::int64_t units = k * FMode.frameDuration;
            // Split into whole seconds and a remainder, so that units is never multiplied by 1e9
            // in one go. Example: k = 30 at 1001/30000 gives 1 s plus 1,000,000 ns.
            const std::int64_t due = start + units / FMode.timeScale * 1000000000 + units % FMode.timeScale * 1000000000 / FMode.timeScale;
            if (SleepUntil(due, FThread.StopFlag()))
                return;
            // The thread ends, but Running stays true until StopStreams joins it, so StartStreams
            // answers kResultWrongState until then.
            if (!FControl->Present(FCard))
                return;  // the card left: its streams end

            const bool noSignal = FControl->NoSignal(FCard);
            const int samples = static_cast<int>(SamplesBefore(k + 1, FMode) - SamplesBefore(k, FMode));
            if (FChannels > 0) {
                std::int16_t* out = FAudio.data();
                // Samples are interleaved: sample s for every channel, then sample s+1.
                for (int s = 0; s < samples; ++s)
                    for (int c = 0; c < FChannels; ++c) {
                        const std::vector<std::int16_t>& tone = FTones[c];
                        *out++ = noSignal ? 0 : tone[phase[c]];
                        if (++phase[c] == tone.size())
                            phase[c] = 0;
                    }
                packet.frames = samples;
            }
            const AudioInputPacket* audio = FChannels > 0 ? &packet : nullptr;

            // A dropped frame still delivers its audio, with null video. The picture is left
            // alone, the preview is skipped, and k moves on, so frame indices show the gap.
            if (FControl->TakeDrop(FCard)) {
                if (InputCallback* cb = FCallback.load())
                    cb->VideoInputFrameArrived(nullptr, audio);
                continue;
            }
            frame.index = k;
            frame.flags = noSignal ? kFrameFlagNoInputSource : 0;
            if (FTimecode.kind == TimecodeSource::kClock)
                frame.timecode = TimecodeOfFrame(FramesOfDayNow(FMode), fps, drop);
            else if (FTimecode.kind == TimecodeSource::kFree)
                frame.timecode = TimecodeOfFrame(firstFrame + k, fps, drop);
            // Black is written once and then left in place while the signal stays absent.
            if (noSignal) {
                if (!black)
                    FPattern.Black(FPicture.data());
                black = true;
            } else if (!(FControl->Freeze(FCard) && havePicture && !black)) {
                // The cheaper update draw is used only while FPicture still holds an earlier
                // pattern; after black, the whole picture is redrawn. The burnt-in number is k.
                FPattern.Draw(FPicture.data(), k, static_cast<std::uint32_t>(k), havePicture && !black);
                havePicture = true;
                black = false;
            }
            if (ScreenPreviewCallback* preview = FPreview.load())
                preview->DrawFrame(frame);
            if (InputCallback* cb = FCallback.load())
                cb->VideoInputFrameArrived(&frame, audio);
        }
    }

    const int FCard;
    const std::vector<DisplayMode> FModes;
    const std::shared_ptr<VirtualCardControl> FControl;
    const std::uint64_t FOwner;
    const TimecodeSource FTimecode;

    // Set by the controlling thread while no stream runs; read by the capture thread.
    DisplayMode FMode;
    PixelFormat FFormat = 0;
    bool FVideoEnabled = false;
    int FChannels = 0;
    TestPattern FPattern;
    std::vector<std::uint8_t> FPicture;  // written by the capture thread only
    std::vector<std::int16_t> FAudio;    // written by the capture thread only
    // One period of each channel's tone, in channel order.
    std::vector<std::vector<std::int16_t>> FTones;

    std::atomic<InputCallback*> FCallback{nullptr};
    std::atomic<ScreenPreviewCallback*> FPreview{nullptr};
    StoppableThread FThread;  // last: stopped before the rest goes
};

class VirtualStatus final : public Status {
public:
    VirtualStatus(int card, std::shared_ptr<VirtualCardControl> control) : FCard(card), FControl(std::move(control)) {}
    // Owner 0 matches no token, so any live holder makes the input busy.
    bool InputBusy() const override { return FControl->HeldByOther(FCard, 0); }
    // An absent card has no signal either.
    bool SignalPresent() const override { return FControl->Present(FCard) && !FControl->NoSignal(FCard); }

private:
    const int FCard;
    const std::shared_ptr<VirtualCardControl> FControl;
};

class VirtualDevice final : public Device {
public:
    // Cards and monitors index the same switch block, with monitors numbered after the cards.
    VirtualDevice(int card, std::string name, bool monitor, std::vector<DisplayMode> modes, std::shared_ptr<VirtualCardControl> control,
                  std::string space = {}, TimecodeSource timecode = {})
        : FCard(card), FName(std::move(name)), FMonitor(monitor), FModes(std::move(modes)), FControl(std::move(control)), FSpace(std::move(space)),
          FTimecode(timecode)
    {}
    int Card() const { return FCard; }
    bool Present() const { return FControl->Present(FCard); }

    Result GetDisplayName(std::string* name) const override
    {
        *name = FName;
        return kResultOk;
    }
    Result GetModelName(std::string* name) const override
    {
        *name = FMonitor ? "Virtual Monitor" : "Virtual Test Signal Card";
        return kResultOk;
    }
    // Each call makes a new input with its own token, so two inputs from one device compete
    // through Claim.
    Result QueryInput(std::shared_ptr<Input>* input) override
    {
        if (FMonitor)
            return kResultNoInterface;
        if (!Present())
            return kResultDeviceGone;
        *input = std::make_shared<VirtualInput>(FCard, FModes, FControl, FTimecode);
        return kResultOk;
    }
    Result QueryOutput(std::shared_ptr<Output>* output) override
    {
        if (!FMonitor)
            return kResultNoInterface;
        if (!Present())
            return kResultDeviceGone;
        *output = CreateVirtualMonitorOutput(FCard, FModes, FControl, FSpace);
        return kResultOk;
    }
    Result QueryAttributes(Attributes* attributes) const override
    {
        *attributes = Attributes{};
        // Monitors only output, so they report no capture and no audio channels.
        attributes->supportsCapture = !FMonitor;
        attributes->supportsInputFormatDetection = false;
        attributes->supportsBypass = false;
        attributes->maxAudioChannels = FMonitor ? 0 : 16;
        return kResultOk;
    }
    Result QueryStatus(std::shared_ptr<Status>* status) override
    {
        *status = std::make_shared<VirtualStatus>(FCard, FControl);
        return kResultOk;
    }

private:
    const int FCard;
    const std::string FName;
    const bool FMonitor;
    const std::vector<DisplayMode> FModes;
    const std::shared_ptr<VirtualCardControl> FControl;
    const std::string FSpace;  // monitors: the station whose board they write
    const TimecodeSource FTimecode;
};

// The process's cards.
struct Backend {
    // Guards configured and devices between configuration and lookups.
    std::mutex lock;
    bool configured = false;
    std::vector<std::shared_ptr<VirtualDevice>> devices;
};

Backend& TheBackend()
{
    // A function-local static, built on first use.
    static Backend backend;
    return backend;
}

bool BuildDevices(const VirtualCardsConfig& config, std::vector<std::shared_ptr<VirtualDevice>>* devices, std::string* error)
{
    // The count check comes first, because the sum indexes the switch block.
    if (config.cards < 0 || config.monitors < 0 || config.cards + config.monitors > kMaxVirtualCards) {
        if (error)
            *error = "virtual cards: between 0 and " + std::to_string(kMaxVirtualCards) + " cards and monitors together";
        return false;
    }
    std::vector<DisplayMode> modes;
    // An empty list takes the whole catalogue. Otherwise the modes come in configuration order,
    // and a name given twice is listed twice.
    if (config.modes.empty())
        modes = VirtualModeCatalogue();
    for (const std::string& name : config.modes) {
        bool found = false;
        for (const DisplayMode& m : VirtualModeCatalogue())
            if (m.name == name) {
                modes.push_back(m);
                found = true;
            }
        if (!found) {
            if (error)
                *error = "virtual cards: unknown display mode \"" + name + "\"";
            return false;
        }
    }
    TimecodeSource timecode;
    // "clock" follows the time of day. Any other non-empty text must be a start value, and empty
    // means no timecode.
    if (config.timecode == "clock") {
        timecode.kind = TimecodeSource::kClock;
    } else if (!config.timecode.empty()) {
        timecode.kind = TimecodeSource::kFree;
        if (!ParseTimecodeText(config.timecode, &timecode.start)) {
            if (error)
                *error = "virtual cards: timecode \"" + config.timecode + "\" is neither \"clock\" nor a start value HH:MM:SS:FF";
            return false;
        }
    }
    // One control is shared by every device built here.
    auto control = std::make_shared<VirtualCardControl>();
    if (!control->Open(config.space, error))
        return false;
    // The output is cleared only after all checks and the open succeed, so a failure leaves it
    // unchanged.
    devices->clear();
    for (int i = 0; i < config.cards; ++i)
        devices->push_back(
            std::make_shared<VirtualDevice>(i, "Virtual Card " + std::to_string(i + 1), false, modes, control, std::string(), timecode));
    for (int i = 0; i < config.monitors; ++i)
        devices->push_back(
            std::make_shared<VirtualDevice>(config.cards + i, "Virtual Monitor " + std::to_string(i + 1), true, modes, control, config.space));
    return true;
}

std::vector<std::shared_ptr<VirtualDevice>> CurrentDevices()
{
    Backend& b = TheBackend();
    std::lock_guard<std::mutex> lock(b.lock);
    if (!b.configured) {
        // The default configuration. If it fails, configured stays false and the next call tries
        // again.
        b.configured = BuildDevices(VirtualCardsConfig{}, &b.devices, nullptr);
    }
    // Returns a copy, so callers keep their devices after a reconfiguration replaces the list.
    return b.devices;
}

// Watches the cards' presence and tells the installed callback, on its own thread.
class VirtualDiscovery final : public Discovery {
public:
    // Stops the thread before the devices it reads go away.
    ~VirtualDiscovery() override { UninstallDeviceNotifications(); }

    Result InstallDeviceNotifications(DeviceNotificationCallback* callback) override
    {
        if (!callback)
            return kResultInvalidArg;
        if (FThread.Running())
            return kResultWrongState;
        // A snapshot: a later ConfigureVirtualCards does not change what a running discovery
        // watches.
        FDevices = CurrentDevices();
        FAnnounced = false;
        FThread.Start([this, callback] { Run(callback); });
        // Waits in 1 ms steps until the thread has announced the present cards, so they are
        // reported before this returns.
        while (!FAnnounced.load())
            SleepUntil(MonotonicNs() + 1000000, FThread.StopFlag());
        return kResultOk;
    }
    Result UninstallDeviceNotifications() override
    {
        FThread.Stop();
        return kResultOk;
    }

private:
    // Notification thread.
    void Run(DeviceNotificationCallback* callback)
    {
        // Cards start as unknown, so only the present ones are announced at first.
        std::vector<bool> known(FDevices.size(), false);
        for (std::size_t i = 0; i < FDevices.size(); ++i)
            if (FDevices[i]->Present()) {
                known[i] = true;
                callback->DeviceArrived(FDevices[i]);
            }
        callback->DiscoveryDone();
        FAnnounced = true;
        for (;;) {
            // Polls every 20 ms. A card that leaves and returns between two polls is not reported.
            if (SleepUntil(MonotonicNs() + 20000000, FThread.StopFlag()))
                return;
            for (std::size_t i = 0; i < FDevices.size(); ++i) {
                const bool present = FDevices[i]->Present();
                if (present == known[i])
                    continue;
                known[i] = present;
                if (present)
                    callback->DeviceArrived(FDevices[i]);
                else
                    callback->DeviceRemoved(FDevices[i]);
            }
        }
    }

    std::vector<std::shared_ptr<VirtualDevice>> FDevices;  // set before the thread starts
    std::atomic<bool> FAnnounced{false};                   // set by the thread once the present cards are told
    StoppableThread FThread;                               // last: stopped before the rest goes
};

}  // namespace

// Frame count to timecode, wrapped into one day, with drop-frame labels skipped if asked. fps of
// zero or less gives a default Timecode.
Timecode TimecodeOfFrame(std::int64_t k, int fps, bool dropFrame)
{
    Timecode tc;
    if (fps <= 0)
        return tc;
    // Labels skipped each minute: 30/15 = 2 at 30 fps and 4 at 60.
    const std::int64_t dropped = dropFrame ? fps / 15 : 0;
    // Frames in a day. Drop-frame skips labels in 1296 of the 1440 minutes, so 30 fps DF gives
    // 2,592,000 - 2,592 = 2,589,408.
    const std::int64_t day = 24 * 3600LL * fps - dropped * (24 * 60 - 24 * 6);
    // Negative counts wrap to the end of the previous day.
    k %= day;
    if (k < 0)
        k += day;
    if (dropFrame) {
        const std::int64_t tenMinutes = 600LL * fps - 9 * dropped, minute = 60LL * fps - dropped;
        const std::int64_t d = k / tenMinutes, r = k % tenMinutes;
        // Adds back the skipped labels. Example at 30 fps DF: k = 1800 gives r = 1800 and
        // 2*((1800-2)/1798) = 2, so the label is 00:01:00;02; k = 1799 adds nothing and gives
        // 00:00:59;29.
        k += 9 * dropped * d + (r >= dropped ? dropped * ((r - dropped) / minute) : 0);
    }
    tc.hours = static_cast<int>(k / (3600LL * fps) % 24);
    tc.minutes = static_cast<int>(k / (60LL * fps) % 60);
    tc.seconds = static_cast<int>(k / fps % 60);
    tc.frames = static_cast<int>(k % fps);
    tc.dropFrame = dropFrame;
    return tc;
}

// The inverse of TimecodeOfFrame: labels to frame count, subtracting the labels skipped in each
// minute that is not a multiple of ten.
std::int64_t FrameOfTimecode(const Timecode& tc, int fps)
{
    const std::int64_t minutes = tc.hours * 60LL + tc.minutes;
    const std::int64_t dropped = tc.dropFrame ? fps / 15 : 0;
    // Example: 00:01:00;02 at 30 gives 1802 - 2*(1-0) = 1800.
    return (minutes * 60 + tc.seconds) * fps + tc.frames - dropped * (minutes - minutes / 10);
}

bool ParseTimecodeText(const std::string& text, Timecode* tc)
{
    // Only the exact HH:MM:SS:FF shape is accepted; ';' before the frames marks drop-frame.
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';'))
        return false;
    int parts[4] = {};
    for (int i = 0; i < 4; ++i) {
        const char a = text[size_t(i * 3)], b = text[size_t(i * 3 + 1)];
        if (a < '0' || a > '9' || b < '0' || b > '9')
            return false;
        parts[i] = (a - '0') * 10 + (b - '0');
    }
    // Frames are checked only against 59, not against a rate, since no rate is known here.
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59 || parts[3] > 59)
        return false;
    *tc = Timecode{parts[0], parts[1], parts[2], parts[3], text[8] == ';'};
    return true;
}

// Devices are built outside the lock, so a failing configuration leaves the current devices
// unchanged. Inputs and discoveries made earlier keep their own devices and control.
bool ConfigureVirtualCards(const VirtualCardsConfig& config, std::string* error)
{
    std::vector<std::shared_ptr<VirtualDevice>> devices;
    if (!BuildDevices(config, &devices, error))
        return false;
    Backend& b = TheBackend();
    std::lock_guard<std::mutex> lock(b.lock);
    b.devices = std::move(devices);
    b.configured = true;
    return true;
}

// Each discovery runs its own notification thread once notifications are installed.
std::unique_ptr<Discovery> CreateDiscovery() { return std::make_unique<VirtualDiscovery>(); }

}  // namespace capture
