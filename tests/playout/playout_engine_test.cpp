// Files recorded by real engines on a virtual card, played by ingest-ctl to a virtual monitor.
#include "engine_harness.h"
#include "playout_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// One virtual card with one monitor and two test modes. The monitor is addressed later as card 2,
// "Virtual Monitor 1".
const QString kConfig = QStringLiteral("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nMonitors=1\nModes=Test 320x240 25,Test 320x240 29.97\n");

// Destination text for profile P's encoder 0: files under root, grouped by date, named by time of
// day.
QString Destination(const QString& root)
{
    return QStringLiteral("Destinations=1\n[PEncoder0Path0]\nRoot=%1\nDTFMT=yyyymmdd\nFileName=HH-NN-SS\n").arg(root);
}

// The control program sits next to the test binaries.
QString Ctl() { return TestBinDir() + QStringLiteral("ingest-ctl"); }

struct Monitor {
    // Fields start at -1, and a field missing from the status text becomes -2, so neither can be
    // mistaken for a real count.
    long long shown = -1, first = -1, last = -1, lost = -1, repeated = -1, unreadable = -1;
};

// What "Virtual Monitor 1" (card 2 of the station) showed, as ingest-ctl tells it.
Monitor MonitorStatus(QString* text)
{
    QProcess ctl;
    // Asks for the status of card 2, the monitor; the wait is capped at 30 s.
    ctl.start(Ctl(), {QStringLiteral("vcard"), QStringLiteral("2"), QStringLiteral("status")});
    ctl.waitForFinished(30000);
    *text = QString::fromUtf8(ctl.readAllStandardOutput()).trimmed();
    Monitor m;
    const auto field = [&](const char* name) {
        // Matches the field name followed by a space and a signed integer, e.g. "lost 0".
        const QRegularExpression re(QStringLiteral("%1 (-?\\d+)").arg(QLatin1String(name)));
        const QRegularExpressionMatch match = re.match(*text);
        return match.hasMatch() ? match.captured(1).toLongLong() : -2;
    };
    m.shown = field("shown");
    m.first = field("first");
    m.last = field("last");
    m.lost = field("lost");
    m.repeated = field("repeated");
    m.unreadable = field("unreadable");
    return m;
}

// Joins the frame numbers of the files in the order given, so a cut between two files shows up as
// a break in one sequence.
std::vector<long long> NumbersOf(const QStringList& files)
{
    std::vector<long long> all;
    for (const QString& f : files) {
        const std::vector<long long> n = RecordedFrameNumbers(f);
        all.insert(all.end(), n.begin(), n.end());
    }
    return all;
}

}  // namespace

// Records across one cut, checks that the two files hold one unbroken run of frame numbers, and
// then expects the monitor to show exactly that run.
TEST(PlayoutEngine, TwoFilesAcrossACutPlayToAVirtualMonitorWithoutAGap)
{
    EngineHarness h(1);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=2\nOnTime=0"), Destination(root));
    h.WriteConfig(kConfig.toUtf8());
    h.StartEngine();
    // The test starts recording only after this buffer message has arrived.
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    // A second "1?1?Log:" message is taken as the sign that the recording was cut into a second
    // file.
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 2; }, 60000)) << "one cut";
    h.Send(QStringLiteral("StartStop:"));
    // Exactly two close messages, one for each file, are expected before the files are read.
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 2; }, 30000)) << "both files closed";
    const QStringList files = Files(root);
    ASSERT_EQ(files.size(), 2);
    const std::vector<long long> recorded = NumbersOf(files);
    ASSERT_FALSE(recorded.empty());
    // -1 from FirstBreak means each number follows the previous one by exactly 1, starting at the
    // first.
    ASSERT_EQ(FirstBreak(recorded, recorded.front()), -1) << "the engine recorded every frame once";

    QProcess play;
    play.start(Ctl(),
               {QStringLiteral("play"), files[0], files[1], QStringLiteral("--to"), QStringLiteral("Virtual Monitor 1"), QStringLiteral("--quiet")});
    ASSERT_TRUE(play.waitForFinished(60000));
    const QString progress = QString::fromUtf8(play.readAllStandardError());
    EXPECT_EQ(play.exitCode(), 0) << progress.toStdString();
    // The progress on stderr must report exactly one switch between files and one start of play.
    EXPECT_EQ(progress.count(QStringLiteral("switch to ")), 1) << progress.toStdString();
    EXPECT_EQ(progress.count(QStringLiteral("playing ")), 1) << progress.toStdString();

    QString status;
    const Monitor m = MonitorStatus(&status);
    // Every recorded picture was shown once, in order, from the first number to the last.
    EXPECT_EQ(m.shown, static_cast<long long>(recorded.size())) << status.toStdString();
    EXPECT_EQ(m.first, recorded.front()) << status.toStdString();
    EXPECT_EQ(m.last, recorded.back()) << status.toStdString();
    EXPECT_EQ(m.lost, 0) << status.toStdString();
    EXPECT_EQ(m.repeated, 0) << status.toStdString();
    EXPECT_EQ(m.unreadable, 0) << status.toStdString();
}

