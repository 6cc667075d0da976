// Recordings end to end: cuts at clock marks, cuts by command, storage capacity, side files,
// never replacing a recording, MXF rows and stream output.
#include "engine_harness.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTime>
#include <gtest/gtest.h>
#include <sys/mount.h>

namespace {

struct StationSetup {
    QString modes = QStringLiteral("Test 320x240 25");
    QString profile;  // more lines of the profile section
    int format = 1;
    QString params = QStringLiteral("yuv420p;;;ultrafast;1M;;");
    QString ext = QStringLiteral("mp4");
    QString encoder;  // more lines of the encoder section
    QString destinations;
    QString config;  // more lines of the console's [Settings]
};

void WriteStation(EngineHarness& h, const StationSetup& s)
{
    h.WriteConfig(QStringLiteral("[Settings]\nBufferSize=250\n%1\n[VirtualCards]\nCount=1\nModes=%2\n").arg(s.config, s.modes).toUtf8());
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card\nInputType=2\n"
                                  "DeckFormat=0\nDeckPixelFormat=0\nDeckAudio=0\n%2\nEncoders=1\n[PEncoder0]\nFormat=%3\n"
                                  "FormatParams%3=%4\nExt=%5\n%6\n%7")
                       .arg(FreePort())
                       .arg(s.profile)
                       .arg(s.format)
                       .arg(s.params, s.ext, s.encoder, s.destinations)
                       .toUtf8());
}

QString Destination(int j, const QString& root, const QString& more = QString(), const QString& fileName = QStringLiteral("HH-NN-SS"))
{
    return QStringLiteral("[PEncoder0Path%1]\nRoot=%2\nDTFMT=yyyymmdd\nFileName=%3\n%4\n").arg(j).arg(root, fileName, more);
}

// File names of the reports with this prefix ("1?1?Log:" opened, "0?1?Log:" closed), in order.
QStringList Reported(const EngineHarness& h, const QString& prefix)
{
    QStringList names;
    for (const QString& m : h.WithPrefix(prefix))
        names << m.mid(prefix.size()).section(u'?', 0, 0);
    return names;
}

// Waits (bounded) until the local clock's second, modulo 10, is in [from, to].
void WaitForSecond(EngineHarness& h, int from, int to)
{
    h.WaitFor(
        [&] {
            const int s = QTime::currentTime().second() % 10;
            return s >= from && s <= to;
        },
        15000);
}

QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Utf16(const QString& text) { return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2); }

}  // namespace

TEST(EngineOutput, OnTimeCutsAtClockMarks)
{
    EngineHarness h(1);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    StationSetup s;
    s.profile = QStringLiteral("Duration=10\nOnTime=1");
    s.destinations = QStringLiteral("Destinations=1\n") + Destination(0, root);
    WriteStation(h, s);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    WaitForSecond(h, 3, 5);  // the first file gets 5 to 7 seconds
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 3; }, 40000)) << "two marks passed";
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 3; }, 30000));

    const QStringList files = Reported(h, QStringLiteral("1?1?Log:"));
    ASSERT_EQ(files.size(), 3);
    for (int i = 1; i < 3; ++i)
        EXPECT_TRUE(files[i].endsWith(QLatin1String("0.mp4"))) << "a file after a cut starts at a mark: " << files[i].toStdString();
    ExpectContiguous(files);
    const int first = ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt();
    const int second = ProbeStream(files[1], QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt();
    EXPECT_LT(first, second) << "the first file ends at the first mark";
}

