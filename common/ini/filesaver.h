#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Whole files written on a thread of their own, so that the thread asking never waits on a disk:
// a sync on a busy or hung disk can take many seconds, and a recording or a command must not.
// Files are written in the order asked, each atomically (a temporary, synced, renamed over the
// old one); what must follow a file's writing (a report that says the file is listed) is given as
// `then` and runs on the saver's thread once the file is written, or failed to be.
class TFileSaver {
public:
    using TThen = std::function<void(bool written)>;
    TFileSaver();
    ~TFileSaver();  // writes what is queued, then ends
    TFileSaver(const TFileSaver&) = delete;
    TFileSaver& operator=(const TFileSaver&) = delete;

    void Save(std::string path, std::string bytes, TThen then = {});
    // Until every file asked for so far is written: for a reader of these files in this process.
    void Wait();

private:
    struct TJob {
        std::string path, bytes;
        TThen then;
    };
    void Run();

    std::mutex FLock;
    std::condition_variable FWork, FIdle;
    std::deque<TJob> FQueue;  // guarded by FLock
    bool FBusy = false;       // a job is being written; guarded by FLock
    bool FQuit = false;       // guarded by FLock
    std::thread FThread;      // last: starts once the rest is made
};

// Writes bytes to path atomically (a temporary beside it, synced, renamed), making its folder.
bool WriteWholeFile(const std::string& path, const std::string& bytes);
