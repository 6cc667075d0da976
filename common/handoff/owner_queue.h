#pragma once
// Calls that worker threads (capture callbacks, encoder threads) hand to the thread that owns an
// object, run there in the order posted by that thread's Qt event loop. The hand-over is a
// std::mutex and an eventfd rather than a queued QMetaObject::invokeMethod: the same effect, but
// every step of it is visible to ThreadSanitizer, which cannot see inside the distribution's Qt.

#include <QSocketNotifier>
#include <functional>
#include <mutex>
#include <vector>

class TOwnerQueue {
public:
    // On the owner thread, which must run a Qt event loop for the calls to happen.
    TOwnerQueue();
    ~TOwnerQueue();
    TOwnerQueue(const TOwnerQueue&) = delete;
    TOwnerQueue& operator=(const TOwnerQueue&) = delete;

    // Any thread. Calls still queued when the queue is destroyed are dropped.
    void Post(std::function<void()> call);
    // Owner thread: runs what is queued now (also done by the event loop on its own).
    void RunPending();

private:
    const int FEventFd;
    std::mutex FLock;
    std::vector<std::function<void()>> FCalls;  // guarded by FLock
    QSocketNotifier FNotifier;
};
