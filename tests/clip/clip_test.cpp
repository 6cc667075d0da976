/*
 * Tests the clip planner and the ingest-ctl clip command. The ClipPlan tests feed PlanClip
 * hand-made index entries at 25 fps, so each frame is 40 ms after kT0, and check the pieces, gaps,
 * errors, timecodes, the chosen destination and the parsed times. The ClipCommand tests build real
 * recordings with ffmpeg whose pictures carry burnt-in numbers and a 1 kHz tone. They write these
 * files' time index and a channel profile into a TestStation, run ingest-ctl clip, and read the
 * numbers back picture by picture. They also use ffprobe to check that the sound lasts as long as
 * the pictures, the timecode, and the copied and encoded counts, and they check the exit codes of
 * bad calls.
 */
#include "clip_plan.h"
#include "frame_code.h"
#include "test_pattern.h"
#include "test_station.h"
#include "timeindex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Index times are milliseconds since the epoch; at 25 fps frame k of a file that starts here
// begins at kT0 + 40 * k.
constexpr qint64 kT0 = 1797168730000;  // 2026-12-13T14:32:10.000+01:00
// Seconds east of UTC, the +01:00 of kT0's comment; every entry carries it, and so do the times of
// day that RecordChannel turns into timecodes.
constexpr int kOffset = 3600;

// An index entry at 25/1 fps unless told otherwise, so 40 frames last 1600 ms; the default
// timecode is the time of day of kT0.
TTimeIndexEntry Entry(qint64 startMs, qint64 frames, const QString& path, const QString& timecode = QStringLiteral("14:32:10:00"), int num = 25,
                      int den = 1)
{
    TTimeIndexEntry e;
    e.StartMs = startMs;
    e.UtcOffsetSec = kOffset;
    e.Timecode = timecode;
    e.Frames = frames;
    e.RateNum = num;
    e.RateDen = den;
    e.Path = path;
    return e;
}

// One expected piece of a plan: an empty path marks a gap, and first is the frame within the file
// where the piece begins.
struct PieceText {
    QString path;
    qint64 first, count;
};

