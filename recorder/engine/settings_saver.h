#pragma once
// Saves the channel's settings file through the file saver's thread, so that the main thread
// never waits for a disk: a slow or hung file system would otherwise hold every command behind a
// save. Saves land in the order asked; a newer save of a file still queued replaces the older
// one; a failed save is reported through the sink. The file keeps its owner and mode.

#include "filesaver.h"
#include "report_sink.h"

class IniFile;

class TSettingsSaver {
public:
    explicit TSettingsSaver(const TReportSink& sink);

    // Main thread: queues the file's content as it is now.
    void Save(const IniFile& file);
    // Main thread: waits until every save queued so far is done, at most ms; false when one is
    // still held. The saver's end waits at most TFileSaver::kEndWaitMs.
    bool Flush(int ms) { return FSaver.Wait(ms); }

private:
    TFileSaver FSaver;
};
