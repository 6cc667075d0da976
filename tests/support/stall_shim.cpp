// Preloaded into an engine by tests to make one destination's disk hang: write, pwrite, fsync and
// fdatasync on files under the folder INGEST_STALL_DIR block while the file INGEST_STALL_WHILE
// exists, as on a network mount that stopped answering. With INGEST_STALL_SYNC_ONLY=1 only the
// syncs block, as on a busy local disk where a sync waits for everyone's data. With
// INGEST_STALL_OPEN=1 opening or looking up (stat) a file under the folder blocks too, as on a
// mount that hangs.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool UnderStallDir(int fd, const char* dir)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    const size_t len = std::strlen(dir);
    return std::strncmp(path, dir, len) == 0 && (path[len] == '/' || path[len] == '\0');
}

void Hold(int fd, bool sync)
{
    const char* syncOnly = std::getenv("INGEST_STALL_SYNC_ONLY");
    if (!sync && syncOnly && std::strcmp(syncOnly, "1") == 0)
        return;
    const char* dir = std::getenv("INGEST_STALL_DIR");
    const char* control = std::getenv("INGEST_STALL_WHILE");
    if (!dir || !*dir || !control || !*control || !UnderStallDir(fd, dir))
        return;
    while (::access(control, F_OK) == 0)
        ::usleep(10000);
}

void HoldOpen(const char* path)
{
    const char* open = std::getenv("INGEST_STALL_OPEN");
    const char* dir = std::getenv("INGEST_STALL_DIR");
    const char* control = std::getenv("INGEST_STALL_WHILE");
    if (!open || std::strcmp(open, "1") != 0 || !path || !dir || !*dir || !control || !*control)
        return;
    const size_t len = std::strlen(dir);
    if (std::strncmp(path, dir, len) != 0 || (path[len] != '/' && path[len] != '\0'))
        return;
    while (::access(control, F_OK) == 0)
        ::usleep(10000);
}

template <class F> F Next(const char* name) { return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    static const auto real = Next<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    HoldOpen(path);
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    static const auto real = Next<int (*)(const char*, int, ...)>("open64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    HoldOpen(path);
    return real(path, flags, mode);
}

int statx(int dirFd, const char* path, int flags, unsigned int mask, struct statx* buffer) noexcept
{
    static const auto real = Next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    HoldOpen(path);
    return real(dirFd, path, flags, mask, buffer);
}

int stat(const char* path, struct stat* buffer) noexcept
{
    static const auto real = Next<int (*)(const char*, struct stat*)>("stat");
    HoldOpen(path);
    return real(path, buffer);
}

int stat64(const char* path, struct stat64* buffer) noexcept
{
    static const auto real = Next<int (*)(const char*, struct stat64*)>("stat64");
    HoldOpen(path);
    return real(path, buffer);
}

int lstat(const char* path, struct stat* buffer) noexcept
{
    static const auto real = Next<int (*)(const char*, struct stat*)>("lstat");
    HoldOpen(path);
    return real(path, buffer);
}

int lstat64(const char* path, struct stat64* buffer) noexcept
{
    static const auto real = Next<int (*)(const char*, struct stat64*)>("lstat64");
    HoldOpen(path);
    return real(path, buffer);
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    Hold(fd, false);
    return real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    Hold(fd, false);
    return real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset)
{
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    Hold(fd, false);
    return real(fd, buffer, size, offset);
}

int fsync(int fd)
{
    static const auto real = Next<int (*)(int)>("fsync");
    Hold(fd, true);
    return real(fd);
}

int fdatasync(int fd)
{
    static const auto real = Next<int (*)(int)>("fdatasync");
    Hold(fd, true);
    return real(fd);
}

}  // extern "C"
