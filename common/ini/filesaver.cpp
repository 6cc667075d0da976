#include "filesaver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    QDir().mkpath(QFileInfo(name).absolutePath());
    QSaveFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) && f.commit();
}

TFileSaver::TFileSaver() : FThread([this] { Run(); }) {}

TFileSaver::~TFileSaver()
{
    {
        std::lock_guard lock(FLock);
        FQuit = true;
    }
    FWork.notify_one();
    FThread.join();
}

void TFileSaver::Save(std::string path, std::string bytes, TThen then)
{
    {
        std::lock_guard lock(FLock);
        FQueue.push_back({std::move(path), std::move(bytes), std::move(then)});
    }
    FWork.notify_one();
}

void TFileSaver::Wait()
{
    std::unique_lock lock(FLock);
    FIdle.wait(lock, [this] { return FQueue.empty() && !FBusy; });
}

void TFileSaver::Run()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FWork.wait(lock, [this] { return FQuit || !FQueue.empty(); });
        if (FQueue.empty())
            return;  // asked to end, and everything is written
        TJob job = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        lock.unlock();
        const bool written = WriteWholeFile(job.path, job.bytes);
        if (job.then)
            job.then(written);
        lock.lock();
        FBusy = false;
        if (FQueue.empty())
            FIdle.notify_all();
    }
}