// A recording paused across a mark reads no frame in the mark's second: it cuts at its first
// frame after the mark instead of running on to the next mark, and the new file starts at the mark.
TEST(EngineOutput, OnTimePausedAcrossTheMarkCutsWhenItResumes)
{
    EngineHarness h(3);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    StationSetup s;
    s.profile = QStringLiteral("Duration=10\nOnTime=1");
    s.destinations = QStringLiteral("Destinations=1\n") + Destination(0, root);
    WriteStation(h, s);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    WaitForSecond(h, 2, 4);
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    WaitForSecond(h, 7, 8);
    h.Send(QStringLiteral("PauseRec:0"));
    WaitForSecond(h, 1, 2);  // the mark passes while paused
    h.Send(QStringLiteral("PauseRec:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) == 2; }, 4000)) << "the resumed recording cuts at once";
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 2; }));
    const QStringList files = Reported(h, QStringLiteral("1?1?Log:"));
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[1].endsWith(QLatin1String("0.mp4"))) << "the new file starts at the mark: " << files[1].toStdString();
}

TEST(EngineOutput, OnTimeWithGuidNamesCutsOncePerMark)
{
    EngineHarness h(2);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    StationSetup s;
    s.profile = QStringLiteral("Duration=10\nOnTime=1");
    s.destinations = QStringLiteral("Destinations=1\n") + Destination(0, root, QString(), QStringLiteral("GUID"));
    WriteStation(h, s);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    WaitForSecond(h, 6, 7);
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 2; }, 30000)) << "the mark cuts";
    Pause(h, 2500);  // the rest of the mark's second and more: no further cut
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) >= 2; }, 30000));
    Pause(h, 500);
    const QStringList files = Reported(h, QStringLiteral("1?1?Log:"));
    ASSERT_EQ(files.size(), 2) << "one cut for the mark, not one per frame of its second";
    EXPECT_EQ(QDir(root).entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), 2);
    ExpectContiguous(files);
}

TEST(EngineOutput, CutByCommandAndStorageCapacity)
{
    EngineHarness h(3);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    // Older recordings, oldest first; sparse files stand in for large ones.
    struct Old {
        QString name;
        qint64 mib;
    };
    const Old olds[] = {
        {root + QStringLiteral("old1/a.mp4"), 1030}, {root + QStringLiteral("old2/b.mp4"), 300}, {root + QStringLiteral("old3/c.mp4"), 100}};
    QByteArray list;
    for (const Old& o : olds) {
        QDir().mkpath(QFileInfo(o.name).absolutePath());
        QFile f(o.name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(o.mib << 20));
        list += (o.name + u'=' + QString::number(o.mib << 20) + u'\n').toUtf8();
    }
    h.Station.WriteFile(QStringLiteral("Logs/Rec3-0-00.log"), list);
    // The oldest cannot be deleted at first: its folder is read-only.
    const QByteArray old1 = QFile::encodeName(root + QStringLiteral("old1"));
    if (::mount(old1.constData(), old1.constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (needs root)";
    ::mount(nullptr, old1.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{old1};

    StationSetup s;
    s.profile = QStringLiteral("Duration=60\nOnTime=0");
    s.destinations = QStringLiteral("Destinations=1\n") + Destination(0, root, QStringLiteral("StorageCapacity=1"));
    WriteStation(h, s);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Scandisk:Card?")));

    // Idle: pausing and eating the buffer change nothing.
    h.Send(QStringLiteral("PauseRec:-50"));
    h.Send(QStringLiteral("EatBuffer:-50"));
    Pause(h, 1500);
    EXPECT_EQ(h.Count(QStringLiteral("1?1?Log:")), 0);
    EXPECT_TRUE(QDir(root).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());

    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 1500);
    h.Send(QStringLiteral("Cut"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) == 2 && h.Count(QStringLiteral("0?1?Log:")) == 1; }, 10000))
        << "the cut starts the next file at once";
    const QStringList files = Reported(h, QStringLiteral("1?1?Log:"));
    const QString listFile = h.Station.Dir() + QStringLiteral("Logs/Rec3-0-00.log");
    const auto lines = [&] { return QString::fromUtf8(ReadAll(listFile)).split(u'\n', Qt::SkipEmptyParts); };
    // First close: the oldest cannot go and stays listed; the next ones are deleted with their
    // folders until the total is under the limit (here it never is: the oldest alone exceeds it).
    const QStringList afterCut = {olds[0].name + u'=' + QString::number(olds[0].mib << 20),
                                  files[0] + u'=' + QString::number(QFileInfo(files[0]).size()), files[1] + QStringLiteral("=0")};
    EXPECT_TRUE(h.WaitFor([&] { return lines() == afterCut; }, 10000)) << lines().join(u'|').toStdString();
    EXPECT_TRUE(QFileInfo::exists(olds[0].name));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("old2")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("old3")));

    // The next close tries the oldest again.
    ::umount2(old1.constData(), MNT_DETACH);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 2; }, 30000));
    const QStringList afterStop = {files[0] + u'=' + QString::number(QFileInfo(files[0]).size()),
                                   files[1] + u'=' + QString::number(QFileInfo(files[1]).size())};
    EXPECT_TRUE(h.WaitFor([&] { return lines() == afterStop; }, 10000)) << lines().join(u'|').toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("old1")));
    ExpectContiguous(files);
}

