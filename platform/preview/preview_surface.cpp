/*
 * Lays out a preview surface in shared memory as a fixed 256-byte header followed by width ×
 * height four-byte pixels. Create maps a new object, fills the header, sets up a process-shared
 * robust mutex and stores the magic value last. Open maps an existing object and takes its size
 * from the header, but only once the magic and version match and the object holds all its pixels.
 * Paint, Read and Sequence all work under the header's mutex, and every finished paint raises the
 * sequence.
 */
#include "preview_surface.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace ingest {

namespace {
constexpr std::uint32_t kMagic = 0x56575650;  // "PVWV"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 256;  // keeps the pixels aligned and room for more fields

std::string SurfaceName(const std::string& space, std::uint64_t handle) { return SharedMemoryName(space, "Preview" + std::to_string(handle)); }
}  // namespace

struct PreviewSurface::Header {
    std::atomic<std::uint32_t> magic;  // set last by the creator: the surface is ready
    std::uint32_t version;
    std::int32_t width, height;
    pthread_mutex_t lock;
    std::uint64_t sequence;  // under lock
};

std::uint64_t PreviewSurface::NewHandle()
{
    static std::atomic<std::uint32_t> counter{0};
    // The process id goes in the upper bits and a 20-bit counter in the lower: pid 1234's third
    // handle is (1234 << 20) | 3 = 1293942787. A positive pid keeps the value from being 0.
    return (static_cast<std::uint64_t>(getpid()) << 20) | ((++counter) & 0xFFFFF);
}

std::unique_ptr<PreviewSurface> PreviewSurface::Create(const std::string& space, std::uint64_t handle, int width, int height, std::string* error)
{
    static_assert(sizeof(Header) <= kHeaderSize);
    if (handle == 0 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        if (error)
            *error = "bad preview surface: handle " + std::to_string(handle) + ", size " + std::to_string(width) + "x" + std::to_string(height);
        return nullptr;
    }
    std::unique_ptr<PreviewSurface> s(new PreviewSurface);
    s->FName = SurfaceName(space, handle);
    // A 640 × 360 surface, for instance, asks for 256 + 640 × 360 × 4 = 921856 bytes.
    const std::size_t size = kHeaderSize + static_cast<std::size_t>(width) * height * 4;
    if (!s->FMemory.Map(s->FName, size, SharedMemory::Mode::CreateNew, error))
        return nullptr;
    s->FOwner = true;
    s->FHandle = handle;
    s->FWidth = width;
    s->FHeight = height;
    Header* h = s->Head();
    h->version = kVersion;
    h->width = width;
    h->height = height;
    h->sequence = 0;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&h->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    // This is a release store: an opener that loads the magic with acquire also sees the size,
    // version and mutex written above.
    h->magic.store(kMagic, std::memory_order_release);
    return s;
}

std::unique_ptr<PreviewSurface> PreviewSurface::Open(const std::string& space, std::uint64_t handle, std::string* error)
{
    std::unique_ptr<PreviewSurface> s(new PreviewSurface);
    s->FName = SurfaceName(space, handle);
    // OpenExisting maps the object's whole size, not just the header size asked for, so the pixel
    // check below sees its real length. Handle 0 never reaches the mapping.
    if (handle == 0 || !s->FMemory.Map(s->FName, kHeaderSize, SharedMemory::Mode::OpenExisting, error)) {
        if (handle == 0 && error)
            *error = "no preview surface for handle 0";
        return nullptr;
    }
    Header* h = s->Head();
    const bool ready = h->magic.load(std::memory_order_acquire) == kMagic && h->version == kVersion;
    const std::size_t need = ready ? kHeaderSize + static_cast<std::size_t>(h->width) * h->height * 4 : 0;
    if (!ready || h->width <= 0 || h->height <= 0 || h->width > kMaxSide || h->height > kMaxSide || s->FMemory.Size() < need) {
        if (error)
            *error = "not a ready preview surface: " + s->FName;
        return nullptr;
    }
    s->FHandle = handle;
    s->FWidth = h->width;
    s->FHeight = h->height;
    return s;
}

PreviewSurface::~PreviewSurface()
{
    // Only the creator removes the name; every process keeps its mapping until SharedMemory unmaps
    // it.
    if (FOwner)
        SharedMemory::Unlink(FName);
}

std::uint8_t* PreviewSurface::Pixels() const { return static_cast<std::uint8_t*>(FMemory.Data()) + kHeaderSize; }

void PreviewSurface::Lock() const
{
    // A painter that died while holding the lock leaves at worst a half-painted picture.
    if (pthread_mutex_lock(&Head()->lock) == EOWNERDEAD)
        pthread_mutex_consistent(&Head()->lock);
}

void PreviewSurface::Unlock() const { pthread_mutex_unlock(&Head()->lock); }

void PreviewSurface::EndPaint()
{
    ++Head()->sequence;
    Unlock();
}

std::uint64_t PreviewSurface::Read(std::vector<std::uint8_t>& out) const
{
    const std::size_t bytes = static_cast<std::size_t>(Stride()) * FHeight;
    if (out.size() < bytes)
        out.resize(bytes);
    Lock();
    std::memcpy(out.data(), Pixels(), bytes);
    // The sequence is read under the same lock as the copy, so the count matches the pixels handed
    // back.
    const std::uint64_t sequence = Head()->sequence;
    Unlock();
    return sequence;
}

std::uint64_t PreviewSurface::Sequence() const
{
    Lock();
    const std::uint64_t sequence = Head()->sequence;
    Unlock();
    return sequence;
}

}  // namespace ingest
