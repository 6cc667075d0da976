/*
 * Drives real engines through the harness: each test writes the card config and a channel file,
 * starts an engine, sends it command words, and waits for the messages it reports back. Results
 * are checked on the wire, in the stored channel file, in the shared status area and published
 * figures, and in UDP datagrams, the preview surface, the TCP picture service, the kernel's socket
 * tables and the engine's own log. Environment variables meant for one engine are set just before
 * it starts and unset right after, so later engines in the same run do not inherit them. The
 * config must be written before the engine starts, since the tests read only the engine's reaction
 * to it.
 */
#include "engine_harness.h"
#include "figures.h"
#include "inifile.h"
#include "preview_surface.h"
#include "statusrecord.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace {

// Two profiles on a virtual card; the second encoder streams (no "ChkDsk" for it). Channel -1
// is the harness's.
void ControlStation(EngineHarness& h, const QByteArray& config, const QString& settings = QString(), int channel = -1)
{
    // One virtual card at 320x240, 25 frames a second; the caller's config is appended after it,
    // so its sections add to these.
    h.WriteConfig("[VirtualCards]\nCount=1\nModes=Test 320x240 25\n" + config);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    // The first .arg fills %1 with a free port, then .arg(root, settings) fills the lowest markers
    // left, %2 and %3; empty settings leave a blank line under [Settings].
    h.Station.WriteFile(QStringLiteral("Channels/Rec%1.ini").arg(channel < 0 ? h.Channel : channel),
                        QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n%3\n"
                                       "[P]\nTitle=Studio\nInputType=2\nDuration=60\nOnTime=0\nEncoders=2\n"
                                       "[PEncoder0]\nFormat=1\nFormatParams1=yuv420p;;;ultrafast;1M;;\nExt=mp4\nDestinations=2\n"
                                       "[PEncoder0Path0]\nRoot=%2\n[PEncoder0Path1]\nRoot=%2copy/\n"
                                       "[PEncoder1]\nOutPutType=1\nDestinations=1\n[PEncoder1Path0]\nRoot=x:\\\n"
                                       "[Q]\nTitle=Archive\n[R]\nTitle=Backup\n")
                            .arg(FreePort())
                            .arg(root, settings)
                            .toUtf8());
}

// The unknown words channel's engine last published in its figures; -1 before it published.
qint64 UnknownCommands(int channel)
{
    // A failed read yields -1, so a test polling for a count keeps waiting rather than taking a
    // zero.
    TChannelFigures f;
    return ReadFigures(channel, f) ? f.UnknownCommands : -1;
}

}  // namespace

TEST(EngineControl, FullStateInOrder)
{
    EngineHarness h(1);
    ControlStation(h, "[Settings]\nBufferSize=100\n");
    h.StartEngine();
    // No other reports are expected after this one, which lets the full state below be compared as
    // an exact list.
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:-99?")));  // the ring is full: no more reports
    // Cleared so that only the replies to SendFullState are compared.
    h.Messages.clear();
    h.Send(QStringLiteral("SendFullState"));
    // Two ChkDsk replies, one per destination of the first encoder, end the full state; the
    // streaming encoder sends none.
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?ChkDsk:")) == 2; }));
    // Gives any extra or late message time to arrive, where it would make the exact comparison
    // fail.
    Pause(h, 500);
    QStringList got;
    for (const QString& m : h.Messages)
        got << QString(m).remove(QRegularExpression(QStringLiteral("\\d{4}\\\\\\d\\d\\\\\\d\\d-\\d\\d:\\d\\d:\\d\\d")));
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    // The process id is copied from the first reply, so only its position and format are checked,
    // not its value.
    const QStringList expected = {
        QStringLiteral("1?0?ProcessID:") + got.value(0).section(u':', 1).section(u'?', 0, 0) + QStringLiteral("??"),
        QStringLiteral("1?0?Buff.Freq:25??"),
        QStringLiteral("1?0?Buff.Min:-100??"),
        QStringLiteral("1?0?Title:Studio??"),
        QStringLiteral("1?0?ClrProf:??"),
        QStringLiteral("1?0?AdProf:Q?Archive?0"),
        QStringLiteral("1?0?AdProf:R?Backup?0"),
        QStringLiteral("1?0?AdProf:P?Studio?-1"),
        QStringLiteral("1?0?RecMode:0??"),
        QStringLiteral("1?0?Meter:2??"),
        QStringLiteral("1?0?Timings:0@1@10@??"),
        QStringLiteral("1?0?RecLogFN:Rec1-0-00.log??"),
        QStringLiteral("1?0?imgWH:320?240??"),
        QStringLiteral("1?0?ChkDsk:") + root + QStringLiteral("??"),
        QStringLiteral("1?0?ChkDsk:") + root + QStringLiteral("copy/??"),
    };
    // The whole list is compared, so both the order and the count of replies matter.
    EXPECT_EQ(got, expected);
}