// A destination whose mount hangs on open (the stall shim holds it) holds neither the cut nor the
// other destination: that one records every frame in both files, and the hung one is reported,
// sits out while its open hangs, and leaves no empty file once its disk answers.
TEST(EngineOutput, ADestinationThatHangsOnOpenHoldsNoCut)
{
    EngineHarness h(9);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    const QString hung = h.Station.Dir() + QStringLiteral("hung");
    const QString hold = h.Station.Dir() + QStringLiteral("mount-hangs");
    h.Station.WriteFile(QStringLiteral("mount-hangs"), "");
    StationSetup s;
    s.profile = QStringLiteral("Duration=60\nOnTime=0");
    s.destinations = QStringLiteral("Destinations=2\n") + Destination(0, root) + Destination(1, hung + u'/');
    WriteStation(h, s);
    StartEngineOnHungDisk(h, hung, hold, true);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Scandisk:Card?")));
    const auto errors = [&](const QString& text) {
        int n = 0;
        for (const QString& m : h.WithPrefix(QStringLiteral("1?3?Error:")))
            n += m.contains(text);
        return n;
    };

    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:") + root, 20000));
    EXPECT_EQ(errors(QStringLiteral("cannot be created: its destination does not answer")), 1);
    Pause(h, 1500);
    h.Send(QStringLiteral("Cut"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) == 2 && h.Count(QStringLiteral("0?1?Log:")) == 1; }, 10000))
        << "the cut starts the next file at once";
    EXPECT_EQ(errors(QStringLiteral("cannot be written: its destination is still stalled")), 1) << "no second wait for the hung disk";
    Pause(h, 1500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 2; }, 30000));
    const QStringList files = Reported(h, QStringLiteral("1?1?Log:"));
    for (const QString& f : files)
        EXPECT_TRUE(f.startsWith(root)) << f.toStdString();
    ExpectContiguous(files);

    // The disk answers: the open that was given up leaves nothing behind.
    ASSERT_TRUE(QFile::remove(hold));
    Pause(h, 1000);
    EXPECT_TRUE(QDir(hung).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());
}

