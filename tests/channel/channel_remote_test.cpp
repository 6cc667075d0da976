// Client-server: a channel panel in this process (the console computer) attached to a real engine
// on another computer, here a network name space with its own host name "pcB" joined to this one
// by a veth pair. Messages cross through the mailbox relays; the status record arrives as
// "Status:" answers; the preview as JPEG pictures over TCP. Needs root (skipped otherwise).
#include "channel.h"
#include "engine_harness.h"
#include "mailslot.h"
#include "messages.h"
#include "station.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

int RunProgram(const QString& program, const QStringList& args, QString* err = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class RemoteChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to create a network name space";
        FIp = QStandardPaths::findExecutable("ip", {"/usr/sbin", "/sbin", "/usr/bin"});
        if (FIp.isEmpty() || QStandardPaths::findExecutable("unshare").isEmpty())
            GTEST_SKIP() << "needs ip (iproute2) and unshare (util-linux)";
        const QString id = QString::number(::getpid());
        FNetns = "icB" + id;
        const QString here = "icr" + id, there = "icb" + id;
        const QString net = QStringLiteral("10.%1.%2.").arg(200 + ::getpid() % 50).arg(::getpid() / 50 % 250);
        FHere = net + "1";
        FThere = net + "2";
        const QList<QStringList> steps = {
            {"netns", "add", FNetns},
            {"link", "add", here, "type", "veth", "peer", "name", there},
            {"link", "set", there, "netns", FNetns},
            {"addr", "add", FHere + "/24", "dev", here},
            {"-n", FNetns, "addr", "add", FThere + "/24", "dev", there},
            {"link", "set", here, "up"},
            {"-n", FNetns, "link", "set", there, "up"},
            {"-n", FNetns, "link", "set", "lo", "up"},
        };
        for (const QStringList& step : steps) {
            QString err;
            if (RunProgram(FIp, step, &err) != 0)
                GTEST_SKIP() << "network name spaces are not available here: ip " << step.join(' ').toStdString() << ": " << err.toStdString();
            FMade = true;
        }
    }

    void TearDown() override
    {
        if (FEngine.state() != QProcess::NotRunning) {
            FEngine.kill();
            FEngine.waitForFinished(10000);
        }
        if (FMade)
            RunProgram(FIp, {"netns", "del", FNetns});  // takes the veth pair with it
    }

    QString FIp, FNetns, FHere, FThere;
    bool FMade = false;
    QProcess FEngine;
};

