/*
 * Maps station-scoped POSIX shared memory objects. Map opens or exclusively creates the object by
 * name and checks an existing one against the station's refusal rules. It then sizes a fresh empty
 * one, checks the size against the mode, maps the whole object and closes the descriptor. Unmap
 * and the move operations keep FData, FSize and FCreated together, so a moved-from or failed
 * object holds nothing.
 */
#include "shared_memory.h"

#include "station_identity.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ingest {

std::string SharedMemoryName(const std::string& space, const std::string& name) { return StationObjectName(CurrentStation(), space, name); }

SharedMemory::~SharedMemory() { Unmap(); }

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)), FCreated(std::exchange(other.FCreated, false))
{}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept
{
    if (this != &other) {
        Unmap();
        FData = std::exchange(other.FData, nullptr);
        FSize = std::exchange(other.FSize, 0);
        FCreated = std::exchange(other.FCreated, false);
    }
    return *this;
}

bool SharedMemory::Map(const std::string& fullName, std::size_t size, Mode mode, std::string* error)
{
    // Any earlier mapping is dropped first, so a failed Map leaves this object unmapped.
    Unmap();
    int fd = -1;
    auto fail = [&](const char* what) {
        // errno is saved before close, which may overwrite it.
        const int saved = errno;
        if (fd >= 0)
            close(fd);
        if (error)
            *error = std::string(what) + " " + fullName + ": " + std::strerror(saved);
        return false;
    };
    auto refuse = [&](const std::string& why) {
        if (fd >= 0)
            close(fd);
        if (error)
            *error = "shared memory " + fullName + " " + why;
        return false;
    };
    // Created exclusively, the station's alone; an existing object is used only when it is the
    // station's and closed to everyone else, so no other user can hand us one or shrink it.
    const TStationIdentity station = CurrentStation();
    bool created = false;
    if (mode != Mode::OpenExisting) {
        fd = shm_open(fullName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, StationObjectMode(station));
        created = fd >= 0;
        // EEXIST under CreateOrOpen falls through to opening the existing object; under CreateNew
        // it is a failure.
        if (!created && (errno != EEXIST || mode == Mode::CreateNew))
            return fail("cannot create shared memory");
        if (created)
            GiveToStation(fd, station);
    }
    if (!created) {
        fd = shm_open(fullName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0 && errno == EACCES)
            return refuse(StationObjectAccessRefusal(fullName, station));
        if (fd < 0)
            return fail("cannot open shared memory");
    }
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return fail("cannot inspect shared memory");
    // An object created here skips the refusal check.
    if (const std::string refusal = created ? std::string() : StationObjectRefusal(st, station); !refusal.empty())
        return refuse(refusal);
    std::size_t mapSize = static_cast<std::size_t>(st.st_size);
    if (mapSize == 0 && mode != Mode::OpenExisting) {
        // Ours and empty: just created (here or by a process of ours an instant ago).
        if (ftruncate(fd, static_cast<off_t>(size)) != 0)
            return fail("cannot size shared memory");
        mapSize = size;
        created = true;
    }
    // Under OpenExisting an empty object always fails here, while a size of 0 accepts any
    // non-empty object.
    if (mapSize == 0 || mapSize < size) {
        errno = EINVAL;
        return fail("shared memory too small:");
    }
    // CreateOrOpen wants exactly the size asked for: asking for 4096 and finding 8192 is refused,
    // while OpenExisting takes a larger object whole.
    if (mode == Mode::CreateOrOpen && mapSize != size)
        return refuse("has " + std::to_string(mapSize) + " bytes, not the " + std::to_string(size) + " its name promises");
    void* data = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        return fail("cannot map shared memory");
    // The mapping stays valid after the descriptor closes.
    close(fd);
    FData = data;
    FSize = mapSize;
    FCreated = created;
    return true;
}

void SharedMemory::Unmap()
{
    if (FData)
        munmap(FData, FSize);
    FData = nullptr;
    FSize = 0;
    FCreated = false;
}

// The result of shm_unlink is ignored, so a name that is already gone is not reported.
void SharedMemory::Unlink(const std::string& fullName) { shm_unlink(fullName.c_str()); }

}  // namespace ingest
