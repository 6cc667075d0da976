#pragma once
// TShareFileMap: a named shared-memory area (POSIX shm) that several processes map.
//
// Names: an area is named by the caller's station name space and a name ("Rec3"); the object
// name also carries the station's owner (station_identity.h), so every process of a station, an
// engine run by the service user and an operator's console alike, finds the same area, and
// stations of different owners on one computer never meet.
//
// Lifetime: like a named mapping, an area lives while some object has it open. Every holder
// keeps a shared lock on it; the holder that closes last removes the name. An area left behind
// by a process that died (nobody holds its lock) is replaced by the next create.
//
// Trust: an area is created exclusively, mode 0600, or 0660 and given to the station's group when
// the station folder is the group's (setgid). An existing one is used only when one of the
// station's users made it, nobody outside the station may open it, and (for create) it has the
// size asked for; otherwise the error names its owner. So no user outside the station can hand us
// an area, read ours or shrink it under us. A stale area that another user of the station made
// (we may not remove it) is used again.
//
// Sizes: one default size is shared by all objects of a process. It starts at 10000000 bytes and
// is replaced by every positive size passed to create or open; a size of 0 means "that default".
// Every object bounds its own reads and writes by the size of its own view.
//
// Threads: one owner thread per object for create/open/close. While the area is open, the copy
// operations may run on any thread and in any process at the same time, without a lock: they
// copy with relaxed atomic word accesses, so a reader may see a half-rewritten text (the status
// record is built to tolerate that) but the program never has a data race.
//
// Errors are returned (false, LastError()), never thrown.

#include <cstddef>
#include <string>
#include <string_view>

class TShareFileMap {
public:
    static constexpr std::size_t InitialSharedSize = 10000000;

    TShareFileMap() = default;
    // Constructs and creates (create true) or opens the area; see IsOpen() and LastError().
    TShareFileMap(std::string_view nameSpace, std::string_view name, bool create, std::size_t size);
    ~TShareFileMap();
    TShareFileMap(const TShareFileMap&) = delete;
    TShareFileMap& operator=(const TShareFileMap&) = delete;

    // Creates the area, or opens it when a live one of ours with exactly size bytes exists, maps
    // size bytes and writes four zero bytes at its start. Closes what was open before.
    bool CreateSharedFileMapping(std::string_view nameSpace, std::string_view name, std::size_t size);
    // Opens an existing area; false with no view when there is none. Maps size bytes, or fewer
    // when the area is smaller.
    bool OpenSharedFileMappnig(std::string_view nameSpace, std::string_view name, std::size_t size);
    // Unmaps and closes; the last holder removes the name. Safe to call when nothing is open.
    void CloseSharedFileMappnig();

    bool IsOpen() const { return FData != nullptr; }
    // The name given to create or open ("Rec3").
    const std::string& SharedFileName() const { return FSharedFileName; }
    // Start of the view, nullptr when none.
    void* SharedData() const { return FData; }
    // Bytes in the view, 0 when none.
    std::size_t ViewSize() const { return FSize; }
    const std::string& LastError() const { return FLastError; }

    // Copies the bytes of s to the start of the view, cut at the view's size; no terminator.
    void WriteString2SharedMem(std::string_view s) const;
    // The first len bytes of the view (fewer when the view is smaller; empty when none).
    std::string ReadStringFromSharedMem(std::size_t len) const;
    // Raw copies to and from the start of the view; they return the number of bytes copied.
    std::size_t Write2SharedMem(const void* src, std::size_t count) const;
    std::size_t ReadFromSharedMem(void* data, std::size_t count) const;

    // The process-wide default size.
    static std::size_t SharedSize();
    // The POSIX object name for a name space and name in this process's station
    // ("/ingest.<station owner>.ns.Rec3", with "%", "/", "." and control bytes of the parts
    // escaped as %XX).
    static std::string ObjectName(std::string_view nameSpace, std::string_view name);

private:
    bool Map(std::string_view nameSpace, std::string_view name, std::size_t size, bool create);
    bool Fail(const std::string& what);
    bool Refuse(const std::string& why);

    std::string FSharedFileName;
    std::string FObjectName;
    int FFd = -1;  // the mapping handle, -1 when none
    void* FData = nullptr;
    std::size_t FSize = 0;
    std::string FLastError;
};
