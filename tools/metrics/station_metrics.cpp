/*
 * Takes one sample of the recording station per Sample call. For each channel with a
 * Channels/RecN.ini, it finds the process holding the channel's mailbox socket and reads the
 * engine's published figures and status area when that process is a Recorder keeping them fresh.
 * It also counts the recorded-file lists under Logs and measures free space on the active
 * profile's file destinations. From these it derives the faults stored in each TChannel; Faults()
 * words them for /healthz and Text() writes all figures as Prometheus families. Channels persist
 * in FChannels across samples, so an open status area and the last holder pid carry over.
 */
#include "station_metrics.h"

#include "inifile.h"
#include "mailslot_component.h"
#include "profiles.h"
#include "station.h"
#include "statusrecord.h"

#include <QDateTime>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// A metric family: its samples are gathered first, then written under one HELP and TYPE.
struct TFamily {
    const char* Name;
    const char* Type;
    const char* Help;
    // Complete sample lines, "name{labels} value\n", one after another; an empty Samples leaves
    // the family out of the text.
    QByteArray Samples;
};

// Escapes backslash, double quote and newline for a Prometheus label value; backslashes go first,
// so the backslashes added for quotes are not doubled again. For example, a"b becomes a\"b.
QByteArray LabelValue(const QString& text)
{
    QByteArray v = text.toUtf8();
    v.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return v;
}

// Writes integer samples only; fractional values such as seconds are written by the callers with
// Seconds or a fixed precision.
void Add(TFamily& f, const QByteArray& labels, qint64 value)
{
    f.Samples += QByteArray(f.Name) + '{' + labels + "} " + QByteArray::number(value) + '\n';
}

// For example, 3 gives channel="3".
QByteArray ChannelLabel(int n) { return "channel=\"" + QByteArray::number(n) + '"'; }

// Channel numbers that have a settings file Channels/RecN.ini.
std::vector<int> ConfiguredChannels()
{
    // The match is case-insensitive with one to six digits, so "REC12.INI" gives 12, while
    // "Rec.ini" and "Rec1234567.ini" are skipped.
    static const QRegularExpression name(QStringLiteral("^rec(\\d{1,6})\\.ini$"), QRegularExpression::CaseInsensitiveOption);
    std::vector<int> channels;
    const QDir dir(AppDir() + QStringLiteral("Channels"));
    for (const QString& file : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = name.match(file);
        if (m.hasMatch())
            channels.push_back(m.captured(1).toInt());
    }
    return channels;
}

// Free and total bytes of the file system a folder lives on; the nearest existing parent
// stands for a folder not made yet. False when nothing of the path exists.
bool DiskSpace(const QString& folder, qint64& freeBytes, qint64& sizeBytes)
{
    // Walks up to the nearest existing ancestor, so with only /mnt/rec present, /mnt/rec/a/b is
    // measured on /mnt/rec. The walk stops with false when the parent equals the path (the top was
    // reached) or is "." (a relative path ran out).
    QString path = folder;
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        const QString parent = QFileInfo(QDir::cleanPath(path)).path();
        if (parent == path || parent == QStringLiteral("."))
            return false;
        path = parent;
    }
    // Being static, the environment variable is read once per process.
    if (static const int slowMs = qEnvironmentVariableIntValue("INGEST_METRICS_TEST_SLOW_DISK_MS"); slowMs > 0)
        ::usleep(useconds_t(slowMs) * 1000);  // tests: a disk query that hangs like a dead mount's
    struct statvfs s {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &s) != 0)
        return false;
    // f_bavail counts only blocks unprivileged users may take, so free can be less than size minus
    // used. Both counts are in units of f_frsize.
    freeBytes = qint64(s.f_bavail) * qint64(s.f_frsize);
    sizeBytes = qint64(s.f_blocks) * qint64(s.f_frsize);
    return true;
}

