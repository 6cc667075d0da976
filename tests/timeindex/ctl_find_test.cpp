// ingest-ctl find on a station with time indexes, run as an operator or a script would.
#include "test_station.h"
#include "timeindex.h"

#include <QDateTime>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct CtlRun {
    int code = -1;
    QString out, err;
};

CtlRun Find(const QStringList& args)
{
    QProcess p;
    p.start(TestBinDir() + QStringLiteral("ingest-ctl"), QStringList{QStringLiteral("find")} + args);
    CtlRun r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TTimeIndexEntry Entry(const char* start, qint64 frames, int num, int den, const char* timecode, const char* path)
{
    TTimeIndexEntry e;
    int offset = 0;
    EXPECT_TRUE(ParseTimeIndexTime(start, e.StartMs, offset)) << start;
    e.UtcOffsetSec = offset;
    e.Frames = frames;
    e.RateNum = num;
    e.RateDen = den;
    e.Timecode = QString::fromLatin1(timecode);
    e.Path = QString::fromUtf8(path);
    return e;
}

void WriteIndex(const TestStation& station, const QString& name, const std::vector<TTimeIndexEntry>& entries, const QByteArray& more = {})
{
    QByteArray text = QByteArray(kTimeIndexHeader) + '\n';
    for (const TTimeIndexEntry& e : entries)
        text += FormatTimeIndexLine(e);
    station.WriteFile(QStringLiteral("Logs/") + name, text + more);
}

}  // namespace

// Two 10-minute files with a 5-second gap, then a 29.97 drop-frame file across midnight; times
// carry their offset, so the answers hold in any time zone.
TEST(CtlFind, FileAndFrameOrTheGap)
{
    TestStation station;
    WriteIndex(station, QStringLiteral("Rec2-Main-Local.index"),
               {Entry("2026-12-13T14:30:00.000+01:00", 15000, 25, 1, "14:30:00:00", "/rec/Ch2/14-30-00.mp4"),
                Entry("2026-12-13T14:40:05.000+01:00", 15000, 25, 1, "14:40:05:00", "/rec/Ch2/a b/14-40-05.mp4"),
                Entry("2026-12-13T23:59:59.000+01:00", 3597, 30000, 1001, "23:59:59;02", "/rec/Ch2/23-59-59.mp4")},
               "a line that is no entry\n");
    WriteIndex(station, QStringLiteral("Rec12-Main-Local.index"),
               {Entry("2026-12-13T14:30:00.000+01:00", 15000, 25, 1, "14:30:00:00", "/other-channel.mp4")});
    const struct {
        const char* time;
        int code;
        const char* out;  // the whole standard output
        const char* what;
    } cases[] = {
        {"2026-12-13T14:30:00.000+01:00", 0, "/rec/Ch2/14-30-00.mp4\toffset=00:00:00.000\tframe=0\ttimecode=14:30:00:00\n", "first frame"},
        {"2026-12-13T13:39:59.999Z", 0, "/rec/Ch2/14-30-00.mp4\toffset=00:09:59.960\tframe=14999\ttimecode=14:39:59:24\n", "last frame, in UTC"},
        {"2026-12-13T14:32:10.05+01:00", 0, "/rec/Ch2/14-30-00.mp4\toffset=00:02:10.040\tframe=3251\ttimecode=14:32:10:01\n",
         "between frames: the earlier one"},
        {"2026-12-13T14:40:05+01:00", 0, "/rec/Ch2/a b/14-40-05.mp4\toffset=00:00:00.000\tframe=0\ttimecode=14:40:05:00\n",
         "first frame of the next file"},
        {"2026-12-13T14:40:02.000+01:00", 1,
         "not recorded: in the gap from 2026-12-13T14:40:00.000+01:00 (end of /rec/Ch2/14-30-00.mp4) to "
         "2026-12-13T14:40:05.000+01:00 (start of /rec/Ch2/a b/14-40-05.mp4)\n",
         "inside the gap"},
        {"2026-12-14T00:01:00.000+01:00", 0, "/rec/Ch2/23-59-59.mp4\toffset=00:01:00.994\tframe=1828\ttimecode=00:01:00;02\n",
         "across midnight, drop-frame"},
        {"2026-12-13T14:29:59.999+01:00", 1,
         "not recorded: before the first recording, which starts at 2026-12-13T14:30:00.000+01:00 (/rec/Ch2/14-30-00.mp4)\n", "before the first"},
        {"2026-12-14T00:01:59.020+01:00", 1,
         "not recorded: after the last recording, which ends at 2026-12-14T00:01:59.020+01:00 (/rec/Ch2/23-59-59.mp4)\n", "after the last"},
    };
    for (const auto& c : cases) {
        const CtlRun r = Find({QStringLiteral("2"), QString::fromLatin1(c.time)});
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.out, QString::fromUtf8(c.out)) << c.what;
        EXPECT_TRUE(r.err.contains(QStringLiteral("1 line(s) of"))) << c.what << ": the broken line is named";
    }
}

// Every destination that holds the moment answers; a time of today without a date is local.
TEST(CtlFind, EveryDestinationAndTimesOfToday)
{
    TestStation station;
    const QDateTime ten(QDate::currentDate(), QTime(10, 0));
    TTimeIndexEntry e;
    e.StartMs = ten.toMSecsSinceEpoch();
    e.UtcOffsetSec = ten.offsetFromUtc();
    e.Frames = 15000;
    e.Timecode = QStringLiteral("10:00:00:00");
    e.Path = QStringLiteral("/local/10-00-00.mp4");
    WriteIndex(station, QStringLiteral("Rec0-Main-Local.index"), {e});
    e.Path = QStringLiteral("/nas/10-00-00.mp4");
    WriteIndex(station, QStringLiteral("Rec0-Main-Nas.index"), {e});

    const CtlRun r = Find({QStringLiteral("0"), QStringLiteral("10:00:05.000")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("/local/10-00-00.mp4\toffset=00:00:05.000\tframe=125\ttimecode=10:00:05:00\n"
                                    "/nas/10-00-00.mp4\toffset=00:00:05.000\tframe=125\ttimecode=10:00:05:00\n"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_EQ(Find({QStringLiteral("0"), QStringLiteral("10:01")}).out,
              QStringLiteral("/local/10-00-00.mp4\toffset=00:01:00.000\tframe=1500\ttimecode=10:01:00:00\n"
                             "/nas/10-00-00.mp4\toffset=00:01:00.000\tframe=1500\ttimecode=10:01:00:00\n"));
    EXPECT_EQ(Find({QStringLiteral("0"), QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(" 10:00:00.040")}).code, 0);
}

TEST(CtlFind, BadUsageAndNoIndex)
{
    TestStation station;
    const QStringList bad[] = {
        {},
        {QStringLiteral("0")},
        {QStringLiteral("x"), QStringLiteral("10:00:00")},
        {QStringLiteral("-1"), QStringLiteral("10:00:00")},
        {QStringLiteral("0"), QStringLiteral("25:00:00")},
        {QStringLiteral("0"), QStringLiteral("yesterday")},
        {QStringLiteral("0"), QStringLiteral("2026-02-30T10:00:00")},
        {QStringLiteral("0"), QStringLiteral("10:00:00"), QStringLiteral("more")},
    };
    for (const QStringList& args : bad) {
        const CtlRun r = Find(args);
        EXPECT_EQ(r.code, 2) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
    }
    const CtlRun none = Find({QStringLiteral("5"), QStringLiteral("10:00:00")});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.contains(QStringLiteral("channel 5 has no time index"))) << none.err.toStdString();
    const CtlRun help = Find({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("find N TIME")));
}
