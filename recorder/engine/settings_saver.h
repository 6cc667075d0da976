#pragma once
// Saves the channel's settings file on a thread of its own, in the order the saves were asked
// for, so that the main thread never waits for a disk: a save writes a temporary file, syncs it
// and its folder, and a slow or hung file system would otherwise hold every command behind it.
//
// Threads: the main thread queues and flushes; the saver thread ("saver") writes. A failed save
// is reported through the sink. A save still queued when a newer one of the same file comes is
// replaced by it (the newer content holds the older).

#include "report_sink.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <thread>

class IniFile;

class TSettingsSaver {
public:
    explicit TSettingsSaver(const TReportSink& sink);
    // Saves what is queued (at most kEndWaitMs), then ends; a save held by a hung disk is left to
    // end by itself.
    ~TSettingsSaver();
    TSettingsSaver(const TSettingsSaver&) = delete;
    TSettingsSaver& operator=(const TSettingsSaver&) = delete;

    // Main thread: queues the file's content as it is now.
    void Save(const IniFile& file);
    // Main thread: waits until every save queued so far is done, at most ms; false when one is
    // still held.
    bool Flush(int ms);

    static constexpr int kEndWaitMs = 10000;

private:
    struct State;
    static void Run(const std::shared_ptr<State>& s);
    std::shared_ptr<State> F;  // shared with the thread, which may outlive this object when hung
    std::thread FThread;
};