// The processes holding each mailbox socket of the computer, read once per sample: the socket's
// inode from /proc/net/unix, then every process with a descriptor on it.
class TSocketHolders {
public:
    // In /proc/net/unix the inode is the seventh column and the path the eighth, so lines without
    // a path have fewer fields and are skipped. For a path listed twice, emplace keeps the first
    // inode.
    TSocketHolders()
    {
        QFile unix(QStringLiteral("/proc/net/unix"));
        if (!unix.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray& line : unix.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 8)
                FInodes.emplace(fields[7], fields[6]);
        }
    }
    // The process holding socketPath and its command name; 0 when none holds it. The holder of
    // the last sample (hint) is looked at first, so a steady station reads no other process.
    qint64 Holder(const QByteArray& socketPath, qint64 hint, QByteArray& command)
    {
        // A socket missing from /proc/net/unix returns 0 without reading any process. The hint is
        // checked by reading only that process's descriptors. If it no longer holds the socket, or
        // its comm cannot be read, the full scan runs, at most once per object. Among several
        // holders of one inode, the first pid the scan met wins.
        const auto inode = FInodes.find(socketPath);
        if (inode == FInodes.end())
            return 0;
        if (hint > 0 && Holds(hint, inode->second)) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(hint));
            if (comm.open(QIODevice::ReadOnly)) {
                command = comm.readAll().trimmed();
                return hint;
            }
        }
        ReadProcesses();
        const auto pid = FHolders.find(inode->second);
        if (pid == FHolders.end())
            return 0;
        command = FCommands[pid->second];
        return pid->second;
    }

private:
    // Matches with endsWith because the link target reads "socket:[inode]". A process whose fd
    // directory cannot be listed yields no entries and so does not hold the socket.
    static bool Holds(qint64 pid, const QByteArray& inode)
    {
        const QString target = QStringLiteral("socket:[") + QString::fromLatin1(inode) + u']';
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
            if (QFile::symLinkTarget(fds.filePath(fd)).endsWith(target))
                return true;
        return false;
    }
    // Socket descriptors of every process, read the first time a holder is asked for.
    void ReadProcesses()
    {
        // FRead limits the scan to once per object even if several channels miss their hint.
        if (FRead)
            return;
        FRead = true;
        const QDir proc(QStringLiteral("/proc"));
        for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // Only numeric /proc entries are processes.
            if (!name.front().isDigit())
                continue;
            const qint64 pid = name.toLongLong();
            const QDir fds(QStringLiteral("/proc/%1/fd").arg(name));
            bool any = false;
            for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
                const QString target = QFile::symLinkTarget(fds.filePath(fd));
                const qsizetype open = target.lastIndexOf(QLatin1String("socket:["));
                if (open < 0 || !target.endsWith(u']'))
                    continue;
                // Skips the eight characters of "socket:[" and drops the closing bracket, so
                // "socket:[12345]" gives "12345".
                const QByteArray inode = target.mid(open + 8).chopped(1).toLatin1();
                FHolders.emplace(inode, pid);
                any = true;
            }
            // comm is read only for processes holding at least one socket, keeping the reads down.
            if (any) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(name));
                if (comm.open(QIODevice::ReadOnly))
                    FCommands[pid] = comm.readAll().trimmed();
            }
        }
    }

    // Keyed by the path text exactly as /proc/net/unix prints it.
    std::map<QByteArray, QByteArray> FInodes;  // abstract socket name -> inode
    std::map<QByteArray, qint64> FHolders;     // inode -> process
    std::map<qint64, QByteArray> FCommands;
    bool FRead = false;
};

// CPU seconds (user + system) and resident bytes of a process; false when it cannot be read.
bool ProcessUsage(qint64 pid, double& cpuSeconds, qint64& residentBytes)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return false;
    // Fields after the command name in parentheses (which may hold spaces): state is field 3,
    // utime and stime are fields 14 and 15.
    const QByteArray text = stat.readAll();
    // The last ')' is used because the command name may itself contain ')'; the +2 skips ") ", so
    // field 3 (state) lands at index 0.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return false;
    // utime and stime are in clock ticks; for example, 250 + 50 ticks at 100 per second gives 3.00
    // s.
    cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    residentBytes = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            residentBytes = line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return true;
}

// How long ago a process started, in ms; -1 when unknown.
qint64 ProcessAgeMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    // starttime, field 22, is field 20 after the command name in parentheses.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    // starttime in ticks since boot, divided by the tick rate, gives seconds since boot, which is
    // what the first value of /proc/uptime counts. For example, 500 ticks at 100 per second with
    // uptime 65.2 gives 60200 ms.
    const double started = double(fields[19].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    const double now = uptime.readAll().split(' ').value(0).toDouble();
    return qint64((now - started) * 1000.0);
}

