/*
 * Runs TStationMetrics::Sample on a worker thread every PeriodMs and publishes each result as an
 * immutable snapshot behind a mutex. Readers copy a shared_ptr and never wait for a sample in
 * progress. The constructor starts the worker, WaitForFirst and Latest read under the same mutex,
 * and the destructor asks the worker to quit and waits up to two seconds. MetricsAnswer turns a
 * snapshot and its age into the endpoints' answers.
 */
#include "metrics_sampler.h"

#include "http_server.h"
#include "station_metrics.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Held through a shared_ptr by both the sampler and the worker, so a detached worker still has
// valid state after the sampler is destroyed.
struct TMetricsSampler::TState {
    TState(qint64 stallMs, int periodMs) : Station(stallMs), PeriodMs(periodMs) {}
    TStationMetrics Station;  // the worker's
    const int PeriodMs;
    std::mutex M;
    std::condition_variable Wake;
    bool Quit = false;                        // guarded by M
    bool Done = false;                        // guarded by M
    std::shared_ptr<const TSnapshot> Latest;  // guarded by M
};

qint64 TMetricsSampler::NowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

TMetricsSampler::TMetricsSampler(qint64 stallMs, int periodMs) : F(std::make_shared<TState>(stallMs, periodMs)) { FThread = std::thread(Work, F); }

TMetricsSampler::~TMetricsSampler()
{
    std::unique_lock lock(F->M);
    F->Quit = true;
    F->Wake.notify_all();
    // Wake is also notified for every new snapshot, so the predicate lets only Done end the wait
    // early.
    const bool ended = F->Wake.wait_for(lock, std::chrono::seconds(2), [this] { return F->Done; });
    lock.unlock();
    if (ended)
        FThread.join();
    else
        FThread.detach();  // stuck in a query: it ends with the process
}

bool TMetricsSampler::WaitForFirst(int ms) const
{
    std::unique_lock lock(F->M);
    return F->Wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return F->Latest != nullptr; });
}

std::shared_ptr<const TMetricsSampler::TSnapshot> TMetricsSampler::Latest() const
{
    std::lock_guard lock(F->M);
    return F->Latest;
}

// Releases the lock while sampling, so Latest and WaitForFirst never wait on a slow disk or /proc
// query; the lock is retaken only to swap in the new snapshot. The wait ends early on Quit and
// otherwise after PeriodMs, so the period runs from the end of one sample. Done is set under the
// lock, which the loop exit still holds.
void TMetricsSampler::Work(const std::shared_ptr<TState>& s)
{
    std::unique_lock lock(s->M);
    while (!s->Quit) {
        lock.unlock();
        s->Station.Sample(QDateTime::currentMSecsSinceEpoch());
        auto snapshot = std::make_shared<TSnapshot>();
        snapshot->Text = s->Station.Text();
        snapshot->Faults = s->Station.Faults();
        snapshot->TakenMs = NowMs();
        lock.lock();
        s->Latest = std::move(snapshot);
        s->Wake.notify_all();
        s->Wake.wait_for(lock, std::chrono::milliseconds(s->PeriodMs), [&] { return s->Quit; });
    }
    s->Done = true;
    s->Wake.notify_all();
}

// Age is -1 without a snapshot and counts as a fault once it exceeds staleMs. Example: staleMs
// 10000, taken at 5000, now 17500 gives age 12500, so "12 s old" is added, /metrics shows age
// 12.500 and ingest_healthy 0, and /healthz answers 503 with the faults. /healthz and
// ingest_healthy read the same list, so they agree.
THttpResponse MetricsAnswer(const QByteArray& path, const std::shared_ptr<const TMetricsSampler::TSnapshot>& snapshot, qint64 nowMs, qint64 staleMs)
{
    const qint64 ageMs = snapshot ? nowMs - snapshot->TakenMs : -1;
    QStringList faults = snapshot ? snapshot->Faults : QStringList{QStringLiteral("station: no figures yet")};
    if (ageMs > staleMs)
        faults << QStringLiteral("station: the figures are %1 s old: a disk or process query does not return").arg(ageMs / 1000);
    if (path == "/metrics") {
        QByteArray text = snapshot ? snapshot->Text : QByteArray();
        text += "# HELP ingest_metrics_sample_age_seconds Age of the station figures served (taken by a worker about once a second).\n"
                "# TYPE ingest_metrics_sample_age_seconds gauge\n"
                "ingest_metrics_sample_age_seconds " +
                (ageMs < 0 ? QByteArray("NaN") : QByteArray::number(double(ageMs) / 1000.0, 'f', 3)) +
                "\n"
                "# HELP ingest_healthy 1 when /healthz answers ok, else 0.\n"
                "# TYPE ingest_healthy gauge\n"
                "ingest_healthy " +
                QByteArray(faults.isEmpty() ? "1" : "0") + '\n';
        return {200, "text/plain; version=0.0.4; charset=utf-8", text};
    }
    if (path == "/healthz") {
        if (faults.isEmpty())
            return {200, "text/plain; charset=utf-8", "ok\n"};
        return {503, "text/plain; charset=utf-8", faults.join(u'\n').toUtf8() + '\n'};
    }
    if (path == "/")
        return {200, "text/plain; charset=utf-8", "Ingest station metrics: /metrics (Prometheus), /healthz\n"};
    return {404, "text/plain; charset=utf-8", "not found\n"};
}
