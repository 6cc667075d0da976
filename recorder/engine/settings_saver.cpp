#include "settings_saver.h"

#include "inifile.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>

struct TSettingsSaver::State {
    struct Job {
        QString fileName;
        QByteArray bytes;
    };
    std::mutex lock;
    std::condition_variable wake, done;
    std::deque<Job> queue;
    bool busy = false;  // a save is being written
    bool end = false;
    const TReportSink* sink = nullptr;  // cleared when the owner goes while a save hangs
};

TSettingsSaver::TSettingsSaver(const TReportSink& sink) : F(std::make_shared<State>())
{
    F->sink = &sink;
    FThread = std::thread(Run, F);
    pthread_setname_np(FThread.native_handle(), "saver");
}

TSettingsSaver::~TSettingsSaver()
{
    const bool finished = Flush(kEndWaitMs);
    {
        const std::lock_guard guard(F->lock);
        F->end = true;
        F->sink = nullptr;
    }
    F->wake.notify_all();
    if (finished)
        FThread.join();
    else
        FThread.detach();  // holds its own share of the state; ends when the disk answers
}

void TSettingsSaver::Save(const IniFile& file)
{
    State::Job job{file.FileName(), file.Bytes()};
    {
        const std::lock_guard guard(F->lock);
        bool replaced = false;
        for (State::Job& queued : F->queue)
            if (queued.fileName == job.fileName) {
                queued.bytes = job.bytes;
                replaced = true;
            }
        if (!replaced)
            F->queue.push_back(std::move(job));
    }
    F->wake.notify_one();
}

bool TSettingsSaver::Flush(int ms)
{
    std::unique_lock guard(F->lock);
    return F->done.wait_for(guard, std::chrono::milliseconds(ms), [this] { return F->queue.empty() && !F->busy; });
}

void TSettingsSaver::Run(const std::shared_ptr<State>& s)
{
    std::unique_lock guard(s->lock);
    for (;;) {
        s->wake.wait(guard, [&] { return s->end || !s->queue.empty(); });
        if (s->queue.empty())
            return;  // ended with nothing left to save
        State::Job job = std::move(s->queue.front());
        s->queue.pop_front();
        s->busy = true;
        guard.unlock();
        QString error;
        const bool saved = WriteFileAtomic(job.fileName, job.bytes, &error);
        guard.lock();
        s->busy = false;
        if (!saved && s->sink)
            s->sink->Report(true, MsgError, TReportWord::Error, error);
        s->done.notify_all();
    }
}
