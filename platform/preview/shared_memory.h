#pragma once
// Named POSIX shared memory for one station: the name is prefixed with the station's owner and
// name space (station_identity.h), so that stations and test cases on one computer never meet
// while every user of one station finds the same object. Objects are created exclusively, the
// station's alone (0600, or 0660 with the station's group for a station folder of its group); an
// existing one is used only when one of the station's users made it and nobody else may open it
// (the error names the owner otherwise), and CreateOrOpen also wants the size asked for.

#include <cstddef>
#include <string>

namespace ingest {

// "/ingest.<station owner>.<space>.<name>", the object name shm_open takes.
std::string SharedMemoryName(const std::string& space, const std::string& name);

// One mapping of a named shared-memory object. Move-only; unmaps (never unlinks) on destruction.
class SharedMemory {
public:
    enum class Mode { CreateNew, CreateOrOpen, OpenExisting };

    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Maps object `fullName` (from SharedMemoryName). CreateNew fails when it exists; a created
    // object is `size` zero bytes. OpenExisting maps the object's whole size (`size` 0) or
    // fails when it is smaller than `size`. CreateOrOpen grows a zero-sized object to `size`.
    // On failure returns false and sets `error`.
    bool Map(const std::string& fullName, std::size_t size, Mode mode, std::string* error);
    void Unmap();
    // Removes the name (the mapping stays valid until unmapped).
    static void Unlink(const std::string& fullName);

    void* Data() const { return FData; }
    std::size_t Size() const { return FSize; }
    bool IsMapped() const { return FData != nullptr; }
    // True when this mapping created the object.
    bool Created() const { return FCreated; }

private:
    void* FData = nullptr;
    std::size_t FSize = 0;
    bool FCreated = false;
};

}  // namespace ingest
