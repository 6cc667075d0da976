#include "circularbuffer.h"

#include <gtest/gtest.h>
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
    std::vector<uint8_t> chunk(kSize);
    for (int64_t k = 0; k < kChunks; ++k) {
        std::fill(chunk.begin(), chunk.end(), uint8_t(k));
        ring.Push(chunk.data(), kSize);
    }
    reader.join();
    EXPECT_FALSE(torn.load());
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
