// ingest-ctl status against a real status area of this station.
#include "figures.h"
#include "helper_process.h"
#include "statusrecord.h"
#include "test_station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Outcome of one ingest-ctl run. code stays -1 when the run hangs or crashes, so an assertion on
// the exit code fails instead of matching 0, 1 or 2.
struct CtlRun {
    int code = -1;
    QString out, err;
};

// Runs ingest-ctl from the test binary directory to its end, then takes the exit code and both
// output streams as UTF-8.
CtlRun Ctl(const QStringList& args)
{
    QProcess p;
    p.start(TestBinDir() + QStringLiteral("ingest-ctl"), args);
    CtlRun r;
    // On a time-out or crash, out and err stay empty as well.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

TEST(CtlStatus, PrintsTheRecordDecodedAndRaw)
{
    TestStation station;
    TShareFileMap engine;
    ASSERT_TRUE(CreateStatusArea(engine, 3));
    // The longer record leaves a tail of nines after the shorter one written next. The expected
    // output shows that tail is not read as extra levels or as dropped frames.
    engine.WriteString2SharedMem("9,9,9,9,9,9,9@9@9@9@9@9@9@9@9@9@,");  // an older, longer record
    WriteStatus(engine, TStatusRecord{2, 250, 500, -40, 12, 55, {1200, 800}});

    CtlRun r = Ctl({QStringLiteral("status"), QStringLiteral("3")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // State 2 prints as recording, levels are joined with commas, and timecode is "-" because no
    // figures exist yet for channel 3.
    EXPECT_EQ(r.out, QStringLiteral("state=recording frames=250 total=500 delay=-40 cpu=12 memory=55 levels=1200,800 dropped=0 timecode=-\n"));

    // The current file's timecode comes from what the running engine publishes.
    TChannelFigures figures;
    // The figures carry this live process's id and a current time stamp.
    figures.Pid = QCoreApplication::applicationPid();
    figures.UpdatedMs = QDateTime::currentMSecsSinceEpoch();
    figures.CaptureState = 2;
    figures.FileTimecode = QStringLiteral("23:59:59;29");
    QDir().mkpath(QFileInfo(FiguresFileName(3)).absolutePath());  // the engine's mailbox makes it
    ASSERT_TRUE(WriteFigures(3, figures));
    r = Ctl({QStringLiteral("status"), QStringLiteral("3")});
    // Only the tail is checked: the timecode field now shows the published value instead of "-".
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("dropped=0 timecode=23:59:59;29\n"))) << r.out.toStdString();

    r = Ctl({QStringLiteral("status"), QStringLiteral("--raw"), QStringLiteral("3")});
    EXPECT_EQ(r.code, 0);
    // The raw form prints the eight comma-terminated fields as stored, dropped as 0, then an empty
    // field, without the published timecode.
    EXPECT_EQ(r.out, QStringLiteral("2,250,500,-40,12,55,1200@800@,0,,\n"));

    // State 0 decodes as stopped and every counter as 0. Only the prefix is compared, so the
    // levels and the fields after them are not pinned.
    engine.WriteString2SharedMem(IdleStatusRecord);
    r = Ctl({QStringLiteral("status"), QStringLiteral("3")});
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("state=stopped frames=0 total=0 delay=0 cpu=0 memory=0 levels="))) << r.out.toStdString();
}

// Exit code 1 with stderr text and empty stdout for a channel that has no area, 2 for each
// malformed command line, 0 for --help.
TEST(CtlStatus, ReportsAbsentAreasAndBadArguments)
{
    TestStation station;
    CtlRun r = Ctl({QStringLiteral("status"), QStringLiteral("4")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains(QStringLiteral("channel 4 has no status area"))) << r.err.toStdString();
    // A missing channel, a non-numeric channel, an extra argument and an unknown option must each
    // end with code 2.
    for (const QStringList& bad : {QStringList{QStringLiteral("status")}, QStringList{QStringLiteral("status"), QStringLiteral("x")},
                                   QStringList{QStringLiteral("status"), QStringLiteral("1"), QStringLiteral("2")},
                                   QStringList{QStringLiteral("status"), QStringLiteral("--fast"), QStringLiteral("1")}})
        EXPECT_EQ(Ctl(bad).code, 2) << bad.join(u' ').toStdString();
    r = Ctl({QStringLiteral("status"), QStringLiteral("--help")});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("--watch")));
}

TEST(CtlStatus, WatchFollowsTheRecord)
{
    TestStation station;
    TShareFileMap engine;
    ASSERT_TRUE(CreateStatusArea(engine, 6));
    WriteStatus(engine, TStatusRecord{0, 0, 0, 0, 1, 2, {}});
    HelperProcess watch(QStringLiteral("ingest-ctl"), {QStringLiteral("status"), QStringLiteral("--watch"), QStringLiteral("6")});
    ASSERT_TRUE(watch.Started());
    EXPECT_EQ(watch.Line(), QStringLiteral("state=stopped frames=0 total=0 delay=0 cpu=1 memory=2 levels= dropped=0 timecode=-"));
    // The eighth initializer sets dropped frames to 4, and state 3 decodes as paused.
    WriteStatus(engine, TStatusRecord{3, 10, 20, 0, 1, 2, {5, 6}, 4});
    const QString paused = QStringLiteral("state=paused frames=10 total=20 delay=0 cpu=1 memory=2 levels=5,6 dropped=4 timecode=-");
    // Lines printed before the watcher saw the new record still show the old one, so the loop
    // reads until the paused line appears.
    QString line;
    for (int i = 0; i < 20 && line != paused; ++i)  // a line every 500 ms; the bound only ends a hang
        line = watch.Line();
    EXPECT_EQ(line, paused);
    // --watch runs until interrupted, then ends normally.
    watch.Process().terminate();
    ASSERT_TRUE(watch.Process().waitForFinished(30000));
    // A death by the signal would show as CrashExit here, so this checks that --watch handles
    // terminate() and returns 0.
    EXPECT_EQ(watch.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watch.Process().exitCode(), 0);
}
