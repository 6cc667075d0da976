// ingest-ctl start-up as monitoring scripts see it: each command run COUNT times as a new
// process against a running engine of a station of its own (one virtual card, 320x240), timed
// from spawn to exit (through /usr/bin/time, whose own cost the "true" line shows), with its peak
// resident memory.
//   bench_ctl [COUNT]
// Prints one line of "key=value" fields per command for bench/run:
//   command=status ms_p50=3.1 ms_p90=3.6 ms_max=5.2 rss_kib_max=9300 libraries=18
#include "engine_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct TRun {
    double Ms = 0;
    long RssKib = 0;
};

// Peak memory comes from /usr/bin/time, which forks the command from its own small process: a
// process spawned straight from this one would carry this process's peak into its own.
TRun RunOnce(const QByteArray& program, const std::vector<QByteArray>& args, const QByteArray& rssFile)
{
    const QByteArray time = "/usr/bin/time", format = "-f", percentM = "%M", output = "-o";
    std::vector<char*> argv = {const_cast<char*>(time.constData()),   const_cast<char*>(format.constData()),  const_cast<char*>(percentM.constData()),
                               const_cast<char*>(output.constData()), const_cast<char*>(rssFile.constData()), const_cast<char*>(program.constData())};
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = -1;
    TRun run;
    if (posix_spawn(&pid, time.constData(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.Ms = double(clock.nsecsElapsed()) / 1e6;
        QFile f(QString::fromLocal8Bit(rssFile));
        if (f.open(QIODevice::ReadOnly))
            run.RssKib = f.readAll().trimmed().split('\n').last().toLong();
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Shared libraries the program loads (ldd's lines).
int Libraries(const QString& program)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    ldd.waitForFinished();
    return int(ldd.readAllStandardOutput().count('\n'));
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    EngineHarness h(1);
    h.WriteConfig("[Settings]\nBufferSize=25\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n");
    h.WriteChannel(QStringLiteral("[Settings]\nRemotePort=%1\n[Rec1]\nInputType=2\nDeckFormat=0\n").arg(FreePort()).toUtf8());
    h.StartEngine();
    if (!h.WaitForMessage(QStringLiteral("1?0?Started:"))) {
        std::fprintf(stderr, "bench_ctl: the engine did not start\n");
        return 1;
    }
    const QString ctl = QStringLiteral(INGEST_TEST_BIN_DIR "/ingest-ctl");
    const QByteArray program = QFile::encodeName(ctl);
    const int libraries = Libraries(ctl);
    const int mediaLibraries = Libraries(QStringLiteral(INGEST_TEST_BIN_DIR "/ingest-ctl-media"));
    const QByteArray rssFile = QFile::encodeName(h.Station.Dir() + QStringLiteral("rss.txt"));
    // The floor: /usr/bin/time running a program that does nothing.
    {
        std::vector<double> ms;
        for (int i = 0; i < count; ++i)
            ms.push_back(RunOnce("/bin/true", {}, rssFile).Ms);
        std::sort(ms.begin(), ms.end());
        std::printf("command=true ms_p50=%.2f ms_p90=%.2f ms_max=%.2f rss_kib_max=0 libraries=0\n", ms[ms.size() / 2], ms[ms.size() * 9 / 10],
                    ms.back());
    }
    // command, its arguments; "ProcessID" is a harmless question (the reply goes to a panel
    // mailbox nobody holds here).
    const std::vector<std::pair<const char*, std::vector<QByteArray>>> commands = {
        {"send", {"send", "Rec1", "ProcessID"}},
        {"status", {"status", "1"}},
        {"probe", {"probe", "Rec1"}},
        {"media-version", {"media-version"}},
    };
    for (const auto& [name, args] : commands) {
        std::vector<double> ms;
        long rss = 0;
        for (int i = 0; i < count; ++i) {
            const TRun run = RunOnce(program, args, rssFile);
            ms.push_back(run.Ms);
            rss = std::max(rss, run.RssKib);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("command=%s ms_p50=%.2f ms_p90=%.2f ms_max=%.2f rss_kib_max=%ld libraries=%d\n", name, ms[ms.size() / 2], ms[ms.size() * 9 / 10],
                    ms.back(), rss, std::strcmp(name, "media-version") == 0 ? mediaLibraries : libraries);
    }
    h.Send(QStringLiteral("Close"));
    return 0;
}
