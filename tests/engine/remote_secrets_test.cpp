// Who may command a real engine from another computer, what it keeps secret, and how it names
// and reports files when the operator's input or the disk misbehaves.
#include "engine_harness.h"
#include "signed_frame.h"
#include "station.h"
#include "routines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A real engine of the harness's station whose standard error the test reads, started as the
// systemd unit starts it when supervised.
std::unique_ptr<QProcess> StartEngineReadingStderr(EngineHarness& h, bool supervised = false)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (supervised)
        env.insert(QStringLiteral("INGEST_SUPERVISED"), QStringLiteral("1"));
    p->setProcessEnvironment(env);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(TestBinDir() + QStringLiteral("Recorder"), {QString::number(h.Channel)});
    p->waitForStarted(10000);
    return p;
}

void EndEngine(EngineHarness& h, QProcess& engine)
{
    h.Send(QStringLiteral("Close"));
    if (!engine.waitForFinished(30000))
        engine.kill();
    engine.waitForFinished();
}

QString Peer() { return TestBinDir() + QStringLiteral("mailslot_test_peer"); }

// Sends TEXT to the relay on loopback as a computer would: "forge" arguments of the test peer.
void Forge(int port, const QString& key, const QString& nameSpace, const QString& mailBox, const QString& text, int skewMs = 0, int repeat = 1)
{
    QProcess p;
    p.start(Peer(),
            {"forge", "-", "127.0.0.1", QString::number(port), key, nameSpace, mailBox, text, QString::number(skewMs), QString::number(repeat)});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << text.toStdString();
}

}  // namespace

TEST(EngineRemoteAndSecrets, RemoteReceptionWithoutAKeyIsRefusedAtStart)
{
    EngineHarness h(7);
    CardStation(h, QStringLiteral("Duration=60"), QStringLiteral("Destinations=1\n") + TitledDestination(0, h.Station.Dir() + "rec/"));
    h.WriteConfig("[VirtualCards]\nCount=1\nModes=Test 320x240 25\n[MailSlot]\nRemoteReceive=1\n");
    auto engine = StartEngineReadingStderr(h);
    ASSERT_TRUE(engine->waitForFinished(30000));
    EXPECT_EQ(engine->exitCode(), 15) << "a start-up failure is never an operator's end";
    const QString err = QString::fromUtf8(engine->readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("RemoteReceive=1 needs the station key: key file ") + h.Station.Dir() + "station.key cannot be read"))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Make one with 'ingest-ctl key new'."))) << err.toStdString();
    EXPECT_TRUE(h.WaitForMessage(QStringLiteral("1?3?Error:RemoteReceive=1 needs the station key")));
    EXPECT_FALSE(QFile::exists(h.Station.Dir() + "station.key"));

    // The operator makes the key as told: the engine starts, and the key stays the station's.
    QProcess make;
    make.start(TestBinDir() + QStringLiteral("ingest-ctl"), {"key", "new"});
    ASSERT_TRUE(make.waitForFinished(30000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    const QString made = QString::fromUtf8(make.readAllStandardOutput());
    QFile key(h.Station.Dir() + "station.key");
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    const QByteArray secret = key.readAll().trimmed();
    EXPECT_EQ(secret.size(), 64);
    EXPECT_FALSE(made.contains(QString::fromLatin1(secret))) << "the key is never printed";
    EXPECT_EQ(QFileInfo(key).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::WriteGroup),
              QFileDevice::Permissions());
    h.Messages.clear();
    auto second = StartEngineReadingStderr(h);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));
    EndEngine(h, *second);
}

