#include "engine_harness.h"
#include "station.h"
#include "statusrecord.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <thread>

namespace {

QString Destination(int j, const QString& root, const QString& more = QString())
{
    return QStringLiteral("[PEncoder0Path%1]\nRoot=%2\nDTFMT=yyyymmdd\nFileName=HH-NN-SS\n%3\n").arg(j).arg(root, more);
}

}  // namespace

TEST(EngineRecording, CutsByFrameCountKeepEveryFrameOnce)
{
    EngineHarness h(1);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=10\nOnTime=0"), QStringLiteral("Destinations=1\n") + Destination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 3; }, 60000)) << "two cuts";
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 3; }, 30000)) << "every file is closed";

    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 3);
    long long expected = -1;
    for (const QString& f : files) {
        const std::vector<long long> numbers = RecordedFrameNumbers(f);
        ASSERT_FALSE(numbers.empty()) << f.toStdString();
        if (f != files.last()) {
            EXPECT_EQ(numbers.size(), 250u) << "a full file holds Duration x rate frames: " << f.toStdString();
        }
        for (long long n : numbers) {
            if (expected >= 0) {
                ASSERT_EQ(n, expected) << "frames are contiguous across files, none lost or repeated: " << f.toStdString();
            }
            expected = n + 1;
        }
        const double video = ProbeStream(f, QStringLiteral("v:0"), QStringLiteral("duration")).toDouble();
        const double audio = ProbeStream(f, QStringLiteral("a:0"), QStringLiteral("duration")).toDouble();
        EXPECT_NEAR(audio, video, 0.04 + 0.03) << "audio as long as video (one frame, plus one AAC frame of priming): " << f.toStdString();
    }
    // The recorded-file list names each file with its size.
    QFile list(h.Station.Dir() + QStringLiteral("Logs/Rec1-0-00.log"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i], files[i] + u'=' + QString::number(QFileInfo(files[i]).size()));
}

TEST(EngineRecording, TimeShiftStartsInThePast)
{
    EngineHarness h(2);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + Destination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-149?")));
    h.Send(QStringLiteral("StartStop:-100"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 2000);
    h.Send(QStringLiteral("PauseRec:0"));  // pause, then resume at the newest frame
    Pause(h, 1000);
    h.Send(QStringLiteral("PauseRec:0"));
    Pause(h, 1000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1);
    const std::vector<long long> numbers = RecordedFrameNumbers(files[0]);
    ASSERT_FALSE(numbers.empty());
    // The command left right after frame 149 arrived: the recording starts about 100 earlier.
    EXPECT_GE(numbers.front(), 45);
    EXPECT_LE(numbers.front(), 60);
    // The resume jumped forward: somewhere the numbers skip the paused span.
    bool jumped = false;
    for (size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_GT(numbers[i], numbers[i - 1]) << "never backwards or repeated";
        jumped = jumped || numbers[i] > numbers[i - 1] + 10;
    }
    EXPECT_TRUE(jumped);
}

// One destination on a full disk, the other healthy: the recording survives on the healthy one,
// whichever of the two fails.
class FailingDestination : public testing::TestWithParam<int> {};

TEST_P(FailingDestination, TheOtherKeepsTheRecording)
{
    const int failing = GetParam();
    EngineHarness h(3 + failing);
    const QString good = h.Station.Dir() + QStringLiteral("good/");
    const QString full = h.Station.Dir() + QStringLiteral("full/");
    const FullDisk disk(full);
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"),
                QStringLiteral("Destinations=2\n") + Destination(0, failing == 0 ? full : good) + Destination(1, failing == 0 ? good : full));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?3?Error:") + full) > 0; }, 30000));
    Pause(h, 4000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 2; }, 30000));

    EXPECT_EQ(h.Count(QStringLiteral("1?1?Log:")), 2) << "one file per destination, no restarts";
    const QStringList files = Files(good);
    ASSERT_EQ(files.size(), 1);
    EXPECT_GT(RecordedFrameNumbers(files[0]).size(), 100u) << "the healthy destination holds the whole recording";
    // At most one report per second for the failing destination, each with its failed writes.
    const QStringList errors = h.WithPrefix(QStringLiteral("0?3?Error:") + full);
    EXPECT_LE(errors.size(), 8);
    for (const QString& e : errors)
        EXPECT_GT(e.section(u'?', 4).toInt(), 0) << e.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EngineRecording, FailingDestination, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& i) { return i.param == 0 ? "first" : "second"; });

