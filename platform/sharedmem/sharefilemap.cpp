#include "sharefilemap.h"

#include "station_identity.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<std::size_t> DefaultSize{TShareFileMap::InitialSharedSize};

std::size_t TakeSize(std::size_t size)
{
    if (size > 0)
        DefaultSize.store(size, std::memory_order_relaxed);
    return DefaultSize.load(std::memory_order_relaxed);
}

// Copies between the view and private memory with relaxed atomic accesses: whole 64-bit words
// (the view is page-aligned and copies start at its beginning), then single bytes.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
using Word = std::uint64_t;

void CopyToView(void* view, const void* src, std::size_t n)
{
    auto* d = static_cast<unsigned char*>(view);
    const auto* s = static_cast<const unsigned char*>(src);
    std::size_t i = 0;
    for (; i + sizeof(Word) <= n; i += sizeof(Word)) {
        Word w;
        std::memcpy(&w, s + i, sizeof w);
        std::atomic_ref<Word>(*reinterpret_cast<Word*>(d + i)).store(w, std::memory_order_relaxed);
    }
    for (; i < n; ++i)
        std::atomic_ref<unsigned char>(d[i]).store(s[i], std::memory_order_relaxed);
}

void CopyFromView(void* dest, const void* view, std::size_t n)
{
    auto* d = static_cast<unsigned char*>(dest);
    auto* s = static_cast<unsigned char*>(const_cast<void*>(view));
    std::size_t i = 0;
    for (; i + sizeof(Word) <= n; i += sizeof(Word)) {
        const Word w = std::atomic_ref<Word>(*reinterpret_cast<Word*>(s + i)).load(std::memory_order_relaxed);
        std::memcpy(d + i, &w, sizeof w);
    }
    for (; i < n; ++i)
        d[i] = std::atomic_ref<unsigned char>(s[i]).load(std::memory_order_relaxed);
}

}  // namespace

TShareFileMap::TShareFileMap(std::string_view nameSpace, std::string_view name, bool create, std::size_t size)
{
    if (create)
        CreateSharedFileMapping(nameSpace, name, size);
    else
        OpenSharedFileMappnig(nameSpace, name, size);
}

TShareFileMap::~TShareFileMap() { CloseSharedFileMappnig(); }

std::size_t TShareFileMap::SharedSize() { return DefaultSize.load(std::memory_order_relaxed); }

std::string TShareFileMap::ObjectName(std::string_view nameSpace, std::string_view name)
{
    return StationObjectName(CurrentStation(), nameSpace, name);
}

bool TShareFileMap::CreateSharedFileMapping(std::string_view nameSpace, std::string_view name, std::size_t size)
{
    return Map(nameSpace, name, size, true);
}

bool TShareFileMap::OpenSharedFileMappnig(std::string_view nameSpace, std::string_view name, std::size_t size)
{
    return Map(nameSpace, name, size, false);
}

bool TShareFileMap::Fail(const std::string& what)
{
    FLastError = what + " \"" + FObjectName + "\": " + std::strerror(errno);
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    return false;
}

bool TShareFileMap::Refuse(const std::string& why)
{
    FLastError = "shared memory \"" + FObjectName + "\" " + why;
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    return false;
}