TEST(ClipPlan, FramesOfTheSpanOnceAcrossFilesGapsAndOverlaps)
{
    const QString a = QStringLiteral("/r/a.mp4"), b = QStringLiteral("/r/b.mp4");
    struct Case {
        const char* name;
        std::vector<TTimeIndexEntry> entries;
        qint64 from, to;
        std::vector<PieceText> pieces;  // a gap has no path
    };
    // Worked case, files that overlap: a covers 0 to 1600 ms and b starts at 1200, so a gives
    // frames 25 to 39 up to 1600 and b continues from (1600 - 1200) / 40 = frame 10 for 10 frames
    // up to 2000.
    const std::vector<Case> cases = {
        {"inside one file, FROM inside a frame", {Entry(kT0, 40, a)}, kT0 + 610, kT0 + 1000, {{a, 15, 10}}},
        {"TO inside a frame takes that frame", {Entry(kT0, 40, a)}, kT0 + 600, kT0 + 1001, {{a, 15, 11}}},
        {"across a cut", {Entry(kT0, 40, a), Entry(kT0 + 1600, 40, b)}, kT0 + 1000, kT0 + 2000, {{a, 25, 15}, {b, 0, 10}}},
        {"a gap between files", {Entry(kT0, 40, a), Entry(kT0 + 2000, 40, b)}, kT0 + 1000, kT0 + 2400, {{a, 25, 15}, {{}, 0, 10}, {b, 0, 10}}},
        {"files that overlap give each moment once",
         {Entry(kT0, 40, a), Entry(kT0 + 1200, 40, b)},
         kT0 + 1000,
         kT0 + 2000,
         {{a, 25, 15}, {b, 10, 10}}},
        {"span that starts before the recordings", {Entry(kT0, 40, a)}, kT0 - 400, kT0 + 400, {{{}, 0, 10}, {a, 0, 10}}},
        {"span that ends after them", {Entry(kT0, 40, a)}, kT0 + 1400, kT0 + 2000, {{a, 35, 5}, {{}, 0, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TClipPlan plan = PlanClip(c.entries, c.from, c.to);
        ASSERT_TRUE(plan.Error.isEmpty()) << plan.Error.toStdString();
        ASSERT_EQ(plan.Pieces.size(), c.pieces.size());
        qint64 frames = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(plan.Pieces[i].Path, c.pieces[i].path) << i;
            // A gap piece has no file, so its First is not checked.
            if (!c.pieces[i].path.isEmpty()) {
                EXPECT_EQ(plan.Pieces[i].First, c.pieces[i].first) << i;
            }
            EXPECT_EQ(plan.Pieces[i].Count, c.pieces[i].count) << i;
            frames += c.pieces[i].count;
        }
        EXPECT_EQ(plan.Frames, frames);
        // The span rounded up to whole 40 ms frames: for 610 to 1000 ms, (390 + 39) / 40 = 10; for
        // 600 to 1001, (401 + 39) / 40 = 11.
        EXPECT_EQ(plan.Frames, (c.to - c.from + 39) / 40) << "every moment of the span has its frame";
    }
}

TEST(ClipPlan, GapsAreNamedAndErrorsSaid)
{
    const QString a = QStringLiteral("/r/a.mp4"), b = QStringLiteral("/r/b.mp4");
    // a ends at kT0 + 1600 and b starts at kT0 + 2000, leaving 400 ms, which is 10 frames, written
    // in the entries' +01:00 offset.
    const TClipPlan gap = PlanClip({Entry(kT0, 40, a), Entry(kT0 + 2000, 40, b)}, kT0, kT0 + 3000);
    ASSERT_EQ(gap.Gaps.size(), 1);
    EXPECT_EQ(gap.Gaps.first(), QStringLiteral("no recording from 2026-12-13T14:32:11.600+01:00 to 2026-12-13T14:32:12.000+01:00 (10 frames)"));
    EXPECT_EQ(gap.GapFrames, 10);

    // a ends 1.6 s after kT0, so a span from 5 s to 6 s holds no recorded frame.
    EXPECT_FALSE(PlanClip({Entry(kT0, 40, a)}, kT0 + 5000, kT0 + 6000).Error.isEmpty()) << "nothing recorded";
    EXPECT_FALSE(PlanClip({Entry(kT0, 40, a)}, kT0 + 600, kT0 + 600).Error.isEmpty()) << "empty span";
    // The second file runs at 30000/1001 against the first's 25/1, so the plan refuses to join
    // them.
    EXPECT_TRUE(PlanClip({Entry(kT0, 40, a), Entry(kT0 + 1600, 50, b, QStringLiteral("14:32:11:15"), 30000, 1001)}, kT0, kT0 + 3000)
                    .Error.contains(QStringLiteral("frame rate")));
}

TEST(ClipPlan, TheDestinationThatHoldsMostOfTheSpanIsChosen)
{
    const QString a = QStringLiteral("/d0/a.mp4"), b = QStringLiteral("/d1/a.mp4"), c = QStringLiteral("/d1/b.mp4");
    std::vector<TTimeIndexFile> indexes(3);
    indexes[0].Index.Entries = {Entry(kT0, 40, a)};                            // stopped after 1.6 s (a full disk)
    indexes[1].Index.Entries = {Entry(kT0, 40, b), Entry(kT0 + 1600, 40, c)};  // went on
    indexes[2].Index.Entries = {Entry(kT0, 40, b), Entry(kT0 + 1600, 40, c)};  // as much: the first such counts
    // The first index holds 1200 ms of the span (400 to 1600) and the other two hold 2600 ms each;
    // of the two equal ones the first, 1, is taken.
    EXPECT_EQ(BestIndexForSpan(indexes, kT0 + 400, kT0 + 3000), 1);
    // Every index holds all 800 ms of this span, so index 0 wins.
    EXPECT_EQ(BestIndexForSpan(indexes, kT0 + 400, kT0 + 1200), 0) << "equal: the first in name order";
    EXPECT_EQ(BestIndexForSpan(indexes, kT0 + 5000, kT0 + 6000), -1) << "none holds any of it";
}

TEST(ClipPlan, TimecodeStartsAtTheFirstFrame)
{
    const QString a = QStringLiteral("/r/a.mp4");
    // 15 frames after 23:59:59:20 at 25 fps: past midnight.
    EXPECT_EQ(PlanClip({Entry(kT0, 40, a, QStringLiteral("23:59:59:20"))}, kT0 + 600, kT0 + 1000).Timecode, QStringLiteral("00:00:00:10"));
    // Drop-frame: the first two frame numbers of a minute are skipped, except every tenth minute.
    EXPECT_EQ(TimecodeAfter(QStringLiteral("00:00:59;29"), 1, 30000, 1001), QStringLiteral("00:01:00;02"));
    EXPECT_EQ(TimecodeAfter(QStringLiteral("00:09:59;29"), 1, 30000, 1001), QStringLiteral("00:10:00;00"));
    // A clip that starts in a gap takes the time of day of its start.
    EXPECT_EQ(PlanClip({Entry(kT0 + 400, 40, a)}, kT0, kT0 + 1000).Timecode, QStringLiteral("14:32:10:00"));
}

TEST(ClipPlan, TimesAsOperatorsWriteThem)
{
    // Accepted forms: an ISO time with an offset, a space and Z for UTC, no zone for local time,
    // and a time of day alone, which takes today's date.
    qint64 ms = 0;
    ASSERT_TRUE(ParseClipTime(QStringLiteral("2026-12-13T14:32:10.520+01:00"), &ms));
    EXPECT_EQ(ms, kT0 + 520);
    ASSERT_TRUE(ParseClipTime(QStringLiteral("2026-12-13 13:32:10Z"), &ms));
    EXPECT_EQ(ms, kT0);
    ASSERT_TRUE(ParseClipTime(QStringLiteral("2026-12-13T14:32:10"), &ms));  // local time
    EXPECT_EQ(ms, QDateTime(QDate(2026, 12, 13), QTime(14, 32, 10)).toMSecsSinceEpoch());
    // Either spelling of the fraction may be the accepted one; the check below holds for whichever
    // succeeded.
    ASSERT_TRUE(ParseClipTime(QStringLiteral("14:32:10.5"), &ms) || ParseClipTime(QStringLiteral("14:32:10.500"), &ms));
    EXPECT_EQ(ms, QDateTime(QDate::currentDate(), QTime(14, 32, 10, 500)).toMSecsSinceEpoch());
    ASSERT_TRUE(ParseClipTime(QStringLiteral("14:32"), &ms));
    EXPECT_EQ(ms, QDateTime(QDate::currentDate(), QTime(14, 32)).toMSecsSinceEpoch());
    // An empty string, a word, hour 25, month 13 and a bare hour are all refused.
    for (const char* bad : {"", "yesterday", "25:00:00", "2026-13-01T00:00:00", "14"})
        EXPECT_FALSE(ParseClipTime(QString::fromLatin1(bad), &ms)) << bad;
}

// ---- ingest-ctl clip on files with burnt-in frame numbers ----

struct Container {
    // File extension, which also picks the container of each output.
    const char* ext;
    std::vector<std::string> video;  // encoder options of the recordings
    // Audio codec name handed to ffmpeg's -c:a.
    const char* audio;
};

// The containers and codecs the recordings come in: H.264 with B-frames (MP4, MPEG-TS) and
// MPEG-2 with open GOPs (MXF, as XDCAM).
const Container kMp4{"mp4", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "10", "-pix_fmt", "yuv420p"}, "aac"};
// Same H.264 options as kMp4: GOPs of 10 frames with up to two B-frames, so a span cuts GOPs at
// both ends.
const Container kTs{"ts", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "10", "-pix_fmt", "yuv420p"}, "aac"};
const Container kMxf{"mxf", {"-c:v", "mpeg2video", "-b:v", "8M", "-bf", "2", "-g", "10", "-pix_fmt", "yuv422p"}, "pcm_s16le"};

