#include "space_watch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sys/statvfs.h>

struct TSpaceWatch::State {
    std::mutex m;
    std::condition_variable wake;
    bool ending = false;               // guarded by m
    uint64_t generation = 0;           // guarded by m: each Arm
    std::vector<std::string> folders;  // guarded by m
    int64_t minRoom = 0;               // guarded by m
    std::atomic<bool> back{false};     // set by the thread, cleared by Arm
};

int64_t AvailableBytes(const std::string& path)
{
    std::string p = path;
    while (!p.empty()) {
        struct statvfs st {};
        if (::statvfs(p.c_str(), &st) == 0)
            return int64_t(st.f_bavail) * int64_t(st.f_frsize);
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos || p == "/")
            break;
        p = slash == 0 ? std::string("/") : p.substr(0, slash);
    }
    return -1;
}

TSpaceWatch::TSpaceWatch() : F(std::make_shared<State>())
{
    FThread = std::thread(Run, F);
    pthread_setname_np(FThread.native_handle(), "space watch");
}

TSpaceWatch::~TSpaceWatch()
{
    {
        std::lock_guard lock(F->m);
        F->ending = true;
    }
    F->wake.notify_all();
    // A statvfs that hangs on a dead mount never returns to see the end: the thread is let go.
    FThread.detach();
}

void TSpaceWatch::Arm(const std::vector<std::string>& folders, int64_t minRoom)
{
    {
        std::lock_guard lock(F->m);
        F->folders = folders;
        F->minRoom = minRoom;
        ++F->generation;
        F->back = false;
    }
    F->wake.notify_all();
}

bool TSpaceWatch::SpaceBack() const { return F->back; }

void TSpaceWatch::Run(const std::shared_ptr<State>& s)
{
    std::unique_lock lock(s->m);
    while (!s->ending) {
        const uint64_t generation = s->generation;
        if (!s->folders.empty() && !s->back) {
            const std::vector<std::string> folders = s->folders;
            const int64_t minRoom = s->minRoom;
            lock.unlock();  // the owner never waits for a slow file system
            bool back = false;
            for (const std::string& folder : folders)
                back = back || AvailableBytes(folder) >= minRoom;
            lock.lock();
            if (s->generation == generation && back)  // else armed anew meanwhile: measure again
                s->back = true;
        }
        s->wake.wait_for(lock, std::chrono::milliseconds(kPollMs), [&] { return s->ending || s->generation != generation; });
    }
}