bool TShareFileMap::Map(std::string_view nameSpace, std::string_view name, std::size_t size, bool create)
{
    CloseSharedFileMappnig();
    size = TakeSize(size);
    const TStationIdentity station = CurrentStation();
    FSharedFileName = std::string(name);
    FObjectName = StationObjectName(station, nameSpace, name);
    FLastError.clear();
    // Created exclusively; an existing object is used only when it is the station's, closed to
    // everyone else and of the size the name promises, and one that nobody holds any more is
    // replaced (or, when another user of the station made it and we may not remove it, reused).
    // A holder that closes last removes the name; when that happens between our shm_open and our
    // lock, the object we hold is already nameless: take the name again.
    for (int attempt = 0;; ++attempt) {
        if (attempt == 100) {
            errno = EAGAIN;
            return Fail("shared memory keeps vanishing");
        }
        bool created = false;
        if (create) {
            FFd = ::shm_open(FObjectName.c_str(), O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW, StationObjectMode(station));
            created = FFd >= 0;
            if (!created && errno != EEXIST)
                return Fail("cannot create shared memory");
            if (created)
                GiveToStation(FFd, station);
        }
        if (!created) {
            FFd = ::shm_open(FObjectName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
            if (FFd < 0) {
                if (errno == ENOENT && create)
                    continue;  // removed since: create it
                if (errno == ENOENT) {
                    FLastError = "no shared memory \"" + FObjectName + "\"";
                    return false;
                }
                if (errno == EACCES)
                    return Refuse(StationObjectAccessRefusal(FObjectName, station));
                return Fail("cannot open shared memory");
            }
        }
        struct stat st {};
        if (::fstat(FFd, &st) != 0)
            return Fail("cannot examine shared memory");
        if (!created) {
            const std::string refusal = StationObjectRefusal(st, station);
            if (!refusal.empty() && st.st_uid != ::geteuid())
                return Refuse(refusal);  // not ours: never replaced, never used
            if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) {
                // Nobody holds it: left by a process that died. Replace it.
                const bool removed = ::shm_unlink(FObjectName.c_str()) == 0;
                if (removed || !refusal.empty() || !create) {
                    ::close(FFd);
                    FFd = -1;
                    if (!removed && !refusal.empty()) {
                        FLastError = "shared memory \"" + FObjectName + "\" " + refusal;
                        return false;
                    }
                    if (!create) {
                        FLastError = "no shared memory \"" + FObjectName + "\" (only a stale one" + (removed ? ", removed)" : ")");
                        return false;
                    }
                    continue;
                }
                // Another user of the station made it and only it may remove it: use it again.
            } else if (!refusal.empty()) {
                return Refuse(refusal);
            }
        }
        int rc;
        while ((rc = ::flock(FFd, LOCK_SH)) != 0 && errno == EINTR) {}
        if (rc != 0)
            return Fail("cannot lock shared memory");
        if (::fstat(FFd, &st) != 0)
            return Fail("cannot examine shared memory");
        if (st.st_nlink == 0) {
            ::close(FFd);
            FFd = -1;
            continue;
        }
        if (created) {
            if (const int err = ::posix_fallocate(FFd, 0, off_t(size)); err != 0) {
                errno = err;
                return Fail("cannot size shared memory");
            }
        } else if (st.st_size == 0) {
            errno = ENODATA;
            return Fail("shared memory is not ready");
        } else if (create && std::size_t(st.st_size) != size) {
            return Refuse("has " + std::to_string(st.st_size) + " bytes, not the " + std::to_string(size) + " its name promises");
        } else if (!create) {
            size = std::min(size, std::size_t(st.st_size));  // an opener maps what there is
        }
        break;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, 0);
    if (data == MAP_FAILED)
        return Fail("cannot map shared memory");
    FData = data;
    FSize = size;
    if (create) {
        static constexpr char zeros[4] = {};
        Write2SharedMem(zeros, sizeof zeros);
    }
    return true;
}

void TShareFileMap::CloseSharedFileMappnig()
{
    if (FData)
        ::munmap(FData, FSize);
    FData = nullptr;
    FSize = 0;
    if (FFd < 0)
        return;
    // No other holder (no shared lock but ours): the area ends with us.
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0)
        ::shm_unlink(FObjectName.c_str());
    ::close(FFd);
    FFd = -1;
}

void TShareFileMap::WriteString2SharedMem(std::string_view s) const { Write2SharedMem(s.data(), s.size()); }

std::string TShareFileMap::ReadStringFromSharedMem(std::size_t len) const
{
    std::string s(std::min(len, FSize), '\0');
    ReadFromSharedMem(s.data(), s.size());
    return s;
}

std::size_t TShareFileMap::Write2SharedMem(const void* src, std::size_t count) const
{
    const std::size_t n = std::min(count, FSize);
    if (n > 0)
        CopyToView(FData, src, n);
    return n;
}

std::size_t TShareFileMap::ReadFromSharedMem(void* data, std::size_t count) const
{
    const std::size_t n = std::min(count, FSize);
    if (n > 0)
        CopyFromView(data, FData, n);
    return n;
}
