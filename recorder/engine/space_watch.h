#pragma once
// Watches the free space of the folders whose files failed for lack of space, so a recording
// that backs off after a full disk starts again as soon as space is freed, not at the end of a
// back-off that may have grown to a minute.
//
// Threads: the owner (the engine's main thread) arms, disarms and asks; a thread of its own
// takes the file systems' figures (statvfs), so a mount that hangs holds up only that thread. A
// hung thread is left to end by itself when its mount answers.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TSpaceWatch {
public:
    // Space counts as back once a watched folder's file system has this much room: a header and
    // the first seconds of a recording. A write that failed for lack of space left less than
    // itself (a block of the muxer), so a full disk never looks "back" by itself.
    static constexpr int64_t kMinRoomBytes = 1024 * 1024;
    static constexpr int kPollMs = 500;

    TSpaceWatch();
    ~TSpaceWatch();
    TSpaceWatch(const TSpaceWatch&) = delete;
    TSpaceWatch& operator=(const TSpaceWatch&) = delete;

    // Owner: watches these native folders (a missing one is measured at its nearest existing
    // parent) until one has minRoom bytes free; nothing to watch when folders is empty.
    void Arm(const std::vector<std::string>& folders, int64_t minRoom = kMinRoomBytes);
    void Disarm() { Arm({}); }
    // Owner: the room is there on one of the armed folders.
    bool SpaceBack() const;

private:
    struct State;
    static void Run(const std::shared_ptr<State>& s);
    std::shared_ptr<State> F;  // shared with the thread, which may outlive this object when hung
    std::thread FThread;
};

// The bytes an unprivileged user may still write on the file system of path (or of its nearest
// existing parent); -1 when none can be measured.
int64_t AvailableBytes(const std::string& path);
