/*
 * Stores each pushed chunk in slot k mod capacity, in 64-byte aligned memory followed by zeroed
 * padding, and records which chunk the slot holds so readers can tell a missing chunk from a
 * present one. Every reader call goes through AtChunk, which takes the slot's mutex and runs the
 * access only when the slot still holds the chunk asked for. Lend shares the slot's memory through
 * a shared_ptr counted in lent, and Push writes to fresh memory while that count is not zero.
 * AudioChunkSamples gives per-chunk sample counts that follow the frame rate.
 */
#include "circularbuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr size_t kAlign = 64;
}

TCircularBuffer::Bytes::Bytes(size_t bytes)
    : data(static_cast<uint8_t*>(std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign))), capacity(bytes)
{
    if (!data)
        throw std::bad_alloc();
}

TCircularBuffer::Bytes::~Bytes() { std::free(data); }

TCircularBuffer::TCircularBuffer(int64_t capacity) { Reset(capacity); }

void TCircularBuffer::Reset(int64_t capacity)
{
    // A capacity below 1 is raised to 1, so k % FCapacity never divides by zero.
    FCapacity = std::max<int64_t>(1, capacity);
    FSlots = std::make_unique<Slot[]>(size_t(FCapacity));
    WPos.store(0);
    RPos.store(0);
}

void TCircularBuffer::Push(const void* data, size_t size, const TChunkStamp& stamp)
{
    const int64_t k = WPos.load(std::memory_order_relaxed);
    Slot& slot = FSlots[size_t(k % FCapacity)];
    {
        std::lock_guard lock(slot.guard);
        // Bytes still lent stay with their borrower: the chunk goes to fresh memory.
        if (!slot.bytes || slot.bytes->capacity < size + kPadding || slot.bytes->lent.load(std::memory_order_acquire) != 0)
            slot.bytes = std::make_shared<Bytes>(std::max(size + kPadding, slot.bytes ? slot.bytes->capacity : 0));
        if (size)
            std::memcpy(slot.bytes->data, data, size);
        // Zeroes the kPadding bytes after the chunk that Lend promises to its borrowers.
        std::memset(slot.bytes->data + size, 0, kPadding);
        slot.size = size;
        slot.chunk = k;
        slot.stamp = stamp;
    }
    // WPos is advanced only after the slot is filled and unlocked.
    WPos.store(k + 1, std::memory_order_release);
    if (OnPush)
        OnPush();
}

template <class Result, class Use> Result TCircularBuffer::AtChunk(int64_t k, Result none, Use&& use) const
{
    if (k < 0)
        return none;
    const Slot& slot = FSlots[size_t(k % FCapacity)];
    std::lock_guard lock(slot.guard);
    // Slot chunk mismatch example: with capacity 4, chunk 9 uses slot 1. Holding 5 means not yet
    // written; holding 13 means overwritten. Both give none.
    return slot.chunk == k ? use(slot) : none;
}

int64_t TCircularBuffer::Read(int64_t k, void* dest, size_t size, TChunkStamp* stamp) const
{
    return AtChunk(k, int64_t(-1), [&](const Slot& slot) {
        const size_t n = std::min(size, slot.size);
        if (n)
            std::memcpy(dest, slot.bytes->data, n);
        if (stamp)
            *stamp = slot.stamp;
        return int64_t(n);
    });
}

int64_t TCircularBuffer::Lend(int64_t k, const uint8_t*& bytes, std::shared_ptr<const void>& holder, TChunkStamp* stamp) const
{
    return AtChunk(k, int64_t(-1), [&](const Slot& slot) {
        // Counted under the slot's guard, so a Push to this slot, which checks lent under the same
        // guard, sees the loan.
        slot.bytes->lent.fetch_add(1, std::memory_order_relaxed);
        // The release pairs with the writer's acquire: the borrower's reads come before a rewrite.
        holder =
            std::shared_ptr<const void>(slot.bytes->data, [keep = slot.bytes](const void*) { keep->lent.fetch_sub(1, std::memory_order_release); });
        bytes = slot.bytes->data;
        if (stamp)
            *stamp = slot.stamp;
        return int64_t(slot.size);
    });
}

int64_t TCircularBuffer::ChunkSize(int64_t k) const
{
    return AtChunk(k, int64_t(-1), [](const Slot& slot) { return int64_t(slot.size); });
}

bool TCircularBuffer::Stamp(int64_t k, TChunkStamp& stamp) const
{
    return AtChunk(k, false, [&](const Slot& slot) {
        stamp = slot.stamp;
        return true;
    });
}

// For example, WPos 10 and capacity 4 give 6.
int64_t TCircularBuffer::Oldest() const { return std::max<int64_t>(0, WPos.load(std::memory_order_acquire) - FCapacity); }

int64_t AudioChunkSamples(int64_t chunkIndex, int sampleRate, int fpsNum, int fpsDen)
{
    if (sampleRate <= 0 || fpsNum <= 0 || fpsDen <= 0 || chunkIndex < 0)
        return 0;
    const auto edge = [&](int64_t j) {
        // Exact in 64 bits for years of chunks at any broadcast rate.
        return j * sampleRate * fpsDen / fpsNum;
    };
    // Difference of floored edges. At 48000 Hz and 30000/1001, edge(1) = 1601 and edge(2) = 3203,
    // so chunk 0 has 1601 samples and chunk 1 has 1602.
    return edge(chunkIndex + 1) - edge(chunkIndex);
}