TEST(EngineRecording, StopCloseLeavesAPlayableLastFile)
{
    EngineHarness h(5);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + Destination(0, root));
    QProcess& engine = h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 2000);
    h.Send(QStringLiteral("StopClose"));
    ASSERT_TRUE(engine.waitForFinished(30000));
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1);
    EXPECT_GT(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 25);
}

TEST(EngineRecording, TenBitCardAt2997KeepsFramesAndSound)
{
    // 'v210' frames at 30000/1001: the ring holds the card's padded frames, the sound is cut in
    // whole sample frames (1601/1602 per frame), so picture and sound stay together.
    EngineHarness h(6);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + Destination(0, root));
    QFile f(h.Station.Dir() + QStringLiteral("Channels/Rec6.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString channel = QString::fromUtf8(f.readAll());
    f.close();
    channel.replace(QStringLiteral("DeckFormat=0\nDeckPixelFormat=0"), QStringLiteral("DeckFormat=1\nDeckPixelFormat=1"));
    h.WriteChannel(channel.toUtf8());
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 8000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1);
    const std::vector<long long> numbers = RecordedFrameNumbers(files[0]);
    ASSERT_GT(numbers.size(), 150u);
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "frame " << i;
    EXPECT_EQ(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("r_frame_rate")), QStringLiteral("30000/1001"));
    const double video = ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("duration")).toDouble();
    const double audio = ProbeStream(files[0], QStringLiteral("a:0"), QStringLiteral("duration")).toDouble();
    EXPECT_NEAR(audio, video, 1.0 / 29.97 + 0.03);
}

// A card captured in its own 32-bit RGB format records like the YUV ones: every frame, each
// with its picture, converted by the encoder.
TEST(EngineRecording, RgbCardRecordsEveryFrame)
{
    EngineHarness h(8);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + Destination(0, root));
    QFile f(h.Station.Dir() + QStringLiteral("Channels/Rec8.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString channel = QString::fromUtf8(f.readAll());
    f.close();
    channel.replace(QStringLiteral("DeckPixelFormat=0"), QStringLiteral("DeckPixelFormat=2"));
    h.WriteChannel(channel.toUtf8());
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 2500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    EXPECT_EQ(h.Count(QStringLiteral("1?3?")), 0) << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("pix_fmt")), QStringLiteral("yuv420p"));
    const std::vector<long long> numbers = RecordedFrameNumbers(files[0]);
    ASSERT_GT(numbers.size(), 40u);
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "frame " << i;
}

TEST(EngineRecording, PauseInputFreezesThePictureOnly)
{
    EngineHarness h(7);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + Destination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 1500);
    h.Send(QStringLiteral("PauseInput"));
    Pause(h, 2500);
    h.Send(QStringLiteral("PauseInput"));
    Pause(h, 1500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1);
    const std::vector<long long> numbers = RecordedFrameNumbers(files[0]);
    // The held picture repeats for the pause (about 60 frames), then live pictures follow.
    size_t longest = 0, run = 1;
    for (size_t i = 1; i < numbers.size(); ++i) {
        run = numbers[i] == numbers[i - 1] ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 40u);
    EXPECT_GT(numbers.back(), numbers.front() + 100) << "the picture moves again after the pause";
    const double video = ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("duration")).toDouble();
    const double audio = ProbeStream(files[0], QStringLiteral("a:0"), QStringLiteral("duration")).toDouble();
    EXPECT_NEAR(audio, video, 0.07) << "the sound goes on through the pause";
}

