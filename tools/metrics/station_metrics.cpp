#include "station_metrics.h"

#include "inifile.h"
#include "mailslot_component.h"
#include "profiles.h"
#include "station.h"
#include "statusrecord.h"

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
    QByteArray Samples;
};

QByteArray LabelValue(const QString& text)
{
    QByteArray v = text.toUtf8();
    v.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return v;
}

void Add(TFamily& f, const QByteArray& labels, qint64 value)
{
    f.Samples += QByteArray(f.Name) + '{' + labels + "} " + QByteArray::number(value) + '\n';
}

QByteArray ChannelLabel(int n) { return "channel=\"" + QByteArray::number(n) + '"'; }

// Channel numbers that have a settings file Channels/RecN.ini.
std::vector<int> ConfiguredChannels()
{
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
    QString path = folder;
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        const QString parent = QFileInfo(QDir::cleanPath(path)).path();
        if (parent == path || parent == QStringLiteral("."))
            return false;
        path = parent;
    }
    struct statvfs s {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &s) != 0)
        return false;
    freeBytes = qint64(s.f_bavail) * qint64(s.f_frsize);
    sizeBytes = qint64(s.f_blocks) * qint64(s.f_frsize);
    return true;
}

// The engine process holding a mailbox socket: its inode from /proc/net/unix, then the Recorder
// process with a descriptor on it. 0 when none is found.
qint64 EngineProcess(const QByteArray& socketPath)
{
    QFile unix(QStringLiteral("/proc/net/unix"));
    if (socketPath.isEmpty() || !unix.open(QIODevice::ReadOnly))
        return 0;
    QByteArray inode;
    for (const QByteArray& line : unix.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && fields[7] == socketPath) {
            inode = fields[6];
            break;
        }
    }
    if (inode.isEmpty())
        return 0;
    const QByteArray target = "socket:[" + inode + ']';
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit())
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Recorder")
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
            if (QFile::symLinkTarget(fds.filePath(fd)).endsWith(QString::fromLatin1(target)))
                return pid.toLongLong();
    }
    return 0;
}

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
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return false;
    cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    residentBytes = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            residentBytes = line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return true;
}

}  // namespace

struct TStationMetrics::TChannel {
    TShareFileMap Area;  // the engine's status area, kept open once found
    bool Up = false;
    TStatusRecord Record;
    qint64 LastFrames = -1;  // file + total frames at the last sample
    qint64 LastMoveMs = 0;   // when they last changed, or when the recording was not running
};

TStationMetrics::TStationMetrics(qint64 stallMs) : FStallMs(stallMs) {}

TStationMetrics::~TStationMetrics() = default;

void TStationMetrics::Sample(qint64 nowMs)
{
    FNowMs = nowMs;
    std::map<int, std::unique_ptr<TChannel>> channels;
    const TMailSlotOptions mailBoxes = StationMailSlotOptions();
    for (const int n : ConfiguredChannels()) {
        auto found = FChannels.find(n);
        std::unique_ptr<TChannel> c = found != FChannels.end() ? std::move(found->second) : std::make_unique<TChannel>();
        c->Up = MailBoxHeld(mailBoxes, "Rec" + std::to_string(n));
        if (!c->Area.IsOpen() && c->Up)
            OpenStatusArea(c->Area, n);
        c->Record = c->Up && c->Area.IsOpen() ? ReadStatus(c->Area) : TStatusRecord{};
        const qint64 frames = c->Record.VideoFrameCount + c->Record.TotalFrameCount;
        if (c->Record.CaptureState != CaptureRecording || frames != c->LastFrames)
            c->LastMoveMs = nowMs;
        c->LastFrames = frames;
        channels.emplace(n, std::move(c));
    }
    FChannels.swap(channels);  // channels whose files went close their areas here
}

QStringList TStationMetrics::Faults() const
{
    QStringList faults;
    for (const auto& [n, c] : FChannels) {
        if (!c->Up)
            faults << QStringLiteral("channel %1: engine down").arg(n);
        else if (FNowMs - c->LastMoveMs > FStallMs)
            faults << QStringLiteral("channel %1: recording, but no frame for %2 s").arg(n).arg((FNowMs - c->LastMoveMs) / 1000);
    }
    return faults;
}