TEST(EngineControl, CommandsAndMalformedValues)
{
    EngineHarness h(2);
    ControlStation(h, "[Settings]\nBufferSize=100\n");
    // Points the engine's user config into the station folder for this start only.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(h.Station.Dir() + QStringLiteral("config")));
    h.StartEngine();
    qunsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    // Counts matches before sending, waits up to 10 s for a new one, and returns the latest match;
    // it returns an empty string if none came, so the following check fails instead of hanging.
    const auto reply = [&](const QString& command, const QString& prefix) {
        const int before = h.Count(prefix);
        h.Send(command);
        h.WaitFor([&] { return h.Count(prefix) > before; }, 10000);
        return h.Count(prefix) > before ? h.WithPrefix(prefix).last() : QString();
    };
    // Malformed numbers drop only their own message; the next one is handled.
    for (const char* bad : {"RecMode:x", "EatBuffer:1.5", "PauseRec:abc", "SetTimings:x@1@10@", "PVW:zz:10,10", "Filters:maybe"})
        h.Send(QString::fromLatin1(bad));
    // The defaults coming back unchanged show that each malformed message was dropped and that
    // this later one was still handled.
    EXPECT_EQ(reply(QStringLiteral("GetTimings"), QStringLiteral("1?0?Timings:")), QStringLiteral("1?0?Timings:0@1@10@??"));

    h.Send(QStringLiteral("SetTimings:2@5@20@:"));
    // The trailing ':' in the command leaves the schedule part of the reply empty.
    EXPECT_EQ(reply(QStringLiteral("GetTimings"), QStringLiteral("1?0?Timings:")), QStringLiteral("1?0?Timings:2@5@20@??"));
    IniFile stored(h.Station.Dir() + QStringLiteral("Channels/Rec2.ini"));
    // Reloads on every poll, since the save lands some time after the command is answered.
    EXPECT_TRUE(h.WaitFor([&] {  // saved by the engine's saver thread
        stored.Reload();
        return stored.ReadInteger(QStringLiteral("Settings"), QStringLiteral("FreezeDuration"), 0) == 20;
    }));
    EXPECT_FALSE(stored.ValueExists(QStringLiteral("Settings"), QStringLiteral("RecordMode"))) << "SetTimings leaves RecordMode stored as it was";
    h.Send(QStringLiteral("RecMode:0"));
    h.Send(QStringLiteral("SetTimings:0@1@10@S M   F;08:00;12:30@"));
    // The schedule text comes back exactly as sent, spaces included.
    EXPECT_EQ(reply(QStringLiteral("GetTimings"), QStringLiteral("1?0?Timings:")), QStringLiteral("1?0?Timings:0@1@10@S M   F;08:00;12:30@??"));

    EXPECT_EQ(reply(QStringLiteral("Meter"), QStringLiteral("1?0?Meter:")), QStringLiteral("1?0?Meter:2??"));
    h.Send(QStringLiteral("SetFilters:-1,0.5,1.2,0.05,0,100,0,-1,0,12,-50,w"));
    // Every field, the trailing letter included, must come back exactly as it was sent.
    EXPECT_EQ(reply(QStringLiteral("GetFilters"), QStringLiteral("1?0?Filters:")),
              QStringLiteral("1?0?Filters:-1,0.5,1.2,0.05,0,100,0,-1,0,12,-50,w??"));
    const QString password = QStringLiteral("p%003Aw%003Fd\u00e9");  // encoded on the wire as the console sends it
    h.Send(QStringLiteral("SetUserPas:") + password);
    EXPECT_EQ(reply(QStringLiteral("GetUserPas"), QStringLiteral("1?0?UserPas:")), QStringLiteral("1?0?UserPas:") + password + QStringLiteral("??"));
    const QString status = reply(QStringLiteral("SendWritState"), QStringLiteral("1?0?Status:"));
    // A leading 0 means the engine is not recording.
    EXPECT_TRUE(status.startsWith(QStringLiteral("1?0?Status:0,"))) << status.toStdString();
    const QString info = reply(QStringLiteral("InputInfo"), QStringLiteral("1?0?InputInfo:"));
    // Line breaks in the input description travel as #CRLF; the next check makes sure no raw
    // newline is left to split the message.
    EXPECT_TRUE(info.contains(QStringLiteral("#CRLFVirtual Card 1#CRLF"))) << info.toStdString();
    EXPECT_FALSE(info.contains(u'\n'));
    // Idle: PauseRec and a recording-encoder filter change nothing; an unknown word is ignored.
    h.Send(QStringLiteral("PauseRec:-5"));
    h.Send(QStringLiteral("PGMFilter:delay:40"));
    h.Send(QStringLiteral("NoSuchWord:1"));
    // A ProcessID answer after the three words above shows they did not stop the engine's command
    // handling.
    EXPECT_FALSE(reply(QStringLiteral("ProcessID"), QStringLiteral("1?0?ProcessID:")).isEmpty());
    TShareFileMap area;
    ASSERT_TRUE(OpenStatusArea(area, 2));
    // Capture state 0 confirms that none of the idle commands started a recording.
    EXPECT_EQ(ReadStatus(area).CaptureState, 0);
}

