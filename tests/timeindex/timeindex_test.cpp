#include "timeindex.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// 2026-12-13T14:32:10.040+01:00
constexpr qint64 kStart = 1797168730040;

TTimeIndexEntry Entry(qint64 startMs, qint64 frames, int num, int den, const char* path, const char* timecode = "13:32:10:01", int offset = 3600)
{
    TTimeIndexEntry e;
    e.StartMs = startMs;
    e.UtcOffsetSec = offset;
    e.Timecode = QString::fromLatin1(timecode);
    e.Frames = frames;
    e.RateNum = num;
    e.RateDen = den;
    e.Path = QString::fromUtf8(path);
    return e;
}

}  // namespace

TEST(TimeIndex, LinesParseOrAreSkipped)
{
    const struct {
        const char* line;
        bool ok;
        const char* what;
    } cases[] = {
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t15000\t25/1\t/rec/Ch0/14-32-10.mp4", true, "plain"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10;01\t17982\t30000/1001\t/rec/a b\xC3\xA9.mxf", true, "drop-frame, spaces, UTF-8"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t15000\t25/1\t/rec/x.mp4\r", true, "CRLF line"},
        {"2026-12-13 14:32:10.040Z\t14:32:10:01\t1\t25/1\t/x", true, "space for T, Z"},
        {"2026-12-13T14:32:10.040-05:30\t14:32:10:01\t1\t25/1\t/x", true, "negative offset"},
        {"2026-12-13T14:32:10+01:00\t13:32:10:00\t1\t25/1\t/x", true, "no milliseconds"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t15000\t25/1", false, "no path"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t15000\t25/1\t", false, "empty path"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t15000\t25/1\trelative.mp4", false, "relative path"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t15000\t25/1\t/a\tb", false, "TAB in path"},
        {"2026-12-13T14:32:10.040\t13:32:10:01\t15000\t25/1\t/x", false, "no offset"},
        {"2026-02-30T14:32:10.040+01:00\t13:32:10:01\t15000\t25/1\t/x", false, "no such day"},
        {"2026-12-13T24:00:00.000+01:00\t13:32:10:01\t15000\t25/1\t/x", false, "hour 24"},
        {"2026-12-13T14:32:10.04x+01:00\t13:32:10:01\t15000\t25/1\t/x", false, "bad fraction"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10.01\t15000\t25/1\t/x", false, "timecode with a dot"},
        {"2026-12-13T14:32:10.040+01:00\t25:32:10:01\t15000\t25/1\t/x", false, "timecode hour 25"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t0\t25/1\t/x", false, "no frames"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t-5\t25/1\t/x", false, "negative frames"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t99999999999999999999\t25/1\t/x", false, "frames overflow"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t15000\t25\t/x", false, "rate without den"},
        {"2026-12-13T14:32:10.040+01:00\t13:32:10:01\t15000\t25/0\t/x", false, "rate den 0"},
        {"2026-12-13T14:32:10.040+01:00  13:32:10:01  15000  25/1  /x", false, "spaces for TABs"},
        {"garbage", false, "garbage"},
    };
    for (const auto& c : cases) {
        const TTimeIndex index = ParseTimeIndex(QByteArray(kTimeIndexHeader) + "\n" + c.line + "\n");
        EXPECT_EQ(index.Entries.size(), c.ok ? 1u : 0u) << c.what;
        EXPECT_EQ(index.Skipped, c.ok ? 0 : 1) << c.what;
    }
    // A broken line among good ones costs only itself; comments and empty lines are no entries.
    const TTimeIndex mixed = ParseTimeIndex(QByteArray(kTimeIndexHeader) + "\n" + cases[0].line + "\n\n# note\n" + "garbage\n" + cases[1].line);
    ASSERT_EQ(mixed.Entries.size(), 2u);
    EXPECT_EQ(mixed.Skipped, 1);
    EXPECT_EQ(mixed.Entries[0].StartMs, kStart);
    EXPECT_EQ(mixed.Entries[0].UtcOffsetSec, 3600);
    EXPECT_EQ(mixed.Entries[0].Timecode, QStringLiteral("13:32:10:01"));
    EXPECT_EQ(mixed.Entries[0].Frames, 15000);
    EXPECT_EQ(mixed.Entries[1].RateNum, 30000);
    EXPECT_EQ(mixed.Entries[1].RateDen, 1001);
    EXPECT_EQ(mixed.Entries[1].Path, QString::fromUtf8("/rec/a b\xC3\xA9.mxf"));
}

TEST(TimeIndex, FormatReadsBack)
{
    const TTimeIndexEntry cases[] = {
        Entry(kStart, 15000, 25, 1, "/rec/Ch0/14-32-10.mp4"),
        Entry(kStart, 17982, 30000, 1001, "/rec/\xC3\xA9t\xC3\xA9 \"x\".mxf", "13:32:10;02", -18000),
        Entry(0, 1, 50, 1, "/epoch.ts", "00:00:00:00", 0),
        Entry(-1, 1, 25, 1, "/before-epoch.ts", "23:59:59:24", 0),
    };
    for (const TTimeIndexEntry& e : cases) {
        const QByteArray line = FormatTimeIndexLine(e);
        ASSERT_TRUE(line.endsWith('\n')) << e.Path.toStdString();
        const TTimeIndex back = ParseTimeIndex(line);
        ASSERT_EQ(back.Entries.size(), 1u) << line.toStdString();
        const TTimeIndexEntry& b = back.Entries[0];
        EXPECT_EQ(b.StartMs, e.StartMs);
        EXPECT_EQ(b.UtcOffsetSec, e.UtcOffsetSec);
        EXPECT_EQ(b.Timecode, e.Timecode);
        EXPECT_EQ(b.Frames, e.Frames);
        EXPECT_EQ(b.RateNum, e.RateNum);
        EXPECT_EQ(b.RateDen, e.RateDen);
        EXPECT_EQ(b.Path, e.Path);
    }
    EXPECT_EQ(FormatTimeIndexLine(cases[0]), QByteArray("2026-12-13T14:32:10.040+01:00\t13:32:10:01\t15000\t25/1\t/rec/Ch0/14-32-10.mp4\n"));
    EXPECT_EQ(FormatTimeIndexTime(kStart, -5 * 3600 - 1800), QByteArray("2026-12-13T08:02:10.040-05:30"));
    EXPECT_EQ(FormatTimeIndexTime(-1, 0), QByteArray("1969-12-31T23:59:59.999+00:00"));
    // What a line cannot hold is refused rather than written broken.
    EXPECT_TRUE(FormatTimeIndexLine(Entry(kStart, 1, 25, 1, "/a\tb")).isEmpty());
    EXPECT_TRUE(FormatTimeIndexLine(Entry(kStart, 1, 25, 1, "/a\nb")).isEmpty());
    EXPECT_TRUE(FormatTimeIndexLine(Entry(kStart, 0, 25, 1, "/a")).isEmpty());
    EXPECT_TRUE(FormatTimeIndexLine(Entry(kStart, 1, 0, 1, "/a")).isEmpty());
    EXPECT_TRUE(FormatTimeIndexLine(Entry(kStart, 1, 25, 1, "/a", "bad")).isEmpty());
}

TEST(TimeIndex, FindFramesAndGaps)
{
    // Two 10-minute files at 25 with a 5-second gap, then a 29.97 file that runs across
    // midnight (local time +01:00).
    const qint64 a = kStart;
    const qint64 b = a + 600000 + 5000;
    const qint64 c = 1797202799000;  // 2026-12-13T23:59:59.000+01:00
    const std::vector<TTimeIndexEntry> entries = {
        Entry(a, 15000, 25, 1, "/a.mp4"), Entry(b, 15000, 25, 1, "/b.mp4"),
        Entry(c, 3597, 30000, 1001, "/c.mp4", "22:59:59;00"),  // 3597 frames: 120.0199 s
    };
    const struct {
        qint64 time;
        int entry;  // -1: a gap
        qint64 frame;
        int before, after;
        const char* what;
    } cases[] = {
        {a, 0, 0, 0, 0, "first frame of the first file"},
        {a + 39, 0, 0, 0, 0, "just before the second frame"},
        {a + 40, 0, 1, 0, 0, "second frame"},
        {a + 599960, 0, 14999, 0, 0, "last frame of the first file"},
        {a + 599999, 0, 14999, 0, 0, "end of the last frame"},
        {a + 600000, -1, 0, 0, 1, "just after the first file"},
        {a + 602000, -1, 0, 0, 1, "inside the gap"},
        {b - 1, -1, 0, 0, 1, "just before the second file"},
        {b, 1, 0, 0, 0, "first frame of the second file"},
        {a - 1, -1, 0, -1, 0, "before every file"},
        {c + 1000, 2, 29, 0, 0, "the midnight file's second 1"},
        {c + 1001, 2, 30, 0, 0, "29.97: frame 30 starts at 1001 ms"},
        {c + 1034, 2, 31, 0, 0, "29.97: frame 31 starts at 1034.4 ms, written 1034"},
        {c + 1033, 2, 30, 0, 0, "29.97: still frame 30"},
        {c + 60000, 2, 1798, 0, 0, "29.97 after midnight: frame 1798 at 59993 ms"},
        {c + 120019, 2, 3596, 0, 0, "last frame of the midnight file"},
        {c + 120020, -1, 0, 2, -1, "after every file"},
    };
    for (const auto& t : cases) {
        const TTimeIndexMatch m = FindInIndex(entries, t.time);
        if (t.entry >= 0) {
            EXPECT_TRUE(m.Found) << t.what;
            EXPECT_EQ(m.Entry, t.entry) << t.what;
            EXPECT_EQ(m.Frame, t.frame) << t.what;
            EXPECT_EQ(m.OffsetMs, entries[size_t(t.entry)].FrameTimeMs(t.frame) - entries[size_t(t.entry)].StartMs) << t.what;
        } else {
            EXPECT_FALSE(m.Found) << t.what;
            EXPECT_EQ(m.Before, t.before) << t.what;
            EXPECT_EQ(m.After, t.after) << t.what;
        }
    }
    EXPECT_FALSE(FindInIndex({}, a).Found);
    EXPECT_EQ(entries[2].FrameTimeMs(30), c + 1001);
    EXPECT_EQ(entries[2].FrameTimeMs(31), c + 1034);
}

TEST(TimeIndex, ReadsEveryIndexOfTheChannel)
{
    QTemporaryDir station;
    ASSERT_TRUE(station.isValid());
    ASSERT_TRUE(QDir(station.path()).mkpath(QStringLiteral("Logs")));
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile f(station.filePath(QStringLiteral("Logs/") + QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    const QByteArray header = QByteArray(kTimeIndexHeader) + "\n";
    // Written out of order: readers sort by first-frame time.
    write("Rec1-Main-Local.index", header + FormatTimeIndexLine(Entry(kStart + 600000, 15000, 25, 1, "/b.mp4")) +
                                       FormatTimeIndexLine(Entry(kStart, 15000, 25, 1, "/a.mp4")) + "broken\n");
    write("Rec1-Proxy-Nas.index", header + FormatTimeIndexLine(Entry(kStart, 15000, 25, 1, "/nas/a.mp4")));
    write("Rec12-Main-Local.index", header + FormatTimeIndexLine(Entry(kStart, 1, 25, 1, "/other-channel.mp4")));
    write("Rec1-Main-Local.log", "not an index\n");

    const std::vector<TTimeIndexFile> files = ReadChannelIndexes(station.path() + u'/', 1);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].FileName.endsWith(QStringLiteral("Logs/Rec1-Main-Local.index")));
    EXPECT_TRUE(files[0].Error.isEmpty());
    ASSERT_EQ(files[0].Index.Entries.size(), 2u);
    EXPECT_EQ(files[0].Index.Skipped, 1);
    EXPECT_EQ(files[0].Index.Entries[0].Path, QStringLiteral("/a.mp4"));
    EXPECT_EQ(files[0].Index.Entries[1].Path, QStringLiteral("/b.mp4"));
    EXPECT_EQ(files[1].Index.Entries.size(), 1u);
    EXPECT_TRUE(ReadChannelIndexes(station.path() + u'/', 7).empty());

    EXPECT_EQ(TimeIndexFileName(QStringLiteral("/s/Logs/Rec1-Main-Local.log")), QStringLiteral("/s/Logs/Rec1-Main-Local.index"));
}

TEST(TimeIndex, TimecodeAfterCountsDropFrame)
{
    const struct {
        const char* timecode;
        qint64 frames;
        int num, den;
        const char* after;
    } cases[] = {
        {"14:32:10:01", 0, 25, 1, "14:32:10:01"},
        {"14:32:10:01", 24, 25, 1, "14:32:11:00"},
        {"23:59:59:24", 1, 25, 1, "00:00:00:00"},  // across midnight
        {"00:00:00:00", -1, 25, 1, "23:59:59:24"},
        {"00:00:59;29", 1, 30000, 1001, "00:01:00;02"},  // labels 00 and 01 are skipped
        {"00:09:59;29", 1, 30000, 1001, "00:10:00;00"},  // but not at every tenth minute
        {"00:00:00;00", 17982, 30000, 1001, "00:10:00;00"},
        {"23:59:59;29", 1, 30000, 1001, "00:00:00;00"},
        {"00:00:59;59", 1, 60000, 1001, "00:01:00;04"},
        {"00:00:59:29", 1, 30000, 1001, "00:01:00:00"},  // a non-drop code at 29.97 stays non-drop
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimecodeAfter(QString::fromLatin1(c.timecode), c.frames, c.num, c.den), QString::fromLatin1(c.after))
            << c.timecode << " + " << c.frames;
    EXPECT_TRUE(TimecodeAfter(QStringLiteral("00:00:00:25"), 1, 25, 1).isEmpty());
    EXPECT_TRUE(TimecodeAfter(QStringLiteral("junk"), 1, 25, 1).isEmpty());
    EXPECT_TRUE(TimecodeAfter(QStringLiteral("00:00:00;00"), 1, 25, 1).isEmpty());
}
