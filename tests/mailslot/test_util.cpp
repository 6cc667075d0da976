/*
 * Helpers for the mailbox tests: they start programs, with relative names taken from TestBinDir
 * and absolute paths used as given, run them to completion or until a marker appears in their
 * output, and pick a free loopback UDP port.
 */
#include "test_util.h"

#include "event_wait.h"
#include "test_station.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

void EnsureApp() { EnsureCoreApp(); }

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) { return WaitUntil(cond, timeoutMs); }

RunResult RunProgram(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.start(program.startsWith(u'/') ? program : TestBinDir() + program, args);
    RunResult r;
    // On timeout the process is killed and waited for again, so it does not linger. The result
    // carries "timed out" and no output.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    // A crash reports -1, so it cannot pass as a clean exit with code 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

RunResult Ctl(const QStringList& args) { return RunProgram(QStringLiteral("ingest-ctl"), args); }

bool StartAndWait(QProcess& p, const QString& program, const QStringList& args, const QString& marker, bool onStdErr)
{
    p.start(program.startsWith(u'/') ? program : TestBinDir() + program, args);
    if (!p.waitForStarted(30000))
        return false;
    // Peek, so that the caller still reads everything the program wrote.
    p.setReadChannel(onStdErr ? QProcess::StandardError : QProcess::StandardOutput);
    const QDeadlineTimer deadline(30000);
    bool found = false;
    // The loop polls in 100 ms steps for up to 30 s and ends early if the program exits. It looks
    // at no more than 1 MiB of buffered output.
    while (!found && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        found = QString::fromUtf8(p.peek(1 << 20)).contains(marker);
    }
    // The read channel goes back to standard output for the caller's later reads.
    p.setReadChannel(QProcess::StandardOutput);
    return found;
}

int BindLoopbackUdp(uint16_t& port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so bind lets the kernel choose one, and getsockname reads that
    // choice back. The caller owns the returned socket.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return s;
}

uint16_t FreeUdpPort()
{
    uint16_t port = 0;
    ::close(BindLoopbackUdp(port));
    return port;
}