// The settings a command changes are saved (and synced) by a thread of their own: while the sync
// hangs on the disk (the stall shim holds it), the engine still answers every command, and the
// saves land in order once the disk answers.
TEST(EngineControl, CommandsAreAnsweredWhileASaveIsHeld)
{
    EngineHarness h(8);
    ControlStation(h, "");
    const QString hold = h.Station.Dir() + QStringLiteral("disk-hangs");
    // The hold file exists before the engine starts, so the very first save under Channels hangs.
    h.Station.WriteFile(QStringLiteral("disk-hangs"), "");
    StartEngineOnHungDisk(h, h.Station.Dir() + QStringLiteral("Channels"), hold, false);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    const auto reply = [&](const QString& command, const QString& prefix) {
        const int before = h.Count(prefix);
        h.Send(command);
        h.WaitFor([&] { return h.Count(prefix) > before; }, 10000);
        return h.Count(prefix) > before ? h.WithPrefix(prefix).last() : QString();
    };
    h.Send(QStringLiteral("SetTimings:0@5@20@:"));
    h.Send(QStringLiteral("RecMode:1"));
    // 1@5@20@ merges RecMode from the second command with the timings from the first, so both were
    // applied in memory while the save hung.
    EXPECT_EQ(reply(QStringLiteral("GetTimings"), QStringLiteral("1?0?Timings:")), QStringLiteral("1?0?Timings:1@5@20@??"));
    EXPECT_FALSE(reply(QStringLiteral("ProcessID"), QStringLiteral("1?0?ProcessID:")).isEmpty());
    const QString file = h.Station.Dir() + QStringLiteral("Channels/Rec8.ini");
    // Opens the file afresh on each call and gives -1 for a missing key, which tells "not saved
    // yet" apart from a stored value.
    const auto stored = [&](const QString& key) { return IniFile(file).ReadInteger(QStringLiteral("Settings"), key, -1); };
    EXPECT_EQ(stored(QStringLiteral("FreezeDuration")), -1) << "the save is still held";

    ASSERT_TRUE(QFile::remove(hold));  // the disk answers
    // Both keys must be present, so the later RecordMode save landed as well as the timings.
    EXPECT_TRUE(h.WaitFor([&] { return stored(QStringLiteral("FreezeDuration")) == 20 && stored(QStringLiteral("RecordMode")) == 1; }));
    EXPECT_EQ(stored(QStringLiteral("FreezeThreshold")), 5);
}

