// Status record: compose + write (engine, per frame, must not allocate) and read + parse (panel).
#include "statusrecord.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

// The process id keeps runs side by side from sharing one status area.
std::string BenchNamespace() { return "bench" + std::to_string(::getpid()); }

void BM_WriteStatus(benchmark::State& state)
{
    TShareFileMap area(BenchNamespace(), "Rec1", true, StatusAreaSize);
    // range(0) sets how many ints the list holds, once 2 and once 16.
    TStatusRecord r{2, 250, 500, -40, 12, 55, std::vector<int>(std::size_t(state.range(0)), 20000)};
    for (auto _ : state) {
        // The count changes on each pass, so every write carries new data.
        ++r.VideoFrameCount;
        WriteStatus(area, r);
    }
}
BENCHMARK(BM_WriteStatus)->Arg(2)->Arg(16);

void BM_ReadStatus(benchmark::State& state)
{
    TShareFileMap area(BenchNamespace(), "Rec1", true, StatusAreaSize);
    // Written once before the loop, so only reading and parsing are timed.
    WriteStatus(area, TStatusRecord{2, 250, 500, -40, 12, 55, std::vector<int>(std::size_t(state.range(0)), 20000)});
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadStatus(area));
}
BENCHMARK(BM_ReadStatus)->Arg(2)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
