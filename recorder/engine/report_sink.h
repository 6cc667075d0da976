#pragma once
// What the engine's stages tell the main thread: reports, the time stamp they carry and debug
// lines. Any thread may call it; reports are handed to the main thread through its owner queue,
// so no stage needs the engine itself.

#include "enginecommands.h"
#include "enginetypes.h"
#include "owner_queue.h"

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

// The engine's debug output (what a debug window would show): a log file and standard error,
// active only in debug mode. Any thread may add a line.
class TDebugLog {
public:
    void Open(const QString& fileName);
    bool Active() const { return FActive.load(); }
    void Add(const QString& line);

private:
    std::mutex FLock;
    std::atomic<bool> FActive{false};
    QString FFileName;
};

class TReportSink {
public:
    // Runs on the main thread for each report posted.
    using TReportCall = std::function<void(bool New, TMsgType msgType, const QString& msg, const QString& StartTime, const QString& Duration)>;
    TReportSink(TOwnerQueue& mainCalls, TDebugLog& log, TReportCall report);
    TReportSink(const TReportSink&) = delete;
    TReportSink& operator=(const TReportSink&) = delete;

    // Any thread: the report reaches the main thread in the order posted. The word comes from
    // the report table, so only words the console knows are sent.
    void Report(bool New, TMsgType msgType, TReportWord word, const QString& argument = QString(), const QString& StartTime = QString(),
                const QString& Duration = QString()) const;
    // Any thread: other work for the main thread.
    void Post(std::function<void()> call) const { FMainCalls.Post(std::move(call)); }
    // Any thread: "yyyy\mm\dd-hh:nn:ss" of the current time, Persian when the station says so.
    QString TimeStamp() const;
    void SetPersianCalendar(bool on) { FPersianCalendar = on; }  // main, at start-up
    // Any thread: a line of the debug output (nothing when debug mode is off).
    bool DebugActive() const { return FLog.Active(); }
    void Debug(const QString& line) const { FLog.Add(line); }

private:
    TOwnerQueue& FMainCalls;
    TDebugLog& FLog;
    const TReportCall FReport;
    std::atomic<bool> FPersianCalendar{false};
};