// More 1080i50 channels than two cores encode in real time (x264 superfast at 8M): every encoder
// lags behind its card. A stop after 8 s still ends each file at the frame of the stop: the file
// holds every frame from its first to there, and its closing report comes once the file is
// closed and listed with its size.
TEST(EngineRecording, OverloadedChannelsKeepEveryFrameUpToTheStop)
{
    constexpr int kChannels = 3, kRecordMs = 8000;
    std::vector<std::unique_ptr<EngineHarness>> engines;
    for (int i = 0; i < kChannels; ++i) {
        auto h = std::make_unique<EngineHarness>(21 + i);
        const QString root = h->Station.Dir() + QStringLiteral("rec/");
        // A ring longer than the lag can grow in 8 s, so no frame is lost to it.
        h->WriteConfig("[Settings]\nBufferSize=200\n[VirtualCards]\nCount=1\nModes=HD 1080i 50\n");
        h->WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card\nInputType=2\nDeckFormat=0\n"
                                       "DeckPixelFormat=0\nDeckAudio=0\nDuration=3600\nOnTime=0\nEncoders=1\n[PEncoder0]\nFormat=1\n"
                                       "FormatParams1=yuv420p;;;superfast;8M;;\nExt=mp4\nDestinations=1\n%2")
                            .arg(FreePort())
                            .arg(TitledDestination(0, root))
                            .toUtf8());
        h->StartEngine();
        engines.push_back(std::move(h));
    }
    for (auto& h : engines)
        ASSERT_TRUE(h->WaitForMessage(QStringLiteral("1?0?Openned:"), 60000)) << h->Messages.join(u'\n').toStdString();
    std::vector<QElapsedTimer> recorded(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        engines[size_t(i)]->Send(QStringLiteral("StartStop:0"));
        recorded[size_t(i)].start();
    }
    for (auto& h : engines)
        ASSERT_TRUE(h->WaitForMessage(QStringLiteral("1?1?Log:"))) << h->Messages.join(u'\n').toStdString();
    Pause(*engines[0], int(kRecordMs - recorded[0].elapsed()));
    // Right before each stop, the frames the card has delivered since the start: those in the file
    // and those its encoder still lags behind (the status record, rewritten for every frame).
    std::vector<qint64> delivered(kChannels);
    qint64 lagged = 0;
    for (int i = 0; i < kChannels; ++i) {
        EngineHarness& h = *engines[size_t(i)];
        qputenv("INGEST_NAMESPACE", h.Station.Namespace().toUtf8());
        ResetStationCache();
        TShareFileMap area;
        ASSERT_TRUE(OpenStatusArea(area, h.Channel));
        const TStatusRecord r = ReadStatus(area);
        h.Send(QStringLiteral("StartStop:"));
        delivered[size_t(i)] = r.VideoFrameCount - r.Delay;
        lagged = std::max<qint64>(lagged, -r.Delay);
    }
    qputenv("INGEST_NAMESPACE", engines.back()->Station.Namespace().toUtf8());
    ResetStationCache();
    std::printf("frames delivered at the stop: %lld %lld %lld, largest lag %lld frames\n", delivered[0], delivered[1], delivered[2], lagged);
    for (int i = 0; i < kChannels; ++i) {
        EngineHarness& h = *engines[size_t(i)];
        // Checked as soon as the closing report arrives: by then the file is finished and listed.
        QStringList list;
        ASSERT_TRUE(h.WaitFor(
            [&] {
                if (h.Count(QStringLiteral("0?1?Log:")) == 0)
                    return false;
                list = ListLines(h, QStringLiteral("D0"));
                return true;
            },
            120000))
            << h.Messages.join(u'\n').toStdString();
        const QStringList files = Files(h.Station.Dir() + QStringLiteral("rec/"));
        ASSERT_EQ(files.size(), 1) << h.Messages.join(u'\n').toStdString();
        EXPECT_EQ(list, QStringList{files[0] + u'=' + QString::number(QFileInfo(files[0]).size())}) << "listed with its size when reported";
        const std::vector<long long> numbers = RecordedFrameNumbers(files[0]);
        ASSERT_FALSE(numbers.empty());
        // Frames are lost only when a lag outgrows the ring (a machine loaded far beyond this
        // test's own channels); then exactly the frames missing are reported as dropped.
        long long gaps = 0;
        for (size_t k = 1; k < numbers.size(); ++k) {
            ASSERT_GT(numbers[k], numbers[k - 1]) << files[0].toStdString();
            gaps += numbers[k] - numbers[k - 1] - 1;
        }
        const QRegularExpression total(QStringLiteral("^1\\?3\\?Error:(\\d+) frames dropped in .*"));
        if (gaps > 0 || !h.WithPrefix(QStringLiteral("1?3?Error:")).filter(QStringLiteral("frames dropped so far")).isEmpty()) {
            EXPECT_TRUE(h.WaitFor([&] { return h.Messages.indexOf(total) >= 0; }, 10000)) << h.Messages.join(u'\n').toStdString();
        }
        const qsizetype at = h.Messages.indexOf(total);
        const long long dropped = at < 0 ? 0 : total.match(h.Messages[at]).captured(1).toLongLong();
        // The count also holds frames lost after the last one the file got (its tail, up to the
        // stop), which no gap shows.
        EXPECT_GE(dropped, gaps) << "every frame from the first on, or reported";
        // A file ending where its lagging encoder stood falls short by the lag; the stop's way to
        // the engine may add a few frames.
        const long long span = numbers.back() - numbers.front() + 1;
        EXPECT_GE(span + (dropped - gaps), delivered[size_t(i)] - 1) << "up to the stop, or reported: " << files[0].toStdString();
        EXPECT_LE(span, delivered[size_t(i)] + 25) << "nothing long after the stop: " << files[0].toStdString();
    }
}

