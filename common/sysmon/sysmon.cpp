#include "sysmon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>

namespace {

struct TimesRec {
    uint64_t KernelTime = 0;
    uint64_t UserTime = 0;
};

struct TProcessCpuUsage {
    TimesRec LastSystemTimes;
    TimesRec LastProcessTimes;
};

std::map<int64_t, TProcessCpuUsage>& Cache()
{
    static std::map<int64_t, TProcessCpuUsage> cache;
    return cache;
}

// System-wide times in clock ticks: "kernel" includes idle time as on the original platform,
// so kernel + user is all CPU time that passed on all processors.
bool ReadSystemTimes(TimesRec& out)
{
    FILE* f = std::fopen("/proc/stat", "re");
    if (!f)
        return false;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait, &irq, &softirq, &steal);
    std::fclose(f);
    if (n < 4)
        return false;
    out.UserTime = user + nice;
    out.KernelTime = system + idle + iowait + irq + softirq + steal;
    return true;
}

bool ReadProcessTimes(int64_t pid, TimesRec& out)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f)
        return false;
    char buffer[1024];
    const size_t got = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[got] = 0;
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    const char* p = std::strrchr(buffer, ')');
    if (!p)
        return false;
    unsigned long long utime = 0, stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return false;
    out.UserTime = utime;
    out.KernelTime = stime;
    return true;
}

// The complete first sample, taken when the program loads.
const bool kPrimed = [] {
    SumProcessCpuPercent();
    return true;
}();

}  // namespace

std::vector<int64_t> ListProcessIds()
{
    std::vector<int64_t> ids;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            char* end = nullptr;
            const long long id = std::strtoll(e->d_name, &end, 10);
            if (end != e->d_name && *end == 0 && id > 0)
                ids.push_back(id);
        }
        ::closedir(d);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

void PruneCpuCache(const std::vector<int64_t>& sortedIds)
{
    auto& cache = Cache();
    for (auto it = cache.begin(); it != cache.end();) {
        if (std::binary_search(sortedIds.begin(), sortedIds.end(), it->first))
            ++it;
        else
            it = cache.erase(it);
    }
}

double ProcessCpuPercent(int64_t pid)
{
    TProcessCpuUsage& entry = Cache()[pid];
    TimesRec system, process;
    if (!ReadSystemTimes(system))
        return 0;
    const uint64_t sys = (system.KernelTime - entry.LastSystemTimes.KernelTime) + (system.UserTime - entry.LastSystemTimes.UserTime);
    entry.LastSystemTimes = system;
    if (!ReadProcessTimes(pid, process))
        return 0;
    const uint64_t proc = (process.KernelTime - entry.LastProcessTimes.KernelTime) + (process.UserTime - entry.LastProcessTimes.UserTime);
    entry.LastProcessTimes = process;
    return sys > 0 ? double(proc) / double(sys) * 100.0 : 0.0;
}

int SumProcessCpuPercent()
{
    (void)kPrimed;
    const std::vector<int64_t> ids = ListProcessIds();
    PruneCpuCache(ids);
    double sum = 0;
    for (int64_t id : ids)
        sum += ProcessCpuPercent(id);
    return int(std::lround(sum)) + 2;
}

int MemoryLoadPercent()
{
    FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f)
        return 0;
    unsigned long long total = 0, available = 0, value = 0;
    char key[64];
    while (std::fscanf(f, "%63s %llu kB\n", key, &value) == 2) {
        if (std::strcmp(key, "MemTotal:") == 0)
            total = value;
        else if (std::strcmp(key, "MemAvailable:") == 0)
            available = value;
    }
    std::fclose(f);
    if (total == 0 || available > total)
        return 0;
    return int(std::lround(double(total - available) * 100.0 / double(total)));
}
