// Recordings that survive the engine's abrupt end (SIGKILL stands for a power cut or the
// kernel's out-of-memory end), for every container of the format table that runs here, and MP4
// files that end regular after an ordered close.
#include "engine_harness.h"
#include "statusrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

struct CrashRow {
    const char* name;
    const char* mode;  // virtual card mode
    int format;        // row of the format table
    const char* params;
    const char* ext;
};

void WriteStation(EngineHarness& h, const CrashRow& row, const QString& root)
{
    h.WriteConfig(QStringLiteral("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nModes=%1\n").arg(QLatin1String(row.mode)).toUtf8());
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card\nInputType=2\nDeckFormat=0\nDeckPixelFormat=0\n"
                                  "DeckAudio=0\nDuration=600\nOnTime=0\nEncoders=1\n[PEncoder0]\nFormat=%2\nFormatParams%2=%3\nExt=%4\n"
                                  "Destinations=1\n%5")
                       .arg(FreePort())
                       .arg(row.format)
                       .arg(QLatin1String(row.params), QLatin1String(row.ext), TitledDestination(0, root))
                       .toUtf8());
}

// The files of the reports with this prefix, in order.
QStringList Reported(const EngineHarness& h, const QString& prefix)
{
    QStringList names;
    for (const QString& m : h.WithPrefix(prefix))
        names << m.mid(prefix.size()).section(u'?', 0, 0);
    return names;
}

// How many of the burnt-in numbers run on from the first without a gap.
size_t ContiguousFromFirst(const std::vector<long long>& numbers)
{
    size_t n = 0;
    while (n < numbers.size() && numbers[n] >= 0 && numbers[n] == numbers[0] + (long long)n)
        ++n;
    return n;
}

QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class EngineCrash : public testing::TestWithParam<CrashRow> {};

// Killed six seconds into a file: the file plays every frame up to at most a second before the
// kill; the restarted engine gives its list line the real size, says so once, and records on.
TEST_P(EngineCrash, KilledFileKeepsAllButTheLastSecond)
{
    const CrashRow row = GetParam();
    EngineHarness h(7);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    WriteStation(h, row, root);
    QProcess& first = h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000));
    TShareFileMap area;
    ASSERT_TRUE(OpenStatusArea(area, 7));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    const QString file = Reported(h, QStringLiteral("1?1?Log:")).value(0);
    ASSERT_TRUE(h.WaitFor([&] { return ReadStatus(area).VideoFrameCount >= 150; }, 60000)) << "six seconds at 25 frames a second";
    const qint64 delivered = ReadStatus(area).VideoFrameCount;
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(ListLines(h, QStringLiteral("D0")), QStringList{file + QStringLiteral("=0")});

    const std::vector<long long> numbers = RecordedFrameNumbers(file);
    const size_t contiguous = ContiguousFromFirst(numbers);
    QStringList shown;
    for (size_t i = 0; i < std::min<size_t>(numbers.size(), 8); ++i)
        shown << QString::number(numbers[i]);
    EXPECT_GE(qint64(contiguous) + 25, delivered) << "frames kept: " << contiguous << " of " << delivered << ", first numbers "
                                                  << shown.join(u' ').toStdString();
    EXPECT_LE(numbers.size() - contiguous, 1u) << "at most the last picture is damaged";
    std::fprintf(stderr, "%s: the killed file kept %zu of the %lld frames recorded\n", row.name, contiguous, delivered);

    const int started = h.Count(QStringLiteral("1?0?Started:"));
    h.StartEngine();
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Started:")) > started; }, 60000));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Buff.Min:-10?")) >= 2; }, 60000));
    const qint64 size = QFileInfo(file).size();
    EXPECT_EQ(h.Count(QStringLiteral("1?0?Mended:") + file + QStringLiteral("?")), 1);
    EXPECT_EQ(ListLines(h, QStringLiteral("D0")), QStringList{file + u'=' + QString::number(size)});

    Pause(h, 1000);  // a new file name (HH-NN-SS)
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) == 2; }));
    const QString next = Reported(h, QStringLiteral("1?1?Log:")).value(1);
    TShareFileMap restarted;  // the new engine's status area
    ASSERT_TRUE(OpenStatusArea(restarted, 7));
    ASSERT_TRUE(h.WaitFor([&] { return ReadStatus(restarted).VideoFrameCount >= 50; }, 60000));
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:") + next, 60000));
    EXPECT_GE(ContiguousFromFirst(RecordedFrameNumbers(next)), 50u) << "the next file plays";
    EXPECT_EQ(ListLines(h, QStringLiteral("D0")),
              (QStringList{file + u'=' + QString::number(size), next + u'=' + QString::number(QFileInfo(next).size())}));
    EXPECT_EQ(h.Count(QStringLiteral("1?0?Mended:")), 1) << "reported once";
}