// A recording stopped before its encoder took a frame: the file got none, and a muxer still
// finishes such a file with a header and a trailer (an mp4 of a few hundred bytes that plays
// nothing). It is neither reported nor listed as a recording, and nothing is left of it.
TEST(EngineRecording, AFileThatGotNoFrameIsNoRecording)
{
    EngineHarness h(6);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    // Start 50 frames in the past and stop at once: the stop's frame ends the file before its
    // first frame, whatever the encoder has done by then.
    h.Send(QStringLiteral("StartStop:-50"));
    h.Send(QStringLiteral("EatBuffer:-200"));
    h.Send(QStringLiteral("StartStop:"));
    h.Send(QStringLiteral("StartStop:0"));  // then a recording that runs
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 1000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    Pause(h, 500);
    EXPECT_EQ(h.Count(QStringLiteral("1?1?Log:")), 1) << h.Messages.join(u'\n').toStdString();
    EXPECT_EQ(h.Count(QStringLiteral("0?1?Log:")), 1);
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(RecordedFrameNumbers(files[0]).empty());
    EXPECT_EQ(ListLines(h, QStringLiteral("D0")), QStringList{files[0] + u'=' + QString::number(QFileInfo(files[0]).size())});
}

// The engine's threads carry the names of their work, as ps -L and top show them, and only those
// that answer commands run ahead of the others.
TEST(EngineRecording, ThreadsAreNamedByTheirWorkAndOnlyCommandsRunAhead)
{
    EngineHarness h(7);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    // Motion mode: the motion analysis runs, and the moving picture starts a recording.
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root),
                QStringLiteral("RecordMode=2"));
    QProcess& engine = h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:"), 60000)) << h.Messages.join(u'\n').toStdString();
    const auto names = [&] {
        QStringList out;
        const QString tasks = QStringLiteral("/proc/%1/task/").arg(engine.processId());
        for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + t + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly))
                out << QString::fromUtf8(comm.readAll()).trimmed();
        }
        return out;
    };
    QStringList seen;
    EXPECT_TRUE(h.WaitFor(
        [&] {
            seen = names();
            return seen.contains(QStringLiteral("input")) && seen.contains(QStringLiteral("record")) && seen.contains(QStringLiteral("motion")) &&
                   seen.contains(QStringLiteral("writer 0"));
        },
        10000))
        << seen.join(u',').toStdString();

    // Only the threads that answer commands run at the round-robin priority (where this process
    // may give it): the event loop and the mailbox reader; the encoders' threads and every other
    // thread keep the normal policy, whichever thread started them.
    // Where this test may take the priority (root with the capability, or under a limit), so
    // may the engine; a sanitized engine never takes it.
    bool mayRaise = false;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    std::thread([&mayRaise] {
        sched_param one{};
        one.sched_priority = 1;
        mayRaise = sched_setscheduler(0, SCHED_RR, &one) == 0;
    }).join();
#endif
    QStringList raised;
    const QString tasks = QStringLiteral("/proc/%1/task/").arg(engine.processId());
    for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const int policy = sched_getscheduler(pid_t(t.toInt()));
        if (policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) {
            QFile comm(tasks + t + QStringLiteral("/comm"));
            raised << (comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : t) +
                          (t.toLongLong() == engine.processId() ? QStringLiteral(" (main)") : QString());
        }
    }
    raised.sort();
    const QStringList expected = mayRaise ? QStringList{QStringLiteral("Recorder"), QStringLiteral("Recorder (main)")} : QStringList();
    EXPECT_EQ(raised, expected) << seen.join(u',').toStdString();
}
