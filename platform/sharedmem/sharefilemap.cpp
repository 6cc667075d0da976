#include "sharefilemap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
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

void AppendEscaped(std::string& out, std::string_view part)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : part) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '%' || c == '/' || c == '.' || c < 0x20 || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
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
    std::string out = "/ingest." + std::to_string(::getuid()) + '.';
    AppendEscaped(out, nameSpace);
    out += '.';
    AppendEscaped(out, name);
    return out;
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

bool TShareFileMap::Map(std::string_view nameSpace, std::string_view name, std::size_t size, bool create)
{
    CloseSharedFileMappnig();
    size = TakeSize(size);
    FSharedFileName = std::string(name);
    FObjectName = ObjectName(nameSpace, name);
    FLastError.clear();
    // A holder that closes last removes the name; when that happens between our shm_open and our
    // lock, the object we hold is already nameless: take the name again.
    for (int attempt = 0;; ++attempt) {
        FFd = ::shm_open(FObjectName.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (FFd < 0) {
            if (!create && errno == ENOENT) {
                FLastError = "no shared memory \"" + FObjectName + "\"";
                return false;
            }
            return Fail("cannot open shared memory");
        }
        int rc;
        while ((rc = ::flock(FFd, LOCK_SH)) != 0 && errno == EINTR) {}
        if (rc != 0)
            return Fail("cannot lock shared memory");
        struct stat st {};
        if (::fstat(FFd, &st) != 0)
            return Fail("cannot examine shared memory");
        if (st.st_nlink > 0)
            break;
        ::close(FFd);
        FFd = -1;
        if (attempt == 100) {
            errno = EAGAIN;
            return Fail("shared memory keeps vanishing");
        }
    }
    std::size_t mapSize = size;
    if (create) {
        // Grows the area, never shrinks it (another holder may map more than we do).
        if (const int err = ::posix_fallocate(FFd, 0, off_t(size)); err != 0) {
            errno = err;
            return Fail("cannot size shared memory");
        }
    } else {
        struct stat st {};
        if (::fstat(FFd, &st) != 0)
            return Fail("cannot examine shared memory");
        mapSize = std::min(size, std::size_t(st.st_size));
        if (mapSize == 0) {
            errno = ENODATA;
            return Fail("shared memory is not ready");
        }
    }
    void* data = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, 0);
    if (data == MAP_FAILED)
        return Fail("cannot map shared memory");
    FData = data;
    FSize = mapSize;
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
