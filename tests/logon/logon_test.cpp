// Network logons: the rule over an injected connector, the UNC mapping of NativePath, and GIO's
// SMB mount against a real Samba server that the test starts in a network namespace of its own.
#include "access.h"
#include "logon.h"
#include "messages.h"
#include "station.h"
#include "test_station.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Pumps Qt events in 10 ms slices until cond holds or `ms` runs out, so callbacks delivered
// through the event loop can run while waiting.
bool WaitFor(const std::function<bool()>& cond, int ms = 20000)
{
    QDeadlineTimer d(ms);
    while (!cond()) {
        if (d.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Remembers every call; paths listed in Refuse fail.
class FakeConnector : public TShareConnector {
public:
    bool Connect(const QString& path, const QString& user, const QString& password, QString& error) override
    {
        // Records "path|user|password" for every call, including refused ones.
        Calls << path + u'|' + user + u'|' + password;
        if (Refuse.contains(path)) {
            error = "refused";
            return false;
        }
        return true;
    }
    // Calls are in call order; paths listed in Refuse fail with the text "refused".
    QStringList Calls, Refuse;
};

TEST(Logon, EveryRowIsTriedAndFailuresAreReported)
{
    TConfigLogin login;
    // Passwords are stored encrypted with KeyText. The third is encrypted with a different key,
    // and the last one is empty.
    login.Entries = {{"\\\\NAS\\rec", "operator", EncryptPassword("pw1", KeyText())},
                     {"\\\\DOWN\\rec", "operator", EncryptPassword("pw2", KeyText())},
                     {"\\\\SRV\\news", "ED\\editor", EncryptPassword("pw3", ScrambleText("another computer"))},
                     {"\\\\SRV\\open", "guest", ""}};
    FakeConnector connector;
    connector.Refuse = {"\\\\DOWN\\rec"};
    QStringList messages;
    // This form returns how many rows connected and reports each failure through the callback's
    // first argument.
    const int connected = LoginToPaths(login, connector, [&](const QString& m, const QString&) { messages << m; });
    EXPECT_EQ(connected, 3);
    // Every row is tried in table order, including those after a refusal.
    EXPECT_EQ(connector.Calls,
              (QStringList{"\\\\NAS\\rec|operator|pw1", "\\\\DOWN\\rec|operator|pw2", "\\\\SRV\\news|ED\\editor|", "\\\\SRV\\open|guest|"}))
        << "a password written on another computer decrypts to empty";
    EXPECT_EQ(messages, QStringList{"can not login to path : \\\\DOWN\\rec"});

    // The main window's hook: the same text as an error box.
    QStringList boxes;
    // Replaces message boxes with a recorder that checks the icon and answers OK.
    SetMessageAnswerer([&](const TMessageRequest& r) {
        EXPECT_EQ(r.Icon, QMessageBox::Critical);
        boxes << r.Text;
        return QMessageBox::Ok;
    });
    TConsoleConfig config;
    config.Login = login;
    bool finished = false;
    // The form with a null first argument runs the same rows through the same connector, reports
    // failures as boxes and calls the last argument when done.
    LoginToPaths(nullptr, config, &connector, [&] { finished = true; });
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    // Hands back an empty answerer, so the recorder holding this test's locals is not kept.
    SetMessageAnswerer({});
    // The boxes carry exactly the texts the first form reported.
    EXPECT_EQ(boxes, messages);
}

// An unreachable server holds up nothing: the hook returns while the connection still waits, and
// every failure comes together in one box that does not wait.
TEST(Logon, MountsInTheBackgroundAndReportsFailuresOnce)
{
    // Each Connect signals Entered, blocks until the test releases Go, then fails. This lets the
    // test look at the state while a connection is still in progress.
    class TBlockingConnector : public TShareConnector {
    public:
        bool Connect(const QString&, const QString&, const QString&, QString& error) override
        {
            Entered.release();
            Go.acquire();
            error = "no answer";
            return false;
        }
        QSemaphore Entered, Go;
    } connector;
    TConfigLogin login;
    login.Entries = {{"\\\\DOWN\\rec", "operator", ""}, {"\\\\GONE\\news", "operator", ""}};
    TConsoleConfig config;
    config.Login = login;
    QList<TMessageRequest> boxes;
    // Keeps the previous answerer so it can be put back afterwards.
    const TMessageAnswerer old = SetMessageAnswerer([&](const TMessageRequest& r) {
        boxes << r;
        return QMessageBox::Ok;
    });
    bool finished = false;
    LoginToPaths(nullptr, config, &connector, [&] { finished = true; });
    // The test thread is waiting here while Connect blocks, so Connect runs on another thread; the
    // wait is up to 10 s.
    ASSERT_TRUE(connector.Entered.tryAcquire(1, 10000));
    EXPECT_FALSE(finished) << "the call returned while the first server was still being asked";
    EXPECT_TRUE(boxes.isEmpty());
    // Two permits, one per row, so both Connect calls can finish.
    connector.Go.release(2);
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    SetMessageAnswerer(old);
    ASSERT_EQ(boxes.size(), 1) << "one box for all failures";
    // Both failures are joined by a newline in one Critical box.
    EXPECT_EQ(boxes[0].Text, QStringLiteral("can not login to path : \\\\DOWN\\rec\ncan not login to path : \\\\GONE\\news"));
    EXPECT_EQ(boxes[0].Icon, QMessageBox::Critical);
}

TEST(Logon, UncPathsMapToTheShareMountedForTheUser)
{
    // XDG_RUNTIME_DIR points at an empty temporary folder with two fake GIO mount folders, so the
    // mapping is checked without any server.
    QTemporaryDir runtime;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString gvfs = runtime.path() + "/gvfs/";
    // Folder names in GIO's form: server, share and an optional user, with a space written as %20.
    QDir().mkpath(gvfs + "smb-share:server=studio,share=rec,user=operator");
    QDir().mkpath(gvfs + "smb-share:server=10.0.0.5,share=my%20share");
    struct {
        const char* text;
        QString native;
    } cases[] = {
        {"\\\\STUDIO\\Rec\\news\\a.mp4", gvfs + "smb-share:server=studio,share=rec,user=operator/news/a.mp4"},
        {"\\\\studio\\rec", gvfs + "smb-share:server=studio,share=rec,user=operator/"},
        {"\\\\10.0.0.5\\my share\\x/y.ts", gvfs + "smb-share:server=10.0.0.5,share=my%20share/x/y.ts"},
        {"\\\\NAS\\archive\\2024\\", gvfs + "smb-share:server=nas,share=archive/2024/"},  // not mounted
        {"//srv/rec/a.mp4", "//srv/rec/a.mp4"},                                           // a native path
        {"\\\\server-only", "//server-only"},                                             // no share: no network path
        {"/srv/rec/", "/srv/rec/"},
    };
    // Server and share match without regard to case and are lowered. The rest keeps its case, and
    // backslashes become slashes. An unmounted share still maps to the folder name it would have,
    // without a user.
    for (const auto& c : cases)
        EXPECT_EQ(NativePath(c.text), c.native) << c.text;
    EXPECT_EQ(TGioShareConnector::ShareUrl("\\\\STUDIO\\rec\\news"), QString("smb://studio/rec/"));
    EXPECT_EQ(TGioShareConnector::ShareUrl("d:\\rec"), QString());
    // Restores the caller's runtime folder.
    qputenv("XDG_RUNTIME_DIR", old);
}

// --- A real Samba server in a network namespace --------------------------------------------

QString Run(const QString& program, const QStringList& args, int* code = nullptr, const QByteArray& input = {}, int timeoutMs = 30000)
{
    // Runs the program with merged output, feeds `input`, then closes stdin so a program reading
    // it sees end of input. On timeout the process is killed. `code` gets the exit code, or -1
    // after a crash or kill.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForStarted();
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
    }
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

// Why this machine cannot run the Samba test, or empty when it can.
QString SambaMissing()
{
    // Creating a network namespace needs root.
    if (::geteuid() != 0)
        return "needs root for a network namespace";
    // Each tool is looked up on PATH and also in /usr/sbin and /sbin.
    for (const char* tool : {"ip", "smbd", "smbpasswd", "gio", "dbus-daemon", "fusermount3"})
        if (QStandardPaths::findExecutable(tool).isEmpty() && QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin"}).isEmpty())
            return QString("no ") + tool;
    if (!QFile::exists("/usr/libexec/gvfsd-smb") || !QFile::exists("/usr/libexec/gvfsd-fuse"))
        return "no gvfs-backends / gvfs-fuse";
    if (!QFile::exists("/dev/fuse"))
        return "no /dev/fuse";
    return QString();
}

// smbd in namespace ingsmb<pid> at 10.213.N.2 sharing a temporary folder as "rec" for root with
// password "secret"; this side is 10.213.N.1, where nothing answers on the SMB port. A D-Bus
// session of its own runs GIO's daemons with their mounts under a temporary XDG_RUNTIME_DIR.
class SambaServer {
public:
    // Names carry the pid so parallel runs do not clash. The subnet's third byte is pid % 250 + 1,
    // always 1 to 250: pid 1000 gives 10.213.1.
    SambaServer()
        : Name(QString("ingsmb%1").arg(::getpid())), Subnet(QString("10.213.%1.").arg(::getpid() % 250 + 1)), Host(QString("veth%1").arg(::getpid()))
    {
        const QString dir = Dir.path();
        for (const char* sub : {"priv", "lock", "state", "cache", "log", "run", "share", "xdg"})
            QDir().mkpath(dir + "/" + sub);
        // The runtime folder is made owner-only (0700).
        QFile::setPermissions(dir + "/xdg", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile conf(dir + "/smb.conf");
        conf.open(QIODevice::WriteOnly);
        // Every smbd state path lies under the temporary folder. It binds only to the namespace
        // address on port 445 and shares "rec" writable for root alone.
        conf.write(QString("[global]\nworkgroup = WORKGROUP\nserver role = standalone server\n"
                           "private dir = %1/priv\nlock directory = %1/lock\nstate directory = %1/state\n"
                           "cache directory = %1/cache\npid directory = %1/run\nncalrpc dir = %1/run/ncalrpc\n"
                           "log file = %1/log/log.%m\npassdb backend = tdbsam:%1/priv/passdb.tdb\n"
                           "interfaces = %2/24\nbind interfaces only = yes\nsmb ports = 445\ndisable netbios = yes\n"
                           "load printers = no\nprinting = bsd\nprintcap name = /dev/null\n"
                           "[rec]\npath = %1/share\nread only = no\nvalid users = root\n")
                       .arg(dir, Subnet + "2")
                       .toUtf8());
        conf.close();
        int code = 0;
        Error += Run("ip", {"netns", "add", Name}, &code);
        // Netns records whether the namespace exists, so the destructor deletes it only then.
        // Error gathers output for failure messages.
        Netns = code == 0;
        // A veth pair: the host end stays here, and its peer "p" is moved into the namespace and
        // addressed .2.
        Error += Run("ip", {"link", "add", Host, "type", "veth", "peer", "name", Host + "p"}, &code);
        Run("ip", {"link", "set", Host + "p", "netns", Name});
        Run("ip", {"addr", "add", Subnet + "1/24", "dev", Host});
        Run("ip", {"link", "set", Host, "up"});
        Run("ip", {"netns", "exec", Name, "ip", "addr", "add", Subnet + "2/24", "dev", Host + "p"});
        Run("ip", {"netns", "exec", Name, "ip", "link", "set", Host + "p", "up"});
        Run("ip", {"netns", "exec", Name, "ip", "link", "set", "lo", "up"});
        // With -s, smbpasswd reads the new password twice from stdin.
        Error += Run("smbpasswd", {"-c", dir + "/smb.conf", "-s", "-a", "root"}, &code, "secret\nsecret\n");
        Smbd.setProcessChannelMode(QProcess::MergedChannels);
        // smbd runs inside the namespace in the foreground, so this QProcess owns it and can
        // terminate it.
        Smbd.start("ip", {"netns", "exec", Name, "smbd", "--foreground", "-s", dir + "/smb.conf"});
        Smbd.waitForStarted();

        // Saves both variables so the destructor can put them back.
        FOldRuntime = qgetenv("XDG_RUNTIME_DIR");
        FOldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", (dir + "/xdg").toUtf8());
        // dbus-daemon prints its address as its first line. That line is exported so GIO and the
        // connector use this bus, with runtime files under the temporary folder.
        Bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        Bus.waitForStarted();
        Bus.waitForReadyRead(10000);
        qputenv("DBUS_SESSION_BUS_ADDRESS", Bus.readLine().trimmed());
    }
    ~SambaServer()
    {
        // Teardown undoes the setup: unmount the share and the fuse folder, stop the bus, restore
        // the environment, stop smbd, then remove the network pieces.
        Run("gio", {"mount", "-u", "smb://" + Subnet + "2/rec/"});
        Run("fusermount3", {"-u", Dir.path() + "/xdg/gvfs"});
        Bus.terminate();
        Bus.waitForFinished(5000);
        qputenv("XDG_RUNTIME_DIR", FOldRuntime);
        qputenv("DBUS_SESSION_BUS_ADDRESS", FOldBus);
        Smbd.terminate();
        Smbd.waitForFinished(5000);
        if (Netns)
            Run("ip", {"netns", "del", Name});  // takes the veth pair with it
        // Deletes the host end again for the case where no namespace was made.
        Run("ip", {"link", "del", Host});
    }
    // The share at .2, where smbd listens.
    QString Share() const { return "\\\\" + Subnet + "2\\rec"; }
    // The same share name at .1, this side, where nothing answers.
    QString Refused() const { return "\\\\" + Subnet + "1\\rec"; }
    // Up to 50 probes 100 ms apart while smbd still runs. bash's /dev/tcp redirect exits 0 only
    // when a connection opens.
    bool Ready()
    {
        // smbd answers once it listens: probe the port from this side.
        for (int i = 0; i < 50 && Smbd.state() == QProcess::Running; ++i) {
            int code = 0;
            Run("bash", {"-c", "exec 3<>/dev/tcp/" + Subnet + "2/445"}, &code, {}, 2000);
            if (code == 0)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    QTemporaryDir Dir;
    const QString Name, Subnet, Host;
    QProcess Smbd, Bus;
    bool Netns = false;
    QString Error;

private:
    // Values of the two variables before the constructor changed them.
    QByteArray FOldRuntime, FOldBus;
};

TEST(LogonSamba, RealShareIsMountedAndReachedThroughItsUncPath)
{
    const QString missing = SambaMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << "Samba test not possible here: " << missing.toStdString();
    SambaServer server;
    ASSERT_TRUE(server.Netns) << server.Error.toStdString();
    ASSERT_TRUE(server.Ready()) << "smbd does not listen: " << server.Error.toStdString() << server.Smbd.readAll().toStdString();

    TConfigLogin login;
    // Three rows: the host with no server, the right share with a wrong password, and the same
    // share with the right password; only the last connects.
    login.Entries = {{server.Refused(), "root", EncryptPassword("secret", KeyText())},
                     {server.Share(), "root", EncryptPassword("wrong", KeyText())},
                     {server.Share(), "root", EncryptPassword("secret", KeyText())}};
    TGioShareConnector gio;
    QStringList messages, details;
    const int connected = LoginToPaths(login, gio, [&](const QString& m, const QString& d) {
        messages << m;
        details << d;
    });
    // On failure, the connector's details for each row are shown.
    EXPECT_EQ(connected, 1) << details.join(" | ").toStdString();
    EXPECT_EQ(messages, (QStringList{"can not login to path : " + server.Refused(), "can not login to path : " + server.Share()}));

    // The console and the engines reach the share through its UNC path.
    const QString native = NativePath(server.Share() + "\\news\\clip.txt");
    // The mapped path lies under this test's runtime folder, inside GIO's fuse mount folder.
    EXPECT_TRUE(native.startsWith(server.Dir.path() + "/xdg/gvfs/smb-share:")) << native.toStdString();
    // Creating news/ through the mount shows the share can be written.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(native).absolutePath())) << native.toStdString();
    QFile out(native);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << out.errorString().toStdString();
    out.write("recorded");
    out.close();
    // The file appears in the folder smbd shares, so the write went through SMB.
    QFile written(server.Dir.path() + "/share/news/clip.txt");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("recorded"));
    // Mounting again (a second console start) is no failure.
    QString error;
    // Connecting to a share that is already mounted still succeeds.
    EXPECT_TRUE(gio.Connect(server.Share(), "root", "secret", error)) << error.toStdString();
}

}  // namespace