TEST(EngineControl, StatusDatagramIsValidJson)
{
    EngineHarness h(3);
    const int base = FreePort();
    const QString group = QStringLiteral("239.255.77.1");
    QUdpSocket listener;
    // ShareAddress and ReuseAddressHint let this socket share the port with other listeners on the
    // host.
    ASSERT_TRUE(listener.bind(QHostAddress::AnyIPv4, quint16(base + 3), QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    // Joined on loopback, the interface the engine is told to send on below.
    ASSERT_TRUE(listener.joinMulticastGroup(QHostAddress(group), QNetworkInterface::interfaceFromName(QStringLiteral("lo"))));
    // The listener binds base + 3 while the setting names base; the test relies on this channel's
    // datagrams arriving at that offset.
    ControlStation(h, QStringLiteral("[Settings]\nUDPMonitoring=%1:%2\n").arg(group).arg(base).toUtf8());
    // A destination whose name has a quote and Windows separators in it.
    QString channel;
    {
        QFile f(h.Station.Dir() + QStringLiteral("Channels/Rec3.ini"));
        f.open(QIODevice::ReadOnly);
        channel = QString::fromUtf8(f.readAll());
    }
    // A quote in the file name prefix checks that the JSON escapes it.
    channel.replace(QStringLiteral("[PEncoder0Path0]\n"), QStringLiteral("[PEncoder0Path0]\nPreFix=say \"hi\"\n"));
    h.WriteChannel(channel.toUtf8());
    qputenv("INGEST_MULTICAST_INTERFACE", "lo");
    h.StartEngine();
    qunsetenv("INGEST_MULTICAST_INTERFACE");
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    QJsonObject last;
    // Every datagram received must parse without error; only the last is kept for the checks that
    // follow.
    ASSERT_TRUE(h.WaitFor([&] {
        while (listener.hasPendingDatagrams()) {
            const QByteArray d = listener.receiveDatagram().data();
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(d, &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << d.constData();
            last = doc.object();
        }
        // Waits for a recording datagram whose file name carries the quote, so the escaped case
        // has actually been sent.
        return last.value(QStringLiteral("CaptureState")).toInt() == 2 && last.value(QStringLiteral("FileName")).toString().contains(u'"');
    }));
    EXPECT_TRUE(last.value(QStringLiteral("FileName")).toString().contains(QStringLiteral("say \"hi\"")));
    h.Send(QStringLiteral("StartStop:"));
    h.WaitForMessage(QStringLiteral("0?1?Log:"));
}

TEST(EngineControl, ScheduleModeStartsAndStops)
{
    EngineHarness h(4);
    // The engine's clock is set three seconds before the next minute.
    const QDateTime now = QDateTime::currentDateTime();
    // The next whole minute: for example 10:15:20 gives 10:16:00.
    const QDateTime minute = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())).addSecs(60);
    // Seconds from now to three seconds before that minute: 37 in the example, passed to the
    // engine as its clock offset.
    const int offset = int(now.secsTo(minute.addSecs(-3)));
    const QString start = minute.toString(QStringLiteral("HH:mm"));
    const QString end = minute.addSecs(120).toString(QStringLiteral("HH:mm"));
    // The schedule times have no date, so a window running past midnight would not compare as
    // later.
    if (minute.addSecs(120).date() != minute.date())
        GTEST_SKIP() << "too close to midnight";
    ControlStation(h, "", QStringLiteral("RecordMode=1\nScheduler=1111111;%1;%2@").arg(start, end));
    qputenv("INGEST_TIME_OFFSET", QByteArray::number(offset));
    h.StartEngine();
    qunsetenv("INGEST_TIME_OFFSET");
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    // Checked at once: no file opens before the window begins.
    EXPECT_EQ(h.Count(QStringLiteral("1?1?Log:")), 0) << "not before the window";
    // The files of the first encoder (the second streams, and reports its address).
    const QString files = QStringLiteral("1?1?Log:") + h.Station.Dir();
    ASSERT_TRUE(h.WaitForMessage(files, 20000));
    const QString opened = h.WithPrefix(files).first();
    // The file name carries the minute the window opened, with second 00.
    EXPECT_TRUE(opened.contains(minute.toString(QStringLiteral("HH-mm-")) + QStringLiteral("00.mp4"))) << opened.toStdString();
    // A window that has ended stops the recording at the next tick; an empty schedule never acts.
    h.Send(QStringLiteral("SetTimings:1@1@10@1111111;00:00;00:01@"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:"), 20000));
    // The empty schedule after ':' is the case that never acts, checked by the count after a
    // pause.
    h.Send(QStringLiteral("SetTimings:1@1@10@:"));
    Pause(h, 2000);
    // Two opens, one per destination of the first encoder, and no further recording.
    EXPECT_EQ(h.Count(files), 2) << "one file per destination, and no new recording";
}

TEST(EngineControl, MotionModeFollowsTheFreezeDetector)
{
    EngineHarness h(5);
    ControlStation(h, "", QStringLiteral("RecordMode=2\nFreezeDuration=2\n"));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:"), 30000)) << "a moving picture records";
    // Runs ingest-ctl to freeze or unfreeze the virtual card's picture, and waits up to 10 s for
    // it to finish.
    const auto vcard = [&](const QString& what) {
        QProcess p;
        p.start(TestBinDir() + QStringLiteral("ingest-ctl"), {QStringLiteral("vcard"), QStringLiteral("1"), QStringLiteral("freeze"), what});
        p.waitForFinished(10000);
    };
    vcard(QStringLiteral("on"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:"), 30000)) << "a frozen picture stops the recording";
    // Taken before unfreezing, so a new open proves that motion started a second recording.
    const int opened = h.Count(QStringLiteral("1?1?Log:"));
    vcard(QStringLiteral("off"));
    ASSERT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) > opened; }, 30000)) << "motion starts a new one";
    // Leaving motion mode stops the analysis but not the recording.
    h.Send(QStringLiteral("RecMode:0"));
    vcard(QStringLiteral("on"));
    Pause(h, 5000);
    // Two closes belong to the first recording only; the second recording stays open after
    // RecMode:0.
    EXPECT_EQ(h.Count(QStringLiteral("0?1?Log:")), 2) << "only the first recording's two destinations were closed";
    vcard(QStringLiteral("off"));
}

TEST(EngineControl, PreviewPaintsTheSurfaceAndServesJpeg)
{
    EngineHarness h(6);
    const int base = FreePort();
    ControlStation(h, "[Settings]\nPVWScale=2\n");
    {
        QFile f(h.Station.Dir() + QStringLiteral("Channels/Rec6.ini"));
        f.open(QIODevice::ReadOnly);
        QString channel = QString::fromUtf8(f.readAll());
        // The picture service is reached on base below; setting RemotePort to base - 6 relies on
        // this channel-6 engine serving at that offset.
        channel.replace(QRegularExpression(QStringLiteral("RemotePort=\\d+")), QStringLiteral("RemotePort=%1").arg(base - 6));
        h.WriteChannel(channel.toUtf8());
    }
    const std::uint64_t handle = ingest::PreviewSurface::NewHandle();
    std::string error;
    // A surface of 80x60 in the station's namespace, named by a fresh handle that the PVW command
    // passes on.
    auto surface = ingest::PreviewSurface::Create(h.Station.Namespace().toStdString(), handle, 80, 60, &error);
    ASSERT_TRUE(surface) << error;
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    h.Send(QStringLiteral("PVW:%1:80,60").arg(handle));
    // The sequence number rises with each paint, so a value above zero means at least one frame
    // arrived.
    ASSERT_TRUE(h.WaitFor([&] { return surface->Sequence() > 0; }, 30000)) << "the surface is painted";

    // A remote console asks for pictures over TCP.
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), quint16(base));
    ASSERT_TRUE(client.waitForConnected(5000));
    QByteArray jpeg;
    // Repeats the request, waiting up to 1.5 s for bytes each time, until more than 100 bytes have
    // arrived.
    ASSERT_TRUE(h.WaitFor(
        [&] {
            client.write("PVW\r\n");
            client.flush();
            h.WaitFor([&] { return client.bytesAvailable() > 0; }, 1500);
            jpeg += client.readAll();
            return jpeg.size() > 100;
        },
        30000));
    h.WaitFor(
        [&] {
            jpeg += client.readAll();
            // FF D9 is the JPEG end-of-image marker, so the picture is complete before it is
            // decoded.
            return jpeg.endsWith("\xFF\xD9");
        },
        5000);
    const QImage picture = QImage::fromData(jpeg, "JPEG");
    ASSERT_FALSE(picture.isNull());
    // 160x120 is the card's 320x240 halved by PVWScale=2, not the 80x60 of the surface.
    EXPECT_EQ(picture.size(), QSize(160, 120)) << "the picture at the preview scale";

    // "PVW:0:" stops the preview: no more painting.
    h.Send(QStringLiteral("PVW:0:"));
    // The first pause lets any paint already under way finish; the sequence must then stay fixed
    // for the next 2.5 s.
    Pause(h, 1500);
    const std::uint64_t painted = surface->Sequence();
    Pause(h, 2500);
    EXPECT_EQ(surface->Sequence(), painted);
}

