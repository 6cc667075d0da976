// Two computers: two network name spaces joined by a veth pair, each with its own host name
// (unshare --uts), its own station and relay. Needs root; skipped with the reason otherwise.
#include "test_station.h"
#include "test_util.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct Computer {
    QString netns, host, address;
    QTemporaryDir station;
};

class TwoComputers : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to create network name spaces";
        FIp = QStandardPaths::findExecutable("ip", {"/usr/sbin", "/sbin", "/usr/bin"});
        if (FIp.isEmpty() || QStandardPaths::findExecutable("unshare").isEmpty())
            GTEST_SKIP() << "needs ip (iproute2) and unshare (util-linux)";
        const QString id = QString::number(::getpid());
        a.netns = "imsA" + id;
        b.netns = "imsB" + id;
        a.host = "pcA";
        b.host = "pcB";
        a.address = "10.231.0.1";
        b.address = "10.231.0.2";
        const QString vethA = "imsa" + id, vethB = "imsb" + id;
        const QList<QStringList> steps = {
            {"netns", "add", a.netns},
            {"netns", "add", b.netns},
            {"link", "add", vethA, "type", "veth", "peer", "name", vethB},
            {"link", "set", vethA, "netns", a.netns},
            {"link", "set", vethB, "netns", b.netns},
            {"-n", a.netns, "addr", "add", a.address + "/24", "dev", vethA},
            {"-n", b.netns, "addr", "add", b.address + "/24", "dev", vethB},
            {"-n", a.netns, "link", "set", vethA, "up"},
            {"-n", b.netns, "link", "set", vethB, "up"},
            {"-n", a.netns, "link", "set", "lo", "up"},
            {"-n", b.netns, "link", "set", "lo", "up"},
        };
        for (const QStringList& step : steps) {
            const RunResult r = RunProgram(FIp, step);
            if (r.exitCode != 0)
                GTEST_SKIP() << "network name spaces are not available here: ip " << step.join(' ').toStdString() << ": " << r.err.toStdString();
        }
        const RunResult uts = RunProgram(FIp, InNetns(a, "hostname", {}));
        if (uts.out.trimmed() != a.host)
            GTEST_SKIP() << "unshare --uts does not work here: " << uts.err.toStdString();
        // Each station reaches the other computer by name and accepts only it.
        WriteConfig(a, "[MailSlot]\nRemoteReceive=1\nRemoteHosts=pcB\n[MailSlotHosts]\npcB=" + b.address + "\n");
        WriteConfig(b, "[MailSlot]\nRemoteReceive=1\nRemoteHosts=pcA\n[MailSlotHosts]\npcA=" + a.address + "\n");
    }

    void TearDown() override
    {
        for (Computer* c : {&a, &b})
            if (!c->netns.isEmpty())
                RunProgram(FIp, {"netns", "del", c->netns});  // takes the veth pair with it
    }

    // TConfig.ini and the station key (the same on both computers unless key says otherwise).
    static void WriteConfig(Computer& c, const QString& text, const QByteArray& key = TestStation::kTestKeyHex)
    {
        WriteStation(c.station.path(), text, key);
    }
    static void WriteStation(const QString& dir, const QString& text, const QByteArray& key = TestStation::kTestKeyHex)
    {
        QFile f(dir + "/TConfig.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        QFile k(dir + "/station.key");
        ASSERT_TRUE(k.open(QIODevice::WriteOnly));
        k.write(key + "\n");
        k.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    }

    // Arguments for ip: run a program of the bin folder on computer c, under its host name.
    static QStringList InNetns(const Computer& c, const QString& program, const QStringList& args)
    {
        const QString path = program == "hostname" ? program : TestBinDir() + program;
        return QStringList{"netns", "exec", c.netns, "unshare", "--uts", "sh", "-c", "hostname \"$0\" && exec \"$@\"", c.host, path} + args;
    }

    void Prepare(QProcess& p, const Computer& c, const QString& station = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("INGEST_HOME", station.isEmpty() ? c.station.path() : station);
        env.insert("INGEST_NAMESPACE", "");
        env.insert("INGEST_RUNTIME_DIR", c.station.path() + "/run");  // each computer its own mailbox folder
        p.setProcessEnvironment(env);
    }

    bool Start(QProcess& p, const Computer& c, const QString& program, const QStringList& args, const QString& marker, bool onStdErr,
               const QString& station = QString()) const
    {
        Prepare(p, c, station);
        return StartAndWait(p, FIp, InNetns(c, program, args), marker, onStdErr);
    }

    RunResult Run(const Computer& c, const QStringList& ctlArgs) const
    {
        QProcess p;
        Prepare(p, c);
        p.start(FIp, InNetns(c, "ingest-ctl", ctlArgs));
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    QString FIp;
    Computer a, b;
};

TEST_F(TwoComputers, ControlMessageAndAnswerCrossAndStrangersAreRefused)
{
    QProcess engine;  // the engine of channel 3 on pcB
    ASSERT_TRUE(Start(engine, b, "mailslot_test_peer", {"engine", "Rec3", "Ch3"}, "ready", false));
    QProcess panelA;  // the panel of channel 3 in the console on pcA
    ASSERT_TRUE(Start(panelA, a, "ingest-ctl", {"listen", "Ch3", "--count", "1", "--fields", "--timeout", "60"}, "listening on Ch3", true));
    // The peer echoes words no engine knows: --force sends them past ingest-ctl's command check.
    ASSERT_EQ(Run(a, {"send", "--force", "--pc", "pcB", "Rec3", "Ping:42:x"}).exitCode, 0);
    ASSERT_TRUE(panelA.waitForFinished(60000));
    EXPECT_EQ(panelA.exitCode(), 0) << panelA.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(panelA.readAllStandardOutput()), QStringLiteral("pcB\t1\t0\tEcho\tparam1=Ping\tparam2=42\tparam3=x\n"));

    // Then a console on pcB itself: the engine answers on its own computer again.
    QProcess panelB;
    ASSERT_TRUE(Start(panelB, b, "ingest-ctl", {"listen", "Ch3", "--count", "1", "--timeout", "60"}, "listening on Ch3", true));
    ASSERT_EQ(Run(b, {"send", "--force", "Rec3", "Back"}).exitCode, 0);
    ASSERT_TRUE(panelB.waitForFinished(60000));
    EXPECT_EQ(panelB.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(panelB.readAllStandardOutput()), QStringLiteral("pcB\t1?0?Echo:Back??\n"));
    ASSERT_EQ(Run(b, {"send", "Rec3", "Close"}).exitCode, 0);
    ASSERT_TRUE(engine.waitForFinished(60000));

    // A station on pcB that accepts only another host: pcA's message is dropped and counted.
    QTemporaryDir strict;
    WriteStation(strict.path(), "[MailSlot]\nRemoteReceive=1\nRemoteHosts=10.231.0.99\n");
    QProcess guarded;
    ASSERT_TRUE(Start(guarded, b, "ingest-ctl", {"listen", "Rec4"}, "listening on Rec4", true, strict.path()));
    ASSERT_EQ(Run(a, {"send", "--force", "--pc", "pcB", "Rec4", "Hello"}).exitCode, 0);
    guarded.terminate();
    ASSERT_TRUE(guarded.waitForFinished(60000));
    EXPECT_EQ(guarded.readAllStandardOutput(), QByteArray());
    EXPECT_TRUE(guarded.readAllStandardError().contains("relay refused 1 message(s) from hosts not allowed"));
}

}  // namespace