TEST_F(RemoteChannel, StatusByMessagesAndJpegPreviewThroughTheRelay)
{
    TestStation console;  // this computer's station (INGEST_HOME, INGEST_NAMESPACE of the test)
    ResetStationCache();
    QTemporaryDir remote;  // pcB's station
    const int relay = FreePort(), pictures = FreePort() - 5;
    const QString me = QString::fromStdString(MailSlotComputerName());
    console.WriteFile(QStringLiteral("TConfig.ini"),
                      QStringLiteral("[Settings]\nClientServer=1\nChannels=1\nRemotePort=%1\nConfirmStop=1\n[Channels]\n"
                                     "Ch0=pcB/5\n[MailSlot]\nRemoteReceive=1\nRelayPort=%2\n[MailSlotHosts]\npcB=%3\n")
                          .arg(pictures)
                          .arg(relay)
                          .arg(FThere)
                          .toUtf8());
    auto write = [&](const QString& name, const QString& text) {
        QDir().mkpath(QFileInfo(remote.path() + u'/' + name).path());
        QFile f(remote.path() + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    };
    write(QStringLiteral("TConfig.ini"), QStringLiteral("[Settings]\nBufferSize=50\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n[MailSlot]\n"
                                                        "RemoteReceive=1\nRelayPort=%1\n[MailSlotHosts]\n%2=%3\n")
                                             .arg(relay)
                                             .arg(me, FHere));
    // One station on two computers: both hold its key.
    console.WriteKey();
    write(QStringLiteral("station.key"), QString::fromLatin1(TestStation::kTestKeyHex));
    QFile::setPermissions(remote.path() + QStringLiteral("/station.key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    write(QStringLiteral("Channels/Rec5.ini"),
          QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Remote5\nInputType=2\nDeckFormat=0\n"
                         "DeckPixelFormat=0\nDeckAudio=0\nDuration=60\nOnTime=0\nEncoders=1\n[PEncoder0]\nFormat=1\n"
                         "FormatParams1=yuv420p;;;ultrafast;1M;;\nExt=mp4\nDestinations=1\n[PEncoder0Path0]\nRoot=%2/rec/\n"
                         "DTFMT=yyyymmdd\nFileName=HH-NN-SS\n")
              .arg(pictures)
              .arg(remote.path()));

    // The engine of channel 5 on pcB.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("INGEST_HOME", remote.path());
    env.insert("INGEST_NAMESPACE", console.Namespace());
    env.insert("INGEST_RUNTIME_DIR", remote.path() + QStringLiteral("/run"));  // pcB's own mailbox folder
    FEngine.setProcessEnvironment(env);
    FEngine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FEngine.start(
        FIp, {"netns", "exec", FNetns, "unshare", "--uts", "sh", "-c", "hostname pcB && exec \"$0\" 5", TestBinDir() + QStringLiteral("Recorder")});
    ASSERT_TRUE(FEngine.waitForStarted(10000));

    QStringList questions;
    const TMessageAnswerer old = SetMessageAnswerer([&](const TMessageRequest& r) {
        questions << r.Text;
        return QMessageBox::Yes;
    });
    TConsoleConfig config;
    ASSERT_EQ(config.Open(console.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    auto panel = std::make_unique<TfrChannel>();
    TfrChannel& w = *panel;
    QStringList log;
    w.OnLog = [&](TChannelPanel*, const TChannelLogEvent& e) { log << e.FileName; };
    w.SetChannel(QStringLiteral("Rec5"), 5, QStringLiteral("pcB"));
    w.resize(560, 320);
    w.show();
    // The engine takes a moment to hold its mailbox: what the panel asks at once may find no
    // engine. The panel notices the silence and asks again when the answers come.
    w.Init(config);
    EXPECT_TRUE(w.ClientServer());

    auto wait = [&](const std::function<bool()>& cond, int ms) {
        QElapsedTimer t;
        t.start();
        while (!cond()) {
            if (t.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    };
    ASSERT_TRUE(wait([&] { return w.Logic.MeterCount > 0 && !w.Logic.Profiles.empty(); }, 30000))
        << log.join(u'\n').toStdString() << " status " << w.Logic.RemoteStatus.size() << "the full state comes from pcB through the relays";
    EXPECT_EQ(w.Logic.Title, QStringLiteral("Remote5"));
    EXPECT_TRUE(w.Enabled());

    // Status by messages: the record arrives as "Status:" answers, kept in the panel's memory.
    ASSERT_TRUE(wait([&] { return !w.Logic.RemoteStatus.isEmpty(); }, 30000));
    w.sbStartClick();
    ASSERT_TRUE(wait([&] { return w.CaptureState() == CaptureRecording && w.Logic.VFrameCounter >= 50; }, 60000))
        << "recording state and frame counts reach the panel as messages";
    EXPECT_TRUE(w.Logic.TimeText.startsWith(QStringLiteral("00:00:0")));
    // The gauges show what the engine's computer reports (the record's CPU and memory fields).
    EXPECT_TRUE(wait([&] { return ConsoleLoad().Memory > 0 && ConsoleLoad().Memory == w.Logic.Memory; }, 10000))
        << "console memory " << ConsoleLoad().Memory << " engine " << w.Logic.Memory;

    // The preview: JPEG pictures from RemotePort + 5 on pcB.
    ASSERT_TRUE(wait([&] { return w.PictureClient().Pictures() >= 2; }, 60000)) << "pictures arrive over TCP";
    EXPECT_EQ(w.PictureClient().Host(), FThere);
    EXPECT_EQ(w.PictureClient().Port(), pictures + 5);
    EXPECT_FALSE(w.PictureClient().Picture().isNull());
    const QString artefacts = qEnvironmentVariable("INGEST_TEST_ARTEFACTS");
    if (!artefacts.isEmpty()) {
        QDir().mkpath(artefacts);
        w.grab().save(artefacts + QStringLiteral("/channel_remote.png"));
    }

    w.sbStartClick();
    EXPECT_EQ(questions.last(), QStringLiteral("Do you want to stop Record?"));
    ASSERT_TRUE(wait([&] { return w.CaptureState() == CaptureStopped; }, 60000));
    ASSERT_TRUE(wait([&] { return log.filter(QStringLiteral(".mp4")).size() >= 2; }, 30000)) << "open and close logged";

    // A remote engine is never closed by the panel; the test ends it.
    w.StopClose();
    EXPECT_EQ(FEngine.state(), QProcess::Running);
    w.SendMessage(QStringLiteral("Close"));
    EXPECT_TRUE(FEngine.waitForFinished(30000));
    SetMessageAnswerer(old);
}

}  // namespace
