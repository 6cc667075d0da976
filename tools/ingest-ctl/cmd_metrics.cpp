// ingest-ctl metrics: serves the station's figures to Prometheus over HTTP.
#include "command.h"
#include "http_server.h"
#include "station_metrics.h"

#include <QElapsedTimer>
#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

int RunMetrics(const QStringList& args)
{
    QString listen = QStringLiteral("127.0.0.1:9731");
    double stall = 5;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QLatin1String("--listen") && hasValue) {
            listen = args[++i];
        } else if (args[i] == QLatin1String("--stall") && hasValue) {
            bool ok = false;
            stall = args[++i].toDouble(&ok);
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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    THttpServer server;
    QString error;
    if (!server.Listen(listen, &error)) {
        CtlError(error);
        ::close(stopFd);
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    TStationMetrics station(qint64(stall * 1000));
    station.Sample(clock.elapsed());
    server.Handler = [&](const QByteArray& path) -> THttpResponse {
        if (path == "/metrics") {
            station.Sample(clock.elapsed());
            return {200, "text/plain; version=0.0.4; charset=utf-8", station.Text()};
        }
        if (path == "/healthz") {
            station.Sample(clock.elapsed());
            const QStringList faults = station.Faults();
            if (faults.isEmpty())
                return {200, "text/plain; charset=utf-8", "ok\n"};
            return {503, "text/plain; charset=utf-8", faults.join(u'\n').toUtf8() + '\n'};
        }
        if (path == "/")
            return {200, "text/plain; charset=utf-8", "Ingest station metrics: /metrics (Prometheus), /healthz\n"};
        return {404, "text/plain; charset=utf-8", "not found\n"};
    };
    // Tells scripts and the journal where it listens once it does.
    CtlError(QStringLiteral("serving http://%1/metrics").arg(server.LocalAddress()));
    server.Run(stopFd, 1000, [&] { station.Sample(clock.elapsed()); });
    ::close(stopFd);
    if (server.Refused())
        CtlError(QStringLiteral("%1 malformed request(s) refused").arg(server.Refused()));
    return 0;
}

}  // namespace

INGEST_CTL_COMMAND("metrics", "metrics [--listen ADDRESS:PORT] [--stall S]",
                   "Serves the figures of every channel of the station (each Channels/RecN.ini) over HTTP:\n"
                   "  /metrics  Prometheus text format: engine up, capture state, frames in the current file\n"
                   "            and in the recording, time-shift delay, frames the current file dropped,\n"
                   "            audio levels, CPU and memory load of\n"
                   "            the computer and of the engine process,\n"
                   "            recorded-file lists, free space of the active profile's file destinations\n"
                   "  /healthz  200 \"ok\" when every channel's engine runs and, while it records, its frames\n"
                   "            move; else 503 with one line per fault\n"
                   "  --listen  where to listen (default 127.0.0.1:9731, the local computer only; give\n"
                   "            0.0.0.0:9731 or [::]:9731 to serve the network)\n"
                   "  --stall   seconds a recording's frame counters may stand still (default 5)\n"
                   "Writes \"serving http://ADDRESS/metrics\" to standard error once it listens; runs until\n"
                   "SIGINT or SIGTERM (exit 0). Exit 1 when it cannot listen. Run it as the engines' user.",
                   &RunMetrics, true);
