// A destination whose disk hangs mid-file, made so by the stall shim preloaded into a real engine:
// it is reported failed once, and the encoder, the other destination and the engine's commands
// go on as if nothing happened.
#include "destination_writer.h"
#include "engine_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// File names of the reports with this prefix, in order.
QStringList Reported(const EngineHarness& h, const QString& prefix)
{
    QStringList names;
    for (const QString& m : h.WithPrefix(prefix))
        names << m.mid(prefix.size()).section(u'?', 0, 0);
    return names;
}

// Whether the engine process has file open.
bool HoldsOpen(const QProcess& engine, const QString& file)
{
    const QString fds = QStringLiteral("/proc/%1/fd/").arg(engine.processId());
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(fds + fd).symLinkTarget() == file)
            return true;
    return false;
}

// Starts the engine with the shim preloaded, its writes under dir held while control exists
// (only its syncs when syncOnly).
void StartStallingEngine(EngineHarness& h, const QString& dir, const QString& control, bool syncOnly = false)
{
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("LD_PRELOAD", INGEST_STALL_SHIM);
    qputenv("INGEST_STALL_DIR", QFile::encodeName(dir));
    qputenv("INGEST_STALL_WHILE", QFile::encodeName(control));
    qputenv("INGEST_STALL_SYNC_ONLY", syncOnly ? "1" : "0");
    // Under AddressSanitizer the preloaded library comes before the runtime: allowed here.
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    h.StartEngine();
    qunsetenv("LD_PRELOAD");
    qunsetenv("INGEST_STALL_DIR");
    qunsetenv("INGEST_STALL_WHILE");
    qunsetenv("INGEST_STALL_SYNC_ONLY");
    if (asan.isEmpty())
        qunsetenv("ASAN_OPTIONS");
    else
        qputenv("ASAN_OPTIONS", asan);
}

}  // namespace

