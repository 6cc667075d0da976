#pragma once
// The engine's ring of frame-sized chunks: the newest BufferSize video frames (or audio chunks)
// of the input, which the recording, the preview and the motion analysis read at positions of
// their own. Chunk k lives in slot k mod capacity and stays readable until chunk k + capacity is
// written.
//
// Threads: one writer (the input's thread) calls Push; any number of readers call Read. WPos is
// advanced only by the writer, RPos only by the recording encoder's reader. A slot is guarded
// while it is written or read, so a reader never copies half of an old and half of a new chunk;
// the writer waits at most for one copy in progress. A reader may also borrow a chunk's bytes in
// place (Lend): the writer then writes that slot's next chunk to fresh memory if they are still
// lent, and the borrower's holder keeps the old ones. Slot memory is allocated while the ring
// fills and reused afterwards: no allocation per chunk in steady state (unless a chunk grows, or
// a borrower still holds a chunk a whole ring later).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// What is known of a chunk besides its bytes.
struct TChunkStamp {
    int64_t timeMs = 0;  // when it arrived: ms since the epoch on the engine's clock (0: unknown)
    // The timecode its source delivered with it, packed as hours << 24 | minutes << 16 |
    // seconds << 8 | frames, plus kSourceDropFrame for a drop-frame code; -1: none.
    int64_t sourceTimecode = -1;
    static constexpr int64_t kSourceDropFrame = int64_t(1) << 32;  // as TFrameInfo::SourceTimecode
};

class TCircularBuffer {
public:
    explicit TCircularBuffer(int64_t capacity = 1);
    TCircularBuffer(const TCircularBuffer&) = delete;
    TCircularBuffer& operator=(const TCircularBuffer&) = delete;

    // Empties the ring and sets a new capacity (>= 1). Only while no reader or writer runs.
    void Reset(int64_t capacity);
    int64_t Capacity() const { return FCapacity; }

    // Number of chunks written since the ring was last reset (written by the writer only).
    std::atomic<int64_t> WPos{0};
    // Next chunk the recording reads (written by the recording reader only).
    std::atomic<int64_t> RPos{0};

    // Writer: stores a chunk (with its stamp) at WPos, advances WPos and calls OnPush. A slot
    // keeps its allocation when the chunk is smaller than what it held before.
    void Push(const void* data, size_t size, const TChunkStamp& stamp = {});
    // Called on the writer's thread after every Push, to wake the ring's readers (e.g. notify the
    // input adapters that read this ring). Set while no writer runs.
    std::function<void()> OnPush;

    // Reader: copies up to `size` bytes of chunk k into dest. Returns the bytes copied (fewer than
    // size when the chunk is smaller), or -1 when chunk k is not held (not yet written, or
    // overwritten); its stamp too when asked.
    int64_t Read(int64_t k, void* dest, size_t size, TChunkStamp* stamp = nullptr) const;
    // Reader: lends chunk k without a copy. `bytes` points at it, followed by at least kPadding
    // readable zero bytes, and stays unchanged while `holder` (or a copy) lives. Returns the
    // chunk's size, or -1 when chunk k is not held; its stamp too when asked.
    static constexpr size_t kPadding = 64;
    int64_t Lend(int64_t k, const uint8_t*& bytes, std::shared_ptr<const void>& holder, TChunkStamp* stamp = nullptr) const;
    // Size of chunk k, or -1 when it is not held.
    int64_t ChunkSize(int64_t k) const;
    // The stamp of chunk k; false when it is not held.
    bool Stamp(int64_t k, TChunkStamp& stamp) const;

    // The oldest chunk index still held (0 before the ring has wrapped).
    int64_t Oldest() const;

private:
    // A slot's memory, aligned for vector loads; lent: how many holders a reader handed out.
    struct Bytes {
        explicit Bytes(size_t bytes);
        ~Bytes();
        Bytes(const Bytes&) = delete;
        Bytes& operator=(const Bytes&) = delete;
        uint8_t* data;
        size_t capacity;
        std::atomic<int> lent{0};
    };
    struct Slot {
        mutable std::mutex guard;
        int64_t chunk = -1;  // which chunk the slot holds
        std::shared_ptr<Bytes> bytes;
        size_t size = 0;
        TChunkStamp stamp;
    };
    // use(slot) under the slot's guard when it holds chunk k; `none` otherwise.
    template <class Result, class Use> Result AtChunk(int64_t k, Result none, Use&& use) const;
    int64_t FCapacity = 1;
    std::unique_ptr<Slot[]> FSlots;
};

// Audio cut into chunks of whole sample frames that follow the video frame rate exactly: chunk j
// holds the samples between floor(j * rate * den / num) and floor((j + 1) * rate * den / num).
// At 48 kHz this gives 1920 samples per frame at 25 fps, 960 at 50 fps, and 1601/1602 samples
// adding up to 8008 per five frames at 30000/1001, so audio never drifts from the video.
int64_t AudioChunkSamples(int64_t chunkIndex, int sampleRate, int fpsNum, int fpsDen);
