#include "dm_maa.h"

#include "filesaver.h"
#include "file_timecode.h"
#include "filenames.h"
#include "formats.h"
#include "list_mender.h"
#include "station.h"
#include "timecode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Native(const QString& systemName) { return QFile::encodeName(NativePath(systemName)); }

QByteArray Utf16(const QString& text) { return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2); }

// The side file beside the recording under LogRoot: the name with Root replaced and ".txt".
QString SideFileName(const TDestination& d, const QString& name)
{
    QString side = name;
    const qsizetype at = side.indexOf(d.Root, 0, Qt::CaseInsensitive);
    if (at >= 0)
        side.replace(at, d.Root.size(), d.LogRoot);
    const qsizetype part = std::max(side.lastIndexOf(u'\\'), side.lastIndexOf(u'/')) + 1;
    const qsizetype dot = side.lastIndexOf(u'.');
    if (dot >= part)
        side.truncate(dot);
    return side + QStringLiteral(".txt");
}

bool WriteWhole(const QString& native, const QByteArray& bytes)
{
    return WriteWholeFile(QFile::encodeName(native).toStdString(), bytes.toStdString());
}

// KLV fill item key (the version byte, index 7, varies between writers).
bool IsFillKey(const uint8_t* k)
{
    static const uint8_t key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x00, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
    for (int i = 0; i < 16; ++i)
        if (i != 7 && k[i] != key[i])
            return false;
    return true;
}

}  // namespace

bool MxfFillCovers(const uint8_t* head, qint64 size, qint64 first, qint64 end)
{
    qint64 at = 0;
    while (at + 17 <= size) {
        const uint8_t* k = head + at;
        qint64 length = 0, lengthBytes = 1;
        if (k[16] < 0x80) {
            length = k[16];
        } else {
            lengthBytes = 1 + (k[16] & 0x7F);
            if (lengthBytes > 9 || at + 16 + lengthBytes > size)
                return false;
            for (int i = 1; i < lengthBytes; ++i)
                length = (length << 8) | k[16 + i];
        }
        const qint64 valueStart = at + 16 + lengthBytes, valueEnd = valueStart + length;
        if (valueEnd > first)
            return IsFillKey(k) && valueStart <= first && valueEnd >= end;
        at = valueEnd;
    }
    return false;
}

QString RecordedListFileName(const QString& recorder, const QString& encoderTitle, const QString& destinationTitle)
{
    return AppDir() + QStringLiteral("Logs/") + SafeFileName(recorder + u'-' + encoderTitle + u'-' + destinationTitle) + QStringLiteral(".log");
}

TDM_MAA::TDM_MAA(const TReportSink& sink, const TFileLength& length, int tag) : Tag(tag), FSink(sink), FLength(length)
{
    MAA.on_open = [this](const std::string& url, const std::string& data, int flags) { return Open(url, data, flags); };
    MAA.on_write = [this](const uint8_t* b, int c) { return Write(b, c); };
    MAA.on_read = [this](uint8_t* b, int c) { return Read(b, c); };
    MAA.on_seek = [this](int64_t o, int w) { return Seek(o, w); };
    MAA.on_close = [this] { Close(); };
    MAA.on_header = [this](int rateNum, int rateDen, std::vector<std::pair<std::string, std::string>>& metadata) {
        metadata = HeaderMetadata(rateNum, rateDen);
    };
}

// The file's timecode goes into the container's header: a tmcd track in MP4 and MOV, the
// material package's timecode in MXF, the format's tags elsewhere; an MPEG-2 encoder also writes
// it into its GOP headers (the media layer), the only place MPEG-TS keeps one. The clock's code
// is counted at the file's own rate (a profile may change the input's).
std::vector<std::pair<std::string, std::string>> TDM_MAA::HeaderMetadata(int rateNum, int rateDen)
{
    FTimecode.clear();
    const TFileStartInfo start = FileStart ? FileStart() : TFileStartInfo();
    if (start.Ms == 0)
        return {};
    if (start.FromSource)
        FTimecode = start.Timecode;
    else if (rateNum > 0)
        FTimecode = TimeOfDayTimecode(start.Ms, start.UtcOffsetSec, rateNum, rateDen);
    else
        FTimecode = start.Timecode;
    if (FTimecode.isEmpty())
        return {};
    return {{"timecode", FTimecode.toStdString()}};
}