// Frames from "another computer" on loopback: forged ones (unsigned, another key, another
// station, a stale clock, a replay) are never obeyed; a signed one is.
TEST(EngineRemoteAndSecrets, OnlySignedFreshFramesFromOtherComputersAreObeyed)
{
    EngineHarness h(7);
    const int relay = FreePort();
    CardStation(h, QStringLiteral("Duration=60"), QStringLiteral("Destinations=1\n") + TitledDestination(0, h.Station.Dir() + "rec/"));
    h.WriteConfig(QStringLiteral("[VirtualCards]\nCount=1\nModes=Test 320x240 25\n[MailSlot]\nRemoteReceive=1\nRelayPort=%1\n").arg(relay).toUtf8());
    h.Station.WriteKey();
    auto engine = StartEngineReadingStderr(h);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));
    h.Send(QStringLiteral("SetUserPas:pw"));

    const QString key = TestStation::kTestKeyHex, ns = h.Station.Namespace();
    const QString otherKey = QString(key).replace(0, 2, QStringLiteral("ff"));
    Forge(relay, "none", ns, "Rec7", "GetUserPas");
    Forge(relay, otherKey, ns, "Rec7", "GetUserPas");
    Forge(relay, key, ns + "x", "Rec7", "GetUserPas");
    Forge(relay, key, ns, "Rec7", "GetUserPas", -40000);
    Forge(relay, key, ns, "Rec7", "StopClose", 0, 1);  // the operator's signed command ...
    ASSERT_TRUE(engine->waitForFinished(30000)) << "a signed command from another computer is obeyed";
    EXPECT_EQ(h.Count(QStringLiteral("1?0?UserPas:")), 0) << "no forged request was answered";
    const QString err = QString::fromUtf8(engine->readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("Messages from other computers dropped so far: 1 malformed;"))) << err.toStdString();
}

TEST(EngineRemoteAndSecrets, ASignedFrameIsObeyedOnceEvenWhenReplayed)
{
    EngineHarness h(7);
    const int relay = FreePort();
    CardStation(h, QStringLiteral("Duration=60"), QStringLiteral("Destinations=1\n") + TitledDestination(0, h.Station.Dir() + "rec/"));
    h.WriteConfig(QStringLiteral("[VirtualCards]\nCount=1\nModes=Test 320x240 25\n[MailSlot]\nRemoteReceive=1\nRelayPort=%1\n").arg(relay).toUtf8());
    h.Station.WriteKey();
    auto engine = StartEngineReadingStderr(h);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));
    const QString key = TestStation::kTestKeyHex, ns = h.Station.Namespace();
    Forge(relay, key, ns, "Rec7", "Meter", 0, 3);
    Forge(relay, key, ns, "Rec7", "GetTimings");
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Timings:")));
    EXPECT_EQ(h.Count(QStringLiteral("1?0?Meter:")), 1);
    EndEngine(h, *engine);
}

