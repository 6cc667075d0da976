#pragma once
// The file output of a recording: one encoded stream written to every destination of one
// encoder of the profile, each with its recorded-file list and storage capacity.
//
// Threads: Prepare, ScanDisk and ReportDestinations run on the engine's main thread while no
// recording runs; the adapter callbacks (open, write, read, seek, close) run on the recording
// encoder's worker thread. Each destination's file is opened on a thread of its own (the encoder
// waits for it at most kOpenWaitMs) and written by its own TDestinationWriter, so a stalled or
// hung disk holds up neither the encoder nor the other destinations. Reports are handed to
// the main thread.

#include "destination_writer.h"
#include "file_finisher.h"
#include "filesaver.h"
#include "enginetypes.h"
#include "media.h"
#include "profiles.h"
#include "report_sink.h"
#include "timeindex.h"

#include <QDateTime>
#include <condition_variable>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The frames of the file being written and their rate: the length its list line carries.
struct TFileLength {
    const std::atomic<qint64>& Frames;
    const std::atomic<double>& Rate;
};

// What a file starts with: its first frame's capture time and the timecode it carries.
struct TFileStartInfo {
    qint64 Ms = 0;         // capture time of the first frame on the engine's clock; 0: no frame yet
    int UtcOffsetSec = 0;  // the local offset at that time
    QString Timecode;      // the file's timecode: the source's, or the time of day at RateNum/RateDen
    bool FromSource = false;
    int RateNum = 0, RateDen = 1;  // the input's frame rate
};

// What reached the disk of one destination since the engine started: the recording thread
// counts, the main thread publishes it (figures.h).
struct TLanding {
    std::atomic<qint64> Bytes{0};
    std::atomic<qint64> LastWriteMs{0};  // wall clock of the last bytes written, 0 never
    std::atomic<qint64> WriteErrors{0};
    std::atomic<qint64> LastErrorMs{0};
    std::atomic<qint64> RefusedFiles{0};
    std::atomic<qint64> LastRefusedMs{0};
    std::atomic<bool> Writing{false};
};

// One destination file opened (its side file written, its folder made, its name checked) on a
// thread of its own, so that a mount that hangs holds that thread and never the encoder.
struct TFileOpening {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;   // guarded by lock, as the rest
    bool abandoned = false;  // nobody waits any more: the thread closes and removes what it opened
    QString name;            // the file's name: a numbered one when a recording has it already
    int fd = -1;
    int error = 0;       // errno of a failed open
    bool sideOk = true;  // the side file was written (or none is wanted)
};

class TDM_MAA {
public:
    // The longest the encoder waits for a destination's file to open, as long as a write may take
    // before its disk counts as stalled; a destination whose disk does not answer by then sits
    // out the file (and the next ones while its open hangs). The ring holds the frames meanwhile.
    static constexpr int kOpenWaitMs = TDestinationWriter::kStallMs;

    TDM_MAA(const TReportSink& sink, const TFileLength& length, int tag);
    TDM_MAA(const TDM_MAA&) = delete;
    TDM_MAA& operator=(const TDM_MAA&) = delete;

    const int Tag;  // encoder index in the profile
    ingest::media::MemoryAccessAdapter MAA;
    // What the current file starts with (recording thread; set before the first file).
    std::function<TFileStartInfo()> FileStart;

    // Main thread, no recording running: takes the destinations of encoder Tag of profile for
    // the next file. firstName is the first destination's file name, startTime and title name
    // the others.
    void Prepare(const TProfile& profile, const QString& firstName, const QDateTime& startTime);
    // Main thread, at input opening: rebuilds each destination's recorded-file list from disk,
    // mending the lines of files an ended engine left open.
    void ScanDisk(const TProfile& profile);
    // Until every closed file is finished (fragmented MP4 made regular) and listed.
    void WaitFinishing()
    {
        FFinisher.Wait();
        FListSaver.Wait(TFileSaver::kEndWaitMs);  // and their lists, whose writing sends the last reports
    }