// Milliseconds to seconds with three decimals, e.g. 1500 gives "1.500"; also used for Unix times
// kept in ms.
QByteArray Seconds(qint64 ms) { return QByteArray::number(double(ms) / 1000.0, 'f', 3); }

}  // namespace

// Kept across samples: Area and HolderPid carry over from the last sample, and the other fields
// are recomputed by each Sample.
struct TStationMetrics::TChannel {
    TShareFileMap Area;    // the engine's status area, kept open once found
    qint64 Pid = 0;        // the Recorder process holding the mailbox, 0 none
    qint64 HolderPid = 0;  // whatever process holds it, 0 none
    QByteArray Holder;     // the command of another process holding it
    bool Up = false;       // Pid runs and keeps its figures fresh
    // -1 when no figures of the current Recorder were read.
    qint64 FiguresAgeMs = -1;
    TChannelFigures Figures;
    TStatusRecord Record;
    double CpuSeconds = 0;
    // -1 when the process usage could not be read; Text then leaves out the engine's CPU and
    // memory.
    qint64 Resident = -1;
    struct TList {
        QString Name;
        qint64 Files = 0, Bytes = 0;
    };
    std::vector<TList> Lists;
    struct TDisk {
        QString Root;
        qint64 Free = 0, Size = 0;
    };
    std::vector<TDisk> Disks;
    // Faults of the last sample.
    bool Down = false;
    qint64 NoBytesMs = 0;  // while not stopped: since bytes last landed (or the start)
    bool NoBytes = false;
    qint64 CutPendingMs = 0;
    bool CutLate = false;
    bool Dropping = false;
    std::vector<int> Refusing;  // per destination of Figures: 0 no, 1 refuses files, 2 writes fail
};

TStationMetrics::TStationMetrics(qint64 stallMs) : FStallMs(stallMs) {}

TStationMetrics::~TStationMetrics() = default;