namespace {

// The local addresses (as /proc/net/tcp and tcp6 write them) on which some socket listens on port.
QStringList ListeningAddresses(int port)
{
    QStringList out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // The header line is skipped naturally, as its fourth column is not 0A.
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            if (cols.size() < 4 || cols[3] != "0A")  // LISTEN
                continue;
            // Column 1 is address:port in hex; the port is parsed as base 16 and the address is
            // kept as written.
            const QList<QByteArray> local = cols[1].split(':');
            if (local.size() == 2 && local[1].toInt(nullptr, 16) == port)
                out << QString::fromLatin1(local[0]);
        }
    }
    return out;
}

}  // namespace

// The picture service listens on loopback only, unless the station accepts remote consoles.
TEST(EngineControl, PictureServiceListensOnTheNetworkOnlyForRemoteConsoles)
{
    for (const bool remote : {false, true}) {
        // A fresh harness for each mode, so the first engine's socket is gone before the second
        // starts.
        EngineHarness h(7);
        const int base = FreePort();
        ControlStation(h, remote ? QStringLiteral("[MailSlot]\nRemoteReceive=1\nRelayPort=%1\n").arg(FreePort()).toUtf8() : QByteArray());
        h.Station.WriteKey();
        {
            QFile f(h.Station.Dir() + QStringLiteral("Channels/Rec7.ini"));
            f.open(QIODevice::ReadOnly);
            QString channel = QString::fromUtf8(f.readAll());
            // As in the preview test, base - 7 for this channel-7 engine puts the picture service
            // on base.
            channel.replace(QRegularExpression(QStringLiteral("RemotePort=\\d+")), QStringLiteral("RemotePort=%1").arg(base - 7));
            h.WriteChannel(channel.toUtf8());
        }
        h.StartEngine();
        ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));
        const QStringList addresses = ListeningAddresses(base);
        if (remote) {
            ASSERT_EQ(addresses.size(), 1);
            // An address of all zeros, in the IPv4 or IPv6 table form, is the wildcard: listening
            // on every interface.
            EXPECT_TRUE(addresses[0] == QLatin1String("00000000") || addresses[0] == QLatin1String("00000000000000000000000000000000"))
                << addresses[0].toStdString();
        } else {
            EXPECT_EQ(addresses, QStringList{QStringLiteral("0100007F")});
        }
    }
}

