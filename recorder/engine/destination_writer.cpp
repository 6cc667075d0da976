#include "destination_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Milliseconds of the monotonic clock, never 0 (0 marks "no write in progress").
int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

}  // namespace

struct TDestinationWriter::State {
    struct Record {
        int64_t offset = 0;  // in the file
        size_t at = 0;       // in buffer
        size_t size = 0;
    };
    const std::unique_ptr<uint8_t[]> buffer{new uint8_t[kQueueBytes]};  // a ring, filled in write order

    std::mutex m;
    std::condition_variable work;  // the thread: a write, an abandoned file or the end
    std::condition_variable room;  // the producer: a write done, a file closed, the thread ended
    // Guarded by m:
    Record records[kQueueWrites];
    int head = 0;         // next record the producer fills
    int count = 0;        // records queued or being written
    size_t dataHead = 0;  // where the next bytes go in buffer
    size_t dataUsed = 0;  // bytes of the queued records
    int fd = -1;
    std::string path;
    int generation = 0;  // counts files, so the thread starts each one afresh
    bool abandoned = false;
    bool wantSync = false;  // Drain asks for what was written to be synced
    bool quit = false;
    bool done = false;

    // Read by the producer while the thread writes:
    std::atomic<int64_t> busySince{0};  // when the write in progress began, 0 when none
    std::atomic<bool> stalled{false};
    std::atomic<int64_t> restUntil{0};
    std::atomic<int> errors{0};
    std::atomic<int> lastError{0};
    std::atomic<bool> unlinked{false};
    std::atomic<int64_t> written{0};
};

TDestinationWriter::TDestinationWriter(int syncEveryMs) : F(std::make_shared<State>()) { FThread = std::thread(Run, F, syncEveryMs); }

TDestinationWriter::~TDestinationWriter()
{
    std::unique_lock lock(F->m);
    F->quit = true;
    F->work.notify_one();
    // A thread in a hung write is not waited for: it ends, closing its file, when the disk answers.
    const bool ended = Stalled() ? F->done : F->room.wait_for(lock, std::chrono::milliseconds(kStallMs), [this] { return F->done; });
    lock.unlock();
    if (ended)
        FThread.join();
    else
        FThread.detach();
}

void TDestinationWriter::Run(const std::shared_ptr<State>& s, int syncEveryMs)
{
    int generation = -1;
    bool dirty = false;    // written since the last sync
    int64_t lastSync = 0;  // when the file was last synced (or begun)
    int64_t linkChecked = 0;
    // The file's written data to the disk; a sync that hangs counts as a stalled write.
    const auto sync = [&](int fd) {
        s->busySince = SteadyMs();
        ::fdatasync(fd);
        s->busySince = 0;
        lastSync = SteadyMs();
        dirty = false;
    };
    std::unique_lock lock(s->m);
    for (;;) {
        const auto ready = [&] { return s->quit || s->count > 0 || s->wantSync || (s->abandoned && s->fd >= 0); };
        if (syncEveryMs > 0 && dirty && s->fd >= 0 && generation == s->generation) {
            // Nothing more may come for a while: the data written is synced when due all the same.
            const int64_t due = lastSync + syncEveryMs - SteadyMs();
            if ((due <= 0 || !s->work.wait_for(lock, std::chrono::milliseconds(due), ready)) && s->count == 0 && !s->abandoned) {
                const int fd = s->fd;
                lock.unlock();
                sync(fd);
                lock.lock();
                continue;
            }
        }
        s->work.wait(lock, ready);
        if (s->abandoned && s->fd >= 0) {
            s->count = 0;  // the rest of a stalled file is dropped
            s->dataUsed = 0;
            const int fd = s->fd;
            const std::string path = s->path;
            const bool empty = s->written.load() == 0;
            lock.unlock();
            if (empty)
                ::unlink(path.c_str());  // nothing was written: no recording to keep
            ::close(fd);
            lock.lock();
            s->fd = -1;
            s->abandoned = false;
            s->wantSync = false;
            dirty = false;
            s->room.notify_all();
            continue;
        }
        if (s->count > 0) {
            if (generation != s->generation) {
                generation = s->generation;
                dirty = false;
                lastSync = SteadyMs();
                linkChecked = lastSync;
            }
            const State::Record b = s->records[(s->head - s->count + kQueueWrites) % kQueueWrites];
            const int fd = s->fd;
            lock.unlock();

            int64_t now = SteadyMs();
            const int64_t rest = s->restUntil.load();
            if (rest != 0 && now < rest) {
                s->errors.fetch_add(1);  // dropped while the disk rests after a failure
            } else {
                s->restUntil = 0;
                s->busySince = now;
                size_t done = 0;
                int failure = EIO;  // a write that takes nothing without saying why
                while (done < b.size) {
                    const ssize_t n = ::pwrite(fd, s->buffer.get() + b.at + done, b.size - done, b.offset + int64_t(done));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0)
                        failure = errno;
                    if (n <= 0)
                        break;
                    done += size_t(n);
                }
                s->busySince = 0;
                if (done < b.size) {
                    s->lastError = failure;
                    s->errors.fetch_add(1);
                    s->restUntil = SteadyMs() + kRetryMs;
                } else {
                    s->written = std::max(s->written.load(), b.offset + int64_t(b.size));
                    dirty = true;
                    now = SteadyMs();
                    if (syncEveryMs > 0 && now - lastSync >= syncEveryMs)
                        sync(fd);
                    if (now - linkChecked >= kLinkCheckMs) {
                        linkChecked = now;
                        struct stat st {};
                        if (::fstat(fd, &st) == 0 && st.st_nlink == 0)
                            s->unlinked = true;
                    }
                }
            }

            lock.lock();
            --s->count;
            s->dataUsed -= b.size;
            s->room.notify_all();
            continue;
        }
        if (s->wantSync) {
            // Everything queued is written: on the disk before the owner reads or closes the file.
            if (dirty && s->fd >= 0 && generation == s->generation) {
                const int fd = s->fd;
                lock.unlock();
                sync(fd);
                lock.lock();
            }
            s->wantSync = false;
            s->room.notify_all();
            continue;
        }
        if (s->quit)
            break;
    }
    if (s->fd >= 0) {
        ::close(s->fd);
        s->fd = -1;
    }
    s->done = true;
    s->room.notify_all();
}