// Builds a new map of channels, moving each existing TChannel across so its open Area and
// HolderPid survive, then swaps it in. Channels whose settings file is gone stay in the old map
// and are destroyed with it. When the folder is missing, no channel is examined and FChannels ends
// up empty.
void TStationMetrics::Sample(qint64 nowMs)
{
    FNowMs = nowMs;
    FFolder = AppDir();
    FFolderMissing = !QFileInfo(FFolder).isDir();
    std::map<int, std::unique_ptr<TChannel>> channels;
    const TMailSlotOptions mailBoxes = StationMailSlotOptions();
    // One TSocketHolders per sample reads /proc/net/unix once and scans processes at most once,
    // however many channels there are.
    TSocketHolders holders;
    for (const int n : FFolderMissing ? std::vector<int>{} : ConfiguredChannels()) {
        auto found = FChannels.find(n);
        std::unique_ptr<TChannel> c = found != FChannels.end() ? std::move(found->second) : std::make_unique<TChannel>();
        const QByteArray socket = QByteArray::fromStdString(MailBoxSocketPath(mailBoxes, "Rec" + std::to_string(n)));
        QByteArray command;
        const qint64 holder = holders.Holder(socket, c->HolderPid, command);
        c->HolderPid = holder;
        // Only a process whose comm is exactly "Recorder" counts as the engine. Any other holder
        // is named in Holder, e.g. "python3 (4321)", and the channel is down.
        c->Pid = command == "Recorder" ? holder : 0;
        c->Holder = c->Pid == 0 && holder > 0 ? command + " (" + QByteArray::number(holder) + ')' : QByteArray();
        // Figures count only when published by the same pid, so figures left by an earlier engine
        // process are ignored. They count as up while no older than kFiguresStaleMs.
        const bool read = c->Pid > 0 && ReadFigures(n, c->Figures) && c->Figures.Pid == c->Pid;
        c->FiguresAgeMs = read ? std::max<qint64>(0, nowMs - c->Figures.UpdatedMs) : -1;
        c->Up = read && c->FiguresAgeMs <= kFiguresStaleMs;
        if (!read && c->Pid > 0) {
            // An engine just started has not published yet: up, with nothing to judge.
            const qint64 age = ProcessAgeMs(c->Pid);
            // A Recorder without readable figures is up only while its process is younger than
            // kFiguresStaleMs; an unknown age (-1) counts as down.
            c->Up = age >= 0 && age <= kFiguresStaleMs;
        }
        if (!c->Up)
            c->Figures = TChannelFigures{};
        // The area is opened only while up and then kept open; a failed open is tried again on the
        // next sample.
        if (!c->Area.IsOpen() && c->Up)
            OpenStatusArea(c->Area, n);
        c->Record = c->Up && c->Area.IsOpen() ? ReadStatus(c->Area) : TStatusRecord{};
        c->Resident = -1;
        if (c->Pid > 0 && !ProcessUsage(c->Pid, c->CpuSeconds, c->Resident))
            c->Resident = -1;

        // Recorded-file lists: one line per file, "name=size".
        c->Lists.clear();
        const QDir logs(FFolder + QStringLiteral("Logs"));
        // Lists are sorted by name, and each is named after its file without ".log".
        for (const QString& name : logs.entryList({QStringLiteral("Rec%1-*.log").arg(n)}, QDir::Files, QDir::Name)) {
            QFile f(logs.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            TChannel::TList list{name.chopped(4)};
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QByteArray l = line.trimmed();
                if (l.isEmpty())
                    continue;
                ++list.Files;
                // The size is taken after the last '='; a line without '=' is read whole, and text
                // that is not a number adds 0. For example, "clip=1048576" adds 1048576 bytes.
                list.Bytes += l.mid(l.lastIndexOf('=') + 1).toLongLong();
            }
            c->Lists.push_back(list);
        }

        // Free space of the active profile's file destinations, once per root.
        c->Disks.clear();
        const IniFile ini(FFolder + QStringLiteral("Channels/Rec%1.ini").arg(n));
        TProfile profile;
        // The profile is the one named by Settings/ActiveProfile, defaulting to RecN.
        LoadProfile(ini, ini.ReadString(QStringLiteral("Settings"), QStringLiteral("ActiveProfile"), QStringLiteral("Rec%1").arg(n)), profile);
        QStringList roots;
        // Only encoders whose OutPutType is 0 contribute roots. A root shared by several
        // destinations is measured once per channel, and roots whose space cannot be read are left
        // out.
        for (const TEncoder& e : profile.Encoder)
            if (e.OutPutType == 0)
                for (const TDestination& d : e.Destinations)
                    if (!roots.contains(d.Root))
                        roots << d.Root;
        for (const QString& root : roots) {
            TChannel::TDisk disk{root};
            if (DiskSpace(NativePath(root), disk.Free, disk.Size))
                c->Disks.push_back(disk);
        }

        // Faults.
        const TChannelFigures& f = c->Figures;
        c->Down = !c->Up;
        // NoBytesMs runs only while the capture state is not 0 and an activation time exists. It
        // is measured from the later of the newest write on any destination and the activation.
        // Example: active since 100000, last write 160000, now 200000 gives 40000 ms, a fault when
        // FStallMs is 30000. A channel without destinations gets 0.
        const bool active = c->Up && f.CaptureState != 0 && f.ActiveSinceMs > 0;
        qint64 landed = 0;
        for (const TDestinationFigures& d : f.Destinations)
            landed = std::max(landed, d.LastWriteMs);
        c->NoBytesMs = active && !f.Destinations.empty() ? std::max<qint64>(0, nowMs - std::max(landed, f.ActiveSinceMs)) : 0;
        c->NoBytes = c->NoBytesMs > FStallMs;
        // Counts only while CaptureState is 1, from the moment that state began.
        c->CutPendingMs = c->Up && f.CaptureState == 1 ? std::max<qint64>(0, nowMs - f.StateSinceMs) : 0;
        const double rate = f.FrameRate > 0 ? f.FrameRate : 25.0;
        // The limit is the larger of kCutPendingMinMs and kCutPendingFrames frames at the frame
        // rate, with 25 fps used when the rate is unknown; at 25 fps each frame adds 40 ms.
        c->CutLate = c->CutPendingMs > std::max<qint64>(kCutPendingMinMs, qint64(kCutPendingFrames * 1000.0 / rate));
        // The fault lasts while the latest drop is younger than kDropWindowMs.
        c->Dropping = c->Up && f.LastDropMs > 0 && nowMs - f.LastDropMs < kDropWindowMs;
        c->Refusing.clear();
        for (const TDestinationFigures& d : f.Destinations) {
            // A destination that refused a file or failed a write is at fault until bytes land on
            // it again and it has had no failure for the stall time, also once the channel stopped
            // (its last recording failed): a full disk still takes a
            // few bytes now and then (the rest of a page, a header patch), which is no recording.
            const auto failing = [&](qint64 lastMs) { return lastMs > 0 && (lastMs > d.LastWriteMs || nowMs - lastMs < FStallMs); };
            int refusing = 0;
            if (failing(d.LastRefusedMs) && d.LastRefusedMs >= d.LastErrorMs)
                refusing = 1;
            else if (failing(d.LastErrorMs))
                refusing = 2;
            // Refusing gets one entry per destination, in Figures order, so Faults and Text index
            // it alongside Figures.Destinations.
            c->Refusing.push_back(refusing);
        }
        channels.emplace(n, std::move(c));
    }
    // The old map, now holding only the channels not seen this time, is destroyed on return.
    FChannels.swap(channels);  // channels whose files went close their areas here
}

