// What the input thread does for every captured 1080 frame: push the picture into the video
// ring (and the frame's sound into the audio ring), then compose and write the status record.
#include "circularbuffer.h"
#include "statusrecord.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kUyvy1080 = size_t(1920) * 2 * 1080;         // 8-bit 4:2:2
constexpr size_t kV2101080 = size_t(1920) / 48 * 128 * 1080;  // 10-bit 4:2:2, rows of 48-pixel groups
constexpr size_t kAudio25 = size_t(1920) * 2 * 2;             // one frame of stereo 16-bit at 25 fps

void BM_IngestFrame(benchmark::State& state)
{
    const size_t frameSize = state.range(0) == 0 ? kUyvy1080 : kV2101080;
    // A ring past its filling (slots allocated), as in steady state; a short ring keeps the
    // benchmark's memory small and costs the same per push.
    TCircularBuffer video(16), audio(16);
    std::vector<uint8_t> frame(frameSize, 0x80), sound(kAudio25, 0);
    for (int i = 0; i < 16; ++i) {
        video.Push(frame.data(), frame.size());
        audio.Push(sound.data(), sound.size());
    }
    TShareFileMap area("bench" + std::to_string(::getpid()), "Rec1", true, StatusAreaSize);
    TStatusRecord r{2, 0, 0, -10, 12, 40, std::vector<int>(2, 20000)};
    for (auto _ : state) {
        frame[size_t(r.VideoFrameCount) % frame.size()] ^= 1;  // a changing picture
        video.Push(frame.data(), frame.size());
        audio.Push(sound.data(), sound.size());
        ++r.VideoFrameCount;
        ++r.TotalFrameCount;
        WriteStatus(area, r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frameSize + kAudio25));
    state.SetLabel(state.range(0) == 0 ? "1080 uyvy422" : "1080 v210");
}
BENCHMARK(BM_IngestFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