// The containers of the format table that run here (the hardware encoders' rows do not; MOV is
// not a row, and takes the MP4 path by its extension).
INSTANTIATE_TEST_SUITE_P(Rows, EngineCrash,
                         testing::Values(CrashRow{"h264_mp4", "Test 320x240 25", 1, "yuv420p;;;ultrafast;1M;;", "mp4"},
                                         CrashRow{"h264_mpegts", "Test 320x240 25", 0, ";;;", "mpg"},
                                         CrashRow{"xdcam_hd422_mxf", "HD 1080i 50", 7, "", "mxf"}, CrashRow{"dv_mxf", "PAL", 6, ";", "mxf"}),
                         [](const testing::TestParamInfo<CrashRow>& p) { return std::string(p.param.name); });

// An ordered close (a cut, then a stop) leaves regular MP4 files: an index, no fragments, every
// frame once across the cut, sound as long as the picture; the close of the first file does not
// hold up the second, and each list line carries its final file's size.
TEST(EngineCrash, OrderedCloseLeavesRegularMp4)
{
    EngineHarness h(8);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    WriteStation(h, CrashRow{"h264_mp4", "Test 320x240 25", 1, "yuv420p;;;ultrafast;1M;;", "mp4"}, root);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 3000);
    h.Send(QStringLiteral("Cut"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) == 2; }));
    Pause(h, 3000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 2; }, 60000));
    const QStringList files = Reported(h, QStringLiteral("1?1?Log:"));
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(Files(root), files) << "no temporary file left";
    QStringList lines;
    for (const QString& f : files) {
        const QByteArray bytes = ReadAll(f);
        EXPECT_TRUE(bytes.contains("moov")) << f.toStdString();
        EXPECT_FALSE(bytes.contains("moof")) << "no fragments: " << f.toStdString();
        EXPECT_FALSE(bytes.contains("mvex")) << f.toStdString();
        EXPECT_EQ(ProbeStream(f, QStringLiteral("v:0"), QStringLiteral("nb_frames")),
                  ProbeStream(f, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")))
            << "the index counts every frame: " << f.toStdString();
        const double video = ProbeStream(f, QStringLiteral("v:0"), QStringLiteral("duration")).toDouble();
        const double audio = ProbeStream(f, QStringLiteral("a:0"), QStringLiteral("duration")).toDouble();
        EXPECT_NEAR(audio, video, 0.04 + 0.03) << f.toStdString();
        EXPECT_EQ(ProbeStream(f, QStringLiteral("v:0"), QStringLiteral("start_time")).toDouble(), 0.0) << f.toStdString();
        lines << f + u'=' + QString::number(QFileInfo(f).size());
        // A second reader: a regular MP4 (brand "isom"; a fragmented one says "iso5") whose
        // index counts every frame.
        const QString mediainfo = QStandardPaths::findExecutable(QStringLiteral("mediainfo"));
        if (!mediainfo.isEmpty()) {
            QProcess mi;
            mi.start(mediainfo, {QStringLiteral("--Inform=General;%Format%|%Format_Profile%|%CodecID%"), f});
            mi.waitForFinished(30000);
            EXPECT_EQ(QString::fromUtf8(mi.readAllStandardOutput()).trimmed(), QStringLiteral("MPEG-4|Base Media|isom")) << f.toStdString();
            mi.start(mediainfo, {QStringLiteral("--Inform=Video;%FrameCount%"), f});
            mi.waitForFinished(30000);
            EXPECT_EQ(QString::fromUtf8(mi.readAllStandardOutput()).trimmed(),
                      ProbeStream(f, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")))
                << f.toStdString();
        }
    }
    ExpectContiguous(files);
    EXPECT_EQ(ListLines(h, QStringLiteral("D0")), lines);
}
