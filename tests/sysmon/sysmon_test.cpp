#include "sysmon.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(SysMon, ProcessListAndCache)
{
    const std::vector<int64_t> ids = ListProcessIds();
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), int64_t(::getpid())));
    PruneCpuCache({});
    EXPECT_EQ(ProcessCpuPercent(-5), 0.0) << "a process that cannot be read counts as 0";
}

TEST(SysMon, BusyProcessShowsItsLoad)
{
    ProcessCpuPercent(::getpid());
    // Spin about half a second of CPU, then sample again: the share must be visible.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    volatile uint64_t x = 0;
    while (std::chrono::steady_clock::now() < until)
        x = x + 1;
    const double share = ProcessCpuPercent(::getpid());
    EXPECT_GT(share, 0.0);
    EXPECT_LE(share, 100.0);
    const int sum = SumProcessCpuPercent();
    EXPECT_GE(sum, 2) << "the constant 2 is always added";
    const int memory = MemoryLoadPercent();
    EXPECT_GT(memory, 0);
    EXPECT_LE(memory, 100);
}
