// ingest-ctl metrics: serves the station's figures to Prometheus over HTTP.
#include "command.h"
#include "http_server.h"
#include "metrics_sampler.h"
#include "station_metrics.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Runs until SIGINT or SIGTERM. Exits with 2 on bad options, 1 when it cannot listen, and 0 after
// a signal.
int RunMetrics(const QStringList& args)
{
    QString listen = QStringLiteral("127.0.0.1:9731");
    double stall = 5;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // An option given as the last argument has no value and falls through to the usage
        // message.
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QLatin1String("--listen") && hasValue) {
            listen = args[++i];
        } else if (args[i] == QLatin1String("--stall") && hasValue) {
            bool ok = false;
            stall = args[++i].toDouble(&ok);
            // Zero, negative values and non-numbers are refused, because stall is handed to the
            // sampler in milliseconds and also sets the staleness limit below.
            if (!ok || stall <= 0) {
                CtlError(QStringLiteral("--stall takes a positive number of seconds"));
                return 2;
            }
        } else {
            CtlError(QStringLiteral("usage: metrics [--listen ADDRESS:PORT] [--stall S]"));
            return 2;
        }
    }

    // SIGINT and SIGTERM end the server in order.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The signals are blocked before the server and sampler exist, so any threads they start
    // inherit the mask. The signals then arrive only through stopFd, which is handed to
    // server.Run.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    THttpServer server;
    QString error;
    if (!server.Listen(listen, &error)) {
        CtlError(error);
        ::close(stopFd);
        return 1;
    }
    // The station is looked at on a worker; requests are answered from its newest snapshot.
    constexpr int kPeriodMs = 1000;
    // Figures count as stale after stall seconds, but never under 3000 ms: --stall 5 gives 5000
    // and --stall 1 gives 3000.
    const qint64 staleMs = std::max<qint64>(3000, qint64(stall * 1000));
    TMetricsSampler sampler(qint64(stall * 1000), kPeriodMs);
    // The handler captures the local sampler by reference. That stays valid because server.Run
    // returns before this function's locals are destroyed.
    server.Handler = [&](const QByteArray& path) { return MetricsAnswer(path, sampler.Latest(), TMetricsSampler::NowMs(), staleMs); };
    // Tells scripts and the journal where it listens once it does, and once the first figures are
    // there (or a disk query keeps them away: then the answers say so).
    sampler.WaitForFirst(3000);
    // Tells scripts and the journal where it listens once it does.
    CtlError(QStringLiteral("serving http://%1/metrics").arg(server.LocalAddress()));
    // Blocks here serving requests. The address line above is printed only after waiting up to
    // 3000 ms for the first figures.
    server.Run(stopFd);
    ::close(stopFd);
    // Counts the connections closed at their deadline; the count is reported only when it is not
    // zero.
    if (server.CutOff())
        CtlError(QStringLiteral("%1 connection(s) cut at their deadline").arg(server.CutOff()));
    return 0;
}

}  // namespace

INGEST_CTL_COMMAND("metrics", "metrics [--listen ADDRESS:PORT] [--stall S]",
                   "Serves the figures of every channel of the station (each Channels/RecN.ini) over HTTP:\n"
                   "  /metrics  Prometheus text format: engine up, capture state, frames in the current file\n"
                   "            and in the recording, time-shift delay, frames the current file dropped,\n"
                   "            audio levels, CPU and memory load of\n"
                   "            the computer and of the engine process,\n"
                   "            recorded-file lists, free space of the active profile's file destinations,\n"
                   "            bytes landed per destination, write errors, refused files, faults\n"
                   "  /healthz  200 \"ok\" when bytes land: else 503 with one line per fault: the station\n"
                   "            folder missing or without channels; an engine not running (no Recorder\n"
                   "            process holds its mailbox, or it publishes no fresh figures); a channel\n"
                   "            not stopped with no bytes landed for --stall seconds; a destination\n"
                   "            that refused a file or failed a write since its last bytes; a cut pending\n"
                   "            for over 50 frame periods (at least 2 s); frames dropped in the last\n"
                   "            minute; figures older than --stall seconds, at least 3 (a disk or /proc\n"
                   "            query hangs)\n"
                   "  --listen  where to listen (default 127.0.0.1:9731, the local computer only; give\n"
                   "            0.0.0.0:9731 or [::]:9731 to serve the network)\n"
                   "  --stall   seconds a channel that is not stopped may land no bytes (default 5)\n"
                   "Each connection gets one answer and is closed, and is cut 2 s after its accept; 8\n"
                   "connections per client address and 64 in all; request heads up to 8 KiB.\n"
                   "Writes \"serving http://ADDRESS/metrics\" to standard error once it listens; runs until\n"
                   "SIGINT or SIGTERM (exit 0). Exit 1 when it cannot listen. Run it as the engines' user.",
                   &RunMetrics, true);
