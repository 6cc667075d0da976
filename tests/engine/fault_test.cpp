// Fault runs: a destination folder removed or made read-only under a running recording, a
// capture signal that drops and returns, an engine killed mid-file and started again. Nothing
// crashes, the recording goes on wherever a working destination remains, and every fault reaches
// the console as an "Error:" report.
#include "engine_harness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/mount.h>

namespace {

// Each frame's mean luma (0 … 255), decoded as grey.
std::vector<double> MeanLuma(const QString& file)
{
    const int w = ProbeStream(file, QStringLiteral("v:0"), QStringLiteral("width")).toInt();
    const int hgt = ProbeStream(file, QStringLiteral("v:0"), QStringLiteral("height")).toInt();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-f"),
                                            QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("gray"), QStringLiteral("-")});
    ffmpeg.waitForFinished(60000);
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    std::vector<double> out;
    const qsizetype frame = qsizetype(w) * hgt;
    for (qsizetype at = 0; frame > 0 && at + frame <= raw.size(); at += frame) {
        qint64 sum = 0;
        for (qsizetype i = 0; i < frame; ++i)
            sum += uint8_t(raw[at + i]);
        out.push_back(double(sum) / double(frame));
    }
    return out;
}

}  // namespace

TEST(EngineFaults, DestinationFolderRemovedMidFileIsReportedAndMadeAgain)
{
    EngineHarness h(1);
    const QString good = h.Station.Dir() + QStringLiteral("good/");
    const QString gone = h.Station.Dir() + QStringLiteral("gone/");
    CardStation(h, QStringLiteral("Duration=3\nOnTime=0"),
                QStringLiteral("Destinations=2\n") + TitledDestination(0, good) + TitledDestination(1, gone));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:") + gone) == 1; }));
    Pause(h, 1000);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    // The open file is written on without its folder; the cut closes it and opens the next one.
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:") + gone) == 3; })) << h.Messages.join(u'\n').toStdString();
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 6; }));

    EXPECT_EQ(h.Count(QStringLiteral("1?3?Error:") + gone), 1)
        << "the lost file is reported once: " << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
    const QStringList again = Files(gone);
    EXPECT_EQ(again.size(), 2) << "the folder is made again for the next files";
    ExpectContiguous(again);
    const QStringList kept = Files(good);
    ASSERT_EQ(kept.size(), 3);
    ExpectContiguous(kept);
    // The recorded-file list keeps only what exists.
    const QStringList lines = ListLines(h, QStringLiteral("D1"));
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(lines[i], again[i] + u'=' + QString::number(QFileInfo(again[i]).size()));
}

TEST(EngineFaults, DestinationMadeReadOnlyMidFileKeepsTheOther)
{
    EngineHarness h(2);
    const QString good = h.Station.Dir() + QStringLiteral("good/");
    const QString locked = h.Station.Dir() + QStringLiteral("locked/");
    QDir().mkpath(locked);
    CardStation(h, QStringLiteral("Duration=3\nOnTime=0"),
                QStringLiteral("Destinations=2\n") + TitledDestination(0, good) + TitledDestination(1, locked));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:") + locked) == 1; }));
    Pause(h, 1000);
    // Root ignores permissions: a read-only bind mount over the folder locks it. The open file
    // belongs to the mount below and is written on; new files meet the read-only one.
    const QByteArray path = QFile::encodeName(locked);
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (needs root)";
    const bool readOnly = ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (!readOnly) {
        ::umount2(path.constData(), MNT_DETACH);
        GTEST_SKIP() << "cannot remount read-only here";
    }
    // Two files that cannot be made (the one open before the lock also says it stays fragmented).
    // A file is announced once it got a frame: the third good one, opened beside the second
    // that failed, records before the stop.
    const bool reported =
        h.WaitFor([&] { return h.Count(QStringLiteral("1?3?Log:") + locked) >= 2 && h.Count(QStringLiteral("1?1?Log:") + good) >= 3; });
    h.Send(QStringLiteral("StartStop:"));
    const bool closed = h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:") + good) == h.Count(QStringLiteral("1?1?Log:") + good); });
    ::umount2(path.constData(), MNT_DETACH);
    ASSERT_TRUE(reported) << "each file that cannot be made is reported: " << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
    ASSERT_TRUE(closed);
    EXPECT_GE(h.Count(QStringLiteral("1?3?Log:") + locked), 2) << "and logged as failed";
    EXPECT_EQ(Files(locked).size(), 1u) << "only the file opened before the lock";
    const QStringList kept = Files(good);
    EXPECT_GE(kept.size(), 3);
    ExpectContiguous(kept);
}

