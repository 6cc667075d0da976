#include "shared_memory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ingest {

std::string SharedMemoryName(const std::string& space, const std::string& name)
{
    return "/ingest." + std::to_string(getuid()) + "." + space + "." + name;
}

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

namespace {

std::string UserText(uid_t uid)
{
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    const std::string id = std::to_string(uid);
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (" + id + ")";
    return id;
}

}  // namespace

bool SharedMemory::Map(const std::string& fullName, std::size_t size, Mode mode, std::string* error)
{
    Unmap();
    int fd = -1;
    auto fail = [&](const char* what) {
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
    // Created exclusively and private to this user; an existing object is used only when it is
    // ours and private, so no other user can hand us one or shrink it under us.
    bool created = false;
    if (mode != Mode::OpenExisting) {
        fd = shm_open(fullName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        created = fd >= 0;
        if (!created && (errno != EEXIST || mode == Mode::CreateNew))
            return fail("cannot create shared memory");
    }
    if (!created) {
        fd = shm_open(fullName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0 && errno == EACCES) {
            struct stat other {};
            return refuse(stat(("/dev/shm" + fullName).c_str(), &other) == 0 ? "belongs to user " + UserText(other.st_uid) + ", not to this station"
                                                                             : std::string("belongs to another user"));
        }
        if (fd < 0)
            return fail("cannot open shared memory");
    }
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return fail("cannot inspect shared memory");
    if (st.st_uid != geteuid())
        return refuse("belongs to user " + UserText(st.st_uid) + ", not to this station");
    if ((st.st_mode & 077) != 0)
        return refuse("is open to other users");
    std::size_t mapSize = static_cast<std::size_t>(st.st_size);
    if (mapSize == 0 && mode != Mode::OpenExisting) {
        // Ours and empty: just created (here or by a process of ours an instant ago).
        if (ftruncate(fd, static_cast<off_t>(size)) != 0)
            return fail("cannot size shared memory");
        mapSize = size;
        created = true;
    }
    if (mapSize == 0 || mapSize < size) {
        errno = EINVAL;
        return fail("shared memory too small:");
    }
    if (mode == Mode::CreateOrOpen && mapSize != size)
        return refuse("has " + std::to_string(mapSize) + " bytes, not the " + std::to_string(size) + " its name promises");
    void* data = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        return fail("cannot map shared memory");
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

void SharedMemory::Unlink(const std::string& fullName) { shm_unlink(fullName.c_str()); }

}  // namespace ingest