// The folder fault and the no-channel fault exclude each other. A down channel gets one line
// naming the cause and nothing else, since its figures were cleared. Example: "channel 2: engine
// down: its mailbox is held by python3 (4321)".
QStringList TStationMetrics::Faults() const
{
    QStringList faults;
    if (FFolderMissing)
        faults << QStringLiteral("station: folder %1 does not exist").arg(FFolder);
    else if (FChannels.empty())
        faults << QStringLiteral("station: no channel (no Channels/RecN.ini in %1)").arg(FFolder);
    for (const auto& [n, c] : FChannels) {
        const QString ch = QStringLiteral("channel %1: ").arg(n);
        if (c->Down) {
            if (!c->Holder.isEmpty())
                faults << ch + QStringLiteral("engine down: its mailbox is held by %1").arg(QString::fromLocal8Bit(c->Holder));
            else if (c->Pid > 0)
                faults << ch + QStringLiteral("engine down: process %1 does not answer (no fresh figures)").arg(c->Pid);
            else
                faults << ch + QStringLiteral("engine down");
            continue;
        }
        if (c->NoBytes)
            faults << ch + QStringLiteral("no bytes written for %1 s").arg(c->NoBytesMs / 1000);
        // Refusing has as many entries as Figures.Destinations, as Sample builds them together.
        for (size_t k = 0; k < c->Refusing.size(); ++k) {
            const TDestinationFigures& d = c->Figures.Destinations[k];
            if (c->Refusing[k] == 1)
                faults << ch + QStringLiteral("destination %1 (%2) refuses files").arg(d.Destination, d.Root);
            else if (c->Refusing[k] == 2)
                faults << ch + QStringLiteral("destination %1 (%2): writes fail").arg(d.Destination, d.Root);
        }
        if (c->CutLate)
            faults << ch + QStringLiteral("cut pending for %1 s").arg(c->CutPendingMs / 1000);
        if (c->Dropping)
            faults << ch + QStringLiteral("frames dropped in the last minute (%1 in all)").arg(c->Figures.DroppedFrames);
    }
    return faults;
}