// Words no engine knows (another console version, a script's typo, another letter case) change
// nothing; they are counted in the engine's figures and logged at once, then at most once a
// minute, and the engine goes on answering.
TEST(EngineControl, UnknownWordsAreCountedAndLoggedNotObeyed)
{
    EngineHarness h(3);
    ControlStation(h, "[Settings]\nBufferSize=100\n");
    // Started here rather than through the harness so that its standard error can be read.
    QProcess engine;  // the harness's engines write to the test's output; this one's log is read
    engine.setStandardOutputFile(QProcess::nullDevice());
    engine.start(TestBinDir() + QStringLiteral("Recorder"), {QStringLiteral("3")});
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    QByteArray log;
    // Accumulates all standard error read so far and counts the log lines about unknown words.
    const auto logged = [&] {
        log += engine.readAllStandardError();
        return log.count("unknown command word");
    };
    h.Send(QStringLiteral("NoSuchWord:1"));
    ASSERT_TRUE(h.WaitFor([&] { return logged() == 1; }, 10000)) << log.toStdString();
    EXPECT_TRUE(log.contains("Rec3: 1 message(s) with an unknown command word (the last \"NoSuchWord\"), 1 since the start")) << log.toStdString();
    h.Send(QStringLiteral("startstop:0"));  // letter case counts: no recording starts
    h.Send(QStringLiteral("Start Stop"));
    // Three unknown words in all: the lowercase word and the one with a space count too.
    ASSERT_TRUE(h.WaitFor([&] { return UnknownCommands(3) == 3; }, 10000)) << UnknownCommands(3);
    h.Send(QStringLiteral("ProcessID"));
    // The reply must carry this process's id, so it comes from the engine under test.
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?ProcessID:") + QString::number(engine.processId()), 10000));
    // Still one line: both later words fall within the minute after the first was logged.
    EXPECT_EQ(logged(), 1) << "the two later words wait for the minute: " << log.toStdString();
    TShareFileMap area;
    ASSERT_TRUE(OpenStatusArea(area, 3));
    EXPECT_EQ(ReadStatus(area).CaptureState, 0);
    h.Send(QStringLiteral("Close"));
    ASSERT_TRUE(engine.waitForFinished(30000));
    // Close ends the engine normally, with exit code 0.
    EXPECT_EQ(engine.exitCode(), 0);
}