void TDM_MAA::Report(bool New, TMsgType msgType, TReportWord word, const QString& argument, bool stamp, const QString& duration)
{
    FSink.Report(New, msgType, word, argument, stamp ? FSink.TimeStamp() : QString(), duration);
}

void TDM_MAA::LoadLogFile(Destination& d)
{
    FListSaver.Wait(TFileSaver::kEndWaitMs);  // what this engine saved last, not an older file
    d.Log.clear();
    d.TotalRecordedFileSize = 0;
    d.IndexFileName = TimeIndexFileName(d.LogFileName);
    d.Index.clear();
    QFile index(d.IndexFileName);
    if (index.open(QIODevice::ReadOnly)) {
        TTimeIndex read = ParseTimeIndex(index.readAll());
        d.Index = std::move(read.Entries);
        if (read.Skipped > 0)
            Report(true, MsgError, TReportWord::Error,
                   QStringLiteral("%1 line(s) of %2 cannot be read; they are left out").arg(read.Skipped).arg(d.IndexFileName), true, QString());
    }
    QFile f(d.LogFileName);
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QString l = line.trimmed();
        const qsizetype eq = l.lastIndexOf(u'=');
        if (eq <= 0)
            continue;
        d.Log << l;
        d.TotalRecordedFileSize += std::max<qint64>(0, l.mid(eq + 1).toLongLong());
    }
}

void TDM_MAA::Prepare(const TProfile& profile, const QString& firstName, const QDateTime& startTime)
{
    CopyProfile(profile, FProfile);
    FFirstName = firstName;
    {
        const std::lock_guard lock(FNameLock);
        FFirstOpened = firstName;
    }
    FStartTime = startTime;
    FTitle = profile.CapturingFileTitle;
    const int format = size_t(Tag) < profile.Encoder.size() ? profile.Encoder[size_t(Tag)].FormatIdx : -1;
    FFormatName = format >= 0 && size_t(format) < Formats().size() ? FormatName(format) : QString();
    const auto& dests = size_t(Tag) < profile.Encoder.size() ? profile.Encoder[size_t(Tag)].Destinations : std::vector<TDestination>{};
    const QString encoderTitle = size_t(Tag) < profile.Encoder.size() ? profile.Encoder[size_t(Tag)].Title : QString();
    FEncoderTitle = encoderTitle;
    std::lock_guard lock(FListLock);
    const size_t old = FDest.size();
    FDest.resize(dests.size());
    for (size_t j = 0; j < dests.size(); ++j) {
        Destination& d = FDest[j];
        d.settings = dests[j];
        const QString listName = RecordedListFileName(profile.Recorder, encoderTitle, dests[j].Title);
        if (!d.Landing)
            d.Landing = std::make_shared<TLanding>();
        if (j >= old || d.LogFileName != listName) {
            d.LogFileName = listName;
            LoadLogFile(d);  // a destination not seen by the scan: its list as stored
        }
    }
    FPos = 0;
}

void TDM_MAA::ScanDisk(const TProfile& profile)
{
    Prepare(profile, QString(), QDateTime());
    QDir().mkpath(AppDir() + QStringLiteral("Logs"));
    std::lock_guard lock(FListLock);
    for (Destination& d : FDest) {
        LoadLogFile(d);
        // A file an ended engine left open is reported once, with the size it is now listed with.
        d.TotalRecordedFileSize = MendRecordedList(
            d.Log, [this](const QString& name, qint64 size) { Report(true, MsgGeneral, TReportWord::Mended, name, true, QString::number(size)); });
        SaveLog(d);
    }
}