QByteArray TStationMetrics::Text()
{
    TFamily up{"ingest_engine_up", "gauge", "1 when the channel's engine runs (holds its mailbox), else 0.", {}};
    TFamily state{"ingest_capture_state", "gauge", "Capture state: 0 stopped, 1 cut pending, 2 recording, 3 paused.", {}};
    TFamily fileFrames{"ingest_file_frames", "gauge", "Frames written to the current file.", {}};
    TFamily totalFrames{
        "ingest_recorded_frames_total", "counter", "Frames recorded since the recording was started (starts again with each recording).", {}};
    TFamily delay{"ingest_timeshift_delay_frames", "gauge", "How many frames the recording lags the newest buffered frame (0 or negative).", {}};
    TFamily dropped{
        "ingest_file_dropped_frames", "gauge", "Frames the current file lost because its recording fell behind (starts again with each file).", {}};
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

    for (const auto& [n, c] : FChannels) {
        const QByteArray ch = ChannelLabel(n);
        Add(up, ch, c->Up ? 1 : 0);
        if (c->Up) {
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
            double cpuSeconds = 0;
            qint64 resident = 0;
            const qint64 pid = EngineProcess(QByteArray::fromStdString(MailBoxSocketPath(StationMailSlotOptions(), "Rec" + std::to_string(n))));
            if (pid > 0 && ProcessUsage(pid, cpuSeconds, resident)) {
                engineCpu.Samples += QByteArray(engineCpu.Name) + '{' + ch + "} " + QByteArray::number(cpuSeconds, 'f', 2) + '\n';
                Add(engineMemory, ch, resident);
            }
        }

        // Recorded-file lists: one line per file, "name=size".
        const QDir logs(AppDir() + QStringLiteral("Logs"));
        for (const QString& name : logs.entryList({QStringLiteral("Rec%1-*.log").arg(n)}, QDir::Files, QDir::Name)) {
            QFile f(logs.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            qint64 count = 0, bytes = 0;
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QByteArray l = line.trimmed();
                if (l.isEmpty())
                    continue;
                ++count;
                bytes += l.mid(l.lastIndexOf('=') + 1).toLongLong();
            }
            const QByteArray labels = ch + ",list=\"" + LabelValue(name.chopped(4)) + '"';
            Add(files, labels, count);
            Add(fileBytes, labels, bytes);
        }

        // Free space of the active profile's file destinations, once per root.
        const IniFile ini(AppDir() + QStringLiteral("Channels/Rec%1.ini").arg(n));
        TProfile profile;
        LoadProfile(ini, ini.ReadString(QStringLiteral("Settings"), QStringLiteral("ActiveProfile"), QStringLiteral("Rec%1").arg(n)), profile);
        QStringList roots;
        for (const TEncoder& e : profile.Encoder)
            if (e.OutPutType == 0)
                for (const TDestination& d : e.Destinations)
                    if (!roots.contains(d.Root))
                        roots << d.Root;
        for (const QString& root : roots) {
            qint64 freeBytes = 0, sizeBytes = 0;
            if (!DiskSpace(NativePath(root), freeBytes, sizeBytes))
                continue;
            const QByteArray labels = ch + ",root=\"" + LabelValue(root) + '"';
            Add(freeSpace, labels, freeBytes);
            Add(size, labels, sizeBytes);
        }
    }

    QByteArray text;
    for (const TFamily* f : {&up, &state, &fileFrames, &totalFrames, &delay, &dropped, &levels, &cpu, &memory, &engineCpu, &engineMemory, &files,
                             &fileBytes, &freeSpace, &size}) {
        if (f->Samples.isEmpty())
            continue;
        text += QByteArray("# HELP ") + f->Name + ' ' + f->Help + "\n# TYPE " + f->Name + ' ' + f->Type + '\n' + f->Samples;
    }
    return text;
}
