#pragma once
// Finishing of recordings written as fragmented MP4/MOV: once a file is closed in order, its
// fragments are copied (streams as they are, no encoding) into a regular file with its index
// beside it, which is flushed to the disk and renamed over the fragmented one. Readers thus see
// one whole file at every moment: the fragmented file until the rename, the regular one after.
// A crash while finishing leaves the fragmented file (whole, playable) and a temporary file that
// the next start removes (TemporaryName).
//
// Threads: Submit and Wait are called by one producer (the recording's worker thread, or the
// main thread while no recording runs); jobs run one after the other on the finisher's own
// thread, so a long file never holds up the start of the next one.

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TFileFinisher {
public:
    struct TJob {
        std::string path;  // native name of the closed fragmented file
        // An open descriptor of the file that holds its write lock (see RecordingLock) until
        // the finished file is in place; the finisher closes it.
        int lockFd = -1;
        // Finisher thread, after the rename (or the failure): the size of the file now under
        // path and an error text (empty on success; the fragmented file then stays).
        std::function<void(int64_t size, const QString& error)> done;
    };

    TFileFinisher();
    ~TFileFinisher();  // waits for the queued jobs
    TFileFinisher(const TFileFinisher&) = delete;
    TFileFinisher& operator=(const TFileFinisher&) = delete;

    void Submit(TJob job);
    void Wait();  // until every submitted job is done

    // Whether the open file fd is a fragmented MP4/MOV (a top-level "moof" box).
    static bool IsFragmented(int fd);
    // Rewrites path as a regular file through TemporaryName(path) and an atomic rename; error
    // text or empty. A file that is not fragmented is left as it is. heldFd, when given, receives
    // a descriptor of the finished file that holds its recording lock (the caller closes it).
    static QString Finish(const std::string& path, int* heldFd = nullptr);
    // The temporary file beside path while it is finished: hidden, same folder (same file system).
    static std::string TemporaryName(const std::string& path);

private:
    void Run();

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TJob> FJobs;  // guarded by FLock; the front one runs
    bool FQuit = false;      // guarded by FLock
    std::thread FThread;
};

// Takes a lock on an open recording (flock, shared with every descriptor duplicated from fd) that
// tells a starting engine the file is still being written. False where the file system has no locks.
bool RecordingLock(int fd);
// Whether some process (this one included, through another descriptor) holds a recording's lock.
bool RecordingLocked(const std::string& path);
