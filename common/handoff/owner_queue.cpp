#include "owner_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

int NewEventFd()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        // Without it no worker could reach its owner: nothing sensible can go on.
        std::perror("eventfd");
        std::abort();
    }
    return fd;
}

}  // namespace

TOwnerQueue::TOwnerQueue() : FEventFd(NewEventFd()), FNotifier(FEventFd, QSocketNotifier::Read)
{
    QObject::connect(&FNotifier, &QSocketNotifier::activated, &FNotifier, [this] { RunPending(); });
}

TOwnerQueue::~TOwnerQueue()
{
    FNotifier.setEnabled(false);
    ::close(FEventFd);
}

void TOwnerQueue::Post(std::function<void()> call)
{
    {
        std::lock_guard lock(FLock);
        FCalls.push_back(std::move(call));
    }
    const uint64_t one = 1;
    // Only fails when the counter is about to overflow, and then a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t n = ::write(FEventFd, &one, sizeof one);
}

void TOwnerQueue::RunPending()
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(FEventFd, &count, sizeof count);
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(FLock);
        calls.swap(FCalls);
    }
    for (auto& call : calls)
        call();
}
