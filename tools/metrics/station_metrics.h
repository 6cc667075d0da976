#pragma once
// Figures of a station's channels for monitoring, in the Prometheus text format, and the
// station's health.
//
// The channels are those with a settings file Channels/RecN.ini in the station folder. For each:
// whether its engine runs (a Recorder process holds mailbox "Rec" + n and keeps its figures file
// fresh, figures.h), what its destinations landed on disk, the engine's status record (capture
// state, frames, time-shift delay, dropped frames, audio levels, the computer's CPU and memory
// load), the engine process's CPU time and resident memory, its recorded-file lists
// (Logs/RecN-*.log) and the free space of its active profile's file destinations.
//
// Health fails closed: "ok" means every engine runs and every channel that is not stopped lands
// bytes on disk. The faults are listed in Faults() and exported one gauge each
// (ingest_station_fault, ingest_channel_fault, ingest_destination_refusing).
//
// Threads: one owner thread calls everything. Sample may block on a hung disk or a slow /proc:
// run it on a worker and serve what it made (TMetricsSampler).

#include "figures.h"

#include <QByteArray>
#include <QStringList>
#include <map>
#include <memory>

class TStationMetrics {
public:
    // stallMs: how long a channel that is not stopped may land no bytes before it is a fault.
    explicit TStationMetrics(qint64 stallMs = 5000);
    ~TStationMetrics();
    TStationMetrics(const TStationMetrics&) = delete;
    TStationMetrics& operator=(const TStationMetrics&) = delete;

    // A figures file older than this is an engine that no longer answers.
    static constexpr qint64 kFiguresStaleMs = 5000;
    // Frames dropped within this long are a fault.
    static constexpr qint64 kDropWindowMs = 60000;
    // A cut may stay pending this many frame periods, and at least kCutPendingMinMs.
    static constexpr int kCutPendingFrames = 50;
    static constexpr qint64 kCutPendingMinMs = 2000;

    // Looks at the whole station now: folder, channels, engine processes, their figures and
    // status records, recorded-file lists, free space. nowMs: wall clock, ms since the epoch.
    void Sample(qint64 nowMs);
    // The figures of the last sample in the Prometheus text exposition format 0.0.4.
    QByteArray Text() const;
    // Empty when the station is healthy; otherwise one line per fault ("channel 2: engine down").
    QStringList Faults() const;

private:
    struct TChannel;
    std::map<int, std::unique_ptr<TChannel>> FChannels;  // by channel number
    const qint64 FStallMs;
    qint64 FNowMs = 0;
    bool FFolderMissing = false;
    QString FFolder;
};
