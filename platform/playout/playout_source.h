#pragma once
// One item of the playout engine: its file demuxed and decoded on a thread of its own into a few
// pictures of the output format and the sound that goes with them, ahead of the output (internal
// to the engine).

#include "playout.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFrame;

class TPlayoutSource {
public:
    enum class Take {
        Picture,  // a new picture is the one to show
        Same,     // the shown picture stays (the next one belongs to a later period)
        Waiting,  // the next picture is not decoded yet; ask again
        Ended,    // the item has nothing more to show
        Failed,   // the item could not be opened or read (Error())
    };

    TPlayoutSource(std::string path, std::int64_t inMs, std::int64_t outMs, const TPlayoutFormat& format, const TPlayoutSettings& settings);
    ~TPlayoutSource();
    TPlayoutSource(const TPlayoutSource&) = delete;
    TPlayoutSource& operator=(const TPlayoutSource&) = delete;

    const std::string& Path() const { return FPath; }

    // Output thread. The picture to show at item time `seconds` (from the file's start): the last
    // decoded picture due by then (the first picture of the item whatever its time). Waits a
    // little for the decoder before it answers Waiting.
    Take Next(double seconds, double halfPeriod);
    // The picture Next chose last (valid until the next call) and its time in seconds.
    const std::uint8_t* Bytes() const;
    int RowBytes() const;
    double Time() const { return FShownTime; }
    // Output thread: the item's next `frames` sample frames into `out` (silence where it has none
    // decoded). `align` starts the sound at the time of the picture Next chose (the item's first
    // picture, or the first after a seek), so sound and pictures keep step from there.
    void TakeSound(std::int16_t* out, int frames, bool align);
    // Output thread: moves the item to `ms` from the file's start within the open file (the file
    // is opened again only when the demuxer cannot seek). The pictures decoded before are
    // dropped; the next call of Next takes the first picture from there.
    void Seek(std::int64_t ms);

    // After the first picture: the stream's rate (25 when unknown) and the item's length in ms
    // (its out point when beyond the in point, else the file's length, which grows with a
    // growing file).
    double Fps() const { return FFps.load(); }
    std::int64_t DurationMs() const { return FDurationMs.load(); }
    std::string Error() const;

    // Called from the demuxer's I/O (source thread).
    int ReadFile(std::uint8_t* buffer, int size);
    std::int64_t SeekFile(std::int64_t offset, int whence);

private:
    struct Slot {
        AVFrame* frame = nullptr;
        double time = 0;
    };

    void Run();
    bool OpenInput();
    bool OpenDemux();
    bool SeekDemux(std::int64_t ms);
    void Fail(const std::string& text);
    bool Deliver(AVFrame* decoded, double seconds, unsigned seek);  // false when stopped
    void DeliverSound(AVFrame* decoded, double startSeconds, unsigned seek);
    void DecodeSound(unsigned seek, double startSeconds);
    bool FileStillGrowing(std::int64_t* lastChangeNs);

    const std::string FPath;
    const std::int64_t FInMs, FOutMs;
    const TPlayoutFormat FFormat;
    const TPlayoutSettings FSettings;

    struct Demux;
    std::unique_ptr<Demux> FDemux;  // source thread only
    int FFd = -1;                   // source thread only
    std::int64_t FLastSize = -1;    // source thread: file size when last looked at

    std::atomic<double> FFps{25};
    std::atomic<std::int64_t> FDurationMs{0};

    mutable std::mutex FLock;  // guards what follows
    std::condition_variable FChanged;
    std::vector<Slot> FSlots;  // made on the source thread before the first picture, freed last
    std::vector<int> FFree, FReady;
    int FShown = -1;  // output thread: the slot on show (neither free nor ready)
    double FShownTime = 0;
    // Decoded sound not yet taken: a ring of FSoundCount sample frames from FSoundHead, the first
    // of them at item sample FSoundAt (samples counted from the file's start at the output rate).
    std::vector<std::int16_t> FSound;
    std::size_t FSoundHead = 0, FSoundCount = 0;
    std::int64_t FSoundAt = 0;
    bool FSoundStarted = false;
    std::int64_t FSoundWant = 0;  // output thread: the item sample the next TakeSound starts at
    unsigned FSeek = 0;           // seeks asked (the source thread answers each)
    std::int64_t FSeekMs = 0;
    bool FEnded = false, FFailed = false;
    std::string FError;
    std::atomic<bool> FStop{false};

    std::thread FThread;  // last: joined before the rest goes
};
