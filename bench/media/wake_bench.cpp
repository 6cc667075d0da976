// Wake-ups of encoders that wait on their inputs: N encoders read frame input adapters in one
// process, one of them fed at 25 pictures a second, the others silent (as the preview and motion
// encoders of a channel wait while nothing asks for them). Prints the process's context
// switches and CPU per second and how often a silent encoder asked its input.
//   media_wake_bench [--encoders N] [--seconds S]
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media.h"

using namespace ingest::media;

namespace {

constexpr int kW = 320, kH = 240, kBytes = kW * kH * 3 / 2;  // yuv420p

// Voluntary and involuntary context switches of every thread of this process.
long long ContextSwitches()
{
    long long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string key;
        long long value = 0;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                status >> value;
                total += value;
            }
        }
    }
    return total;
}

double ProcessCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Channel {
    FrameInputAdapter input;
    std::atomic<long long> written{0};  // pictures the writer made available
    long long read = 0;                 // worker
    std::atomic<long long> asks{0};     // calls of the read callback
    Encoder encoder;

    Channel()
    {
        input.on_read_frame = [this](uint8_t* b, int size) {
            ++asks;
            if (read >= written.load() || size < kBytes)
                return kTryAgain;
            std::memset(b, int(read & 0xff), size_t(kBytes));
            ++read;
            return kBytes;
        };
    }
    bool Start()
    {
        encoder.SetThreads(1);
        const int task = encoder.AddTask(input.Name(), "-f frameinput -input_type yuv -pix_fmt yuv420p -r 25 -s 320x240");
        return task >= 0 && encoder.AddOutput(task, "-", "-f null") && encoder.Start();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int encoders = 8, seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf("Usage: media_wake_bench [--encoders N] [--seconds S]\n"
                        "N encoders wait on frame input adapters, one fed at 25 pictures a second; prints\n"
                        "context switches and CPU of the process per second and the asks of a silent input.\n");
            return 0;
        }
        if (!std::strcmp(argv[i], "--encoders") && i + 1 < argc)
            encoders = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "Unknown argument '%s' (see --help)\n", argv[i]);
            return 2;
        }
    }
    std::vector<std::unique_ptr<Channel>> channels;
    for (int i = 0; i < encoders; ++i) {
        channels.push_back(std::make_unique<Channel>());
        if (!channels.back()->Start()) {
            std::fprintf(stderr, "encoder %d: %s\n", i, channels.back()->encoder.LastError().c_str());
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let every encoder open
    Channel& live = *channels.front();
    Channel& silent = *channels.back();
    const long long cs0 = ContextSwitches(), asks0 = silent.asks.load();
    const double cpu0 = ProcessCpu();
    auto next = std::chrono::steady_clock::now();
    for (int k = 0; k < seconds * 25; ++k) {
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
        ++live.written;
        live.input.Notify();  // the writer of a ring says so; a silent channel's writer never does
    }
    const long long cs = ContextSwitches() - cs0, asks = silent.asks.load() - asks0;
    const double cpu = ProcessCpu() - cpu0;
    for (auto& c : channels)
        c->encoder.Stop(true);
    std::printf("encoders=%d seconds=%d fed_pictures=%lld ctxsw_per_s=%.0f cpu_percent=%.2f silent_asks_per_s=%.1f\n", encoders, seconds, live.read,
                double(cs) / seconds, 100 * cpu / seconds, double(asks) / seconds);
    return 0;
}
