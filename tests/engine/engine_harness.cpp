/*
 * Runs real Recorder engine processes for tests and inspects what they leave behind. EngineHarness
 * holds the console mailbox of its channel and appends every report's text to Messages, which
 * fills only while a wait helper pumps the Qt event loop. It starts engines as child processes,
 * and on destruction it prints the reports and thread states of a failed test before killing the
 * engines: its children directly, and any others found in /proc by the station's namespace in
 * their environment. The free functions decode recorded files through ffmpeg and ffprobe, pick
 * ports, write station configurations and preload the stall library, while FullDisk keeps a tiny
 * tmpfs mounted for its own lifetime.
 */
#include "engine_harness.h"

#include "frame_code.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <vector>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>

EngineHarness::EngineHarness(int channel) : Channel(channel)
{
    // The mailbox is "Ch" + channel (channel 3 gives "Ch3"), while Send addresses "Rec" + channel,
    // so both ends are tied to the one Channel value.
    FPanel.SetMailBox(QStringLiteral("Ch%1").arg(channel));
    // Only the text is kept; sender and subject are dropped, so tests match reports purely by
    // prefix.
    FPanel.OnNewMessage = [this](TMailSlotComponent*, const QString&, const QString&, const QString& text) { Messages << text; };
    FPanel.SetActive(true);
}

namespace {

QString ReadSmall(const QString& path)
{
    QFile f(path);
    // At most 4096 bytes are read, and a file that cannot be opened (for example, a thread that
    // ended meanwhile) yields an empty string instead of an error.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.read(4096)).trimmed() : QString();
}

// Each thread's name, state and kernel wait channel, then the stacks from gdb when it is there.
void DumpThreads(qint64 pid)
{
    std::fprintf(stderr, "Threads of engine %lld:\n", static_cast<long long>(pid));
    const QString task = QStringLiteral("/proc/%1/task/").arg(pid);
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString stat = ReadSmall(task + tid + QStringLiteral("/stat"));
        // The state is the first field after the last ')', because the thread name in parentheses
        // may itself hold spaces or ')': "123 (my thr) S 1 …" gives "S".
        const QString state = stat.section(u')', -1).trimmed().section(u' ', 0, 0);
        std::fprintf(stderr, "  %s %s %s wchan=%s\n", qPrintable(tid), qPrintable(ReadSmall(task + tid + QStringLiteral("/comm"))), qPrintable(state),
                     qPrintable(ReadSmall(task + tid + QStringLiteral("/wchan"))));
    }
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-p"), QString::number(pid), QStringLiteral("-ex"),
                                      QStringLiteral("thread apply all bt 12")});
    // If gdb is missing or hangs past 60 s, none of its output is printed and the process is
    // killed, so the dump never blocks the destructor for longer than that.
    if (gdb.waitForFinished(60000))
        std::fprintf(stderr, "%s\n", gdb.readAll().constData());
    else
        gdb.kill();
}

}  // namespace

EngineHarness::~EngineHarness()
{
    // A failed test shows what the engines reported: the one clue left of a fault seen once.
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "Reports of the engines (%lld):\n", static_cast<long long>(Messages.size()));
        for (const QString& m : Messages)
            std::fprintf(stderr, "  %s\n", qPrintable(m));
        // And where each engine's threads stand: a stalled reader or a blocked main thread.
        for (qint64 pid : RunningEngines())
            DumpThreads(pid);
    }
    // Own children are killed and reaped first (up to 5 s each), so the /proc scan below finds
    // only engines started some other way.
    for (auto& p : Engines) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    // Restarted engines are not our children: end them by their environment.
    for (qint64 pid : RunningEngines())
        ::kill(pid_t(pid), SIGKILL);
    FPanel.SetActive(false);
}

QProcess& EngineHarness::StartEngine(const QStringList& extraArgs)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(TestBinDir() + QStringLiteral("Recorder"), QStringList{QString::number(Channel)} + extraArgs);
    // The result of waitForStarted is not checked; a binary that fails to start still ends up in
    // Engines, with state NotRunning.
    p->waitForStarted(10000);
    // The returned reference stays valid as Engines grows, because the vector moves only the
    // unique_ptr and never the QProcess itself.
    Engines.push_back(std::move(p));
    return *Engines.back();
}

void EngineHarness::Send(const QString& text) { FPanel.SendMessage(QStringLiteral("."), QStringLiteral("Rec%1").arg(Channel), text); }

bool EngineHarness::WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // The predicate is tested before any pumping, so a condition that already holds returns at
    // once; once the time is up, it returns false without a final check.
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        // Each round pumps events for up to 20 ms and then sleeps 5 ms, so a wait can overrun
        // timeoutMs by roughly one round.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

bool EngineHarness::WaitForMessage(const QString& prefix, int timeoutMs)
{
    // Count rescans every message on each poll, which is linear in the number of reports collected
    // so far.
    return WaitFor([&] { return Count(prefix) > 0; }, timeoutMs);
}

int EngineHarness::Count(const QString& prefix) const { return int(WithPrefix(prefix).size()); }

