// ingest-ctl clip on what a real engine records from a numbered virtual card: across two
// clock cuts and into the file it is still recording, in copy and encode modes.
#include "engine_harness.h"
#include "timeindex.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

QString RunCtl(const QStringList& args, int* code)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(TestBinDir() + QStringLiteral("ingest-ctl"), args);
    p.waitForFinished(120000);
    *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

qint64 Frames(const QString& file) { return ProbeStream(file, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toLongLong(); }

}  // namespace

TEST(ClipEngine, AcrossTwoCutsIntoTheFileStillRecordedEveryFrameOnce)
{
    EngineHarness h(2);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    // Files of 10 s (250 frames): the third is being written while the clips are made.
    CardStation(h, QStringLiteral("Duration=10\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 3; }, 60000)) << "two cuts";
    ASSERT_TRUE(h.WaitFor(
        [&] {
            const std::vector<TTimeIndexFile> now = ReadChannelIndexes(h.Station.Dir(), h.Channel);
            return !now.empty() && now[0].Index.Entries.size() >= 2;
        },
        30000))
        << "the first two files are indexed";
    const std::vector<TTimeIndexEntry> entries = ReadChannelIndexes(h.Station.Dir(), h.Channel)[0].Index.Entries;
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 3);
    // Until the third file holds 60 frames (the clip needs its first 40 and the GOP after them).
    ASSERT_TRUE(h.WaitFor([&] { return Frames(files[2]) >= 60; }, 30000));

    const std::vector<long long> first = RecordedFrameNumbers(entries[0].Path);
    ASSERT_GT(first.size(), 100u);
    const QByteArray from = FormatTimeIndexTime(entries[0].FrameTimeMs(100) + 5, entries[0].UtcOffsetSec);
    const QByteArray to = FormatTimeIndexTime(entries[1].EndMs() + 40 * 40, entries[1].UtcOffsetSec);  // frame 40 of the third
    const qint64 expected = (entries[0].Frames - 100) + entries[1].Frames + 40;
    for (const QStringList& mode : {QStringList{}, QStringList{QStringLiteral("--encode"), QStringLiteral("same")}}) {
        SCOPED_TRACE(mode.join(u' ').toStdString());
        const QString out = h.Station.Dir() + QStringLiteral("clip%1.mp4").arg(mode.size());
        int code = -1;
        const QString said = RunCtl(
            QStringList{QStringLiteral("clip"), QString::number(h.Channel), QString::fromLatin1(from), QString::fromLatin1(to), out} + mode, &code);
        ASSERT_EQ(code, 0) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("still being recorded"))) << said.toStdString();
        const std::vector<long long> numbers = RecordedFrameNumbers(out);
        ASSERT_EQ(qint64(numbers.size()), expected) << said.toStdString();
        for (size_t i = 0; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], first[100] + qint64(i)) << "every frame from FROM to TO once, at " << i;
        const double video = ProbeStream(out, QStringLiteral("v:0"), QStringLiteral("duration")).toDouble();
        const double audio = ProbeStream(out, QStringLiteral("a:0"), QStringLiteral("duration")).toDouble();
        EXPECT_NEAR(audio, video, 1024.0 / 48000) << "sound as long as the pictures within one audio frame";
    }
    EXPECT_EQ(h.Count(QStringLiteral("0?1?Log:")), 2) << "the third file was still being recorded";
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 3; }, 30000));
}