// 40 frames are 1.6 s at 25 fps; RecordChannel moves each file's start on by this times 40 ms.
constexpr int kFileFrames = 40;

// Runs the program named by the first argument with the rest as its arguments, output merged; a
// crash or a kill gives code -1.
QString RunProgram(const QStringList& args, int* code, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(args.first(), args.mid(1));
    p.waitForFinished(timeoutMs);
    *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

// A recording whose pictures carry the numbers first ... first + count - 1 and a 1 kHz tone.
void MakeRecording(const QString& path, const Container& c, long long first, int count)
{
    capture::TestPattern pattern;
    ASSERT_TRUE(pattern.Init(capture::kPixelFormat8BitYUV, 320, 240));
    // Uncompressed pictures go to a file next to the output first, and that file is removed once
    // ffmpeg has encoded them.
    const QString raw = path + QStringLiteral(".uyvy");
    {
        QFile out(raw);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        std::vector<std::uint8_t> picture(pattern.FrameBytes());
        for (int i = 0; i < count; ++i) {
            pattern.Draw(picture.data(), first + i, std::uint32_t(first + i));
            out.write(reinterpret_cast<const char*>(picture.data()), qint64(picture.size()));
        }
    }
    // The tone lasts count / 25 s, exactly as long as the pictures at 25 fps (1.6 s for 40
    // frames); the container's video options follow the audio codec.
    QStringList args = {QStringLiteral("ffmpeg"),
                        "-v",
                        "error",
                        "-y",
                        "-f",
                        "rawvideo",
                        "-pix_fmt",
                        "uyvy422",
                        "-s",
                        "320x240",
                        "-r",
                        "25",
                        "-i",
                        raw,
                        "-f",
                        "lavfi",
                        "-i",
                        QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(count / 25.0),
                        "-ac",
                        "2",
                        "-c:a",
                        QLatin1String(c.audio)};
    for (const std::string& o : c.video)
        args << QString::fromStdString(o);
    args << path;
    int code = -1;
    const QString out = RunProgram(args, &code);
    QFile::remove(raw);
    // Being a void function with ASSERTs, a failure here returns only from this function, which is
    // why callers wrap RecordChannel in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(code, 0) << out.toStdString();
}

// Burnt-in numbers of every picture of a file, in order (-1: none readable, as on black).
std::vector<long long> FrameNumbers(const QString& file)
{
    // Decodes only the first video stream to 8-bit gray at 320x240 on stdout; passthrough keeps
    // ffmpeg from dropping or repeating frames to fit a rate.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                                            "gray", "-s", "320x240", "-"});
    ffmpeg.waitForFinished(120000);
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    std::vector<long long> numbers;
    // Each picture is 320 * 240 = 76800 bytes; a short tail left at the end is ignored.
    for (qsizetype at = 0; at + 320 * 240 <= raw.size(); at += 320 * 240)
        numbers.push_back(capture::DecodeFrameNumber(reinterpret_cast<const std::uint8_t*>(raw.constData() + at), 320, 240, 320, 1));
    return numbers;
}

// Where a stream of a file starts and ends, in seconds of the file's clock.
struct Span {
    double start = 0, end = 0;
};
// ffprobe prints start_time and then duration, one per line; the end is their sum, and with fewer
// than two values the span is 0 to 0, which fails the callers' checks.
Span StreamSpan(const QString& file, const char* stream)
{
    int code = -1;
    const QStringList values = RunProgram({QStringLiteral("ffprobe"), "-v", "error", "-select_streams", stream, "-show_entries",
                                           "stream=start_time,duration", "-of", "default=nw=1:nk=1", file},
                                          &code)
                                   .split(u'\n', Qt::SkipEmptyParts);
    if (values.size() < 2)
        return {};
    return {values[0].toDouble(), values[0].toDouble() + values[1].toDouble()};
}

// The sound lasts as long as the pictures within one audio frame (1024 samples at 48 kHz) at
// each end; AAC's priming may lie before the first picture where the container cannot hide it.
void ExpectSoundAsLongAsPictures(const QString& file)
{
    // One AAC frame of 1024 samples at 48 kHz, about 21.3 ms.
    const double frame = 1024.0 / 48000;
    const Span pictures = StreamSpan(file, "v:0"), sound = StreamSpan(file, "a:0");
    EXPECT_GT(pictures.end, pictures.start) << file.toStdString();
    EXPECT_NEAR(sound.end, pictures.end, frame) << "sound ends with the pictures";
    EXPECT_LE(sound.start, pictures.start + frame) << "sound starts with the pictures";
    // The start may lie up to two audio frames before the pictures, room for AAC priming.
    EXPECT_GE(sound.start, pictures.start - 2 * frame) << "sound starts with the pictures (its priming before them)";
}

// What ffmpeg says while decoding every stream of a file to the end (nothing for a sound file).
QString DecodeErrors(const QString& file)
{
    int code = -1;
    const QString out = RunProgram({QStringLiteral("ffmpeg"), "-v", "error", "-i", file, "-f", "null", "-"}, &code);
    // An empty string means ffmpeg exited 0 and reported no error; otherwise the exit code leads
    // the text so a failure never compares equal to empty.
    return code == 0 ? out : QStringLiteral("exit %1: %2").arg(code).arg(out);
}

QString Probe(const QString& file, const QString& entries)
{
    int code = -1;
    // Values only, one per line, trimmed; callers take the first line when several tags answer.
    return RunProgram({QStringLiteral("ffprobe"), "-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1", file}, &code).trimmed();
}

QString Ctl() { return TestBinDir() + QStringLiteral("ingest-ctl"); }

// Three recordings of channel 0, 40 frames each (numbers 1000 ...), the third starting `gapMs`
// after the second ends, and their time index.
void RecordChannel(const TestStation& station, const Container& c, int gapMs = 0)
{
    // The files hold numbers 1000 to 1039, 1040 to 1079 and 1080 to 1119, starting at kT0, kT0 +
    // 1600 and kT0 + 3200 + gapMs.
    QDir(station.Dir()).mkpath(QStringLiteral("Recordings"));
    QByteArray index = QByteArray(kTimeIndexHeader) + '\n';
    qint64 start = kT0;
    for (int i = 0; i < 3; ++i) {
        const QString path = station.Dir() + QStringLiteral("Recordings/%1.%2").arg(i).arg(QLatin1String(c.ext));
        MakeRecording(path, c, 1000 + i * kFileFrames, kFileFrames);
        if (i == 2)
            start += gapMs;
        // Seconds into the local day at +01:00; the frame field is the milliseconds past the
        // second over 40. With gapMs 1000 the third file starts at kT0 + 4200, giving 14:32:14:05.
        const qint64 secondOfDay = ((start / 1000) + kOffset) % 86400;
        const QString tc = QStringLiteral("%1:%2:%3:%4")
                               .arg(secondOfDay / 3600, 2, 10, QLatin1Char('0'))
                               .arg(secondOfDay / 60 % 60, 2, 10, QLatin1Char('0'))
                               .arg(secondOfDay % 60, 2, 10, QLatin1Char('0'))
                               .arg(start % 1000 / 40, 2, 10, QLatin1Char('0'));
        index += FormatTimeIndexLine(Entry(start, kFileFrames, path, tc));
        start += kFileFrames * 40;
    }
    // Rec0, E and D in this file name match the channel file and the encoder and destination
    // titles of the profile written next.
    station.WriteFile(QStringLiteral("Logs/Rec0-E-D.index"), index);
    // A profile of the channel whose encoder's format (row 1, H.264 + AAC) --encode can name.
    station.WriteFile(QStringLiteral("Channels/Rec0.ini"),
                      "[Settings]\nActiveProfile=P\n[P]\nTitle=News HD\nEncoders=1\n[PEncoder0]\nTitle=E\nFormat=1\n"
                      "Destinations=1\n[PEncoder0Path0]\nTitle=D\nRoot=/tmp\n");
}

// kT0 + 520 ms; 520 / 40 = 13.
const QString kFrom = QStringLiteral("2026-12-13T14:32:10.520+01:00");  // frame 13 of the first file (1013)
// kT0 + 4280 ms, which is 1080 ms into the third file; the span is 3760 ms, or 94 frames, and so
// the last one is 1080 + 26.
const QString kTo = QStringLiteral("2026-12-13T14:32:14.280+01:00");    // up to frame 27 of the third (1106)

// All numbers from first to last inclusive; empty when last is below first.
std::vector<long long> Numbers(long long first, long long last)
{
    std::vector<long long> n;
    for (long long i = first; i <= last; ++i)
        n.push_back(i);
    return n;
}

struct ClipRow {
    // Compared by address with &kTs below, so it must point at one of the constants.
    const Container* container;
    QStringList mode;
    int maxEncoded = 0;  // copy mode: the frames of the cut GOPs (an open GOP after a cut too)
};

TEST(ClipCommand, EveryFrameOnceWithItsSoundAcrossTwoCutsInEachContainerAndMode)
{
    // An empty mode is copy mode, as is "--copy"; encode rows leave maxEncoded at 0 and it is not
    // checked for them. MXF's open GOPs allow more encoded frames, 16 against 14.
    const std::vector<ClipRow> rows = {
        {&kMp4, {"--copy"}, 14}, {&kMp4, {"--encode", "h264-mp4"}}, {&kTs, {}, 14}, {&kTs, {"--encode", "News HD"}},
        {&kMxf, {}, 16},         {&kMxf, {"--encode", "same"}},
    };
    for (const ClipRow& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(row.container->ext), row.mode.join(u' ')).toStdString());
        // A fresh station for each row, so no row sees another's files or clip.
        TestStation station;
        ASSERT_NO_FATAL_FAILURE(RecordChannel(station, *row.container));
        const QString out = station.Dir() + QStringLiteral("clip.") + QLatin1String(row.container->ext);
        int code = -1;
        const QString said = RunProgram(QStringList{Ctl(), "clip", "0", kFrom, kTo, out} + row.mode, &code);
        ASSERT_EQ(code, 0) << said.toStdString();
        // The clip is complete, so no ".part" file of it may be left.
        EXPECT_FALSE(QFile::exists(out + QStringLiteral(".part")));

        EXPECT_EQ(FrameNumbers(out), Numbers(1013, 1106)) << said.toStdString();
        EXPECT_EQ(DecodeErrors(out), QString()) << "the clip plays through without errors";
        ExpectSoundAsLongAsPictures(out);
        if (row.container != &kTs) {  // MPEG-TS keeps no timecode of its own
            // 14:32:10:13 is the timecode of frame 13 of the first file, where FROM falls; only
            // the first line is compared when both format and stream carry a tag.
            EXPECT_EQ(Probe(out, QStringLiteral("format_tags=timecode:stream_tags=timecode")).section(u'\n', 0, 0), QStringLiteral("14:32:10:13"));
        }
        // Copy mode copies the whole GOPs (and encodes only the cut ones); encode copies nothing.
        const QRegularExpressionMatch counts = QRegularExpression(QStringLiteral("(\\d+) copied, (\\d+) encoded")).match(said);
        ASSERT_TRUE(counts.hasMatch()) << said.toStdString();
        const bool copy = row.mode.isEmpty() || row.mode.first() == QLatin1String("--copy");
        if (copy) {
            EXPECT_LE(counts.captured(2).toInt(), row.maxEncoded) << said.toStdString();
            // Together they make the whole span: (4280 - 520) / 40 = 94 frames.
            EXPECT_EQ(counts.captured(1).toInt() + counts.captured(2).toInt(), 94) << said.toStdString();
        } else {
            EXPECT_EQ(counts.captured(1).toInt(), 0) << said.toStdString();
        }
    }
}

