#pragma once
// Telling a process apart from a later one that got the same id. Ids are reused soon after a
// process ends (within minutes on a busy computer); an id together with the process's start time
// is not.

#include <cstdint>
#include <string>
#include <sys/types.h>

// The start time of process `pid` in clock ticks after boot; 0 when no such process runs (an ended
// process that its parent has not yet reaped counts as not running) or pid is not a single process.
std::uint64_t ProcessStartTime(pid_t pid);

// True while the process that had id `pid` and started at `start` (ProcessStartTime) still runs.
// A start of 0 (not known) falls back to the id alone.
bool SameProcessRunning(pid_t pid, std::uint64_t start);

// A user as error texts name it: "name (uid)", or the bare uid when the user database has none.
std::string UserText(uid_t uid);