// On the list saver's thread: the recording never waits on the disk that holds the lists.
void TDM_MAA::SaveLog(const Destination& d, TFileSaver::TThen then)
{
    const QByteArray bytes = (d.Log.join(u'\n') + (d.Log.isEmpty() ? QString() : QStringLiteral("\n"))).toUtf8();
    FListSaver.Save(QFile::encodeName(d.LogFileName).toStdString(), bytes.toStdString(), std::move(then));
}

// The time index, written whole beside the list (before it, so that the list's report finds both).
void TDM_MAA::SaveIndex(const Destination& d)
{
    QByteArray bytes = QByteArray(kTimeIndexHeader) + '\n';
    for (const TTimeIndexEntry& e : d.Index)
        bytes += FormatTimeIndexLine(e);
    FListSaver.Save(QFile::encodeName(d.IndexFileName).toStdString(), bytes.toStdString());
}

// The file's name check, side file, folder and open, on a thread of its own.
std::shared_ptr<TFileOpening> TDM_MAA::OpenFile(const TDestination& settings, const QString& name, size_t j)
{
    auto opening = std::make_shared<TFileOpening>();
    opening->name = name;
    std::thread([opening, settings, name, j] {
        pthread_setname_np(pthread_self(), "opener");
        QString n = name;
        if (QFileInfo::exists(NativePath(n)))
            n = UniqueFileName(n, u'.' + QFileInfo(n).suffix(), false);  // never replace a recording
        bool sideOk = true;
        if (!settings.LogRoot.isEmpty()) {
            QString doubled = n;
            doubled.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
            const QByteArray side = Utf16(j == 0 ? QStringLiteral("file ") + doubled : n);
            sideOk = WriteWhole(NativePath(SideFileName(settings, n)), side);
        }
        const QByteArray native = Native(n);
        QDir().mkpath(QFileInfo(QString::fromLocal8Bit(native)).absolutePath());
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int error = errno;
        const std::lock_guard guard(opening->lock);
        if (opening->abandoned) {
            if (fd >= 0) {  // nothing was written: no recording to keep
                ::unlink(native.constData());
                ::close(fd);
            }
        } else {
            opening->name = n;
            opening->fd = fd;
            opening->error = error;
            opening->sideOk = sideOk;
        }
        opening->finished = true;
        opening->done.notify_all();
    }).detach();
    return opening;
}

