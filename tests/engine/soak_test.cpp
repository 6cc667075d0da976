// A bounded soak: two channels on virtual cards record with 10-second files while a mix of
// operator commands arrives; afterwards every file, every frame and the engines' resources are
// checked. INGEST_SOAK_SECONDS sets the length (default 120); scripts/soak runs it longer.
#include "engine_harness.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// AddressSanitizer holds freed memory back (256 MB by default) to catch late uses; that much more
// may stay resident in a sanitized engine without being a leak.
#if defined(__SANITIZE_ADDRESS__)
constexpr long long kFreedMemoryHeldKb = 256 * 1024;
#else
// Without AddressSanitizer no allowance is added, so the memory check after the run is 64 MB
// alone.
constexpr long long kFreedMemoryHeldKb = 0;
#endif

// Holds one snapshot of an engine process: resident memory in kB, open descriptors and threads,
// compared before and after the soak.
struct Resources {
    qint64 rssKb = 0;
    int fds = 0;
    int threads = 0;
};

// Reads the values from /proc of the given pid. If the status file cannot be opened, memory and
// threads stay 0, and an unreadable fd directory gives 0 descriptors.
Resources Sample(qint64 pid)
{
    Resources r;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            // A line such as "VmRSS:   51200 kB" becomes "51200 kB" after the label is cut and
            // trimmed, and its first space-separated word gives 51200.
            if (line.startsWith("VmRSS:"))
                r.rssKb = line.mid(6).trimmed().split(' ').first().toLongLong();
            else if (line.startsWith("Threads:"))
                r.threads = line.mid(8).trimmed().toInt();
        }
    }
    r.fds = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
    return r;
}

// Holds per-channel state: the owned harness, the engine's pid parsed from its ProcessID report,
// the channel's recording root, and how many commands deliberately moved the read position.
struct Channel {
    std::unique_ptr<EngineHarness> h;
    qint64 pid = 0;
    QString root;
    int jumps = 0;  // commands that move the recording's read position on purpose
};

}  // namespace