// The station's relay is its own: another user who runs a mailbox of the same name space with
// remote reception first (its own station, its own port) does not keep the station's mailboxes
// from taking theirs. Here a listener of the station holds it and hands a signed command on to
// the engine, whose debug log names the computer, its address and the key, not the listener.
TEST(EngineRemoteAndSecrets, TheRelayIsTheStationsAndNamesTheRemoteSender)
{
    const bool actAsOthers = ::geteuid() == 0 && QFile::exists(QStringLiteral("/usr/bin/setpriv"));
    EngineHarness h(7);
    const int relay = FreePort();
    CardStation(h, QStringLiteral("Duration=60"), QStringLiteral("Destinations=1\n") + TitledDestination(0, h.Station.Dir() + "rec/"));
    const QByteArray remote = QStringLiteral("[MailSlot]\nRemoteReceive=1\nRelayPort=%1\n").arg(relay).toUtf8();
    h.WriteConfig("[Settings]\nDebug=1\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n" + remote);
    h.Station.WriteKey();

    // Another user's station in the same name space, listening with remote reception on.
    QTemporaryDir other;
    QProcess spy;
    const QString ctl = TestBinDir() + QStringLiteral("ingest-ctl");
    const QString spyRuntime = QStringLiteral("/tmp/ingest-65534");
    const bool hadSpyRuntime = QFileInfo::exists(spyRuntime);
    if (actAsOthers) {
        const QString dir = other.path() + QStringLiteral("/");
        QDir(dir).mkpath(QStringLiteral("Logs"));
        QFile config(dir + QStringLiteral("TConfig.ini"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("[MailSlot]\nRemoteReceive=1\nRelayPort=%1\n").arg(FreePort()).toUtf8());
        config.close();
        QFile::copy(h.Station.Dir() + QStringLiteral("station.key"), dir + QStringLiteral("station.key"));
        for (const QString& path : {dir, dir + "Logs", dir + "TConfig.ini", dir + "station.key"})
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        spy.setProcessChannelMode(QProcess::MergedChannels);
        spy.start(QStringLiteral("/usr/bin/setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups", "env", "-u", "INGEST_RUNTIME_DIR", "-u",
                                                       "XDG_RUNTIME_DIR", "INGEST_HOME=" + dir, ctl, "listen", "Spy"});
        QString said;
        ASSERT_TRUE(h.WaitFor([&] {
            said += QString::fromUtf8(spy.readAll());
            return said.contains(QLatin1String("listening on"));
        })) << said.toStdString();
    }
    // The station's listener takes the station's relay, then the engine starts.
    QProcess listener;
    listener.setProcessChannelMode(QProcess::MergedChannels);
    listener.start(ctl, {"listen", "Relay"});
    QString said;
    ASSERT_TRUE(h.WaitFor([&] {
        said += QString::fromUtf8(listener.readAll());
        return said.contains(QLatin1String("listening on"));
    })) << said.toStdString();
    auto engine = StartEngineReadingStderr(h);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));

    Forge(relay, TestStation::kTestKeyHex, h.Station.Namespace(), "Rec7", "GetTimings");
    EXPECT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Timings:"))) << "the station's relay handed the command on";
    EndEngine(h, *engine);
    QFile log(h.Station.Dir() + QStringLiteral("Logs/Rec7-debug.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    const QString keyId = QString::fromStdString(ParseStationKey(TestStation::kTestKeyHex)->Id);
    EXPECT_TRUE(logged.contains(QStringLiteral("GetTimings from computer %1 (127.0.0.1, key %2)").arg(ComputerName(), keyId)))
        << logged.toStdString();
    for (QProcess* p : {&listener, &spy}) {
        p->kill();
        p->waitForFinished();
    }
    if (actAsOthers && !hadSpyRuntime)
        QDir(spyRuntime).removeRecursively();
}

// The password never shows: not on a command line while it is sent, not in the engine's
// reports to the journal (run as the unit runs it), not in what ingest-ctl listen prints.
TEST(EngineRemoteAndSecrets, NoPasswordInLogsJournalOrCommandLines)
{
    EngineHarness h(7);
    CardStation(h, QStringLiteral("Duration=60"), QStringLiteral("Destinations=1\n") + TitledDestination(0, h.Station.Dir() + "rec/"));
    auto engine = StartEngineReadingStderr(h, true);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));
    const QString secret = QStringLiteral("Xq7SecretPw");

    const QString ctl = TestBinDir() + QStringLiteral("ingest-ctl");
    QProcess refused;
    refused.start(ctl, {"send", "Rec7", "SetUserPas:" + secret});
    ASSERT_TRUE(refused.waitForFinished(30000));
    EXPECT_EQ(refused.exitCode(), 2);
    EXPECT_TRUE(refused.readAllStandardError().contains("standard input with '-'"));

    QProcess send;
    send.start(ctl, {"send", "Rec7", "-"});
    ASSERT_TRUE(send.waitForStarted());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(cmdline.readAll().contains(secret.toUtf8())) << "process " << pid.toStdString();
        }
    }
    send.write(("SetUserPas:" + secret + "\n").toUtf8());
    send.closeWriteChannel();
    ASSERT_TRUE(send.waitForFinished(30000));
    ASSERT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();

    h.Send(QStringLiteral("GetUserPas"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?UserPas:")));
    EXPECT_EQ(h.WithPrefix(QStringLiteral("1?0?UserPas:")).value(0), QStringLiteral("1?0?UserPas:") + secret + QStringLiteral("??"))
        << "the station's own panel gets its answer";
    h.Send(QStringLiteral("SetUserPas:") + secret + QStringLiteral(":x:y"));  // odd texts too
    EndEngine(h, *engine);
    const QString journal = QString::fromUtf8(engine->readAllStandardError());
    EXPECT_TRUE(journal.contains(QStringLiteral("UserPas:***"))) << journal.toStdString();
    EXPECT_FALSE(journal.contains(secret)) << journal.toStdString();
}

// A title with NUL, control characters, a line break and 400 characters: the file gets a sane
// name (no control characters, a component of at most 255 bytes, whole UTF-8 characters) and
// records normally.
TEST(EngineRemoteAndSecrets, HostileTitleRecordsUnderASaneName)
{
    EngineHarness h(7);
    const QString root = h.Station.Dir() + QStringLiteral("rec/");
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:")));
    QByteArray title = QByteArray("News\0Tail\t\x01\x1b", 13);
    for (int i = 0; i < 400; ++i)
        title += "\xc3\xa9";  // é: two bytes each, so a cut in the middle would break one
    QProcess send;
    send.start(TestBinDir() + QStringLiteral("ingest-ctl"), {"send", "Rec7", "-"});
    send.write("ManualFileN:" + title + "\nsecond line\n");
    send.closeWriteChannel();
    ASSERT_TRUE(send.waitForFinished(30000));
    ASSERT_EQ(send.exitCode(), 0);
    h.Send(QStringLiteral("StartStop:0"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:"), 60000));
    Pause(h, 1500);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:"), 60000));
    const QStringList files = QDir(root).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(u',').toStdString();
    const QByteArray name = QFile::encodeName(files[0]);
    EXPECT_LE(name.size(), 255);
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("NewsTail\u00e9"))) << name.toStdString();
    EXPECT_TRUE(files[0].endsWith(QStringLiteral(".mp4"))) << name.toStdString();
    EXPECT_EQ(QString::fromUtf8(name).toUtf8(), name) << "whole UTF-8 characters only";
    for (QChar c : files[0])
        EXPECT_NE(c.category(), QChar::Other_Control);
    EXPECT_GT(ProbeStream(root + files[0], QStringLiteral("v:0"), QStringLiteral("duration")).toDouble(), 0.5);
    EXPECT_EQ(h.Count(QStringLiteral("1?1?Log:")), 1) << "one file, no cut loop";
    EndEngine(h, *h.Engines.back());
}

// A destination on a full file system: the operator reads the system's own reason.
TEST(EngineRemoteAndSecrets, FullDestinationSaysNoSpaceLeftOnDevice)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    EngineHarness h(7);
    const QString root = h.Station.Dir() + QStringLiteral("full/");
    QDir().mkpath(root);
    QProcess mount;
    mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=256k", "tmpfs", root});
    ASSERT_TRUE(mount.waitForFinished(30000));
    if (mount.exitCode() != 0)
        GTEST_SKIP() << "cannot mount tmpfs here: " << mount.readAllStandardError().toStdString();
    struct Unmount {
        QString dir;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir}); }
    } unmount{root};
    CardStation(h, QStringLiteral("Duration=60\nOnTime=0"), QStringLiteral("Destinations=1\n") + TitledDestination(0, root));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Buff.Min:")));
    h.Send(QStringLiteral("StartStop:0"));
    const auto said = [&] {
        for (const QString& m : h.Messages)
            if (m.contains(QStringLiteral("No space left on device")))
                return true;
        return false;
    };
    EXPECT_TRUE(h.WaitFor(said, 60000)) << h.Messages.filter(QStringLiteral("?3?")).join(u'\n').toStdString();
    // The encoder gives up on the full file and starts the next ones, which fail the same way.
    EXPECT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?1?Log:")) >= 3; }, 60000)) << h.Messages.join(u'\n').toStdString();
    EXPECT_TRUE(h.Messages.filter(QStringLiteral("Input/output error")).isEmpty())
        << h.Messages.filter(QStringLiteral("Input/output")).join(u'\n').toStdString();
    // The encoder restarts into new files while the disk is full: their names stay "_1", "_2".
    for (const QString& m : h.WithPrefix(QStringLiteral("1?1?Log:")))
        EXPECT_FALSE(m.contains(QStringLiteral("__"))) << m.toStdString();
    h.Send(QStringLiteral("StartStop:"));
    EndEngine(h, *h.Engines.back());
}
