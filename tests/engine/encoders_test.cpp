// A channel whose profile has more than one encoder: a master and a proxy recorded from one ring
// by real engines, their files checked frame by frame through the numbers the virtual card burns
// into its pictures.
#include "engine_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/mount.h>

namespace {

// A PAL virtual card (DV needs its size) recorded by the encoders given, each a section text
// "[PEncoderK]..." with its destinations.
void TwoEncoderStation(EngineHarness& h, const QString& profile, const QString& encoders, int count = 2)
{
    h.WriteConfig("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nModes=PAL\n");
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card\nInputType=2\n"
                                  "DeckFormat=0\nDeckPixelFormat=0\nDeckAudio=0\n%2\nEncoders=%3\n%4")
                       .arg(FreePort())
                       .arg(profile)
                       .arg(count)
                       .arg(encoders)
                       .toUtf8());
}

// Encoder k titled title, of format row `format` (its parameters params), one destination root.
QString EncoderText(int k, const QString& title, int format, const QString& params, const QString& ext, const QString& root)
{
    return QStringLiteral("[PEncoder%1]\nTitle=%2\nFormat=%3\nFormatParams%3=%4\nExt=%5\nDestinations=1\n"
                          "[PEncoder%1Path0]\nRoot=%6\nTitle=%2D\nDTFMT=\nFileName=HH-NN-SS\n")
        .arg(k)
        .arg(title)
        .arg(format)
        .arg(params, ext, root);
}

QString Master(int k, const QString& root) { return EncoderText(k, QStringLiteral("Master"), 6, QString(), QStringLiteral("mxf"), root); }
QString Proxy(int k, const QString& root)
{
    return EncoderText(k, QStringLiteral("Proxy"), 1, QStringLiteral("yuv420p;;;ultrafast;1M;;"), QStringLiteral("mp4"), root);
}

// The files of one folder with this extension, in name order (the names are start times).
QStringList FilesOf(const QString& dir, const QString& ext)
{
    QStringList out;
    for (const QString& f : QDir(dir).entryList({QStringLiteral("*.") + ext}, QDir::Files, QDir::Name))
        out << dir + f;
    return out;
}

// The lines of a recorded-file list of the station.
QStringList ListOf(const EngineHarness& h, const QString& encoder, const QString& destination)
{
    QFile list(h.Station.Dir() + QStringLiteral("Logs/Rec%1-%2-%3.log").arg(h.Channel).arg(encoder, destination));
    if (!list.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

// A time-shift start, two clock-mark cuts, a hand cut and a stop: the master's and the proxy's
// files of each cut hold the same frames, and each encoder's files run on without a frame lost
// or twice.
TEST(EngineEncoders, MasterAndProxyCutAtTheSameFrames)
{
    EngineHarness h(1);
    const QString master = h.Station.Dir() + QStringLiteral("master/");
    const QString proxy = h.Station.Dir() + QStringLiteral("proxy/");
    TwoEncoderStation(h, QStringLiteral("Duration=10\nOnTime=1"), Master(0, master) + Proxy(1, proxy));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-149?"), 60000));
    h.Send(QStringLiteral("StartStop:-100"));
    // The start and two clock marks: three files for each encoder.
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 6; }, 60000)) << h.Messages.join(u'\n').toStdString();
    h.Send(QStringLiteral("Cut"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 8; }, 30000));
    // Each encoder's figures, as the operator asks for them, once they show the new files.
    QString status;
    const QRegularExpression line(QStringLiteral("^encoder (\\d) \"(\\w+)\": recording frames=(\\d+) bytes=(\\d+) dropped=0$"));
    const bool shown = h.WaitFor(
        [&] {
            QProcess ctl;
            ctl.start(TestBinDir() + QStringLiteral("ingest-ctl"), {QStringLiteral("status"), QStringLiteral("--encoders"), QStringLiteral("1")});
            ctl.waitForFinished(10000);
            status = QString::fromUtf8(ctl.readAllStandardOutput());
            const QStringList lines = status.split(u'\n', Qt::SkipEmptyParts);
            if (lines.size() != 3)
                return false;
            const QRegularExpressionMatch m = line.match(lines[1]), p = line.match(lines[2]);
            return m.hasMatch() && p.hasMatch() && m.captured(2) == QLatin1String("Master") && p.captured(2) == QLatin1String("Proxy") &&
                   m.captured(3).toLongLong() > 0 && p.captured(3).toLongLong() > 0 && m.captured(4).toLongLong() > p.captured(4).toLongLong();
        },
        10000);
    EXPECT_TRUE(shown) << status.toStdString();
    Pause(h, 500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == h.Count(QStringLiteral("1?1?Log:")); }, 60000))
        << "every file is closed";

    const QStringList masters = FilesOf(master, QStringLiteral("mxf"));
    const QStringList proxies = FilesOf(proxy, QStringLiteral("mp4"));
    ASSERT_GE(masters.size(), 4);
    ASSERT_EQ(masters.size(), proxies.size());
    ExpectContiguous(masters);
    ExpectContiguous(proxies);
    for (qsizetype i = 0; i < masters.size(); ++i) {
        const std::vector<long long> m = RecordedFrameNumbers(masters[i]);
        const std::vector<long long> p = RecordedFrameNumbers(proxies[i]);
        ASSERT_FALSE(m.empty()) << masters[i].toStdString();
        ASSERT_FALSE(p.empty()) << proxies[i].toStdString();
        EXPECT_EQ(m.front(), p.front()) << "file " << i << " starts at the same frame";
        EXPECT_EQ(m.back(), p.back()) << "file " << i << " ends at the same frame";
        EXPECT_EQ(QFileInfo(masters[i]).completeBaseName(), QFileInfo(proxies[i]).completeBaseName()) << "one start time names both";
    }
    // The command left right after frame 149 arrived: both start about 100 frames earlier.
    const long long first = RecordedFrameNumbers(masters[0]).front();
    EXPECT_GE(first, 45);
    EXPECT_LE(first, 60);
    // Each encoder lists its own files, each with its size.
    const QStringList masterList = ListOf(h, QStringLiteral("Master"), QStringLiteral("MasterD"));
    const QStringList proxyList = ListOf(h, QStringLiteral("Proxy"), QStringLiteral("ProxyD"));
    ASSERT_EQ(masterList.size(), masters.size());
    ASSERT_EQ(proxyList.size(), proxies.size());
    for (qsizetype i = 0; i < masters.size(); ++i) {
        EXPECT_EQ(masterList[i], masters[i] + u'=' + QString::number(QFileInfo(masters[i]).size()));
        EXPECT_EQ(proxyList[i], proxies[i] + u'=' + QString::number(QFileInfo(proxies[i]).size()));
    }
}