// ingest-ctl listen --fields on a real engine's start-up reports: each field by its name.
TEST(EngineControl, ListenNamesTheFieldsOfAnEnginesReports)
{
    EngineHarness h(4);  // holds Ch4; the engine under test is channel 5
    ControlStation(h, QByteArray(), QString(), 5);
    QProcess listen;
    listen.start(TestBinDir() + QStringLiteral("ingest-ctl"),
                 {QStringLiteral("listen"), QStringLiteral("Ch5"), QStringLiteral("--fields"), QStringLiteral("--count"), QStringLiteral("3"),
                  QStringLiteral("--timeout"), QStringLiteral("60")});
    QByteArray said;
    // The engine starts only once the listener reports it is listening, so none of the three
    // start-up reports is missed.
    ASSERT_TRUE(h.WaitFor(
        [&] {
            said += listen.readAllStandardError();
            return said.contains("listening on Ch5");
        },
        10000))
        << said.toStdString();
    QProcess engine;
    engine.setStandardOutputFile(QProcess::nullDevice());
    engine.setStandardErrorFile(QProcess::nullDevice());
    engine.start(TestBinDir() + QStringLiteral("Recorder"), {QStringLiteral("5")});
    // --count 3 makes the listener exit after the third report.
    ASSERT_TRUE(listen.waitForFinished(60000));
    EXPECT_EQ(listen.exitCode(), 0) << (said + listen.readAllStandardError()).toStdString();
    const QStringList lines = QString::fromUtf8(listen.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    const QString stamp = QStringLiteral("\\d{4}\\\\\\d\\d\\\\\\d\\d-\\d\\d:\\d\\d:\\d\\d");
    // Each line is tab-separated: any first field, then 1 and 0, then the report's name, then its
    // fields as name=value.
    const QStringList expected = {
        QStringLiteral("^[^\\t]*\\t1\\t0\\tProfile\\tsection=P\\ttime=") + stamp + u'$',
        QStringLiteral("^[^\\t]*\\t1\\t0\\tProcessID\\tpid=") + QString::number(engine.processId()) + u'$',
        QStringLiteral("^[^\\t]*\\t1\\t0\\tStarted\\ttime=") + stamp + u'$',
    };
    ASSERT_EQ(lines.size(), expected.size()) << lines.join(u'\n').toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(QRegularExpression(expected[i]).match(lines[i]).hasMatch()) << lines[i].toStdString();
    // Closes the engine through ingest-ctl, addressed as Rec5.
    QProcess::execute(TestBinDir() + QStringLiteral("ingest-ctl"), {QStringLiteral("send"), QStringLiteral("Rec5"), QStringLiteral("Close")});
    EXPECT_TRUE(engine.waitForFinished(30000));
}