bool TDM_MAA::Open(const std::string&, const std::string&, int)
{
    FPos = 0;
    FTimecode.clear();
    for (size_t j = 0; j < FDest.size(); ++j) {
        Destination& d = FDest[j];
        if (d.Writing) {  // a file left from a failed close: never stays open into the next
            d.Writing = false;
            if (d.Writer->Drain())
                ::close(d.Writer->Release());
            else
                d.Writer->Abandon();
        }
        if (!d.Writer) {
            d.Writer = std::make_unique<TDestinationWriter>();
            d.Writer->NameThread(("writer " + std::to_string(j)).c_str());
        }
        QString name = j == 0 ? FFirstName : MakeFileName(FProfile, Tag, int(j), FStartTime, FTitle);
        d.FN = name;
        d.Size = 0;
        d.StallReported = false;
        d.Removed = false;
        d.ErrorCounter = 0;
        d.ErrorSentSecond = -1;
        d.ReasonReported = false;
        d.LandedInFile = 0;
        d.OpenError = 0;
        if (d.Opening) {
            const std::lock_guard guard(d.Opening->lock);
            if (d.Opening->finished)
                d.Opening.reset();
        }
        if (d.Writer->Fd() >= 0 || d.Opening) {
            CountRefused(d);
            // The last file's write or open still hangs: this destination sits out until its disk answers.
            Report(true, MsgError, TReportWord::Error, name + QStringLiteral(" cannot be written: its destination is still stalled"), true,
                   QString());
            Report(true, MsgError, TReportWord::Log, name, true, QStringLiteral("0"));
            continue;
        }
        const std::shared_ptr<TFileOpening> opening = OpenFile(d.settings, name, j);
        std::unique_lock wait(opening->lock);
        if (!opening->done.wait_for(wait, std::chrono::milliseconds(kOpenWaitMs), [&] { return opening->finished; })) {
            opening->abandoned = true;
            wait.unlock();
            d.Opening = opening;
            CountRefused(d);
            Report(true, MsgError, TReportWord::Error, name + QStringLiteral(" cannot be created: its destination does not answer"), true, QString());
            Report(true, MsgError, TReportWord::Log, name, true, QStringLiteral("0"));
            continue;
        }
        name = opening->name;
        d.FN = name;
        if (j == 0) {
            const std::lock_guard lock(FNameLock);
            FFirstOpened = name;
        }
        const int fd = opening->fd;
        const int openError = opening->error;
        const bool ok = opening->sideOk;
        wait.unlock();
        d.OpenError = fd < 0 ? openError : 0;
        const QByteArray native = Native(name);
        if (fd < 0)
            Report(true, MsgError, TReportWord::Error, name + QStringLiteral(" cannot be created: ") + qt_error_string(openError), true, QString());
        if (fd < 0 || !ok) {
            Report(true, MsgError, TReportWord::Log, name, true, QStringLiteral("0"));
            if (fd < 0) {
                CountRefused(d);
                continue;
            }
            // The file is open; only its side file failed.
        }
        RecordingLock(fd);  // a starting engine leaves the file alone while it is written
        d.Writer->Begin(fd, native.toStdString());
        d.Writing = true;
        d.Announced = false;  // reported and listed once a frame reaches it (Write)
        d.Landing->Writing = true;
    }
    // The recording runs while any destination has its file open.
    for (const Destination& d : FDest)
        if (d.Writing)
            return true;
    return false;
}

QString TDM_MAA::FirstFileName() const
{
    const std::lock_guard lock(FNameLock);
    return FFirstOpened;
}

bool TDM_MAA::Landed() const
{
    for (const Destination& d : FDest)
        if (d.LandedInFile > 0)
            return true;
    return false;
}

std::vector<std::string> TDM_MAA::FullFolders() const
{
    std::vector<std::string> folders;
    for (const Destination& d : FDest) {
        const int error = d.OpenError != 0 ? d.OpenError : d.Writer ? d.Writer->LastError() : 0;
        if (error == ENOSPC && !d.FN.isEmpty())
            folders.push_back(QFile::encodeName(QFileInfo(NativePath(d.FN)).absolutePath()).toStdString());
    }
    return folders;
}

// Whether d's disk still answers; a stall is reported once per file.
bool TDM_MAA::Healthy(Destination& d)
{
    if (!d.Writer->Stalled())
        return true;
    if (!d.StallReported) {
        d.StallReported = true;
        Report(true, MsgError, TReportWord::Error,
               d.FN + QStringLiteral(" stalled: nothing written for %1 s").arg(TDestinationWriter::kStallMs / 1000), true, QString());
    }
    return false;
}

// Write failures at most once a second with their count; a file that lost its name once.
void TDM_MAA::ReportFailures(Destination& d)
{
    const int failed = d.Writer->TakeErrors();
    d.ErrorCounter += failed;
    if (failed > 0) {
        d.Landing->WriteErrors += failed;
        d.Landing->LastErrorMs = QDateTime::currentMSecsSinceEpoch();
    }
    if (d.ErrorCounter > 0 && !d.ReasonReported && d.Writer->LastError() != 0) {
        d.ReasonReported = true;  // once per file: the counts below follow every second
        Report(true, MsgError, TReportWord::Error, d.FN + QStringLiteral(" cannot be written: ") + qt_error_string(d.Writer->LastError()), true,
               QString());
    }
    if (d.ErrorCounter > 0) {
        const int second = int(QDateTime::currentSecsSinceEpoch() % 60);  // no time zone work per write
        if (second != d.ErrorSentSecond) {
            Report(false, MsgError, TReportWord::Error, d.FN, false, QString::number(d.ErrorCounter));
            d.ErrorSentSecond = second;
            d.ErrorCounter = 0;
        }
    }
    if (!d.Removed && d.Writer->Unlinked()) {
        d.Removed = true;
        Report(true, MsgError, TReportWord::Error, d.FN + QStringLiteral(" was removed while recording"), true, QString());
    }
}

