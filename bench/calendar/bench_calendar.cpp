// Cost of the date, timecode and schedule texts the heartbeat, the log and the panels build.
#include "calendar.h"
#include "schedule.h"
#include "timecode.h"

#include <benchmark/benchmark.h>

namespace {

const QDateTime kMoment(QDate(2022, 8, 11), QTime(22, 30, 0));

// A busy week: one entry per weekday and hour band, then a one-time entry that matches.
QString BusySchedule()
{
    QString s;
    for (int h = 0; h < 20; ++h)
        s += QStringLiteral("S M T W;%1:00;%1:30@").arg(h, 2, 10, QLatin1Char('0'));
    return s + QStringLiteral("1401/05/20;22:00;23:59@");
}

void InScheduleExample(benchmark::State& state)
{
    const QString s = QStringLiteral("S M   F;08:00;12:30@1401/05/20;22:00;23:59@");
    for (auto _ : state)
        benchmark::DoNotOptimize(InSchedule(s, kMoment));
}
BENCHMARK(InScheduleExample);

void InScheduleBusy(benchmark::State& state)
{
    const QString s = BusySchedule();
    for (auto _ : state)
        benchmark::DoNotOptimize(InSchedule(s, kMoment));
}
BENCHMARK(InScheduleBusy);

void LogStampPersian(benchmark::State& state)
{
    const QString f = QStringLiteral("yyyy\\mm\\dd-hh:nn:ss");
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatDateTimeCal(f, kMoment, true));
}
BENCHMARK(LogStampPersian);

void LogStampGregorian(benchmark::State& state)
{
    const QString f = QStringLiteral("yyyy\\mm\\dd-hh:nn:ss");
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatDateTimeCal(f, kMoment, false));
}
BENCHMARK(LogStampGregorian);

void FrameTimecode(benchmark::State& state)
{
    qint64 frames = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(FramesToTimecode(++frames, 25));
}
BENCHMARK(FrameTimecode);

}  // namespace
