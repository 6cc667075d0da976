#pragma once
// The preview surface: a named shared-memory picture that stands in for a window handle.
//
// A panel creates a surface of its picture area's size under a handle value (never 0) and hands
// that value to the writer (an engine on its command line). The writer paints whole pictures,
// scaled to the surface's size; the panel copies the pixels out on every poll. Handle 0 means
// "no surface, no painting". Pixels are 32-bit B, G, R, A bytes (QImage::Format_RGB32 on
// little-endian computers), rows of Stride() bytes.
//
// Threads: any thread of any process may paint or read; a process-shared robust mutex in the
// surface serialises them, and a painter that dies while painting never blocks the others.

#include "shared_memory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ingest {

class PreviewSurface {
public:
    // Largest side accepted, so that a bad size never asks for gigabytes.
    static constexpr int kMaxSide = 8192;

    // A handle value unique on this computer for as long as this process lives (not 0).
    static std::uint64_t NewHandle();
    // Creates the surface `handle` of the station name space `space`; the creator removes its
    // name on destruction. Null with `error` set on failure (bad size, name taken, no memory).
    static std::unique_ptr<PreviewSurface> Create(const std::string& space, std::uint64_t handle, int width, int height, std::string* error);
    // Opens a surface some other object created. Null with `error` set when there is none.
    static std::unique_ptr<PreviewSurface> Open(const std::string& space, std::uint64_t handle, std::string* error);
    ~PreviewSurface();

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Stride() const { return FWidth * 4; }
    std::uint64_t Handle() const { return FHandle; }

    // Paints one picture: fill(pixels, width, height, stride) writes all rows under the surface's
    // lock. A template, so that painting a frame allocates nothing.
    template <class Fill> void Paint(Fill&& fill)
    {
        Lock();
        fill(Pixels(), FWidth, FHeight, Stride());
        EndPaint();
    }
    // Copies the picture into `out` (Stride() × Height() bytes, reused without reallocation when
    // large enough) and returns the number of pictures painted so far (0: never painted).
    std::uint64_t Read(std::vector<std::uint8_t>& out) const;
    // The number of pictures painted so far.
    std::uint64_t Sequence() const;

private:
    struct Header;
    PreviewSurface() = default;
    Header* Head() const { return static_cast<Header*>(FMemory.Data()); }
    std::uint8_t* Pixels() const;
    void Lock() const;
    void Unlock() const;
    void EndPaint();  // counts the picture and unlocks

    SharedMemory FMemory;
    std::string FName;
    std::uint64_t FHandle = 0;
    int FWidth = 0, FHeight = 0;
    bool FOwner = false;
};

}  // namespace ingest