    // A destination: its stored settings and the run-time state of its files (main thread while
    // no recording runs).
    struct Destination {
        TDestination settings;
        QString FN;                                  // file being written
        std::unique_ptr<TDestinationWriter> Writer;  // made for the first file, kept for the next
        std::shared_ptr<TFileOpening> Opening;       // an open that still hangs (encoder thread)
        bool Writing = false;                        // FN is open and takes the stream
        bool Announced = false;                      // FN got a frame: reported and listed
        bool StallReported = false;                  // FN's disk stopped answering; reported once
        bool Removed = false;                        // FN lost its name (folder or file removed) while open
        int ErrorCounter = 0;                        // failed blocks not yet reported
        int ErrorSentSecond = -1;
        bool ReasonReported = false;  // the system's reason of FN's first failed write was reported
        int OpenError = 0;            // errno when FN could not be created, else 0
        qint64 TotalRecordedFileSize = 0;
        QStringList Log;
        QString LogFileName;
        // The time index beside the list: one entry per finished file (guarded as Log).
        std::vector<TTimeIndexEntry> Index;
        QString IndexFileName;
        qint64 Size = 0;                    // highest byte given to the writer + 1
        std::shared_ptr<TLanding> Landing;  // made by Prepare, kept across files
        qint64 LandedInFile = 0;            // of FN: bytes already counted in Landing
    };
    const std::vector<Destination>& Destinations() const { return FDest; }
    // Recording thread (or main after the file ended): a byte of the current file reached a disk.
    bool Landed() const;
    // Main thread, after the last file ended: the native folders of the destinations whose file
    // failed for lack of space (ENOSPC on create or write).
    std::vector<std::string> FullFolders() const;
    // Main thread: the title of encoder Tag of the profile Prepare took.
    const QString& EncoderTitle() const { return FEncoderTitle; }

private:
    static std::shared_ptr<TFileOpening> OpenFile(const TDestination& settings, const QString& name, size_t j);
    bool Open(const std::string& url, const std::string& privateData, int flags);
    int Write(const uint8_t* buffer, int size);
    int Read(uint8_t* buffer, int size);
    int64_t Seek(int64_t offset, int origin);
    void Close();

    void Announce(Destination& d);
    void Finish(Destination& d);
    // The list line of a closed file gets its size (any thread; takes FListLock); `then` runs
    // once the list is written.
    void Listed(size_t j, const QString& name, qint64 size, bool removed, bool drained, const TTimeIndexEntry& entry, TFileSaver::TThen then);
    std::vector<std::pair<std::string, std::string>> HeaderMetadata(int rateNum, int rateDen);
    void SaveIndex(const Destination& d);
    void CountLanded(Destination& d);
    void CountRefused(Destination& d);
    bool Healthy(Destination& d);
    void ReportFailures(Destination& d);
    // Removes the oldest files beyond the capacity; true when the index lost lines with them.
    bool EnforceCapacity(Destination& d, const QString& keep);
    void SaveLog(const Destination& d, TFileSaver::TThen then = {});
    void StampMxf(const Destination& d, int fd);
    void LoadLogFile(Destination& d);
    void Report(bool New, TMsgType msgType, TReportWord word, const QString& argument, bool stamp, const QString& duration);

    const TReportSink& FSink;
    const TFileLength FLength;
    std::vector<Destination> FDest;  // see the thread notes above
    QString FFormatName;             // name of the encoder's format row
    QString FEncoderTitle;           // main thread
    QString FFirstName;
    QDateTime FStartTime;
    QString FTitle;
    TProfile FProfile;  // copy for naming further destinations
    int64_t FPos = 0;   // the encoder's write position
    QString FTimecode;  // recording thread: the timecode written into the current file's header
    // Guards the destinations' lists (Log, TotalRecordedFileSize, LogFileName, settings) and the
    // size of FDest: the finisher's thread lists the files it finished.
    std::mutex FListLock;
    TFileSaver FListSaver;    // outlives the finisher, whose files' lists it writes
    TFileFinisher FFinisher;  // last: its thread ends (finishing what is queued) before the rest goes
};

// Whether the bytes [first, end) of a file starting with head (size bytes of its start) lie inside
// the value of one KLV fill item.
bool MxfFillCovers(const uint8_t* head, qint64 size, qint64 first, qint64 end);

// The recorded-file list file of a destination: Logs/ + SafeFileName(recorder-encoder-destination).log
QString RecordedListFileName(const QString& recorder, const QString& encoderTitle, const QString& destinationTitle);