TEST(ClipCommand, AGapFailsNamingItUnlessAllowedThenBlackAndSilence)
{
    TestStation station;
    // The third file starts at kT0 + 4200 instead of kT0 + 3200.
    ASSERT_NO_FATAL_FAILURE(RecordChannel(station, kMp4, 1000));  // 25 frames missing before the third file
    const QString out = station.Dir() + QStringLiteral("clip.mp4");
    const QString to = QStringLiteral("2026-12-13T14:32:15.280+01:00");  // frame 27 of the third file
    int code = -1;
    QString said = RunProgram({Ctl(), "clip", "0", kFrom, to, out}, &code);
    // Exit 1 with the gap named and no output file written.
    EXPECT_EQ(code, 1);
    // The gap runs from the second file's end at kT0 + 3200 to the third's start at kT0 + 4200:
    // 1000 ms, 25 frames.
    EXPECT_TRUE(said.contains(QStringLiteral("no recording from 2026-12-13T14:32:13.200+01:00 to 2026-12-13T14:32:14.200+01:00 (25 frames)")))
        << said.toStdString();
    EXPECT_FALSE(QFile::exists(out));

    said = RunProgram({Ctl(), "clip", "0", kFrom, to, out, "--allow-gaps"}, &code);
    ASSERT_EQ(code, 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("black and silence"))) << said.toStdString();
    // 1013 to 1079 from the first two files, 25 black pictures that read as -1, then 1080 to 1106
    // from the third.
    std::vector<long long> expected = Numbers(1013, 1079);
    expected.insert(expected.end(), 25, -1);
    const std::vector<long long> third = Numbers(1080, 1106);
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(FrameNumbers(out), expected);
    ExpectSoundAsLongAsPictures(out);
    EXPECT_EQ(DecodeErrors(out), QString());
}