TEST(EngineFaults, SignalLossRecordsBlackAndTheNumbersRunOn)
{
    EngineHarness h(3);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    const auto signal = [&](const QString& what) {
        QProcess p;
        p.start(TestBinDir() + QStringLiteral("ingest-ctl"), {QStringLiteral("vcard"), QStringLiteral("1"), QStringLiteral("signal"), what});
        p.waitForFinished(10000);
    };
    Pause(h, 1500);
    signal(QStringLiteral("off"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?3?Error:No Input Source"))) << "the loss is reported";
    Pause(h, 2000);
    signal(QStringLiteral("on"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?3?Error:No Input Source"))) << "the return amends the report";
    Pause(h, 1500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    EXPECT_EQ(h.Count(QStringLiteral("1?3?Error:No Input Source")), 1) << "one report per loss, not per frame";
    const int missing = h.WithPrefix(QStringLiteral("0?3?Error:No Input Source")).first().section(u'?', 4).toInt();

    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1) << "the recording goes on through the loss";
    const std::vector<long long> numbers = RecordedFrameNumbers(files[0]);
    const std::vector<double> luma = MeanLuma(files[0]);
    ASSERT_EQ(numbers.size(), luma.size());
    ASSERT_GT(numbers.size(), 100u);
    size_t black = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] < 0) {
            ++black;
            EXPECT_LT(luma[i], 20.0) << "a frame without signal is black: " << i;
        } else {
            ASSERT_EQ(numbers[i], numbers.front() + qint64(i)) << "every frame is kept, numbered or not: " << i;
        }
    }
    EXPECT_GE(black, 25u);
    EXPECT_EQ(int(black), missing) << "the report counts the frames without signal";
    EXPECT_GE(numbers.back(), 0) << "pictures return";
    const double video = ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("duration")).toDouble();
    const double audio = ProbeStream(files[0], QStringLiteral("a:0"), QStringLiteral("duration")).toDouble();
    EXPECT_NEAR(audio, video, 0.07) << "silence fills the sound of the loss";
}

TEST(EngineFaults, KilledEngineComesBackAndKeepsItsFileList)
{
    EngineHarness h(4);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    QProcess& first = h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 3000);
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    const QStringList killed = Files(root);
    ASSERT_EQ(killed.size(), 1);
    const qint64 killedSize = QFileInfo(killed[0]).size();
    ASSERT_GT(killedSize, 0);

    const int started = h.Count(QStringLiteral("1?0?Started:"));
    h.StartEngine();
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Started:")) > started; })) << "the channel comes back";
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Buff.Min:-10?")) >= 2; }));
    // The scan at the input's opening keeps the killed file with its real size.
    const QStringList scanned = ListLines(h, QStringLiteral("D0"));
    ASSERT_EQ(scanned.size(), 1);
    EXPECT_EQ(scanned[0], killed[0] + u'=' + QString::number(killedSize));
    Pause(h, 1000);  // a new file name (HH-NN-SS)
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) == 2; }));
    Pause(h, 2000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 2);
    EXPECT_GT(RecordedFrameNumbers(files[1]).size(), 25u) << "a new recording works";
    const QStringList lines = ListLines(h, QStringLiteral("D0"));
    ASSERT_EQ(lines.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(lines[i], files[i] + u'=' + QString::number(QFileInfo(files[i]).size()));
    EXPECT_EQ(h.Count(QStringLiteral("1?3?")) + h.Count(QStringLiteral("0?3?")), 0)
        << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
}

// A recording slower than its input (a 720p50 card through x264's slowest preset, a ring of
// eight frames) falls out of the ring. The frames it loses are counted for the file, reported at
// once and then at most once a minute, reported again in total at the file's end, and shown by
// `ingest-ctl status`; the gaps in the file's burnt-in frame numbers are exactly those frames.
TEST(EngineFaults, FramesDroppedByASlowRecordingAreCountedAndReported)
{
    EngineHarness h(5);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    h.WriteConfig("[Settings]\nBufferSize=8\n[VirtualCards]\nCount=1\nModes=HD 720p 50\n");
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card\nInputType=2\nDeckFormat=0\n"
                                  "DeckPixelFormat=0\nDeckAudio=0\nDuration=600\nOnTime=0\nEncoders=1\n[PEncoder0]\nFormat=1\n"
                                  "FormatParams1=yuv420p;;;veryslow;4M;;\nExt=mp4\nDestinations=1\n%2")
                       .arg(FreePort())
                       .arg(TitledDestination(0, root))
                       .toUtf8());
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    const QString soFar = QStringLiteral("1?3?Error:");
    // A slow machine gets time; a stalled engine shows its threads when this fails.
    ASSERT_TRUE(h.WaitFor([&] { return !h.WithPrefix(soFar).filter(QStringLiteral("frames dropped so far in ")).isEmpty(); }, 90000))
        << h.Messages.join(u'\n').toStdString();
    // The status record is written with the next input frame, which may come after the report.
    QString line;
    EXPECT_TRUE(h.WaitFor(
        [&] {
            QProcess status;
            status.start(TestBinDir() + QStringLiteral("ingest-ctl"), {QStringLiteral("status"), QStringLiteral("5")});
            status.waitForFinished(10000);
            line = QString::fromUtf8(status.readAllStandardOutput());
            return QRegularExpression(QStringLiteral("dropped=[1-9]")).match(line).hasMatch();
        },
        10000))
        << line.toStdString();
    Pause(h, 1500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:"), 60000));
    const QRegularExpression total(QStringLiteral("^1\\?3\\?Error:(\\d+) frames dropped in ([^?]+)\\?.*"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Messages.indexOf(total) >= 0; })) << h.Messages.join(u'\n').toStdString();
    const QRegularExpressionMatch m = total.match(h.Messages[h.Messages.indexOf(total)]);
    EXPECT_EQ(h.WithPrefix(soFar).filter(QStringLiteral("frames dropped so far in ")).size(), 1) << "at most once a minute";

    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(m.captured(2), files[0]);
    const std::vector<long long> numbers = RecordedFrameNumbers(files[0]);
    ASSERT_GT(numbers.size(), 10u);
    long long gaps = 0;
    for (size_t i = 1; i < numbers.size(); ++i) {
        ASSERT_GE(numbers[i], 0);
        ASSERT_GT(numbers[i], numbers[i - 1]) << "frames only ever skip forward";
        gaps += numbers[i] - numbers[i - 1] - 1;
    }
    EXPECT_GT(gaps, 0);
    // The count is the frames missing from the file: its gaps, and those lost after the last
    // frame it got while it drained to the stop (at most a ring of them), which no gap shows.
    EXPECT_GE(m.captured(1).toLongLong(), gaps) << "the count is the frames missing from the file";
    EXPECT_LE(m.captured(1).toLongLong(), gaps + 8) << "the count is the frames missing from the file";
}