// One recording format, given with the engine's numeric format code and its file extension.
struct GrowingCase {
    const char* name;
    const char* mode;  // of the recording card and the monitor
    int format;        // the engine's file format
    const char* ext;
};

class PlayoutGrowing : public testing::TestWithParam<GrowingCase> {};

// Starts playing a file while the engine is still writing it, stops the recording, and expects
// playback to reach the last picture written, with no loss or repeat.
TEST_P(PlayoutGrowing, AGrowingFilePlaysUntilTheEngineStopsWriting)
{
    const GrowingCase c = GetParam();
    EngineHarness h(2);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    h.WriteConfig(QStringLiteral("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nMonitors=1\nModes=%1\n").arg(QLatin1String(c.mode)).toUtf8());
    // A one-encoder profile with a long Duration, so no cut happens during the test. A free port
    // keeps parallel runs apart.
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card\nInputType=2\n"
                                  "DeckFormat=0\nDeckPixelFormat=0\nDeckAudio=0\nDuration=3600\nOnTime=0\nEncoders=1\n"
                                  "[PEncoder0]\nFormat=%2\nExt=%3\n%4")
                       .arg(FreePort())
                       .arg(c.format)
                       .arg(QLatin1String(c.ext), Destination(root))
                       .toUtf8());
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    QString file;
    ASSERT_TRUE(h.WaitFor([&] {
        // Waits until the first file with the case's extension exists and is non-empty, so the
        // player has something to open.
        const QStringList found = QDir(root).entryList({QStringLiteral("*.") + QLatin1String(c.ext)}, QDir::Files);
        file = found.isEmpty() ? QString() : root + found.first();
        return !file.isEmpty() && QFileInfo(file).size() > 0;
    }));

    QProcess play;
    // The --grow-wait value is passed as "2"; its exact meaning is up to the player.
    play.start(Ctl(), {QStringLiteral("play"), file, QStringLiteral("--to"), QStringLiteral("Virtual Monitor 1"), QStringLiteral("--grow-wait"),
                       QStringLiteral("2")});
    ASSERT_TRUE(play.waitForStarted());
    // Record on while the monitor shows two seconds of the file.
    QString status;
    // Recording stops only once 50 pictures have been shown. At the 25-per-second modes used here,
    // that is two seconds.
    ASSERT_TRUE(h.WaitFor([&] { return MonitorStatus(&status).shown >= 50; }, 60000)) << status.toStdString();
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:"), 60000));
    // The player must end on its own after the engine stops writing.
    ASSERT_TRUE(h.WaitFor([&] { return play.state() == QProcess::NotRunning; }, 60000));
    const QString progress = QString::fromUtf8(play.readAllStandardError());
    EXPECT_EQ(play.exitCode(), 0) << progress.toStdString();

    const std::vector<long long> recorded = RecordedFrameNumbers(file);
    // The file must be longer than the part already shown when the stop was sent.
    ASSERT_GT(recorded.size(), 50u);
    const Monitor m = MonitorStatus(&status);
    EXPECT_EQ(m.first, recorded.front()) << status.toStdString();
    EXPECT_EQ(m.last, recorded.back()) << "played to the last picture the engine wrote: " << status.toStdString();
    EXPECT_EQ(m.shown, static_cast<long long>(recorded.size())) << status.toStdString();
    EXPECT_EQ(m.lost, 0) << status.toStdString();
    EXPECT_EQ(m.repeated, 0) << status.toStdString();
}

