#include "circularbuffer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

TEST(Ring, HoldsTheNewestCapacityChunks)
{
    TCircularBuffer ring(4);
    for (uint8_t i = 0; i < 6; ++i) {
        const std::vector<uint8_t> chunk(3 + i, i);
        ring.Push(chunk.data(), chunk.size());
    }
    EXPECT_EQ(ring.WPos.load(), 6);
    EXPECT_EQ(ring.Oldest(), 2);
    uint8_t out[16] = {};
    EXPECT_EQ(ring.Read(1, out, sizeof out), -1) << "chunk 1 was overwritten by chunk 5";
    EXPECT_EQ(ring.Read(6, out, sizeof out), -1) << "chunk 6 is not written yet";
    EXPECT_EQ(ring.Read(2, out, sizeof out), 5);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(ring.Read(5, out, 4), 4) << "a read never copies more than asked";
    EXPECT_EQ(ring.ChunkSize(5), 8);
    // A smaller chunk in a slot that held a larger one reports its own size.
    const uint8_t small = 9;
    ring.Push(&small, 1);
    EXPECT_EQ(ring.ChunkSize(6), 1);
    EXPECT_EQ(ring.Read(6, out, sizeof out), 1);
}

TEST(Ring, ReaderNeverSeesATornChunk)
{
    // The writer fills each chunk with its own index; a reader racing it must only ever copy
    // whole chunks. Under ThreadSanitizer this also proves the slots are free of data races.
    constexpr size_t kSize = 64 * 1024;
    constexpr int64_t kChunks = 2000;
    TCircularBuffer ring(3);
    std::atomic<bool> torn{false};
    std::thread reader([&] {
        std::vector<uint8_t> out(kSize);
        while (ring.WPos.load() < kChunks) {
            const int64_t k = ring.WPos.load() - 1;
            if (ring.Read(k, out.data(), kSize) == int64_t(kSize)) {
                for (size_t i = 0; i < kSize; i += 997)
                    if (out[i] != uint8_t(k) || out[kSize - 1] != uint8_t(k))
                        torn = true;
            }
        }
    });
    // A borrower keeps the chunks it was lent for a while, across the writer's wraps: their
    // bytes never change while it holds them.
    std::atomic<bool> changed{false};
    std::thread borrower([&] {
        struct Held {
            int64_t k;
            const uint8_t* bytes;
            std::shared_ptr<const void> holder;
        };
        std::vector<Held> held;
        const auto check = [&](const Held& h) {
            for (size_t i = 0; i < kSize; i += 997)
                if (h.bytes[i] != uint8_t(h.k) || h.bytes[kSize - 1] != uint8_t(h.k))
                    changed = true;
        };
        while (ring.WPos.load() < kChunks) {
            Held h{ring.WPos.load() - 1, nullptr, nullptr};
            if (ring.Lend(h.k, h.bytes, h.holder) == int64_t(kSize))
                held.push_back(std::move(h));
            if (held.size() == 8) {
                for (const Held& old : held)
                    check(old);
                held.clear();
            }
        }
    });
    std::vector<uint8_t> chunk(kSize);
    for (int64_t k = 0; k < kChunks; ++k) {
        std::fill(chunk.begin(), chunk.end(), uint8_t(k));
        ring.Push(chunk.data(), kSize);
    }
    reader.join();
    borrower.join();
    EXPECT_FALSE(torn.load());
    EXPECT_FALSE(changed.load());
}

TEST(Ring, LentChunksArePaddedAndTheirMemoryIsReusedOnceLetGo)
{
    TCircularBuffer ring(2);
    const std::vector<uint8_t> ones(100, 1), twos(100, 2);
    ring.Push(ones.data(), ones.size());
    const uint8_t* first = nullptr;
    std::shared_ptr<const void> holder;
    ASSERT_EQ(ring.Lend(0, first, holder), 100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u) << "aligned for vector loads";
    EXPECT_EQ(std::count(first + 100, first + 100 + TCircularBuffer::kPadding, 0), int(TCircularBuffer::kPadding));
    uint8_t out[100] = {};
    EXPECT_EQ(ring.Lend(1, first, holder), -1) << "chunk 1 is not written yet";

    // Held across a wrap: the writer puts chunk 2 elsewhere and the lent bytes stay chunk 0's.
    ASSERT_EQ(ring.Lend(0, first, holder), 100);
    ring.Push(twos.data(), twos.size());
    ring.Push(twos.data(), twos.size());
    EXPECT_EQ(std::count(first, first + 100, 1), 100);
    const uint8_t* second = nullptr;
    std::shared_ptr<const void> secondHolder;
    ASSERT_EQ(ring.Lend(2, second, secondHolder), 100);
    EXPECT_NE(second, first);
    EXPECT_EQ(ring.Read(2, out, sizeof out), 100);
    EXPECT_EQ(out[0], 2);

    // Let go: the slot's memory serves the chunk after next again (no allocation per chunk).
    secondHolder.reset();
    holder.reset();
    ring.Push(ones.data(), ones.size());
    ring.Push(ones.data(), ones.size());
    const uint8_t* again = nullptr;
    ASSERT_EQ(ring.Lend(4, again, holder), 100);
    EXPECT_EQ(again, second);
    EXPECT_EQ(again[0], 1);
}

TEST(Ring, AudioCadenceKeepsWholeSampleFrames)
{
    EXPECT_EQ(AudioChunkSamples(0, 48000, 25, 1), 1920);
    EXPECT_EQ(AudioChunkSamples(7, 48000, 50, 1), 960);
    int64_t five = 0;
    for (int j = 0; j < 5; ++j) {
        const int64_t n = AudioChunkSamples(j, 48000, 30000, 1001);
        EXPECT_TRUE(n == 1601 || n == 1602) << n;
        five += n;
    }
    EXPECT_EQ(five, 8008);
    // Over a minute of 29.97 video (1798 frames) the audio is exact to the sample.
    int64_t total = 0;
    for (int j = 0; j < 1798; ++j)
        total += AudioChunkSamples(j, 48000, 30000, 1001);
    EXPECT_EQ(total, 1798LL * 48000 * 1001 / 30000);
    EXPECT_EQ(AudioChunkSamples(0, 48000, 0, 1), 0) << "no frame rate, no division by zero";
}