QStringList EngineHarness::WithPrefix(const QString& prefix) const
{
    QStringList out;
    for (const QString& m : Messages)
        if (m.startsWith(prefix))
            out << m;
    return out;
}

std::vector<qint64> EngineHarness::RunningEngines() const
{
    std::vector<qint64> pids;
    // The marker is the whole "NAME=value" entry, and environ entries are compared whole after
    // splitting on NUL, so a namespace that is only a prefix of another never matches.
    const QByteArray marker = "INGEST_NAMESPACE=" + Station.Namespace().toUtf8();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        // The program itself, not a shell whose command line names it.
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().section(u'/', -1) != QStringLiteral("Recorder"))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z"))
            continue;  // ended, not yet reaped
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        if (env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains(marker))
            pids.push_back(pid);
    }
    return pids;
}

std::vector<long long> RecordedFrameNumbers(const QString& file)
{
    // Because ProbeStream passes -count_frames, each of these two probes decodes the whole file.
    const int w = ProbeStream(file, QStringLiteral("v:0"), QStringLiteral("width")).toInt();
    const int h = ProbeStream(file, QStringLiteral("v:0"), QStringLiteral("height")).toInt();
    std::vector<long long> numbers;
    // With no readable video size, the result is empty, which ExpectContiguous then reports as a
    // failure.
    if (w <= 0 || h <= 0)
        return numbers;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-map"),
                                            QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-f"),
                                            QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("gray"), QStringLiteral("-")});
    ffmpeg.waitForFinished(120000);
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    // A decoder ended from outside would look like a file without frames.
    if (ffmpeg.exitStatus() != QProcess::NormalExit)
        ADD_FAILURE() << "ffmpeg was ended by a signal while decoding " << file.toStdString();
    // Grey output uses one byte per pixel, so a frame is w*h bytes (320x240 gives 76800); a
    // trailing partial frame is ignored.
    const qsizetype frame = qsizetype(w) * h;
    for (qsizetype at = 0; at + frame <= raw.size(); at += frame)
        numbers.push_back(capture::DecodeFrameNumber(reinterpret_cast<const uint8_t*>(raw.constData() + at), w, h, w, 1));
    return numbers;
}

QString ProbeStream(const QString& file, const QString& streamSelector, const QString& entry)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                            QStringLiteral("-select_streams"), streamSelector, QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=") + entry, QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), file});
    probe.waitForFinished(60000);
    if (probe.exitStatus() != QProcess::NormalExit)
        ADD_FAILURE() << "ffprobe was ended by a signal while reading " << file.toStdString();
    // MPEG-TS streams are listed again under their program: the first answer counts.
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().section(u'\n', 0, 0).trimmed();
}

namespace {

// Whether a port can be bound on every address now, for TCP and for UDP. Plain sockets: Qt's
// would ask the system's proxy settings first, on a thread of a library that is not ours.
bool PortFree(int port)
{
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port and address are converted to network byte order; the port fits quint16 because
        // FreePort only offers values between 1024 and 65535.
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (!bound)
            return false;
    }
    return true;
}

}  // namespace

// Not a port the kernel hands out: bind(0) gives odd ports of the ephemeral range and connect()
// the even ones beside them, so RemotePort + 1 of such a port is soon the local end of some
// test's client. Below that range only listeners take ports; a random one, free with its
// neighbours (RemotePort + channel, or a port less a channel), stays free for the test.
int FreePort()
{
    // The generator is seeded once per process, so repeated calls keep drawing from the same
    // sequence.
    static std::mt19937 random{std::random_device{}()};
    static std::vector<int> given;  // this process's earlier answers, kept apart
    int ephemeral = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        ephemeral = std::max(2048, QString::fromLatin1(range.readAll()).simplified().section(u' ', 0, 0).toInt());
    constexpr int kSpread = 8;
    // With 32768, picks run from 1032 to 32759, so every port within 8 of a pick stays between
    // 1024 and 32767.
    std::uniform_int_distribution<int> pick(1024 + kSpread, ephemeral - 1 - kSpread);
    for (int tries = 0; tries < 1000; ++tries) {
        const int port = pick(random);
        // Rejecting anything within 16 of an earlier answer means the ±8 windows of two answers
        // never overlap.
        bool free = std::none_of(given.begin(), given.end(), [&](int g) { return std::abs(g - port) <= 2 * kSpread; });
        // Each candidate checks 17 ports, stopping at the first one that cannot be bound.
        for (int p = port - kSpread; free && p <= port + kSpread; ++p)
            free = PortFree(p);
        if (free) {
            given.push_back(port);
            return port;
        }
    }
    ADD_FAILURE() << "no free port below " << ephemeral;
    // The failure has already been recorded, and 0 is returned as the port.
    return 0;
}

void Pause(EngineHarness& h, int ms)
{
    // The predicate is never true, so this waits out the full time while events keep flowing.
    h.WaitFor([] { return false; }, ms);
}