// The file being recorded is in the list but not yet in the index: a span that ends in it takes
// its part written so far, while it is still written (fragmented MP4, written in real time).
TEST(ClipCommand, AFileStillBeingRecordedGivesThePartWrittenSoFar)
{
    TestStation station;
    QDir(station.Dir()).mkpath(QStringLiteral("Recordings"));
    // The index holds the two closed files; the list, written to the .log file, also names the
    // third, with size 0.
    QByteArray index = QByteArray(kTimeIndexHeader) + '\n', list;
    QStringList paths;
    for (int i = 0; i < 3; ++i)
        paths << station.Dir() + QStringLiteral("Recordings/%1.mp4").arg(i);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(MakeRecording(paths[i], kMp4, 1000 + i * kFileFrames, kFileFrames));
        index +=
            FormatTimeIndexLine(Entry(kT0 + i * 1600, kFileFrames, paths[i], i == 0 ? QStringLiteral("14:32:10:00") : QStringLiteral("14:32:11:15")));
        list += (paths[i] + QStringLiteral("=%1\n").arg(QFileInfo(paths[i]).size())).toUtf8();
    }
    list += (paths[2] + QStringLiteral("=0\n")).toUtf8();
    station.WriteFile(QStringLiteral("Logs/Rec0-E-D.index"), index);
    station.WriteFile(QStringLiteral("Logs/Rec0-E-D.log"), list);

    // The third file, written in real time as the engine writes: fragments of one GOP, each
    // readable once written, its timecode the time of its first frame.
    capture::TestPattern pattern;
    ASSERT_TRUE(pattern.Init(capture::kPixelFormat8BitYUV, 320, 240));
    const QString raw = station.Dir() + QStringLiteral("live.uyvy");
    {
        QFile out(raw);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        std::vector<std::uint8_t> picture(pattern.FrameBytes());
        // 500 pictures at 25 fps are 20 s, the tone's duration in the command below, numbered on
        // from the second file's last, 1079.
        for (int i = 0; i < 500; ++i) {
            pattern.Draw(picture.data(), 1080 + i, std::uint32_t(1080 + i));
            out.write(reinterpret_cast<const char*>(picture.data()), qint64(picture.size()));
        }
    }
    QProcess recorder;
    // -re paces input at real time; fragmented MP4 with a fragment per keyframe, a delayed moov
    // and a flush per packet lets ffprobe and the clip read the file as it grows. The timecode is
    // the time of day of kT0 + 3200, where the second file ends.
    recorder.start(QStringLiteral("ffmpeg"), {"-v",
                                              "error",
                                              "-y",
                                              "-re",
                                              "-f",
                                              "rawvideo",
                                              "-pix_fmt",
                                              "uyvy422",
                                              "-s",
                                              "320x240",
                                              "-r",
                                              "25",
                                              "-i",
                                              raw,
                                              "-re",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=frequency=1000:sample_rate=48000:duration=20",
                                              "-ac",
                                              "2",
                                              "-c:a",
                                              "aac",
                                              "-c:v",
                                              "libx264",
                                              "-preset",
                                              "veryfast",
                                              "-bf",
                                              "2",
                                              "-g",
                                              "10",
                                              "-pix_fmt",
                                              "yuv420p",
                                              "-timecode",
                                              "14:32:13:05",
                                              "-movflags",
                                              "+frag_keyframe+delay_moov",
                                              "-flush_packets",
                                              "1",
                                              paths[2]});
    ASSERT_TRUE(recorder.waitForStarted());
    // Until three GOPs are written (the clip needs the first one whole).
    auto packets = [&] {
        int code = -1;
        return RunProgram({QStringLiteral("ffprobe"), "-v", "quiet", "-select_streams", "v:0", "-count_packets", "-show_entries",
                           "stream=nb_read_packets", "-of", "default=nw=1:nk=1", paths[2]},
                          &code)
            .trimmed()
            .toInt();
    };
    // Polls every 100 ms, for about 30 s at most, until 30 packets, three GOPs of 10, are written.
    for (int i = 0; i < 300 && packets() < 30; ++i)
        QThread::msleep(100);
    ASSERT_GE(packets(), 30) << "the recording grows";

    const QString out = station.Dir() + QStringLiteral("clip.mp4");
    int code = -1;
    // TO is kT0 + 3520, which is 320 ms or 8 frames into the third file, so the clip ends at 1087.
    const QString said = RunProgram({Ctl(), "clip", "0", kFrom, QStringLiteral("2026-12-13T14:32:13.520+01:00"), out}, &code);
    // Checked right after the run: the recorder still running proves the clip read a file that was
    // still growing.
    EXPECT_EQ(recorder.state(), QProcess::Running) << "the file was still being written";
    recorder.kill();
    recorder.waitForFinished();
    QFile::remove(raw);
    ASSERT_EQ(code, 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("still being recorded"))) << said.toStdString();
    EXPECT_EQ(FrameNumbers(out), Numbers(1013, 1087));
    EXPECT_EQ(DecodeErrors(out), QString());
}