// Every destination full: the recording that ran ends by itself and is started again, but after
// growing pauses, with one report, and the empty files of the attempts are neither kept nor
// listed.
TEST(EngineFaults, EveryDestinationFullBacksOffAndListsNoEmptyFiles)
{
    EngineHarness h(6);
    const QString disk = h.Station.Dir() + QStringLiteral("disk/");
    QDir().mkpath(disk);
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(disk)};
    {
        QFile f(disk + QStringLiteral("filler"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(160 * 1024, 'x'));
    }
    const QString root = disk + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 2; })) << "the full disk ends the first file";
    Pause(h, 6000);
    const int opened = h.Count(QStringLiteral("1?1?Log:"));
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == h.Count(QStringLiteral("1?1?Log:")); }));

    EXPECT_LE(opened, 6) << "attempts back off instead of one every 500 ms";
    EXPECT_EQ(h.WithPrefix(QStringLiteral("1?3?Error:no destination takes the recording")).size(), 1)
        << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
    const QStringList files = Files(root);
    ASSERT_GE(files.size(), 1);
    for (const QString& f : files)
        EXPECT_GT(QFileInfo(f).size(), 0) << f.toStdString();
    const QStringList lines = ListLines(h, QStringLiteral("D0"));
    ASSERT_EQ(lines.size(), files.size()) << lines.join(u'\n').toStdString();
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], files[i] + u'=' + QString::number(QFileInfo(files[i]).size()));
}

// A full destination backs off, but freed space starts the recording again at once: before the
// back-off's next attempt, which would come twice as long after the last one as that came after
// the one before.
TEST(EngineFaults, FreedSpaceResumesTheRecordingBeforeTheNextAttempt)
{
    EngineHarness h(7);
    const QString disk = h.Station.Dir() + QStringLiteral("disk/");
    QDir().mkpath(disk);
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(disk)};
    const QString filler = disk + QStringLiteral("filler");
    {
        QFile f(filler);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4 * 1024 * 1024 - 160 * 1024, 'x'));
    }
    const QString root = disk + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    h.Send(QStringLiteral("StartStop:0"));

    // The first file records until the disk is full; each attempt after it opens a file and
    // closes it empty, and the pause before the next one doubles (1, 2, 4 s).
    const QString opened = QStringLiteral("1?1?Log:"), closed = QStringLiteral("0?1?Log:");
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> starts;
    for (int n = 1; n <= 5; ++n) {
        ASSERT_TRUE(h.WaitFor([&] { return h.Count(opened) >= n; }, 60000)) << "attempt " << n;
        starts.push_back(clock.elapsed());
    }
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(closed) >= 5; }, 60000)) << "the last attempt ends";
    ASSERT_EQ(h.Count(opened), 5) << "no attempt before the back-off allows it";
    QFile::remove(filler);

    ASSERT_TRUE(h.WaitFor([&] { return h.Count(opened) >= 6; }, 60000)) << "no attempt after the space was freed";
    const qint64 resumed = clock.elapsed();
    const qint64 lastPause = starts[4] - starts[3];
    EXPECT_LT(resumed - starts[4], lastPause) << "the recording waited for its back-off instead of the space";
    // The new file takes the recording: it grows while the engine records on.
    const auto largest = [&] {
        qint64 size = 0;
        for (const QString& f : Files(root))
            size = std::max(size, QFileInfo(f).size());
        return size;
    };
    EXPECT_TRUE(h.WaitFor([&] { return largest() > 200 * 1024; }, 60000)) << "the file after the freed space does not grow";
    EXPECT_EQ(h.Count(closed), 5) << "the file after the freed space ended";
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(closed) == h.Count(opened); }, 60000));
    const QStringList lines = ListLines(h, QStringLiteral("D0"));
    ASSERT_EQ(lines.size(), Files(root).size()) << lines.join(u'\n').toStdString();
}
