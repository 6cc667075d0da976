#pragma once
// One destination file written on a thread of its own behind a bounded queue of positioned
// writes, so that a slow or hung disk holds up only its own file: the encoder and the other
// destinations go on.
//
// Threads: one producer (the recording encoder's worker, or the owner while no recording runs)
// makes every call; the writer thread alone touches the file while it is open, except after
// Drain() said everything is written (the producer may then read, patch and close it).
// A writer whose disk hangs is never waited for without bound: it counts as stalled after
// kStallMs, and a hung thread is left to end by itself (it closes its file when the disk answers).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <pthread.h>
#include <thread>

class TDestinationWriter {
public:
    // The queue: bytes waiting to be written, and writes (a muxer's small header patches each
    // take one). 8 MiB is about 1.5 s of a 45 Mb/s stream and a minute of a 1 Mb/s one.
    static constexpr size_t kQueueBytes = 8 * 1024 * 1024;
    static constexpr int kQueueWrites = 1024;
    // A write that has not returned for this long, or a full queue that makes no room for this
    // long, is a stalled destination.
    static constexpr int kStallMs = 3000;
    static constexpr int kRetryMs = 10000;  // after a failed write, later blocks are dropped this long
    // Written data reaches the disk (fdatasync) at most this long after it was written, so a power
    // cut loses at most about a second; a drained file is synced before its owner closes it.
    static constexpr int kSyncEveryMs = 1000;
    static constexpr int kLinkCheckMs = 1000;  // how often the file is checked to still have a name

    // syncEveryMs: the longest time written data waits for its sync (0: synced only when drained,
    // for comparing costs).
    explicit TDestinationWriter(int syncEveryMs = kSyncEveryMs);
    ~TDestinationWriter();
    TDestinationWriter(const TDestinationWriter&) = delete;
    TDestinationWriter& operator=(const TDestinationWriter&) = delete;

    // Takes the open file fd (named path) for writing. False while the last file is still held
    // by a hung write: the caller keeps fd.
    bool Begin(int fd, const std::string& path);
    // Queues size bytes for offset. Waits for room while the disk makes progress; false when
    // the destination is stalled (then nothing more is queued for this file).
    bool Write(const uint8_t* data, size_t size, int64_t offset);
    // Waits until everything queued is written and on the disk; false when the destination is
    // (or becomes) stalled.
    bool Drain();
    // The open file, -1 when none; the producer may use it only after a successful Drain.
    int Fd() const;
    // Ends the file after a successful Drain: returns fd for the caller to close.
    int Release();
    // Ends a stalled file: the writer thread drops what is queued and closes the file when its
    // write returns, deleting it when nothing at all was written.
    void Abandon();

    bool Stalled();           // checks the age of the write in progress
    bool Resting() const;     // a write failed less than kRetryMs ago: blocks are being dropped
    int TakeErrors();         // blocks that failed or were dropped since the last call
    int LastError() const;    // errno of the last failed write
    bool Unlinked() const;    // the file lost its name while being written
    int64_t Written() const;  // end of the highest range written
    // Owner: the writer thread's name ("writer N").
    void NameThread(const char* name) { pthread_setname_np(FThread.native_handle(), name); }

private:
    struct State;
    static void Run(const std::shared_ptr<State>& s, int syncEveryMs);
    std::shared_ptr<State> F;  // shared with the thread, which may outlive this object when hung
    std::thread FThread;
};