TEST(ClipCommand, UsageAndFailuresHaveTheirExitCodes)
{
    TestStation station;
    int code = -1;
    // Usage errors exit with 2 and failures while clipping with 1.
    RunProgram({Ctl(), "clip", "0", kFrom}, &code);
    EXPECT_EQ(code, 2) << "too few arguments";
    RunProgram({Ctl(), "clip", "0", "noon", kTo, station.Dir() + "x.mp4"}, &code);
    EXPECT_EQ(code, 2) << "a time that does not parse";
    RunProgram({Ctl(), "clip", "0", kTo, kFrom, station.Dir() + "x.mp4"}, &code);
    EXPECT_EQ(code, 2) << "an end before the start";
    const QString said = RunProgram({Ctl(), "clip", "0", kFrom, kTo, station.Dir() + "x.mp4"}, &code);
    // The station is empty, so there is no index for channel 0.
    EXPECT_EQ(code, 1) << "no index";
    EXPECT_TRUE(said.contains(QStringLiteral("no time index"))) << said.toStdString();
    RunProgram({Ctl(), "clip", "0", kFrom, kTo, station.Dir() + "x.mp4", "--encode", "no such profile"}, &code);
    // Exit 2 for the unknown profile, although this station also has no index.
    EXPECT_EQ(code, 2) << "an unknown profile";
    EXPECT_EQ(RunProgram({Ctl(), "help", "clip"}, &code).contains(QStringLiteral("--allow-gaps")), true);
}

}  // namespace
