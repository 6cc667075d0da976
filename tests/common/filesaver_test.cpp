// The file saver with the stall shim preloaded: a disk whose syncs hang holds the saver's thread,
// never the thread asking, and what was asked meanwhile lands in order once the disk answers.
#include "filesaver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string Read(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
}

// Holds the syncs of files under dir (the shim's sync-only mode) while this object lives.
class THeldDisk {
public:
    THeldDisk(const QString& dir, const QString& control) : FControl(control)
    {
        QFile(control).open(QIODevice::WriteOnly);
        qputenv("INGEST_STALL_DIR", QFile::encodeName(dir));
        qputenv("INGEST_STALL_WHILE", QFile::encodeName(control));
        qputenv("INGEST_STALL_SYNC_ONLY", "1");
    }
    void Answer() { QFile::remove(FControl); }
    ~THeldDisk()
    {
        Answer();
        for (const char* name : {"INGEST_STALL_DIR", "INGEST_STALL_WHILE", "INGEST_STALL_SYNC_ONLY"})
            qunsetenv(name);
    }

private:
    QString FControl;
};

}  // namespace

// While a sync hangs: the asking thread goes on, a newer content of a file still queued replaces
// the older one where it waits, each file's `then`s run in the order given after its writing, and
// the file keeps the mode it had. A file that cannot be written is told, with its reason.
TEST(FileSaver, SavesInOrderWhileADiskHoldsThem)
{
    QTemporaryDir dir;
    const QString held = dir.path() + QStringLiteral("/held");
    QDir().mkpath(held);
    const QString a = held + QStringLiteral("/a.log"), b = held + QStringLiteral("/b.log");
    QFile(a).open(QIODevice::WriteOnly);
    ::chmod(QFile::encodeName(a).constData(), 0600);

    std::mutex lock;
    std::vector<std::string> done, failures;
    const auto then = [&](std::string what) {
        return [&, what](bool written) {
            const std::lock_guard guard(lock);
            done.push_back(what + (written ? "" : " failed"));
        };
    };
    {
        THeldDisk disk(held, dir.path() + QStringLiteral("/hold"));
        TFileSaver saver([&](const std::string& error) {
            const std::lock_guard guard(lock);
            failures.push_back(error);
        });
        saver.Save(a.toStdString(), "1", then("a1"));
        ASSERT_FALSE(saver.Wait(300)) << "the first save is held in its sync";
        saver.Save(a.toStdString(), "2", then("a2"));
        saver.Save(b.toStdString(), "b", then("b"));
        saver.Save(a.toStdString(), "3", then("a3"));
        const std::string blocked = (dir.path() + QStringLiteral("/a-file")).toStdString();
        QFile(QString::fromStdString(blocked)).open(QIODevice::WriteOnly);
        saver.Save(blocked + "/c.log", "c", then("c"));
        EXPECT_EQ(Read(a), "") << "nothing lands while the disk hangs";
        disk.Answer();
        ASSERT_TRUE(saver.Wait(10000));
    }
    EXPECT_EQ(Read(a), "3");
    EXPECT_EQ(Read(b), "b");
    EXPECT_EQ(done, (std::vector<std::string>{"a1", "a2", "a3", "b", "c failed"}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("Can not save ", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find("c.log"), std::string::npos) << failures[0];
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