// Gathers samples into every family first and then writes them in a fixed order. A family with no
// samples (for example, the engine figures when every engine is down) is left out with its HELP
// and TYPE.
QByteArray TStationMetrics::Text() const
{
    TFamily stationFault{"ingest_station_fault", "gauge", "1 while the station has this fault (kind: folder_missing, no_channel), else 0.", {}};
    TFamily channelFault{"ingest_channel_fault",
                         "gauge",
                         "1 while the channel has this fault (kind: engine_down, no_bytes, destination_refusing, cut_late, frames_dropped), else 0.",
                         {}};
    TFamily up{"ingest_engine_up", "gauge", "1 when a Recorder process holds the channel's mailbox and publishes fresh figures, else 0.", {}};
    TFamily figuresAge{"ingest_engine_figures_age_seconds", "gauge", "Age of the figures the channel's engine last published.", {}};
    TFamily state{"ingest_capture_state", "gauge", "Capture state: 0 stopped, 1 cut pending, 2 recording, 3 paused.", {}};
    TFamily noBytes{"ingest_no_bytes_seconds", "gauge", "While the channel is not stopped: seconds since bytes last landed on any destination.", {}};
    TFamily cutPending{"ingest_cut_pending_seconds", "gauge", "Seconds the current cut has been pending (0 when none is).", {}};
    TFamily droppedTotal{"ingest_dropped_frames_total", "counter", "Frames the engine's recordings dropped since the engine started.", {}};
    TFamily written{
        "ingest_destination_written_bytes_total", "counter", "Bytes that reached the disk of a file destination since the engine started.", {}};
    TFamily lastWrite{"ingest_destination_last_write_timestamp_seconds", "gauge", "When bytes last reached a file destination (Unix time).", {}};
    TFamily writeErrors{"ingest_destination_write_errors_total",
                        "counter",
                        "Blocks that failed to write to a file destination (or were dropped after a failure).",
                        {}};
    TFamily refused{"ingest_destination_refused_files_total", "counter", "Files a destination could not create or take.", {}};
    TFamily refusing{
        "ingest_destination_refusing", "gauge", "1 while a destination has refused a file or failed a write since bytes last reached it.", {}};
    TFamily writing{"ingest_destination_writing", "gauge", "1 while a file is open on the destination.", {}};
    TFamily fileFrames{"ingest_file_frames", "gauge", "Frames written to the current file.", {}};
    TFamily totalFrames{
        "ingest_recorded_frames_total", "counter", "Frames recorded since the recording was started (starts again with each recording).", {}};
    TFamily delay{"ingest_timeshift_delay_frames", "gauge", "How many frames the recording lags the newest buffered frame (0 or negative).", {}};
    TFamily dropped{
        "ingest_file_dropped_frames", "gauge", "Frames the current file lost because its recording fell behind (starts again with each file).", {}};
    TFamily encoderFrames{"ingest_encoder_file_frames", "gauge", "Frames an encoder of the profile wrote to its current file.", {}};
    TFamily encoderBytes{
        "ingest_encoder_written_bytes_total", "counter", "Bytes an encoder's destinations took since the engine started (every destination).", {}};
    TFamily encoderDropped{"ingest_encoder_dropped_frames_total",
                           "counter",
                           "Frames an encoder's recording lost because it fell behind the input, since the engine started.",
                           {}};
    TFamily levels{"ingest_audio_level", "gauge", "Audio level of each audio channel, 0 to 32767.", {}};
    TFamily cpu{"ingest_cpu_percent", "gauge", "CPU load of the engine's computer in percent, as the engine reports it.", {}};
    TFamily memory{"ingest_memory_percent", "gauge", "Memory in use on the engine's computer in percent, as the engine reports it.", {}};
    TFamily engineCpu{"ingest_engine_cpu_seconds_total", "counter", "CPU time (user and system) the engine process has used.", {}};
    TFamily engineMemory{"ingest_engine_resident_memory_bytes", "gauge", "Resident memory of the engine process.", {}};
    TFamily files{"ingest_recorded_files", "gauge", "Files held in a recorded-file list (Logs/RecN-ENCODER-DESTINATION.log).", {}};
    TFamily fileBytes{"ingest_recorded_bytes", "gauge", "Bytes of the files of a recorded-file list.", {}};
    TFamily freeSpace{"ingest_destination_free_bytes",
                      "gauge",
                      "Free bytes (for unprivileged users) on the file system of a file destination of the active profile.",
                      {}};
    TFamily size{"ingest_destination_size_bytes", "gauge", "Size in bytes of the file system of a file destination.", {}};

    // Both station kinds are written on every call, so a cleared fault shows as 0 rather than
    // vanishing.
    Add(stationFault, "kind=\"folder_missing\"", FFolderMissing ? 1 : 0);
    Add(stationFault, "kind=\"no_channel\"", !FFolderMissing && FChannels.empty() ? 1 : 0);
    for (const auto& [n, c] : FChannels) {
        const QByteArray ch = ChannelLabel(n);
        // Every kind is written for every channel, with 0 when the fault is off.
        const auto fault = [&](const char* kind, bool on) { Add(channelFault, ch + ",kind=\"" + kind + '"', on ? 1 : 0); };
        bool anyRefusing = false;
        for (const int r : c->Refusing)
            anyRefusing = anyRefusing || r != 0;
        fault("engine_down", c->Down);
        fault("no_bytes", c->NoBytes);
        fault("destination_refusing", anyRefusing);
        fault("cut_late", c->CutLate);
        fault("frames_dropped", c->Dropping);
        Add(up, ch, c->Up ? 1 : 0);
        // CPU and memory are reported whenever a Recorder's usage was read, even when the channel
        // is down for stale figures.
        if (c->Pid > 0 && c->Resident >= 0) {
            engineCpu.Samples += QByteArray(engineCpu.Name) + '{' + ch + "} " + QByteArray::number(c->CpuSeconds, 'f', 2) + '\n';
            Add(engineMemory, ch, c->Resident);
        }
        // Engine figures are written only while up, since Figures and Record are cleared
        // otherwise.
        if (c->Up) {
            const TChannelFigures& f = c->Figures;
            figuresAge.Samples += QByteArray(figuresAge.Name) + '{' + ch + "} " + Seconds(c->FiguresAgeMs) + '\n';
            noBytes.Samples += QByteArray(noBytes.Name) + '{' + ch + "} " + Seconds(c->NoBytesMs) + '\n';
            cutPending.Samples += QByteArray(cutPending.Name) + '{' + ch + "} " + Seconds(c->CutPendingMs) + '\n';
            Add(droppedTotal, ch, f.DroppedFrames);
            for (size_t k = 0; k < f.Destinations.size(); ++k) {
                const TDestinationFigures& d = f.Destinations[k];
                const QByteArray labels = ch + ",encoder=\"" + LabelValue(d.Encoder) + "\",destination=\"" + LabelValue(d.Destination) + '"';
                Add(written, labels, d.Bytes);
                // The last write is written only once a destination has had one; Seconds turns its
                // Unix time in ms into seconds.
                if (d.LastWriteMs > 0)
                    lastWrite.Samples += QByteArray(lastWrite.Name) + '{' + labels + "} " + Seconds(d.LastWriteMs) + '\n';
                Add(writeErrors, labels, d.WriteErrors);
                Add(refused, labels, d.RefusedFiles);
                Add(refusing, labels, k < c->Refusing.size() && c->Refusing[k] ? 1 : 0);
                Add(writing, labels, d.Writing ? 1 : 0);
            }
            for (const TEncoderFigures& e : f.Encoders) {
                const QByteArray labels = ch + ",encoder=\"" + LabelValue(e.Encoder) + '"';
                Add(encoderFrames, labels, e.Frames);
                Add(encoderBytes, labels, e.Bytes);
                Add(encoderDropped, labels, e.Dropped);
            }
            const TStatusRecord& r = c->Record;
            Add(state, ch, r.CaptureState);
            Add(fileFrames, ch, r.VideoFrameCount);
            Add(totalFrames, ch, r.TotalFrameCount);
            Add(delay, ch, r.Delay);
            Add(dropped, ch, r.DroppedFrames);
            for (std::size_t a = 0; a < r.Levels.size(); ++a)
                Add(levels, ch + ",audio_channel=\"" + QByteArray::number(qulonglong(a + 1)) + '"', r.Levels[a]);
            Add(cpu, ch, r.Cpu);
            Add(memory, ch, r.Memory);
        }
        for (const TChannel::TList& l : c->Lists) {
            const QByteArray labels = ch + ",list=\"" + LabelValue(l.Name) + '"';
            Add(files, labels, l.Files);
            Add(fileBytes, labels, l.Bytes);
        }
        for (const TChannel::TDisk& d : c->Disks) {
            const QByteArray labels = ch + ",root=\"" + LabelValue(d.Root) + '"';
            Add(freeSpace, labels, d.Free);
            Add(size, labels, d.Size);
        }
    }

    QByteArray text;
    // This list fixes the order of the families in the output.
    for (const TFamily* f : {&stationFault, &channelFault, &up,        &figuresAge,  &state,         &noBytes,      &cutPending,
                             &droppedTotal, &written,      &lastWrite, &writeErrors, &refused,       &refusing,     &writing,
                             &fileFrames,   &totalFrames,  &delay,     &dropped,     &encoderFrames, &encoderBytes, &encoderDropped,
                             &levels,       &cpu,          &memory,    &engineCpu,   &engineMemory,  &files,        &fileBytes,
                             &freeSpace,    &size}) {
        if (f->Samples.isEmpty())
            continue;
        text += QByteArray("# HELP ") + f->Name + ' ' + f->Help + "\n# TYPE " + f->Name + ' ' + f->Type + '\n' + f->Samples;
    }
    return text;
}