// The file becomes a recording, reported and listed, with the first bytes written after a frame
// reached the encoder: a muxer also writes a header and a trailer for a file that got none.
void TDM_MAA::Announce(Destination& d)
{
    d.Announced = true;
    Report(true, MsgRecordedFile, TReportWord::Log, d.FN, true, QString());
    std::lock_guard lock(FListLock);
    d.Log << d.FN + QStringLiteral("=0");
    SaveLog(d);
}

// Bytes of FN that reached the disk since the last count (the writer's high mark grows only
// with successful writes).
void TDM_MAA::CountLanded(Destination& d)
{
    const qint64 written = d.Writer->Written();
    if (written <= d.LandedInFile)
        return;
    d.Landing->Bytes += written - d.LandedInFile;
    d.Landing->LastWriteMs = QDateTime::currentMSecsSinceEpoch();
    d.LandedInFile = written;
}

void TDM_MAA::CountRefused(Destination& d)
{
    ++d.Landing->RefusedFiles;
    d.Landing->LastRefusedMs = QDateTime::currentMSecsSinceEpoch();
}

int TDM_MAA::Write(const uint8_t* buffer, int size)
{
    const bool framed = FLength.Frames.load() > 0;
    bool anyTaken = false;
    int failure = EIO;
    for (Destination& d : FDest) {
        if (!d.Writing)
            continue;
        if (!d.Announced && framed)
            Announce(d);
        if (d.Writer->Write(buffer, size_t(size), FPos)) {  // false at once for a stalled one
            d.Size = std::max<qint64>(d.Size, FPos + size);
            anyTaken = anyTaken || !d.Writer->Resting();
        }
        if (d.Writer->LastError() != 0)
            failure = d.Writer->LastError();
        CountLanded(d);
        Healthy(d);
        ReportFailures(d);
    }
    if (!anyTaken)
        return -failure;  // every destination failed: the encoder ends this file with the system's reason
    FPos += size;
    return size;
}

int TDM_MAA::Read(uint8_t* buffer, int size)
{
    // Reading back what was written needs each file up to date.
    for (Destination& d : FDest) {
        if (!d.Writing || !Healthy(d) || !d.Writer->Drain() || d.Writer->Resting())
            continue;
        const ssize_t got = ::pread(d.Writer->Fd(), buffer, size_t(size), FPos);
        if (got < 0)
            continue;
        FPos += got;
        return int(got);
    }
    return -EIO;
}

int64_t TDM_MAA::Seek(int64_t offset, int origin)
{
    qint64 size = 0;
    for (const Destination& d : FDest)
        size = std::max(size, d.Size);
    switch (origin) {
    case ingest::media::MemoryAccessAdapter::kSeekSize: return size;
    case SEEK_SET: FPos = offset; break;
    case SEEK_CUR: FPos += offset; break;
    case SEEK_END: FPos = size + offset; break;
    default: return -EINVAL;
    }
    if (FPos < 0)
        FPos = 0;
    return FPos;
}

