#pragma once
// The playout engine: plays media files one after the other, without a gap between them, to a
// list of renderers (a monitor card, a network stream, a preview surface) at the renderers' frame
// rate. No Qt.
//
// Items have in and out points (milliseconds; an out point of 0 plays to the end). The playing
// item is demuxed and decoded on a thread of its own; the queued item is opened and decoded
// ahead (pre-rolled) as soon as it is queued, so the switch costs no frame. Each output period
// carries its picture and its share of the item's sound, so sound keeps step with the pictures
// across switches, seeks and pauses. A file that is still
// being written is followed: at its end the reader waits while its size or write time changes,
// and only a file that stood still for TPlayoutSettings::growWaitMs has ended.
//
// Threads: every call comes from one controlling thread. Pictures are rendered on the engine's
// output thread; events are raised on that thread too (consumers with an event loop queue them
// to their own thread).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The output format every renderer is opened with. Sound is 16-bit interleaved stereo at
// `sampleRate`.
struct TPlayoutFormat {
    std::string name;  // e.g. "Test 320x240 25"
    int width = 0, height = 0;
    std::int64_t timeScale = 25, frameDuration = 1;  // rate = timeScale / frameDuration
    int sampleRate = 48000;
    double Rate() const { return frameDuration > 0 ? double(timeScale) / double(frameDuration) : 0; }
    // Sample frames of output period `index`: the periods' shares of the sample clock, so that
    // any run of periods carries exactly its length of sound (1920 a period at 25 Hz; 1601 and
    // 1602 in turn at 29.97 Hz).
    int SoundFrames(std::int64_t index) const
    {
        const std::int64_t perUnit = std::int64_t(sampleRate) * frameDuration;
        return int((index + 1) * perUnit / timeScale - index * perUnit / timeScale);
    }
};

constexpr int kPlayoutChannels = 2;

// One output period: a picture of the output format, UYVY (2 bytes a pixel), `rowBytes` apart,
// and the sound that goes with it (silence where the item has none).
struct TPlayoutPicture {
    const std::uint8_t* bytes = nullptr;
    int rowBytes = 0;
    int width = 0, height = 0;
    std::int64_t index = 0;               // output period since the engine started
    const std::int16_t* sound = nullptr;  // soundFrames x kPlayoutChannels samples
    int soundFrames = 0;
};

class TPlayoutRenderer {
public:
    virtual ~TPlayoutRenderer() = default;
    virtual std::string Name() const = 0;
    // Opened on the controlling thread; false with a reason in `error`.
    virtual bool Open(const TPlayoutFormat& format, std::string* error) = 0;
    // True when the engine may start without this renderer when it cannot be opened (it is then
    // left out).
    virtual bool Optional() const { return false; }
    // True when Render keeps the output's own clock (it blocks until the card can take the
    // picture): the engine then keeps no clock of its own.
    virtual bool Paces() const { return false; }
    // Output thread: one picture per output period.
    virtual bool Render(const TPlayoutPicture& picture, std::string* error) = 0;
    // Controlling thread, after the output thread ended.
    virtual void Close() = 0;
};

struct TPlayoutSettings {
    int growWaitMs = 3000;  // a file whose size and write time stand still this long has ended
};

enum class TPlayoutEventKind {
    Opened,  // an item started by Open: `text` its path, `fps` its rate, `durationMs`
    Switch,  // the queued item took over: `text` its path, `durationMs`
    Ended,   // the last item ended; the output holds its last picture
    Error,   // `text` says what failed (an item that cannot be opened, a renderer that fails)
};

struct TPlayoutEvent {
    TPlayoutEventKind kind = TPlayoutEventKind::Opened;
    std::string text;
    double fps = 25;
    std::int64_t durationMs = 0;
    bool renderer = false;  // Error: a renderer failed (else an item)
};

class TPlayoutSource;

class TPlayout {
public:
    using EventHandler = std::function<void(const TPlayoutEvent&)>;

    TPlayout();
    ~TPlayout();
    TPlayout(const TPlayout&) = delete;
    TPlayout& operator=(const TPlayout&) = delete;

    // Before Start.
    void SetSettings(const TPlayoutSettings& settings) { FSettings = settings; }
    void SetEventHandler(EventHandler handler) { FHandler = std::move(handler); }
    void AddRenderer(std::unique_ptr<TPlayoutRenderer> renderer);

    // Opens the renderers with `format` and starts the output thread (which shows nothing until an
    // item plays). False with the failing renderer's reason; the renderers that opened stay.
    bool Start(const TPlayoutFormat& format, std::string* error);
    // Ends the output thread and closes the renderers.
    void Shutdown();
    const TPlayoutFormat& Format() const { return FFormat; }

    // Makes `path` the only item and plays it (the queued item is dropped too). The Opened event
    // (or an Error) follows from the output thread.
    void Open(const std::string& path, std::int64_t inMs = 0, std::int64_t outMs = 0);
    // Queues `path` to follow the playing item (replacing an item queued before).
    void Cue(const std::string& path, std::int64_t inMs = 0, std::int64_t outMs = 0);
    // Switches to the queued item now; nothing happens when none is queued.
    void Next();
    // Removes every item; the output holds its last picture.
    void Clear();
    void Play();
    void Pause();
    // Moves the playing item to `ms` from its start (clamped to its length).
    void Seek(std::int64_t ms);

    bool Playing() const { return FPlaying.load(); }
    bool HasItem() const;
    bool HasQueued() const;
    // Position of the playing item from its start, and its length, in milliseconds (0 when none,
    // also at once after Clear).
    std::int64_t PositionMs() const;
    std::int64_t DurationMs() const;
    // Output periods rendered, and the periods that repeated a picture because the item's next
    // picture was not decoded in time.
    std::uint64_t Rendered() const { return FRendered.load(); }
    std::uint64_t Stalls() const { return FStalls.load(); }

private:
    void Run();
    void Raise(const TPlayoutEvent& event);
    std::shared_ptr<TPlayoutSource> NewSource(const std::string& path, std::int64_t inMs, std::int64_t outMs);

    TPlayoutSettings FSettings;
    EventHandler FHandler;
    TPlayoutFormat FFormat;
    std::vector<std::unique_ptr<TPlayoutRenderer>> FRenderers;  // opened before, closed after the thread
    bool FPaced = false;                                        // a renderer keeps the clock

    // Commands from the controlling thread to the output thread.
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::shared_ptr<TPlayoutSource> FPendingOpen;  // replaces the playing item
    std::int64_t FPendingSeekMs = -1;              // moves the playing item (-1: no seek)
    std::shared_ptr<TPlayoutSource> FQueued;       // follows the playing item
    bool FPendingNext = false, FPendingClear = false, FPaused = false, FStop = false;

    std::atomic<bool> FPlaying{false}, FHasItem{false};
    std::atomic<std::int64_t> FPositionMs{0}, FDurationMs{0};
    std::atomic<std::uint64_t> FRendered{0}, FStalls{0};
    std::vector<std::int16_t> FSound;  // output thread: the sound of one period
    std::thread FThread;
};
