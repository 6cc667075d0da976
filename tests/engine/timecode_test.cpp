// Timecode in every recorded file and the time index beside the lists, against real engines
// recording the virtual cards: what ffprobe reads from the files, what the index says of them,
// and the capture time of the first frame.
#include "engine_harness.h"
#include "timeindex.h"

#include <QDateTime>
#include <QProcess>
#include <QTime>
#include <gtest/gtest.h>

namespace {

constexpr qint64 kDayMs = 86400000;

// ffprobe's first answer for an entry ("stream_tags=timecode" with a stream selector, or
// "format_tags=timecode" with none).
QString Probe(const QString& file, const QString& entries, const QString& streams = QString())
{
    QStringList args{QStringLiteral("-v"), QStringLiteral("error")};
    if (!streams.isEmpty())
        args << QStringLiteral("-select_streams") << streams;
    args << QStringLiteral("-show_entries") << entries << QStringLiteral("-of") << QStringLiteral("default=nw=1:nk=1") << file;
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), args);
    probe.waitForFinished(60000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().section(u'\n', 0, 0).trimmed();
}

// The timecode of the frame shown at a local time of day, counted here by hand: the frames of the
// day at the rate, labelled in drop-frame at 30000/1001 (frames 0 and 1 skipped at each minute
// but every tenth).
QString ExpectedTimecode(qint64 localMsInDay, int num, int den)
{
    qint64 fn = localMsInDay * num / (qint64(den) * 1000);
    const bool drop = den == 1001;
    const int fps = int((num + den / 2) / den);
    if (drop) {
        const qint64 d = fn / 17982, m = fn % 17982;
        fn += 18 * d + (m >= 2 ? 2 * ((m - 2) / 1798) : 0);
    }
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(fn / (fps * 3600LL) % 24, 2, 10, QChar(u'0'))
        .arg(fn / (fps * 60LL) % 60, 2, 10, QChar(u'0'))
        .arg(fn / fps % 60, 2, 10, QChar(u'0'))
        .arg(QChar(drop ? u';' : u':'))
        .arg(fn % fps, 2, 10, QChar(u'0'));
}

// The timecode `ingest-ctl status` shows for the channel's current file ("-" for none).
QString StatusTimecode(int channel)
{
    QProcess ctl;
    ctl.start(TestBinDir() + QStringLiteral("ingest-ctl"), {QStringLiteral("status"), QString::number(channel)});
    ctl.waitForFinished(30000);
    return QString::fromUtf8(ctl.readAllStandardOutput()).trimmed().section(QStringLiteral("timecode="), 1);
}

qint64 LocalMsInDay(const TTimeIndexEntry& e) { return ((e.StartMs + e.UtcOffsetSec * 1000LL) % kDayMs + kDayMs) % kDayMs; }

// The engine's clock: this computer's plus the offset the engine was started with.
qint64 EngineNow(int offsetSeconds) { return QDateTime::currentMSecsSinceEpoch() + offsetSeconds * 1000LL; }

// INGEST_TIME_OFFSET that puts the engine's clock at `at` (local time of day) `lead` ms from now.
int OffsetFor(QTime at, qint64 lead)
{
    const qint64 nowInDay = QTime::currentTime().msecsSinceStartOfDay();
    qint64 delta = (at.msecsSinceStartOfDay() - nowInDay - lead) % kDayMs;
    if (delta < 0)
        delta += kDayMs;
    return int(delta / 1000);
}

struct Row {
    const char* name;
    const char* mode;
    int num, den;
    int format;
    const char* ext;
    // Where ffprobe finds the file's timecode (MPEG-2: the first GOP header's, as the first
    // frame's tag); empty: nowhere (H.264 in MPEG-TS has no place for it).
    const char* timecodeEntry;
    const char* streams;
    int startHour, startMinute;  // the engine's clock at the start (-1: as it is)
};

class EngineTimecode : public testing::TestWithParam<Row> {};