// Called when the file is finished: the muxer has rewritten its header by then, and a first
// block shorter than the stamp's offsets has long been followed by the rest.
void TDM_MAA::StampMxf(const Destination& d, int fd)
{
    if (!d.FN.endsWith(QLatin1String(".MXF"), Qt::CaseInsensitive))
        return;
    QString third;
    if (FFormatName == QLatin1String("xdcamhd422 50M"))
        third = QStringLiteral("HD   ");
    else if (FFormatName == QLatin1String("MXF DV"))
        third = QStringLiteral("DV   ");
    const qint64 first = 2827, last = third.isEmpty() ? 2855 : 2865;
    // The stamp goes only into the value of a KLV fill item that covers all its bytes.
    uint8_t head[4096];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    const bool fill = MxfFillCovers(head, got, first, last);
    if (!fill) {
        if (FSink.DebugActive())
            FSink.Debug(QStringLiteral("MXF stamp left out: no fill item at its place in ") + d.FN);
        return;
    }
    const auto put = [&](qint64 offset, const QString& text) {
        const QByteArray bytes = Utf16(text);
        (void)!::pwrite(fd, bytes.constData(), size_t(bytes.size()), offset);
    };
    put(2827, QStringLiteral("KeloCo"));
    put(2845, QStringLiteral("XDCAM"));
    if (!third.isEmpty())
        put(2855, third);
}

// The end of d's file: written out and closed here, or, when its disk hangs, left to its writer
// with the bytes known to be written.
void TDM_MAA::Finish(Destination& d)
{
    if (!d.Writing)
        return;
    d.Writing = false;
    if (!d.Announced) {
        // No frame reached the file: it was never a recording, and nothing is left of it.
        d.Landing->Writing = false;
        if (d.Writer->Drain())
            ::close(d.Writer->Release());
        else
            d.Writer->Abandon();
        QFile::remove(NativePath(d.FN));
        if (!d.settings.LogRoot.isEmpty())
            QFile::remove(NativePath(SideFileName(d.settings, d.FN)));
        return;
    }
    const bool drained = Healthy(d) && d.Writer->Drain();
    Healthy(d);
    const int fd = drained ? d.Writer->Fd() : -1;
    CountLanded(d);
    d.Landing->Writing = false;
    struct stat st {};
    ReportFailures(d);
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0 && !d.Removed) {
        d.Removed = true;
        Report(true, MsgError, TReportWord::Error, d.FN + QStringLiteral(" was removed while recording"), true, QString());
    }
    if (fd >= 0)
        StampMxf(d, fd);
    const QString length = FramesToTimecode(FLength.Frames.load(), FLength.Rate.load());
    const size_t j = size_t(&d - FDest.data());
    // The file's index line, taken now: the next file changes the counters.
    TTimeIndexEntry entry;
    const TFileStartInfo start = FileStart ? FileStart() : TFileStartInfo();
    entry.StartMs = start.Ms;
    entry.UtcOffsetSec = start.UtcOffsetSec;
    entry.Timecode = FTimecode.isEmpty() ? start.Timecode : FTimecode;
    entry.Frames = FLength.Frames.load();
    entry.RateNum = start.RateNum;
    entry.RateDen = start.RateDen;
    entry.Path = QFileInfo(NativePath(d.FN)).absoluteFilePath();
    qint64 size = d.Writer->Written();
    int lockFd = -1;
    if (fd >= 0) {
        if (::fstat(fd, &st) == 0)
            size = st.st_size;
        // A fragmented MP4 is made regular in the background; this descriptor keeps the file's
        // lock until then.
        if (!d.Removed && size > 0 && TFileFinisher::IsFragmented(fd))
            lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        ::close(d.Writer->Release());
    } else {
        d.Writer->Abandon();  // its thread closes the file (deleting it when empty) once the disk answers
    }
    if (lockFd >= 0) {
        // Listed, then reported, with the size of the finished file: whoever acts on the report
        // finds the file and its line final. A file that cannot be finished stays fragmented.
        // The finisher's thread gets texts of its own: a QString shared with this thread would be
        // freed by whichever side lets go last.
        FFinisher.Submit({Native(d.FN).toStdString(), lockFd,
                          [this, j, fileName = d.FN.toStdString(), fileLength = length.toStdString(),
                           line = FormatTimeIndexLine(entry).toStdString()](int64_t finalSize, const QString& error) {
                              const QString name = QString::fromStdString(fileName), duration = QString::fromStdString(fileLength);
                              if (!error.isEmpty())
                                  Report(true, MsgError, TReportWord::Error, name + QStringLiteral(" stays fragmented: ") + error, true, QString());
                              // The entry crosses threads as its text, like the names.
                              const TTimeIndex parsed = ParseTimeIndex(QByteArray::fromStdString(line));
                              const TTimeIndexEntry indexed = parsed.Entries.empty() ? TTimeIndexEntry() : parsed.Entries[0];
                              Listed(j, name, finalSize, false, true, indexed, [this, fileName, fileLength](bool) {
                                  Report(false, MsgRecordedFile, TReportWord::Log, QString::fromStdString(fileName), false,
                                         QString::fromStdString(fileLength));
                              });
                          }});
        return;
    }
    // The closing report goes out once the file is closed and listed: whoever acts on it finds
    // the file whole.
    Listed(j, d.FN, size, d.Removed, drained, entry, [this, fileName = d.FN.toStdString(), fileLength = length.toStdString()](bool) {
        Report(false, MsgRecordedFile, TReportWord::Log, QString::fromStdString(fileName), false, QString::fromStdString(fileLength));
    });
}