TEST(EngineDestinations, AStalledDestinationFailsAloneWhileTheOtherRecordsOn)
{
    EngineHarness h(7);
    const QString good = h.Station.Dir() + QStringLiteral("good/");
    QDir().mkpath(h.Station.Dir() + QStringLiteral("mount"));
    const QString mount = QFileInfo(h.Station.Dir() + QStringLiteral("mount")).canonicalFilePath() + u'/';
    const QString control = h.Station.Dir() + QStringLiteral("hold");
    struct Released {
        QString control;
        ~Released() { QFile::remove(control); }
    } released{control};
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"),
                QStringLiteral("Destinations=2\n") + TitledDestination(0, good) + TitledDestination(1, mount));
    StartStallingEngine(h, mount.chopped(1), control);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) == 2; }));
    const QString hung = Reported(h, QStringLiteral("1?1?Log:") + mount).value(0).prepend(mount);
    ASSERT_TRUE(h.WaitFor([&] { return QFileInfo(hung).size() > 0; })) << "the mount takes data before it hangs";

    // The mount stops answering mid-file.
    QFile(control).open(QIODevice::WriteOnly);
    const QString stalled = QStringLiteral("1?3?Error:") + hung + QStringLiteral(" stalled");
    ASSERT_TRUE(h.WaitForMessage(stalled)) << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
    const QString first = Reported(h, QStringLiteral("1?1?Log:") + good).value(0).prepend(good);
    const qint64 sizeAtStall = QFileInfo(first).size();
    ASSERT_TRUE(h.WaitFor([&] { return QFileInfo(first).size() > sizeAtStall; })) << "the other destination grows on";

    // The engine answers: a cut closes both files and opens the next on the working destination;
    // the hung one sits out, said so once.
    h.Send(QStringLiteral("Cut"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:") + good) == 2; })) << h.Messages.join(u'\n').toStdString();
    const auto stillStalled = [&] { return h.WithPrefix(QStringLiteral("1?3?Error:") + mount).filter(QStringLiteral("still stalled")).size(); };
    EXPECT_TRUE(h.WaitFor([&] { return stillStalled() > 0; }, 10000));
    EXPECT_EQ(stillStalled(), 1) << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
    const QString second = Reported(h, QStringLiteral("1?1?Log:") + good).value(1).prepend(good);
    ASSERT_TRUE(h.WaitFor([&] { return QFileInfo(second).size() > 0; }));
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:") + good) == 2; }));

    EXPECT_EQ(h.Count(stalled), 1) << "reported once";
    // Every frame reached the working destination, in two whole files.
    const QStringList kept = Files(good);
    ASSERT_EQ(kept, (QStringList{first, second}));
    // The first file runs on through the stall time (25 frames a second).
    EXPECT_GT(ProbeStream(first, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 25 * TDestinationWriter::kStallMs / 1000);
    EXPECT_GT(ProbeStream(second, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 0);
    ExpectContiguous(kept);
    const QStringList lines = ListLines(h, QStringLiteral("D0"));
    ASSERT_EQ(lines.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(lines[i], kept[i] + u'=' + QString::number(QFileInfo(kept[i]).size()));
    // The hung file is listed with what reached it before the hang; nothing for the file that
    // could not start.
    const QStringList hungLines = ListLines(h, QStringLiteral("D1"));
    ASSERT_EQ(hungLines.size(), 1) << hungLines.join(u'\n').toStdString();
    EXPECT_TRUE(hungLines[0].startsWith(hung + u'=')) << hungLines[0].toStdString();
    EXPECT_GT(hungLines[0].section(u'=', -1).toLongLong(), 0);

    // When the mount answers again, the hung file is closed and the next file is written there.
    QFile::remove(control);
    ASSERT_TRUE(h.WaitFor([&] { return !HoldsOpen(*h.Engines[0], hung); }));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:") + mount) == 2; }))
        << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
    const QString again = Reported(h, QStringLiteral("1?1?Log:") + mount).value(1).prepend(mount);
    ASSERT_TRUE(h.WaitFor([&] { return QFileInfo(again).size() > 0; }));
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:") + mount) == 2; }));
    EXPECT_GT(ProbeStream(again, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 0);
}

// The disk that holds the recorded-file lists is slow to sync (a build or another recorder
// flushing beside it, where one sync waits for everyone's data): the recording goes on at full
// rate meanwhile and keeps every frame; the closing report waits until the list is written.
TEST(EngineDestinations, ASlowListDiskNeverHoldsTheRecording)
{
    EngineHarness h(8);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    const QString control = h.Station.Dir() + QStringLiteral("hold");
    struct Released {
        QString control;
        ~Released() { QFile::remove(control); }
    } released{control};
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    StartStallingEngine(h, QFileInfo(h.Station.Dir() + QStringLiteral("Logs")).absoluteFilePath(), control, true);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    QFile(control).open(QIODevice::WriteOnly);  // from here every sync under Logs/ waits
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));

    // The file's list line waits for the disk; the recording does not.
    QString line;
    const auto status = [&] {
        QProcess p;
        p.start(TestBinDir() + QStringLiteral("ingest-ctl"), {QStringLiteral("status"), QStringLiteral("8")});
        p.waitForFinished(10000);
        line = QString::fromUtf8(p.readAllStandardOutput());
        return line;
    };
    const QRegularExpression frames(QStringLiteral("\\bframes=(\\d+)"));
    ASSERT_TRUE(h.WaitFor([&] { return frames.match(status()).captured(1).toInt() >= 100; }, 60000)) << line.toStdString();
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return status().startsWith(QStringLiteral("state=stopped")); })) << line.toStdString();
    EXPECT_EQ(h.Count(QStringLiteral("0?1?Log:")), 0) << "the file is reported closed only once it is listed";

    QFile::remove(control);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    EXPECT_TRUE(h.WithPrefix(QStringLiteral("1?3?")).isEmpty()) << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 1);
    EXPECT_GE(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 100);
    ExpectContiguous(files);
    const QStringList lines = ListLines(h, QStringLiteral("D0"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], files[0] + u'=' + QString::number(QFileInfo(files[0]).size()));
}
