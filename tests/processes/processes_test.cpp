#include "processes.h"
#include "test_station.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The process state letter from /proc, or 0 when the process is gone.
char ProcessState(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat[close + 2] : 0;
}

bool Alive(pid_t pid)
{
    const char state = ProcessState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

QByteArray WaitForFile(const QString& path)
{
    for (int i = 0; i < 1000; ++i) {  // bounds a hang only
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll();
        QThread::msleep(10);
    }
    return {};
}

}  // namespace

TEST(Processes, LaunchedEngineOutlivesItsStarterAndIsKilled)
{
    TestStation station;
    const QString program = TestBinDir() + QStringLiteral("fake_recorder");
    const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec: must not reach the engine
    ASSERT_GE(leaked, 3);

    // A starter process launches the engine and ends at once.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        const pid_t engine = LaunchRecorder(3, 123456, 640, 360, program);
        (void)!::write(pipeFds[1], &engine, sizeof engine);
        ::_exit(0);
    }
    pid_t engine = -1;
    ASSERT_EQ(::read(pipeFds[0], &engine, sizeof engine), ssize_t(sizeof engine));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(leaked);
    int status = 0;
    ::waitpid(starter, &status, 0);
    ASSERT_GT(engine, 0);

    const QByteArray report = WaitForFile(station.Dir() + QStringLiteral("launched.txt"));
    EXPECT_TRUE(report.contains("args 3 123456 640 360\n")) << report.constData();
    EXPECT_TRUE(report.contains("pid " + QByteArray::number(engine) + "\n")) << report.constData();
    EXPECT_TRUE(report.contains("\nfds 0 1 2\n")) << "no descriptor but the standard ones: " << report.constData();
    EXPECT_TRUE(Alive(engine)) << "the engine outlives the process that started it";

    EXPECT_TRUE(KillProcess(engine));
    for (int i = 0; i < 500 && Alive(engine); ++i)
        QThread::msleep(10);
    EXPECT_FALSE(Alive(engine));
}

TEST(Processes, MissingProgramAndBadIds)
{
    TestStation station;
    EXPECT_EQ(LaunchRecorder(1, 0, 0, 0, station.Dir() + QStringLiteral("no-such-program")), -1);
    EXPECT_FALSE(KillProcess(0)) << "0 would signal our own process group";
    EXPECT_FALSE(KillProcess(-1)) << "-1 would signal every process";
    EXPECT_FALSE(KillProcess(qint64(1) << 40));
    // A process that has ended and been reaped cannot be killed.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(KillProcess(child));
}

TEST(Processes, LibAVFolderIsSearchedFirst)
{
    // No LibAV folder exists beside the test programs: the system's libraries serve and the
    // engine's search path is left alone.
    EXPECT_EQ(LocateLibAV(), QString());
}