void TDM_MAA::Listed(size_t j, const QString& name, qint64 size, bool removed, bool drained, const TTimeIndexEntry& entry, TFileSaver::TThen then)
{
    std::lock_guard lock(FListLock);
    if (j >= FDest.size()) {
        if (then)
            then(false);
        return;  // the profile lost this destination meanwhile
    }
    Destination& d = FDest[j];
    const qsizetype line = d.Log.lastIndexOf(name + QStringLiteral("=0"));
    bool indexChanged = false;
    if (removed || size == 0) {
        // Gone, or nothing was written (a full or stalled disk): no recording to list or keep.
        if (line >= 0)
            d.Log.removeAt(line);
        if (!removed && size == 0 && drained)
            QFile::remove(NativePath(name));
    } else if (line >= 0) {
        d.TotalRecordedFileSize += size;
        d.Log[line] = name + u'=' + QString::number(size);
        // A file with frames and a known start gets its index line (one without is never listed).
        if (entry.Frames > 0 && entry.StartMs != 0 && !FormatTimeIndexLine(entry).isEmpty()) {
            d.Index.push_back(entry);
            indexChanged = true;
        }
    }
    indexChanged = EnforceCapacity(d, name) || indexChanged;
    if (indexChanged)
        SaveIndex(d);
    SaveLog(d, std::move(then));
}

bool TDM_MAA::EnforceCapacity(Destination& d, const QString& keep)
{
    bool indexChanged = false;
    if (d.settings.StorageCapacity <= 0)
        return indexChanged;
    const qint64 limit = d.settings.StorageCapacity << 30;
    for (qsizetype i = 0; i < d.Log.size() && d.TotalRecordedFileSize > limit;) {
        const QString line = d.Log[i];
        const qsizetype eq = line.lastIndexOf(u'=');
        const QString name = line.left(eq);
        // Never the file just finished, nor one still written or being finished (size "0").
        if (name == keep || line.mid(eq + 1).toLongLong() <= 0) {
            ++i;
            continue;
        }
        const QString native = NativePath(name);
        if (QFileInfo::exists(native) && !QFile::remove(native)) {
            ++i;  // retried at the next close
            continue;
        }
        d.TotalRecordedFileSize -= std::max<qint64>(0, line.mid(eq + 1).toLongLong());
        d.Log.removeAt(i);
        const QString path = QFileInfo(native).absoluteFilePath();
        const auto gone = std::remove_if(d.Index.begin(), d.Index.end(), [&](const TTimeIndexEntry& e) { return e.Path == path; });
        indexChanged = indexChanged || gone != d.Index.end();
        d.Index.erase(gone, d.Index.end());
        QDir().rmdir(QFileInfo(native).absolutePath());  // only when empty
    }
    return indexChanged;
}

void TDM_MAA::Close()
{
    for (Destination& d : FDest)
        Finish(d);
}