// A transport stream, an MXF file (DV) and an MP4 file (written as fragments, made regular when
// it ends, while it still plays) all grow readably.
INSTANTIATE_TEST_SUITE_P(PlayoutEngine, PlayoutGrowing,
                         testing::Values(GrowingCase{"ts", "Test 320x240 25", 0, "ts"}, GrowingCase{"mxf", "PAL", 6, "mxf"},
                                         GrowingCase{"mp4", "Test 320x240 25", 1, "mp4"}),
                         [](const testing::TestParamInfo<GrowingCase>& p) { return std::string(p.param.name); });

// The cases expect exit status 2 for usage errors, 1 for failures to open or play, and 0 for a
// finished play, each with a matching message on stderr.
TEST(PlayoutCtl, ExitStatusByOutcome)
{
    EngineHarness h(3);
    h.WriteConfig(kConfig.toUtf8());
    QString error;
    const QString clip = h.Station.Dir() + QStringLiteral("clip.ts");
    // Ten pictures numbered 0 to 9 at 25/1, so a full play reports "done: 10 pictures".
    ASSERT_TRUE(MakeNumberedClip(clip, 0, 10, 25, 1, &error)) << error.toStdString();
    struct Case {
        QStringList args;
        int exit;
        QString says;
    };
    const std::vector<Case> cases = {
        {{clip}, 2, QStringLiteral("usage: play")},
        {{QStringLiteral("--to"), QStringLiteral("Virtual Monitor 1")}, 2, QStringLiteral("usage: play")},
        {{clip, QStringLiteral("--to"), QStringLiteral("Virtual Monitor 1"), QStringLiteral("--grow-wait"), QStringLiteral("x")},
         2,
         QStringLiteral("--grow-wait")},
        {{h.Station.Dir() + QStringLiteral("none.ts"), QStringLiteral("--to"), QStringLiteral("Virtual Monitor 1")},
         1,
         QStringLiteral("no such file")},
        {{clip, QStringLiteral("--to"), QStringLiteral("Virtual Card 1")}, 1, QStringLiteral("is not an output card")},
        {{clip, QStringLiteral("--to"), QStringLiteral("sound:hw:CARD=NoSuchCard")}, 1, QStringLiteral("audio device hw:CARD=NoSuchCard: ")},
        {{clip, QStringLiteral("--to"), QStringLiteral("sound:null"), QStringLiteral("--quiet")}, 0, QStringLiteral("done: 10 pictures")},
        {{clip, QStringLiteral("--to"), QStringLiteral("Virtual Monitor 1"), QStringLiteral("--mode"), QStringLiteral("PAL")},
         1,
         QStringLiteral("has no mode \"PAL\"")},
        {{clip, QStringLiteral("--to"), QStringLiteral("Virtual Monitor 1"), QStringLiteral("--quiet")}, 0, QStringLiteral("done: 10 pictures")},
    };
    for (const Case& c : cases) {
        QProcess play;
        play.start(Ctl(), QStringList{QStringLiteral("play")} + c.args);
        ASSERT_TRUE(play.waitForFinished(60000));
        const QString text = QString::fromUtf8(play.readAllStandardError());
        EXPECT_EQ(play.exitCode(), c.exit) << c.args.join(u' ').toStdString() << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(c.says)) << c.args.join(u' ').toStdString() << ": " << text.toStdString();
    }
}