bool TDestinationWriter::Begin(int fd, const std::string& path)
{
    std::lock_guard lock(F->m);
    if (F->fd >= 0)
        return false;
    F->fd = fd;
    F->path = path;
    F->count = 0;
    F->dataUsed = 0;
    ++F->generation;
    F->stalled = false;
    F->restUntil = 0;
    F->errors = 0;
    F->lastError = 0;
    F->unlinked = false;
    F->written = 0;
    F->wantSync = false;
    return true;
}

bool TDestinationWriter::Write(const uint8_t* data, size_t size, int64_t offset)
{
    if (Stalled())
        return false;
    while (size > 0) {
        size_t at = 0, chunk = 0;
        {
            std::unique_lock lock(F->m);
            if (F->fd < 0)
                return false;
            while (F->count == kQueueWrites || F->dataUsed == kQueueBytes) {  // full: wait while the disk makes progress
                if (Stalled())
                    return false;
                F->room.wait_for(lock, std::chrono::milliseconds(50));
            }
            // What fits before the free space ends or the ring wraps; the rest is the next record.
            at = F->dataHead;
            chunk = std::min({size, kQueueBytes - F->dataUsed, kQueueBytes - at});
        }
        // Free space is the producer's until its record is counted.
        std::memcpy(F->buffer.get() + at, data, chunk);
        {
            std::lock_guard lock(F->m);
            F->records[F->head] = {offset, at, chunk};
            F->head = (F->head + 1) % kQueueWrites;
            ++F->count;
            F->dataHead = (at + chunk) % kQueueBytes;
            F->dataUsed += chunk;
        }
        F->work.notify_one();
        data += chunk;
        offset += int64_t(chunk);
        size -= chunk;
    }
    return true;
}

bool TDestinationWriter::Drain()
{
    std::unique_lock lock(F->m);
    F->wantSync = true;
    F->work.notify_one();
    while (F->count > 0 || F->wantSync) {
        if (Stalled())
            return false;
        F->room.wait_for(lock, std::chrono::milliseconds(50));
    }
    return !F->stalled;
}

int TDestinationWriter::Fd() const
{
    std::lock_guard lock(F->m);
    return F->fd;
}

int TDestinationWriter::Release()
{
    std::lock_guard lock(F->m);
    const int fd = F->fd;
    F->fd = -1;
    return fd;
}

void TDestinationWriter::Abandon()
{
    {
        std::lock_guard lock(F->m);
        F->stalled = true;
        F->abandoned = true;
    }
    F->work.notify_one();
}

bool TDestinationWriter::Stalled()
{
    if (F->stalled)
        return true;
    const int64_t since = F->busySince.load();
    if (since != 0 && SteadyMs() - since > kStallMs)
        F->stalled = true;
    return F->stalled;
}

bool TDestinationWriter::Resting() const
{
    const int64_t rest = F->restUntil.load();
    return rest != 0 && SteadyMs() < rest;
}

int TDestinationWriter::TakeErrors() { return F->errors.exchange(0); }
int TDestinationWriter::LastError() const { return F->lastError; }
bool TDestinationWriter::Unlinked() const { return F->unlinked; }
int64_t TDestinationWriter::Written() const { return F->written; }
