#include "shared_memory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

bool SharedMemory::Map(const std::string& fullName, std::size_t size, Mode mode, std::string* error)
{
    Unmap();
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + " " + fullName + ": " + std::strerror(errno);
        return false;
    };
    int flags = O_RDWR;
    if (mode == Mode::CreateNew)
        flags |= O_CREAT | O_EXCL;
    else if (mode == Mode::CreateOrOpen)
        flags |= O_CREAT;
    const int fd = shm_open(fullName.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("cannot open shared memory");
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return fail("cannot inspect shared memory");
    }
    std::size_t mapSize = static_cast<std::size_t>(st.st_size);
    bool created = false;
    if (mapSize == 0 && mode != Mode::OpenExisting) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return fail("cannot size shared memory");
        }
        mapSize = size;
        created = true;
    }
    if (mapSize == 0 || mapSize < size) {
        close(fd);
        errno = EINVAL;
        return fail("shared memory too small:");
    }
    void* data = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int saved = errno;
    close(fd);
    if (data == MAP_FAILED) {
        errno = saved;
        return fail("cannot map shared memory");
    }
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
