/*
 * Finds the bundled FFmpeg library folder, starts engine processes detached from the caller, and
 * kills processes by id. LaunchRecorder builds the argument and environment arrays in the parent.
 * It then forks a middle process, which forks the engine and reports the engine's id back through
 * a close-on-exec pipe. Finally it reaps the middle process, so the engine ends up with no living
 * parent among the caller's children. LocateLibAV is evaluated once and feeds the engine's library
 * search path.
 */
#include "processes.h"

#include "station.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <limits>
#include <vector>

extern char** environ;

namespace {

QString WithSlash(const QString& dir) { return dir.endsWith(u'/') ? dir : dir + u'/'; }

}  // namespace

QString LocateLibAV()
{
    // A function-local static set by a lambda: the folder search runs on the first call only, and
    // later calls return that same text even if folders appear or vanish.
    static const QString folder = [] {
        const QString program = ProgramDir();
        QStringList candidates{program + QStringLiteral("LibAV/")};
        const QString env = qEnvironmentVariable("LibAV");
        if (!env.isEmpty())
            candidates << env;
        candidates << QStringLiteral("/usr/lib/ingest/LibAV/")
                   << WithSlash(QDir::cleanPath(program + QStringLiteral(".."))) + QStringLiteral("LibAV/");
        for (const QString& c : candidates)
            if (QFileInfo(c).isDir())
                return WithSlash(c);
        return QString();
    }();
    return folder;
}

pid_t LaunchRecorder(int n, qint64 handle, int width, int height, const QString& program, const QString& output)
{
    const QByteArray path = QFile::encodeName(program.isEmpty() ? ProgramDir() + QStringLiteral("Recorder") : program);
    // Checked before forking, so a missing or non-executable program gives -1 without creating any
    // process.
    if (::access(path.constData(), X_OK) != 0)
        return -1;

    // Everything the child needs is prepared here: between fork and exec only
    // async-signal-safe calls are allowed.
    const QByteArray args[] = {path, QByteArray::number(n), QByteArray::number(handle), QByteArray::number(width), QByteArray::number(height)};
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);

    const QString libav = LocateLibAV();
    std::vector<QByteArray> envStore;
    for (char** e = environ; *e; ++e) {
        // When a library folder is found, every inherited LD_LIBRARY_PATH entry is dropped and a
        // single one is rebuilt below; otherwise the environment passes unchanged.
        if (!libav.isEmpty() && qstrncmp(*e, "LD_LIBRARY_PATH=", 16) == 0)
            continue;
        envStore.emplace_back(*e);
    }
    if (!libav.isEmpty()) {
        // The folder goes first and the caller's value after it: with "/opt/app/LibAV/" and an old
        // value "/usr/local/lib" the entry is "LD_LIBRARY_PATH=/opt/app/LibAV/:/usr/local/lib".
        QByteArray search = "LD_LIBRARY_PATH=" + QFile::encodeName(libav);
        const QByteArray old = qgetenv("LD_LIBRARY_PATH");
        if (!old.isEmpty())
            search += ':' + old;
        envStore.push_back(search);
    }
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The engine's standard output and error: the given file (appended), else the caller's.
    int outFd = -1;
    if (!output.isEmpty())
        outFd = ::open(QFile::encodeName(output).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
    // Closes the parent's copy of outFd on every return below; the forked processes leave through
    // execve or _exit, so it never runs there.
    struct OutGuard {
        int& Fd;
        ~OutGuard()
        {
            if (Fd >= 0)
                ::close(Fd);
        }
    } outGuard{outFd};

    int pidPipe[2];
    if (::pipe2(pidPipe, O_CLOEXEC) != 0)
        return -1;

    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        return -1;
    }
    if (middle == 0) {
        // The middle process starts a new session and leaves at once, so the engine is adopted by
        // init and never becomes a zombie of the caller.
        ::setsid();
        const pid_t engine = ::fork();
        if (engine != 0) {
            // In the middle process: reports the engine id, or -1 when the second fork failed, and
            // exits 1 in that case, 0 otherwise.
            const pid_t sent = engine;
            (void)!::write(pidPipe[1], &sent, sizeof sent);
            ::_exit(engine < 0 ? 1 : 0);
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            if (devNull != 0)
                ::close(devNull);
        }
        if (outFd >= 0) {
            ::dup2(outFd, 1);  // dup2 leaves close-on-exec off on the copies
            ::dup2(outFd, 2);
        }
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pidPipe[1]);
    pid_t engine = -1;
    ssize_t got;
    // If the middle process died before writing, read returns 0 and the result is -1.
    do {
        got = ::read(pidPipe[0], &engine, sizeof engine);
    } while (got < 0 && errno == EINTR);
    ::close(pidPipe[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    return got == sizeof engine ? engine : -1;
}

bool KillProcess(qint64 pid)
{
    // The upper bound keeps the narrowing cast from changing the target: with a 32-bit pid_t,
    // 4294967301 would otherwise become 5.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(pid_t(pid), SIGKILL) == 0;
}
