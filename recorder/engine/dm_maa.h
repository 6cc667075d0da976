#pragma once
// The file output of a recording: one encoded stream written to every destination of one
// encoder of the profile, each with its recorded-file list and storage capacity.
//
// Threads: Prepare, ScanDisk and ReportDestinations run on the engine's main thread while no
// recording runs; the adapter callbacks (open, write, read, seek, close) run on the recording
// encoder's worker thread. Reports are handed to the main thread.

#include "enginetypes.h"
#include "media.h"
#include "profiles.h"
#include "report_sink.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <vector>

// The frames of the file being written and their rate: the length its list line carries.
struct TFileLength {
    const std::atomic<qint64>& Frames;
    const std::atomic<double>& Rate;
};

class TDM_MAA {
public:
    TDM_MAA(const TReportSink& sink, const TFileLength& length, int tag);
    ~TDM_MAA();
    TDM_MAA(const TDM_MAA&) = delete;
    TDM_MAA& operator=(const TDM_MAA&) = delete;

    const int Tag;  // encoder index in the profile
    ingest::media::MemoryAccessAdapter MAA;

    // Main thread, no recording running: takes the destinations of encoder Tag of profile for
    // the next file. firstName is the first destination's file name, startTime and title name
    // the others.
    void Prepare(const TProfile& profile, const QString& firstName, const QDateTime& startTime);
    // Main thread, at input opening: rebuilds each destination's recorded-file list from disk.
    void ScanDisk(const TProfile& profile);

    // Destination state for tests and status (main thread, no recording running).
    struct Destination {
        TDestination settings;  // the stored fields of the destination
        QString FN;             // file being written
        int fd = -1;            // FS: the open file, -1 when none
        qint64 LastWriteFailed = 0;  // 0 works, >0 ms time of the last failure, -1 not opened
        int FileFlushed = 0;
        int ErrorCounter = 0;
        int ErrorSentSecond = -1;
        qint64 TotalRecordedFileSize = 0;
        QStringList Log;
        QString LogFileName;
        qint64 Size = 0;        // highest byte written + 1
        qint64 LinkCheckedMs = 0;  // when the file was last seen to still have a name
        bool Removed = false;      // the file lost its name (folder or file removed) while open
    };
    const std::vector<Destination>& Destinations() const { return FDest; }

private:
    bool Open(const std::string& url, const std::string& privateData, int flags);
    int Write(const uint8_t* buffer, int size);
    int Read(uint8_t* buffer, int size);
    int64_t Seek(int64_t offset, int origin);
    void Close();

    void Finish(Destination& d);
    void CheckRemoved(Destination& d, qint64 now);
    void EnforceCapacity(Destination& d);
    void SaveLog(const Destination& d);
    void StampMxf(Destination& d);
    void LoadLogFile(Destination& d);
    void Report(bool New, TMsgType msgType, const QString& msg, bool stamp, const QString& duration);

    const TReportSink& FSink;
    const TFileLength FLength;
    std::vector<Destination> FDest;  // see the thread notes above
    QString FFormatName;             // name of the encoder's format row
    QString FFirstName;
    QDateTime FStartTime;
    QString FTitle;
    TProfile FProfile;               // copy for naming further destinations
    int64_t FPos = 0;                // the encoder's write position
};

// Whether the bytes [first, end) of a file starting with head (size bytes of its start) lie inside
// the value of one KLV fill item.
bool MxfFillCovers(const uint8_t* head, qint64 size, qint64 first, qint64 end);

// The recorded-file list file of a destination: Logs/ + SafeFileName(recorder-encoder-destination).log
QString RecordedListFileName(const QString& recorder, const QString& encoderTitle, const QString& destinationTitle);