void CardStation(EngineHarness& h, const QString& extraProfile, const QString& destinations, const QString& settings)
{
    h.WriteConfig("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nModes=Test 320x240 25,Test 320x240 29.97\n");
    // After .arg(FreePort()) fills %1, the three-argument arg fills the remaining %2, %3 and %4 in
    // order, so settings lands in the [Settings] section even though it is passed last.
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n%4\n[P]\nTitle=Card\nInputType=2\n"
                                  "DeckFormat=0\nDeckPixelFormat=0\nDeckAudio=0\n%2\nEncoders=1\n[PEncoder0]\nFormat=1\n"
                                  "FormatParams1=yuv420p;;;ultrafast;1M;;\nExt=mp4\n%3")
                       .arg(FreePort())
                       .arg(extraProfile, destinations, settings)
                       .toUtf8());
}

QStringList Files(const QString& dir)
{
    QStringList out;
    // dir is joined without a separator, so it must end with '/'; HH-NN-SS names sort by time
    // within a day.
    for (const QString& f : QDir(dir).entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name))
        out << dir + f;
    return out;
}

void ExpectContiguous(const QStringList& files)
{
    // A value of -1 means no frame has been seen yet. For example, if the first file holds 10…14,
    // the second must start at 15. Failed assertions return from this function only.
    long long expected = -1;
    for (const QString& f : files) {
        const std::vector<long long> numbers = RecordedFrameNumbers(f);
        ASSERT_FALSE(numbers.empty()) << f.toStdString();
        for (long long n : numbers) {
            if (expected >= 0) {
                ASSERT_EQ(n, expected) << "frames continue across files: " << f.toStdString();
            }
            expected = n + 1;
        }
    }
}

QString TitledDestination(int j, const QString& root)
{
    // Both %1 markers take j, so j = 1 gives section "PEncoder0Path1" and title "D1".
    return QStringLiteral("[PEncoder0Path%1]\nRoot=%2\nTitle=D%1\nDTFMT=\nFileName=HH-NN-SS\n").arg(j).arg(root);
}

QStringList ListLines(const EngineHarness& h, const QString& destinationTitle)
{
    // For channel 1 and title D1, this reads Logs/Rec1-0-D1.log; if the file is missing, the
    // result is an empty list.
    QFile list(h.Station.Dir() + QStringLiteral("Logs/Rec%1-0-%2.log").arg(h.Channel).arg(destinationTitle));
    if (!list.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QProcess& StartEngineOnHungDisk(EngineHarness& h, const QString& dir, const QString& control, bool opens)
{
    // The sanitizer options are saved, to be restored exactly once the engine has started.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("LD_PRELOAD", INGEST_STALL_SHIM);
    qputenv("INGEST_STALL_DIR", QFile::encodeName(dir));
    qputenv("INGEST_STALL_WHILE", QFile::encodeName(control));
    qputenv("INGEST_STALL_SYNC_ONLY", "1");
    qputenv("INGEST_STALL_OPEN", opens ? "1" : "0");
    // Under AddressSanitizer the preloaded library comes before the runtime: allowed here.
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    // QProcess takes the test's current environment at start, so the variables above reach only
    // this engine; unsetting them afterwards keeps later engines unaffected.
    QProcess& engine = h.StartEngine();
    for (const char* name : {"LD_PRELOAD", "INGEST_STALL_DIR", "INGEST_STALL_WHILE", "INGEST_STALL_SYNC_ONLY", "INGEST_STALL_OPEN"})
        qunsetenv(name);
    if (asan.isEmpty())
        qunsetenv("ASAN_OPTIONS");
    else
        qputenv("ASAN_OPTIONS", asan);
    return engine;
}

void ReceiveStream(EngineHarness& h, const QString& url, const QString& file)
{
    QProcess listener;
    listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The udp timeout is given in microseconds (20 s), and "-t 3" makes ffmpeg exit by itself
    // after 3 s of copied stream.
    listener.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                                              url + QStringLiteral("?timeout=20000000"), QStringLiteral("-c"), QStringLiteral("copy"),
                                              QStringLiteral("-t"), QStringLiteral("3"), file});
    ASSERT_TRUE(listener.waitForStarted(10000));
    Pause(h, 500);  // listening before the first packet
    h.Send(QStringLiteral("StartStop:0"));
    // The engine's open report names the url with the packet size it added.
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:") + url + QStringLiteral("?pkt_size=1316?")));
    const bool done = h.WaitFor([&] { return listener.state() == QProcess::NotRunning; }, 40000);
    // The stop is sent even when the listener hung, so the engine is never left recording.
    h.Send(QStringLiteral("StartStop:"));
    if (!done) {
        listener.kill();
        listener.waitForFinished(5000);
    }
    // The assertion comes after the cleanup, so a failure does not leave the listener running.
    ASSERT_TRUE(done);
}

FullDisk::FullDisk(const QString& folder) : FFolder(QFile::encodeName(folder))
{
    QDir().mkpath(folder);
    // Mounting needs privileges; on failure FMounted stays false, and callers check Mounted() to
    // decide whether to go on.
    FMounted = ::mount("tmpfs", FFolder.constData(), "tmpfs", 0, "size=64k") == 0;
}

FullDisk::~FullDisk()
{
    if (FMounted)
        ::umount2(FFolder.constData(), MNT_DETACH);
}
