/*
 * Implements TFileSaver with one background thread that drains a queue of whole-file writes
 * through WriteWholeFile. Save merges jobs by path under the mutex. Run takes one job at a time
 * and writes it with the lock released. Wait and the destructor sleep on idle until the queue is
 * empty or the thread is done. The State is held by shared_ptr, so a thread still stuck in a write
 * after its owner gives up keeps valid memory.
 */
#include "filesaver.h"

#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <vector>

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error)
{
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    QDir().mkpath(QFileInfo(name).absolutePath());
    QString why;
    const bool written = WriteFileAtomic(name, QByteArray::fromStdString(bytes), &why);
    // error is written only on failure and only when the caller passed one.
    if (!written && error)
        *error = why.toStdString();
    return written;
}

struct TFileSaver::State {
    struct Job {
        std::string path, bytes;
        std::vector<TThen> thens;
    };
    std::mutex lock;
    std::condition_variable work, idle;
    TFailed failed;
    // Guarded by lock:
    std::deque<Job> queue;
    bool busy = false;       // a job is being written
    bool quit = false;       // the owner ends: write what is queued, then end
    bool abandoned = false;  // the owner is gone: no `then` may run any more
    bool done = false;       // the thread ended
};

TFileSaver::TFileSaver(TFailed failed) : F(std::make_shared<State>())
{
    F->failed = std::move(failed);
    FThread = std::thread(Run, F);
    pthread_setname_np(FThread.native_handle(), "saver");
}

TFileSaver::~TFileSaver()
{
    std::unique_lock lock(F->lock);
    F->quit = true;
    F->work.notify_one();
    // Waits for done rather than for an empty queue, so by the time it returns Run has written
    // everything left. On timeout the detached thread keeps its own State reference.
    if (F->idle.wait_for(lock, std::chrono::milliseconds(kEndWaitMs), [this] { return F->done; })) {
        lock.unlock();
        FThread.join();
    } else {
        F->abandoned = true;  // under the lock: a `then` runs whole before this, or never
        lock.unlock();
        FThread.detach();
    }
}

void TFileSaver::Save(std::string path, std::string bytes, TThen then)
{
    const std::lock_guard lock(F->lock);
    State::Job* queued = nullptr;
    // Save never queues two jobs for one path, so at most one matches. A job Run has already taken
    // is out of the queue, so a new Save for its path queues a fresh job that is written after it.
    for (State::Job& job : F->queue)
        if (job.path == path)
            queued = &job;
    if (queued) {
        queued->bytes = std::move(bytes);
    } else {
        F->queue.push_back({std::move(path), std::move(bytes), {}});
        queued = &F->queue.back();
    }
    if (then)
        queued->thens.push_back(std::move(then));
    F->work.notify_one();
}

bool TFileSaver::Wait(int ms)
{
    std::unique_lock lock(F->lock);
    return F->idle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return F->queue.empty() && !F->busy; });
}

void TFileSaver::Run(const std::shared_ptr<State>& s)
{
    std::unique_lock lock(s->lock);
    for (;;) {
        s->work.wait(lock, [&] { return s->quit || !s->queue.empty(); });
        if (s->queue.empty())
            break;  // asked to end, and everything is written
        State::Job job = std::move(s->queue.front());
        s->queue.pop_front();
        // The job has left the queue, and busy covers the time it spends on disk, so Wait does not
        // report idle in the middle of a write.
        s->busy = true;
        // The lock is released for the write, so Save and Wait keep working while a disk hangs.
        lock.unlock();
        std::string error;
        const bool written = WriteWholeFile(job.path, job.bytes, &error);
        lock.lock();
        if (!s->abandoned) {
            if (!written && s->failed)
                s->failed(error);
            for (const TThen& then : job.thens)
                then(written);
        }
        s->busy = false;
        s->idle.notify_all();
    }
    s->done = true;
    s->idle.notify_all();
}
