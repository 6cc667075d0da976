/*
 * Wakes one sleeping encoder worker. Notify bumps a generation counter under the mutex and
 * signals, and Wait sleeps until the counter differs from the value the worker read before
 * checking its inputs, so a notification landing between that check and the sleep still ends the
 * wait. Adapter::Notify signals every Wake that a live WakeLink has registered with that adapter.
 */
#include "wake.h"

#include <algorithm>

namespace ingest::media {

namespace {
std::atomic<int64_t> g_idle_wait_us{100000};
}  // namespace

void Wake::Notify()
{
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    cv_.notify_one();  // one worker waits on a Wake
}

uint64_t Wake::Generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

void Wake::Wait(uint64_t seen, std::chrono::microseconds timeout, const std::atomic<bool>& stop)
{
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return generation_ != seen || stop.load(); });
}

WakeLink::WakeLink(Adapter& adapter, Wake& wake) : adapter_(adapter), wake_(wake)
{
    std::lock_guard lock(adapter_.wake_mutex_);
    adapter_.wakes_.push_back(&wake_);
}

WakeLink::~WakeLink()
{
    std::lock_guard lock(adapter_.wake_mutex_);
    auto& w = adapter_.wakes_;
    w.erase(std::find(w.begin(), w.end(), &wake_));
}

void Adapter::Notify()
{
    std::lock_guard lock(wake_mutex_);
    for (Wake* w : wakes_)
        w->Notify();
}

std::chrono::microseconds IdleWait() { return std::chrono::microseconds(g_idle_wait_us.load()); }

void SetIdleWait(std::chrono::microseconds wait) { g_idle_wait_us = wait.count(); }

}  // namespace ingest::media
