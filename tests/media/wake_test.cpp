// An encoder whose inputs say "not yet" sleeps until the source it reads has new data: the ring's
// writer wakes the encoder reading that ring and no other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "circularbuffer.h"
#include "media.h"
#include "wake.h"

using namespace ingest::media;

namespace {

constexpr int kW = 32, kH = 16, kBytes = kW * kH;  // gray pictures

// Waits for an event set by an encoder's worker; false when it has not happened after 20 s (a
// bound for a hang, not a measure of speed).
bool WaitFor(const std::function<bool()>& cond)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The safety net out of the way: an encoder that wakes without a notification shows in the counts.
struct LongIdleWait {
    std::chrono::microseconds old = IdleWait();
    LongIdleWait() { SetIdleWait(std::chrono::hours(1)); }
    ~LongIdleWait() { SetIdleWait(old); }
};

// A ring of pictures read by an encoder through a frame input adapter, as the recorder reads its
// input: "not yet" until the writer has pushed the next picture.
struct RingChannel {
    TCircularBuffer ring{8};
    FrameInputAdapter input;
    FrameOutputAdapter output;
    std::atomic<int> reads{0};    // calls of the read callback
    std::atomic<int> written{0};  // pictures out of the encoder
    int64_t next = 0;             // worker thread
    Encoder encoder;

    RingChannel()
    {
        ring.OnPush = [this] { input.Notify(); };
        input.on_read_frame = [this](uint8_t* b, int size) {
            ++reads;
            if (ring.Read(next, b, size_t(size)) != kBytes)
                return kTryAgain;
            ++next;
            return kBytes;
        };
        output.on_write_frame = [this](const uint8_t*, int, int64_t) { ++written; };
    }

    void Start()
    {
        const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
        int task = encoder.AddTask(input.Name(), "-f frameinput -input_type yuv -pix_fmt gray -r 25 -s " + size);
        ASSERT_GE(task, 0) << encoder.LastError();
        ASSERT_TRUE(encoder.AddOutput(task, output.Name(), "-f rawyuv -c:v rawvideo -pix_fmt gray")) << encoder.LastError();
        ASSERT_TRUE(encoder.Start()) << encoder.LastError();
    }

    void Push(uint8_t value)
    {
        std::vector<uint8_t> picture(kBytes, value);
        ring.Push(picture.data(), picture.size());
    }
};

TEST(TaskWake, TheRingsWriterWakesItsReaderAndNoOther)
{
    LongIdleWait idle;
    RingChannel a, b;
    a.Start();
    b.Start();
    // Each asks its empty ring once and sleeps.
    ASSERT_TRUE(WaitFor([&] { return a.reads >= 1 && b.reads >= 1; }));

    for (int i = 1; i <= 10; ++i) {
        b.Push(uint8_t(i));
        ASSERT_TRUE(WaitFor([&] { return b.written == i; })) << "picture " << i << " did not wake its reader";
    }
    EXPECT_EQ(a.reads, 1) << "the other ring's pictures woke this encoder";
    EXPECT_EQ(a.written, 0);

    a.Push(1);
    EXPECT_TRUE(WaitFor([&] { return a.written == 1; }));

    // The process-wide signal still wakes every encoder that waits on an adapter.
    const int before = b.reads;
    Adapter::Signal();
    EXPECT_TRUE(WaitFor([&] { return b.reads > before; }));

    // A stop ends the sleep at once.
    a.encoder.Stop(true);
    b.encoder.Stop(true);
    EXPECT_FALSE(a.encoder.Working());
    EXPECT_FALSE(b.encoder.Working());
}

}  // namespace
