#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

// Whole files written on a thread of their own, so that the thread asking never waits on a disk:
// a sync on a busy or hung disk can take many seconds, and a recording or a command must not.
// Files are written in the order asked, each atomically (WriteWholeFile). A file whose older
// content is still queued takes the newer content where it waits: the newer holds the older, and
// a hung disk does not pile up copies. What must follow a file's writing (a report that says the
// file is listed) is given as `then` and runs on the saver's thread once the file is written, or
// failed to be (it must not call the saver); a file's `then`s run in the order they were given.
class TFileSaver {
public:
    using TThen = std::function<void(bool written)>;
    // Told why a file could not be written ("Can not save NAME: REASON"), on the saver's thread.
    using TFailed = std::function<void(const std::string& error)>;
    explicit TFileSaver(TFailed failed = {});
    // Writes what is queued, waiting at most kEndWaitMs: a write held by a hung disk is left to
    // end by itself, and no `then` nor failure runs any more.
    ~TFileSaver();
    TFileSaver(const TFileSaver&) = delete;
    TFileSaver& operator=(const TFileSaver&) = delete;

    void Save(std::string path, std::string bytes, TThen then = {});
    // Until every file asked for so far is written (and its `then` ran), at most ms; false when
    // one is still held.
    bool Wait(int ms);

    static constexpr int kEndWaitMs = 10000;

private:
    struct State;
    static void Run(const std::shared_ptr<State>& s);
    std::shared_ptr<State> F;  // shared with the thread, which may outlive this object when held
    std::thread FThread;
};

// Writes bytes to path atomically (a temporary beside it, synced, renamed, the folder synced),
// making its folder. A file replaced keeps its owner and mode; see WriteFileAtomic.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error = nullptr);