// An encoder whose codec cannot open (DV refuses a 320x240 picture) is reported by name and the
// other records; the next file tries it again without a second report of the same error.
TEST(EngineEncoders, AnEncoderThatCannotOpenLeavesTheOtherRecording)
{
    EngineHarness h(2);
    const QString master = h.Station.Dir() + QStringLiteral("master/");
    const QString proxy = h.Station.Dir() + QStringLiteral("proxy/");
    TwoEncoderStation(h, QStringLiteral("Duration=10\nOnTime=0"), Master(0, master) + Proxy(1, proxy));
    h.WriteConfig("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n");
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 2; }, 40000)) << "the proxy cut once";
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:")) == h.Count(QStringLiteral("1?1?Log:")); }, 30000));

    const QStringList errors = h.WithPrefix(QStringLiteral("1?3?Error:encoder \"Master\": SetOutput "));
    EXPECT_EQ(errors.size(), 1) << h.Messages.join(u'\n').toStdString();
    EXPECT_TRUE(FilesOf(master, QStringLiteral("mxf")).isEmpty());
    const QStringList proxies = FilesOf(proxy, QStringLiteral("mp4"));
    ASSERT_EQ(proxies.size(), 2);
    EXPECT_EQ(RecordedFrameNumbers(proxies[0]).size(), 250u) << "a whole file of Duration x rate frames";
    ExpectContiguous(proxies);
}

// The proxy's only destination is full: the master records on, whole and unbroken.
TEST(EngineEncoders, AFullDestinationOfOneEncoderLeavesTheOtherRecording)
{
    EngineHarness h(3);
    const QString master = h.Station.Dir() + QStringLiteral("master/");
    const QString full = h.Station.Dir() + QStringLiteral("full/");
    const FullDisk disk(full);
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const QString h264 = QStringLiteral("yuv420p;;;ultrafast;1M;;");
    TwoEncoderStation(h, QStringLiteral("Duration=60\nOnTime=0"),
                      EncoderText(0, QStringLiteral("Main"), 1, h264, QStringLiteral("mp4"), master) +
                          EncoderText(1, QStringLiteral("Copy"), 1, h264, QStringLiteral("mp4"), full));
    h.WriteConfig("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n");
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?3?Error:") + full) > 0; }, 30000)) << h.Messages.join(u'\n').toStdString();
    Pause(h, 4000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:") + master) == 1; }, 30000));

    const QStringList files = FilesOf(master, QStringLiteral("mp4"));
    ASSERT_EQ(files.size(), 1);
    EXPECT_GT(RecordedFrameNumbers(files[0]).size(), 100u) << "the healthy encoder holds the whole recording";
    ExpectContiguous(files);
}

// A second encoder that streams (OutPutType 1) reaches its listener while the first records.
TEST(EngineEncoders, AStreamingSecondEncoderReachesItsListener)
{
    EngineHarness h(4);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    const int port = FreePort();
    const QString url = QStringLiteral("udp://127.0.0.1:%1").arg(port);
    TwoEncoderStation(h, QStringLiteral("Duration=60\nOnTime=0"),
                      EncoderText(0, QStringLiteral("Main"), 1, QStringLiteral("yuv420p;;;ultrafast;1M;;"), QStringLiteral("mp4"), root) +
                          QStringLiteral("[PEncoder1]\nTitle=Live\nFormat=0\nExt=mpg\nOutPutType=1\nDestinations=1\n"
                                         "[PEncoder1Path0]\nURL=%1?pkt_size=1316\n")
                              .arg(url));
    h.WriteConfig("[Settings]\nBufferSize=250\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n");
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-10?"), 60000));

    const QString received = h.Station.Dir() + QStringLiteral("received.ts");
    ReceiveStream(h, url, received);
    if (HasFatalFailure())
        return;
    EXPECT_GT(ProbeStream(received, QStringLiteral("v:0"), QStringLiteral("nb_read_frames")).toInt(), 25);
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("0?1?Log:") + root) == 1; }, 30000));
    const QStringList files = FilesOf(root, QStringLiteral("mp4"));
    ASSERT_EQ(files.size(), 1);
    ExpectContiguous(files);
}