// Each file carries the time of day of its first frame as timecode, to the frame, and its index
// line names the file, that time, the frames ffprobe counts and the rate.
TEST_P(EngineTimecode, FilesCarryTheirFirstFramesTimeOfDay)
{
    const Row row = GetParam();
    EngineHarness h(4);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    h.WriteConfig(QStringLiteral("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nModes=%1\n").arg(QLatin1String(row.mode)).toUtf8());
    h.WriteChannel(
        QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card\nInputType=2\nDeckFormat=0\n"
                       "DeckPixelFormat=0\nDeckAudio=0\nDuration=60\nOnTime=0\nEncoders=1\n[PEncoder0]\nFormat=%2\n"
                       "FormatParams%2=%3\nExt=%4\nDestinations=1\n%5")
            .arg(FreePort())
            .arg(row.format)
            .arg(row.format == 1 ? QStringLiteral("yuv420p;;;ultrafast;1M;;") : QString(), QLatin1String(row.ext), TitledDestination(0, root))
            .toUtf8());
    // The recording starts 2 s before the minute (or midnight) it is to cross.
    int offset = 0;
    if (row.startHour >= 0) {
        offset = OffsetFor(QTime(row.startHour, row.startMinute, 48), 0);
    }
    qputenv("INGEST_TIME_OFFSET", QByteArray::number(offset));
    h.StartEngine();
    qunsetenv("INGEST_TIME_OFFSET");
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000));
    if (row.startHour >= 0) {
        ASSERT_TRUE(h.WaitFor([&] { return QDateTime::fromMSecsSinceEpoch(EngineNow(offset)).time().second() >= 58; }, 20000));
    }
    const qint64 asked = EngineNow(offset);
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    const qint64 opened = EngineNow(offset);
    QString shown;  // what the status shows while the file is recorded (published once a second)
    EXPECT_TRUE(h.WaitFor([&] { return (shown = StatusTimecode(h.Channel)) != QStringLiteral("-"); }, 5000));
    Pause(h, 2500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:"), 90000));

    EXPECT_EQ(h.Count(QStringLiteral("1?3?")), 0) << "no error: the file is finished with its timecode";
    const std::vector<TTimeIndexFile> indexes = ReadChannelIndexes(h.Station.Dir(), h.Channel);
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_TRUE(indexes[0].FileName.endsWith(QStringLiteral("Logs/Rec4-0-D0.index"))) << indexes[0].FileName.toStdString();
    EXPECT_EQ(indexes[0].Index.Skipped, 0);
    ASSERT_EQ(indexes[0].Index.Entries.size(), 1u);
    const TTimeIndexEntry& e = indexes[0].Index.Entries[0];

    const QString file = h.WithPrefix(QStringLiteral("1?1?Log:")).value(0).mid(8).section(u'?', 0, 0);
    EXPECT_EQ(e.Path, file);
    EXPECT_EQ(e.RateNum, row.num);
    EXPECT_EQ(e.RateDen, row.den);
    EXPECT_EQ(e.Frames, ProbeStream(file, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toLongLong());
    // The first frame came after the command (less the frame then on its way) and before the
    // file was reported.
    EXPECT_GE(e.StartMs, asked - 1000 * row.den / row.num - 5) << FormatTimeIndexTime(e.StartMs, e.UtcOffsetSec).toStdString();
    EXPECT_LE(e.StartMs, opened);
    EXPECT_EQ(e.UtcOffsetSec, QDateTime::fromMSecsSinceEpoch(e.StartMs).offsetFromUtc());

    const QString expected = ExpectedTimecode(LocalMsInDay(e), row.num, row.den);
    EXPECT_EQ(e.Timecode, expected) << FormatTimeIndexTime(e.StartMs, e.UtcOffsetSec).toStdString();
    EXPECT_EQ(shown, expected) << "ingest-ctl status";
    if (*row.timecodeEntry) {
        EXPECT_EQ(Probe(file, QLatin1String(row.timecodeEntry), QLatin1String(row.streams)), expected);
    }
    if (row.startHour >= 0) {
        EXPECT_EQ(e.Timecode.left(6), QStringLiteral("%1:%2:").arg(row.startHour, 2, 10, QChar(u'0')).arg(row.startMinute, 2, 10, QChar(u'0')));
        const qint64 endInDay = LocalMsInDay(e) + (e.EndMs() - e.StartMs);
        EXPECT_NE(endInDay / 60000 % 1440, LocalMsInDay(e) / 60000) << "the file crosses the minute";
    }

    // The file's last frame and the moment after it, as `find` sees them.
    const TTimeIndexMatch last = FindInIndex(indexes[0].Index.Entries, e.FrameTimeMs(e.Frames - 1));
    EXPECT_TRUE(last.Found);
    EXPECT_EQ(last.Frame, e.Frames - 1);
    EXPECT_FALSE(FindInIndex(indexes[0].Index.Entries, e.EndMs()).Found);
    // And as an operator asks: the first frame's time gives the file's first frame.
    QProcess find;
    find.start(TestBinDir() + QStringLiteral("ingest-ctl"),
               {QStringLiteral("find"), QString::number(h.Channel), QString::fromLatin1(FormatTimeIndexTime(e.StartMs, e.UtcOffsetSec))});
    ASSERT_TRUE(find.waitForFinished(30000));
    EXPECT_EQ(find.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(find.readAllStandardOutput()), file + QStringLiteral("\toffset=00:00:00.000\tframe=0\ttimecode=") + expected + u'\n');
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineTimecode,
                         testing::Values(Row{"mp4_25", "Test 320x240 25", 25, 1, 1, "mp4", "stream_tags=timecode", "v:0", -1, 0},
                                         Row{"mp4_2997_minute", "Test 320x240 29.97", 30000, 1001, 1, "mp4", "stream_tags=timecode", "v:0", 14, 8},
                                         Row{"mxf_25_midnight", "PAL", 25, 1, 6, "mxf", "format_tags=timecode", "", 23, 59},
                                         Row{"ts_mpeg2_2997", "Test 320x240 29.97", 30000, 1001, 3, "mpg", "frame_tags=timecode", "v:0", -1, 0},
                                         Row{"ts_h264_25", "Test 320x240 25", 25, 1, 0, "mpg", "", "", -1, 0}),
                         [](const testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

// A time-shifted start takes the frames the ring held: the file's first frame, timecode and index
// line are those of the frame 100 frames (4 s) before the command.
TEST(EngineTimecodeShift, ATimeShiftedStartCarriesTheEarlierTime)
{
    EngineHarness h(5);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000));
    Pause(h, 5000);  // the ring holds more than 4 s
    const qint64 asked = QDateTime::currentMSecsSinceEpoch();
    h.Send(QStringLiteral("StartStop:-100"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 1000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:"), 60000));

    const std::vector<TTimeIndexFile> indexes = ReadChannelIndexes(h.Station.Dir(), h.Channel);
    ASSERT_EQ(indexes.size(), 1u);
    ASSERT_EQ(indexes[0].Index.Entries.size(), 1u);
    const TTimeIndexEntry& e = indexes[0].Index.Entries[0];
    // 100 frames before the newest frame at the command: 4 s earlier, within the frame on its way
    // and the message's trip.
    EXPECT_GE(e.StartMs, asked - 4000 - 100);
    EXPECT_LE(e.StartMs, asked - 4000 + 300);
    const QString expected = ExpectedTimecode(LocalMsInDay(e), 25, 1);
    EXPECT_EQ(e.Timecode, expected);
    EXPECT_EQ(Probe(e.Path, QStringLiteral("stream_tags=timecode"), QStringLiteral("v:0")), expected);
    EXPECT_EQ(e.Frames, ProbeStream(e.Path, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toLongLong());
}

// A card that delivers its own timecode (here free-running from a set value, as a studio's house
// code would run) gives the file that code when the channel asks for the source's, and the
// clock's time of day otherwise. The card's code of a picture is its start value plus the picture's
// number, which the card burns in, so the file's code is checked to the frame. A setting that is
// neither word is reported and records the clock's.
TEST(EngineTimecodeSource, TheSourcesCodeOverridesTheClock)
{
    const struct {
        const char* mode;
        const char* start;
        const char* setting;  // the channel's "Timecode"
    } cases[] = {
        {"Test 320x240 25", "10:00:00:00", "source"},
        {"Test 320x240 29.97", "09:59:59;00", "Source"},  // drop-frame
        {"Test 320x240 25", "10:00:00:00", "clock"},
        {"Test 320x240 25", "10:00:00:00", "sorce"},
    };
    for (const auto& c : cases) {
        EngineHarness h(6);
        const QString root = h.Station.Dir() + QStringLiteral("rec/");
        h.WriteConfig(QStringLiteral("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nModes=%1\nTimecode=%2\n")
                          .arg(QLatin1String(c.mode), QLatin1String(c.start))
                          .toUtf8());
        h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\nTimecode=%2\n[P]\nTitle=Card\nInputType=2\nDeckFormat=0\n"
                                      "DeckPixelFormat=0\nDeckAudio=0\nDuration=60\nOnTime=0\nEncoders=1\n[PEncoder0]\nFormat=1\n"
                                      "FormatParams1=yuv420p;;;ultrafast;1M;;\nExt=mp4\nDestinations=1\n%3")
                           .arg(FreePort())
                           .arg(QLatin1String(c.setting), TitledDestination(0, root))
                           .toUtf8());
        h.StartEngine();
        ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000)) << c.setting;
        h.Send(QStringLiteral("StartStop:0"));
        ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
        Pause(h, 1500);
        h.Send(QStringLiteral("StartStop:"));
        ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:"), 60000));
        const bool source = QLatin1String(c.setting).compare(QLatin1String("source"), Qt::CaseInsensitive) == 0;
        const bool unknown = !source && QLatin1String(c.setting) != QLatin1String("clock");
        EXPECT_EQ(h.Count(QStringLiteral("1?3?Error:Timecode=%1 is neither clock nor source").arg(QLatin1String(c.setting))), unknown ? 1 : 0);

        const std::vector<TTimeIndexFile> indexes = ReadChannelIndexes(h.Station.Dir(), h.Channel);
        ASSERT_EQ(indexes.size(), 1u);
        ASSERT_EQ(indexes[0].Index.Entries.size(), 1u);
        const TTimeIndexEntry& e = indexes[0].Index.Entries[0];
        const std::vector<long long> numbers = RecordedFrameNumbers(e.Path);
        ASSERT_FALSE(numbers.empty());
        ASSERT_GE(numbers[0], 0);
        QString expected;
        if (!source) {
            expected = ExpectedTimecode(LocalMsInDay(e), e.RateNum, e.RateDen);
        } else {
            // The start value plus the first picture's number, counted in the card's code.
            expected = TimecodeAfter(QString::fromLatin1(c.start), numbers[0], e.RateNum, e.RateDen);
            ASSERT_FALSE(expected.isEmpty());
        }
        EXPECT_EQ(e.Timecode, expected) << c.setting << " " << c.start;
        EXPECT_EQ(Probe(e.Path, QStringLiteral("stream_tags=timecode"), QStringLiteral("v:0")), expected) << c.setting;
    }
}

}  // namespace
