#pragma once
// Figures of a station's channels for monitoring, in the Prometheus text format, and the
// station's health.
//
// The channels are those with a settings file Channels/RecN.ini in the station folder. For each:
// whether its engine runs (it holds mailbox "Rec" + n), the engine's status record (capture state,
// frames, time-shift delay, dropped frames, audio levels, the computer's CPU and memory load), the engine
// process's CPU time and resident memory, its recorded-file lists (Logs/RecN-*.log) and the free
// space of its active profile's file destinations.
//
// Health: every channel's engine runs and, while it records, its frame counters move (a counter
// that has not changed for the stall time is a fault).
//
// Threads: one owner thread calls everything.

#include <QByteArray>
#include <QStringList>
#include <map>
#include <memory>

class TStationMetrics {
public:
    // stallMs: how long the frame counters of a recording may stand still before it is a fault.
    explicit TStationMetrics(qint64 stallMs = 5000);
    ~TStationMetrics();
    TStationMetrics(const TStationMetrics&) = delete;
    TStationMetrics& operator=(const TStationMetrics&) = delete;

    // Looks at every channel now: the channel files, the engines, their status records. nowMs is
    // a monotonic clock in milliseconds. Call it often (every second) so that stalls are seen.
    void Sample(qint64 nowMs);
    // The figures of the last sample, with the recorded-file lists and the destinations' free
    // space read now, in the Prometheus text exposition format 0.0.4.
    QByteArray Text();
    // Empty when the station is healthy; otherwise one line per fault ("channel 2: engine down").
    QStringList Faults() const;

private:
    struct TChannel;
    std::map<int, std::unique_ptr<TChannel>> FChannels;  // by channel number
    const qint64 FStallMs;
    qint64 FNowMs = 0;
};