// The first destination's mount hangs on open and on every look-up: starting the recording looks
// for a taken name on the opener's thread, not on the engine's, so the engine answers commands
// while the mount hangs and the other destination records.
TEST(EngineOutput, TheFirstDestinationHangingOnOpenHoldsNoCommand)
{
    EngineHarness h(6);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    const QString hung = h.Station.Dir() + QStringLiteral("hung");
    const QString hold = h.Station.Dir() + QStringLiteral("mount-hangs");
    h.Station.WriteFile(QStringLiteral("mount-hangs"), "");
    StationSetup s;
    s.profile = QStringLiteral("Duration=60\nOnTime=0");
    s.destinations = QStringLiteral("Destinations=2\n") + Destination(0, hung + u'/') + Destination(1, root);
    WriteStation(h, s);
    StartEngineOnHungDisk(h, hung, hold, true);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Scandisk:Card?")));

    h.Send(QStringLiteral("StartStop:0"));
    h.Send(QStringLiteral("ProcessID"));
    EXPECT_TRUE(h.WaitForMessage(QStringLiteral("1?0?ProcessID:"), 20000)) << "the engine answers while the mount hangs";
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:") + root, 20000)) << h.Messages.join(u'\n').toStdString();
    EXPECT_TRUE(h.WaitForMessage(QStringLiteral("1?3?Error:") + hung)) << h.Messages.join(u'\n').toStdString();
    Pause(h, 1000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:") + root) == 1; }, 30000));
    QStringList files;
    for (const QString& f : Reported(h, QStringLiteral("1?1?Log:")))
        if (f.startsWith(root))
            files << f;
    ExpectContiguous(files);
    ASSERT_TRUE(QFile::remove(hold));
}

TEST(EngineOutput, SideFilesNameEachRecording)
{
    EngineHarness h(4);
    StationSetup s;
    s.profile = QStringLiteral("Duration=60\nOnTime=0");
    s.destinations = QStringLiteral("Destinations=2\n") + Destination(0, QStringLiteral("c:\\rec\\"), QStringLiteral("LogRoot=c:\\side\\")) +
                     Destination(1, QStringLiteral("c:\\rec2\\"), QStringLiteral("LogRoot=c:\\side2\\"));
    WriteStation(h, s);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) == 2; }));
    Pause(h, 1000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 2; }));

    const QStringList names = Reported(h, QStringLiteral("1?1?Log:"));
    ASSERT_TRUE(names[0].startsWith(QLatin1String("c:\\rec\\"))) << names[0].toStdString();
    ASSERT_TRUE(names[1].startsWith(QLatin1String("c:\\rec2\\"))) << names[1].toStdString();
    const QString drive = h.Station.Dir() + QStringLiteral("Drives/c/");
    const QString base0 = names[0].mid(7).chopped(4), base1 = names[1].mid(8).chopped(4);
    // The first destination's side file is a concat-list line with every "\" doubled; further
    // destinations hold the plain name. UTF-16 little-endian, no byte-order mark, no line break.
    QString doubled = names[0];
    doubled.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    EXPECT_EQ(ReadAll(drive + QStringLiteral("side/") + base0 + QStringLiteral(".txt")), Utf16(QStringLiteral("file ") + doubled));
    EXPECT_EQ(ReadAll(drive + QStringLiteral("side2/") + base1 + QStringLiteral(".txt")), Utf16(names[1]));
    EXPECT_GT(QFileInfo(drive + QStringLiteral("rec/") + base0 + QStringLiteral(".mp4")).size(), 0);
    EXPECT_GT(QFileInfo(drive + QStringLiteral("rec2/") + base1 + QStringLiteral(".mp4")).size(), 0);
}

TEST(EngineOutput, NeverReplacesARecordingAndKeepsTitlesInTheFolder)
{
    EngineHarness h(5);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    QDir().mkpath(root);
    // Recordings already named like the next one (this hour and the next, whichever it is).
    QStringList existing;
    for (int add = 0; add < 2; ++add) {
        const QDateTime t = QDateTime::currentDateTime().addSecs(3600 * add);
        existing << root + t.toString(QStringLiteral("yyyyMMddHH")) + QStringLiteral(".mp4");
        QFile f(existing.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("keep") == 4);
    }
    StationSetup s;
    s.profile = QStringLiteral("Duration=60\nOnTime=0");
    s.destinations = QStringLiteral("Destinations=1\n") + Destination(0, root, QString(), QStringLiteral("HH"));
    WriteStation(h, s);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 1000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 1; }));
    const QString first = Reported(h, QStringLiteral("1?1?Log:")).value(0);
    EXPECT_TRUE(first.endsWith(QLatin1String("_1.mp4"))) << first.toStdString();
    for (const QString& e : existing)
        EXPECT_EQ(ReadAll(e), QByteArray("keep")) << "an existing recording is never replaced";
    EXPECT_GT(ProbeStream(first, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 0);

    // A title with folders in it stays one plain part of a name inside the destination.
    h.Send(QStringLiteral("ManualFileN:../x"));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) == 2; }));
    Pause(h, 1000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == 2; }));
    const QString titled = Reported(h, QStringLiteral("1?1?Log:")).value(1);
    EXPECT_TRUE(titled.contains(QLatin1String("..-x"))) << titled.toStdString();
    EXPECT_EQ(QFileInfo(titled).absolutePath() + u'/', root) << titled.toStdString();
    EXPECT_TRUE(QFileInfo::exists(titled));
    EXPECT_TRUE(QDir(h.Station.Dir()).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());
}