TEST(EngineSoak, RecordsForHoursWithoutLoss)
{
    // An unset variable gives 120 seconds. A value that is not a number reads as 0, so the command
    // loop never runs.
    const int seconds = qEnvironmentVariableIsSet("INGEST_SOAK_SECONDS") ? qEnvironmentVariableIntValue("INGEST_SOAK_SECONDS") : 120;
    std::vector<Channel> channels;
    for (int n : {1, 2}) {
        Channel c;
        c.h = std::make_unique<EngineHarness>(n);
        c.root = c.h->Station.Dir() + QStringLiteral("rec/");
        // A 250-frame buffer is what lets the wait for "Buff.Min:-249" below mean the ring is
        // full.
        c.h->WriteConfig("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n");
        // Day folders come from DTFMT, and files are named HH-NN-SS, so name order is time order
        // within a day.
        c.h->WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\nFilters=1\n[P]\nTitle=Soak\nInputType=2\n"
                                         "Duration=10\nOnTime=0\nFilter.HueEnable=1\nEncoders=1\n[PEncoder0]\nFormat=1\n"
                                         "FormatParams1=yuv420p;;;ultrafast;1M;;\nExt=mp4\nDestinations=1\n"
                                         "[PEncoder0Path0]\nRoot=%2\nDTFMT=yyyymmdd\\\nFileName=HH-NN-SS\n")
                              .arg(FreePort())
                              .arg(c.root)
                              .toUtf8());
        c.h->StartEngine();
        channels.push_back(std::move(c));
    }
    for (Channel& c : channels) {
        ASSERT_TRUE(c.h->WaitForMessage(QStringLiteral("1?0?ProcessID:")));
        // From "1?0?ProcessID:4711?x" the text after the first colon is "4711?x", and the part
        // before the first '?' gives 4711.
        c.pid = c.h->WithPrefix(QStringLiteral("1?0?ProcessID:")).first().section(u':', 1).section(u'?', 0, 0).toLongLong();
        ASSERT_TRUE(c.h->WaitForMessage(QStringLiteral("1?0?Buff.Min:-249?"), 60000)) << "the ring fills";
        c.h->Send(QStringLiteral("StartStop:-50"));
    }

    // Resources once the rings are full and the encoders run.
    channels[0].h->WaitFor([] { return false; }, 5000);
    std::vector<Resources> before;
    for (Channel& c : channels)
        before.push_back(Sample(c.pid));

    // A fixed seed makes both the command sequence and the pauses the same on every run.
    QRandomGenerator random(12345);
    const QStringList mix = {QStringLiteral("Cut"),
                             QStringLiteral("SendFullState"),
                             QStringLiteral("SendWritState"),
                             QStringLiteral("PGMFilter:hue:s,1.3"),
                             QStringLiteral("PVWFilter:hue:s,0.8"),
                             QStringLiteral("SetFilters:-1,0,1.1,0.02,0,100,0,0,0,12,-50,w"),
                             QStringLiteral("Reload"),
                             QStringLiteral("Buf.Pos:-25"),
                             QStringLiteral("Buf.Pos:0"),
                             QStringLiteral("GetTimings"),
                             QStringLiteral("PauseRec:-10"),
                             QStringLiteral("EatBuffer:-5")};
    QElapsedTimer clock;
    clock.start();
    // Each round sends one command to a randomly chosen channel and then waits 1.5 to 3.5 s,
    // because bounded(2000) yields 0 to 1999 ms extra.
    while (clock.elapsed() < qint64(seconds) * 1000) {
        Channel& c = channels[size_t(random.bounded(2))];
        const QString command = mix[random.bounded(int(mix.size()))];
        // A pause followed by a resume 20 frames behind may skip frames, so it counts as one jump.
        if (command.startsWith(QLatin1String("PauseRec"))) {
            c.h->Send(command);  // pause ...
            c.h->WaitFor([] { return false; }, 1000);
            c.h->Send(QStringLiteral("PauseRec:-20"));  // ... and resume 20 frames behind the newest
            ++c.jumps;
        } else {
            // EatBuffer is also counted as a jump. Only these two commands raise the allowance
            // that the gap check uses.
            if (command.startsWith(QLatin1String("EatBuffer")))
                ++c.jumps;
            c.h->Send(command);
        }
        c.h->WaitFor([] { return false; }, 1500 + int(random.bounded(2000)));
    }
    for (Channel& c : channels)
        c.h->Send(QStringLiteral("StartStop:"));
    for (size_t i = 0; i < channels.size(); ++i) {
        Channel& c = channels[i];
        // Equal counts of "1?1?Log:" and "0?1?Log:" mean every file the encoder opened was also
        // closed.
        ASSERT_TRUE(c.h->WaitFor([&] { return c.h->Count(QStringLiteral("0?1?Log:")) == c.h->Count(QStringLiteral("1?1?Log:")); }, 60000))
            << "every opened file is closed";
        const Resources after = Sample(c.pid);
        EXPECT_LT(after.rssKb - before[i].rssKb, 64 * 1024 + kFreedMemoryHeldKb) << "resident memory stays flat once the ring is full";
        // Up to four extra descriptors or threads are tolerated against the snapshot taken after
        // the rings filled.
        EXPECT_LE(after.fds, before[i].fds + 4) << "no descriptor leak";
        EXPECT_LE(after.threads, before[i].threads + 4) << "no thread leak";
        EXPECT_EQ(c.h->Count(QStringLiteral("1?3?")) + c.h->Count(QStringLiteral("0?3?")), 0)
            << "no error reports: " << c.h->Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();

        // Every file plays, audio as long as video; frames never repeat or go back, and the
        // recording only skips where a command moved it.
        QStringList files;
        // Day folders and the mp4 files inside them are taken in name order, so frame numbers can
        // be compared across file boundaries.
        for (const QString& day : QDir(c.root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& f : QDir(c.root + day).entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name))
                files << c.root + day + u'/' + f;
        // For example, the default of 120 seconds requires at least 12 files.
        ASSERT_GE(files.size(), seconds / 10) << "files are cut every 10 s or sooner";
        // Starting at -1 means the first frame read has no predecessor to compare with.
        long long last = -1;
        int gaps = 0;
        for (const QString& f : files) {
            const std::vector<long long> numbers = RecordedFrameNumbers(f);
            ASSERT_FALSE(numbers.empty()) << f.toStdString();
            for (long long n : numbers) {
                ASSERT_GE(n, 0) << "every picture carries its number: " << f.toStdString();
                if (last >= 0) {
                    ASSERT_GT(n, last) << "no frame repeated or out of order: " << f.toStdString();
                    // Any jump counts as one gap whatever its size. For example, 100 followed by
                    // 103 adds one.
                    gaps += n != last + 1;
                }
                last = n;
            }
            const double video = ProbeStream(f, QStringLiteral("v:0"), QStringLiteral("duration")).toDouble();
            const double audio = ProbeStream(f, QStringLiteral("a:0"), QStringLiteral("duration")).toDouble();
            // At 25 fps a frame lasts 40 ms, so 0.08 s allows the audio and video durations to
            // differ by two frames.
            EXPECT_NEAR(audio, video, 0.08) << f.toStdString();
        }
        // Each moving command may cause at most one gap in the numbering across all of the
        // channel's files.
        EXPECT_LE(gaps, c.jumps) << "frames are lost only where a command moved the recording";
    }
}
