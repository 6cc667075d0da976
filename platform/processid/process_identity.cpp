/*
 * Reads process facts from /proc and the user database: a process's start time from its stat line,
 * whether a given process still runs, and a user's name for messages.
 */
#include "process_identity.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>

std::uint64_t ProcessStartTime(pid_t pid)
{
    if (pid <= 0)
        return 0;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f)
        return 0;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // "pid (name) state ppid ...": the name may hold spaces and ')', so fields count from the last ')'.
    const char* p = read ? std::strrchr(line, ')') : nullptr;
    if (!p || p[1] != ' ')
        return 0;
    p += 2;
    // Zombie and dead states count as not running.
    if (*p == 'Z' || *p == 'X')
        return 0;
    // The state is field 3; the start time is field 22.
    for (int field = 3; field < 22; ++field) {
        p = std::strchr(p, ' ');
        if (!p)
            return 0;
        ++p;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long start = std::strtoull(p, &end, 10);
    if (end == p || errno != 0)
        return 0;
    return start;
}

bool SameProcessRunning(pid_t pid, std::uint64_t start)
{
    if (pid <= 0)
        return false;
    if (start != 0)
        return ProcessStartTime(pid) == start;
    // Signal 0 only probes; EPERM means the process exists but belongs to another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string UserText(uid_t uid)
{
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    const std::string id = std::to_string(uid);
    // A name that does not fit the 4096-byte buffer, or a lookup error, falls back to the bare
    // uid.
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (" + id + ")";
    return id;
}