struct MxfRow {
    const char* name;
    const char* mode;
    int format;
    const char* codec;
};

class EngineMxf : public testing::TestWithParam<MxfRow> {};

TEST_P(EngineMxf, FilesReadCleanlyAndTheStampNeverHurts)
{
    const MxfRow row = GetParam();
    EngineHarness h(6);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    StationSetup s;
    s.modes = QString::fromLatin1(row.mode);
    s.profile = QStringLiteral("Duration=60\nOnTime=0");
    s.format = row.format;
    s.params = QString();
    s.ext = QStringLiteral("mxf");
    s.config = QStringLiteral("Debug=1");
    s.destinations = QStringLiteral("Destinations=1\n") + Destination(0, root);
    WriteStation(h, s);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 2500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:"), 90000));
    const QString file = Reported(h, QStringLiteral("1?1?Log:")).value(0);

    // Read and decode the whole file: not a single complaint.
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("warning"), QStringLiteral("-i"), file, QStringLiteral("-f"),
                                           QStringLiteral("null"), QStringLiteral("-")});
    ASSERT_TRUE(probe.waitForFinished(120000));
    EXPECT_EQ(probe.exitCode(), 0);
    // The one note allowed: the decoder names the layout of each mono track, which MXF does
    // not store.
    QStringList complaints = QString::fromUtf8(probe.readAll()).split(u'\n', Qt::SkipEmptyParts);
    complaints.removeIf([](const QString& l) { return l.startsWith(QLatin1String("Guessed Channel Layout")); });
    EXPECT_EQ(complaints, QStringList());
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("warning"), file});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(probe.readAll()), QString());
    EXPECT_EQ(ProbeStream(file, QStringLiteral("v:0"), QStringLiteral("codec_name")), QLatin1String(row.codec));
    EXPECT_GT(ProbeStream(file, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 0);

    // Our muxer keeps metadata sets, not a fill item, at the stamp's offsets: the file is left
    // as written and the debug log says why.
    const QByteArray bytes = ReadAll(file);
    ASSERT_GT(bytes.size(), 2865);
    EXPECT_FALSE(bytes.contains(Utf16(QStringLiteral("KeloCo"))));
    EXPECT_TRUE(h.WaitFor([&] { return ReadAll(h.Station.Dir() + QStringLiteral("Logs/Rec6-debug.log")).contains("MXF stamp left out"); }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineMxf, testing::Values(MxfRow{"xdcam", "HD 1080i 50", 7, "mpeg2video"}, MxfRow{"dv", "PAL", 6, "dvvideo"}),
                         [](const testing::TestParamInfo<MxfRow>& p) { return std::string(p.param.name); });

TEST(EngineOutput, StreamOutputReachesAUdpListener)
{
    EngineHarness h(7);
    const int port = FreePort();
    const QString url = QStringLiteral("udp://127.0.0.1:%1").arg(port);
    StationSetup s;
    s.profile = QStringLiteral("Duration=60\nOnTime=0");
    s.format = 0;  // h264 in MPEG-TS
    s.params = QString();
    s.ext = QStringLiteral("mpg");
    s.encoder = QStringLiteral("OutPutType=1");
    s.destinations = QStringLiteral("Destinations=1\n[PEncoder0Path0]\nURL=%1?pkt_size=1316\n").arg(url);
    WriteStation(h, s);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));

    const QString received = h.Station.Dir() + QStringLiteral("received.ts");
    ReceiveStream(h, url, received);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(ProbeStream(received, QStringLiteral("v:0"), QStringLiteral("codec_name")), QStringLiteral("h264"));
    EXPECT_GT(ProbeStream(received, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 25);
    EXPECT_EQ(h.Count(QStringLiteral("0?1?Log:")), 0) << "a stream has no file to close";
}

TEST(EngineOutput, OutputThatCannotBeSetIsReportedOnce)
{
    EngineHarness h(8);
    StationSetup s;
    s.profile = QStringLiteral("Duration=60\nOnTime=0");
    s.format = 0;
    s.params = QString();
    s.ext = QStringLiteral("mpg");
    s.encoder = QStringLiteral("OutPutType=1");
    s.destinations = QStringLiteral("Destinations=1\n[PEncoder0Path0]\nURL=%1missing/folder/out.ts\n").arg(h.Station.Dir());
    WriteStation(h, s);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?3?Error:SetOutput "), 8000)) << h.Messages.join(u'\n').toStdString();
    const QString report = h.WithPrefix(QStringLiteral("1?3?Error:SetOutput ")).value(0);
    // The options follow a line break, so only the error itself reaches the console.
    EXPECT_EQ(report, QStringLiteral("1?3?Error:SetOutput %1missing/folder/out.ts: No such file or directory").arg(h.Station.Dir()));
    Pause(h, 1500);
    // The stream is reported as set when the encoder takes it; its opening fails on the worker.
    EXPECT_EQ(h.Count(QStringLiteral("1?1?Log:")), 1) << "the recording does not start again";
    EXPECT_EQ(h.Count(QStringLiteral("1?3?Error:SetOutput ")), 1) << "a new recording is not retried";
}

TEST(EngineOutput, AnEncoderEndingByItselfNeverReplacesItsFile)
{
    EngineHarness h(9);
    const QString disk = h.Station.Dir() + QStringLiteral("disk/");
    QDir().mkpath(disk);
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(disk)};
    // Most of the disk is taken: the recording fills the rest within a second or two.
    const QString filler = disk + QStringLiteral("filler");
    {
        QFile f(filler);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(160 * 1024, 'x'));
    }
    const QString root = disk + QStringLiteral("rec/");
    StationSetup s;
    s.profile = QStringLiteral("Duration=60\nOnTime=0");
    s.destinations = QStringLiteral("Destinations=1\n") + Destination(0, root);
    WriteStation(h, s);
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?")));
    h.Send(QStringLiteral("StartStop:0"));
    // The full disk ends the encoder; the heartbeat starts it again with the same start time.
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 2; }, 30000));
    // Room again: the recording goes on, in the file it has or (when that one met the full disk
    // before the room came) in the next one, after the engine's pause between attempts.
    QFile::remove(filler);
    const QString atRoom = Reported(h, QStringLiteral("1?1?Log:")).last();
    const qint64 sizeAtRoom = QFileInfo(atRoom).size();
    ASSERT_TRUE(h.WaitFor(
        [&] {
            const QString newest = Reported(h, QStringLiteral("1?1?Log:")).last();
            return QFileInfo(newest).size() > (newest == atRoom ? sizeAtRoom : 0) + 16 * 1024;
        },
        30000))
        << "the recording goes on";
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == h.Count(QStringLiteral("1?1?Log:")); }, 30000));

    const QStringList names = Reported(h, QStringLiteral("1?1?Log:"));
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << names.join(u' ').toStdString();
    EXPECT_TRUE(names[1].endsWith(QLatin1String("_1.mp4"))) << names[1].toStdString();
    EXPECT_GT(QFileInfo(names[0]).size(), 0) << "the first file keeps what it holds";
    EXPECT_GT(ProbeStream(names.last(), QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 0)
        << "the recording went on into a new file";
}