// pcA turns hostile: it takes the address of the one host pcB allows (a spoofed source) and
// sends frames unsigned, under another key, for another station, from a stale clock, and a
// good frame twice. pcB's relay lets through only the signed fresh frame, once, and counts
// every other by its reason.
TEST_F(TwoComputers, ForgedFramesAreDroppedAndCountedEvenFromAnAllowedAddress)
{
    const QString trusted = "10.231.0.99";
    ASSERT_EQ(RunProgram(FIp, {"-n", a.netns, "addr", "add", trusted + "/24", "dev", "imsa" + QString::number(::getpid())}).exitCode, 0);
    QTemporaryDir guarded;
    WriteStation(guarded.path(), "[MailSlot]\nRemoteReceive=1\nRemoteHosts=" + trusted + "\n");
    QProcess listen;
    ASSERT_TRUE(Start(listen, b, "ingest-ctl", {"listen", "Rec4", "--count", "2", "--timeout", "60"}, "listening on Rec4", true, guarded.path()));

    const QString key = TestStation::kTestKeyHex, port = "7138";
    const QString otherKey = QString(key).replace(0, 2, "ff");
    const QList<QStringList> forged = {
        {"none", "", "Rec4", "Unsigned", "0", "1"}, {otherKey, "", "Rec4", "OtherKey", "0", "1"}, {key, "south", "Rec4", "OtherStation", "0", "1"},
        {key, "", "Rec4", "Stale", "-45000", "1"},  {key, "", "Rec4", "Hello", "0", "2"},  // the second copy is a replay
        {key, "", "Rec4", "Last", "0", "1"},
    };
    for (const QStringList& f : forged) {
        QProcess p;
        Prepare(p, a);
        p.start(FIp, InNetns(a, "mailslot_test_peer", QStringList{"forge", trusted, b.address, port} + f));
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << f.join(' ').toStdString();
    }
    ASSERT_TRUE(listen.waitForFinished(60000));
    const QString err = QString::fromUtf8(listen.readAllStandardError());
    EXPECT_EQ(listen.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(QString::fromUtf8(listen.readAllStandardOutput()), "pcA\tHello\npcA\tLast\n");
    for (const char* reason : {"1 message(s): malformed", "1 message(s): wrong signature", "1 message(s): for another station",
                               "1 message(s): outside the time window", "1 message(s): replayed"})
        EXPECT_TRUE(err.contains(reason)) << reason << "\n" << err.toStdString();
}
