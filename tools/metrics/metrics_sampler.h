#pragma once
// Takes the station's figures (TStationMetrics) on a worker thread about once a second and keeps
// the newest snapshot for the HTTP server, so that a disk that hangs (statvfs of a dead mount)
// or a slow /proc holds up no request: requests are answered from the last snapshot, and its age
// tells when the worker is stuck.
//
// Threads: the worker owns the TStationMetrics; Latest() may be called from any thread.

#include <QByteArray>
#include <QStringList>
#include <memory>
#include <thread>

class TMetricsSampler {
public:
    struct TSnapshot {
        qint64 TakenMs = 0;  // monotonic clock (NowMs) when the sample was finished
        QByteArray Text;     // Prometheus text of the sample
        QStringList Faults;  // health of the sample
    };

    TMetricsSampler(qint64 stallMs, int periodMs);
    // Waits a moment for a worker stuck in a query; leaves it behind when it does not return.
    ~TMetricsSampler();
    TMetricsSampler(const TMetricsSampler&) = delete;
    TMetricsSampler& operator=(const TMetricsSampler&) = delete;

    // Waits up to ms for the first snapshot; false when there is none yet.
    bool WaitForFirst(int ms) const;
    // The newest snapshot; null until the first sample is done.
    std::shared_ptr<const TSnapshot> Latest() const;
    static qint64 NowMs();

private:
    struct TState;
    static void Work(const std::shared_ptr<TState>& s);
    std::shared_ptr<TState> F;  // shared with the worker, which may outlive this object when stuck
    std::thread FThread;
};

// The answers of the endpoints from a snapshot (null: none yet) at monotonic time nowMs. A
// snapshot older than staleMs is a fault of its own.
struct THttpResponse;
THttpResponse MetricsAnswer(const QByteArray& path, const std::shared_ptr<const TMetricsSampler::TSnapshot>& snapshot, qint64 nowMs, qint64 staleMs);
