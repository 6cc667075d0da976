#pragma once
// CPU and memory load of this computer, from /proc. Used by the engine's status record and the
// console's gauges. Not thread-safe: call from one thread (the cache is process-wide).

#include <cstdint>
#include <vector>

// CPU load of the whole computer in per cent: the sum over all processes of their share of the
// CPU time that passed since their previous sample, rounded, plus 2 (an idle computer shows 2).
int SumProcessCpuPercent();
// One process's share, in per cent, of all CPU time (every processor) since its previous sample
// (for a process seen the first time: since the computer started); 0 when it cannot be read.
double ProcessCpuPercent(int64_t pid);
// Ids of all running processes, ascending.
std::vector<int64_t> ListProcessIds();
// Forgets cached processes that are not in the sorted id list.
void PruneCpuCache(const std::vector<int64_t>& sortedIds);
// Memory in use in per cent of the total (MemTotal - MemAvailable).
int MemoryLoadPercent();
