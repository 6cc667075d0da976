// Wake-ups of an encoder's worker (internal). A worker whose inputs all say "not yet" sleeps on
// its own Wake; the adapters its task reads are linked to that Wake while the task runs, so the
// writer of one source wakes the encoder that reads it and no other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "media.h"

namespace ingest::media {

class Wake {
public:
    // Any thread.
    void Notify();
    uint64_t Generation() const;
    // Returns when the generation is no longer `seen` (a notification came after it was taken),
    // when `timeout` has passed or `stop` is set (whoever sets it notifies).
    void Wait(uint64_t seen, std::chrono::microseconds timeout, const std::atomic<bool>& stop);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t generation_ = 0;  // guarded by mutex_
};

// Links a worker's Wake to an adapter for as long as a task reads it.
class WakeLink {
public:
    WakeLink(Adapter& adapter, Wake& wake);
    ~WakeLink();
    WakeLink(const WakeLink&) = delete;
    WakeLink& operator=(const WakeLink&) = delete;

private:
    Adapter& adapter_;
    Wake& wake_;
};

// How long a worker sleeps without a notification before it asks its inputs again anyway: a
// safety net for sources that change without notifying, not the way data is noticed.
std::chrono::microseconds IdleWait();
void SetIdleWait(std::chrono::microseconds wait);  // tests: a long wait shows a missing notification

}  // namespace ingest::media
