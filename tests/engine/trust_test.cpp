// Who may command an engine: the station's users only. Other local users are played with setpriv
// (CI runs as root); their ingest-ctl is made to believe it is root (a preloaded shim over getuid
// and friends), so only the kernel's credentials and the file system tell them apart.
#include "engine_harness.h"
#include "exitcodes.h"
#include "preview_surface.h"
#include "sharefilemap.h"
#include "statusrecord.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

bool CanActAsOthers() { return ::geteuid() == 0 && QFile::exists(QStringLiteral("/usr/bin/setpriv")); }

// setpriv's arguments for user nobody outside every group, with extra options (capabilities).
QStringList AsNobody(const QStringList& extra = {})
{
    return QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} + extra;
}

struct CtlRun {
    int code = -1;
    QString err;
};

// ingest-ctl as another user that believes it is root.
CtlRun CtlAs(const QStringList& setprivOptions, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(INGEST_ROOT_SHIM));
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/setpriv"), setprivOptions + QStringList{TestBinDir() + QStringLiteral("ingest-ctl")} + args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, QString::fromUtf8(p.readAllStandardError())};
}

// An engine of the harness's station whose standard error the test reads.
struct Engine {
    explicit Engine(int channel)
    {
        Process.setStandardOutputFile(QProcess::nullDevice());
        Process.start(TestBinDir() + QStringLiteral("Recorder"), {QString::number(channel)});
        Process.waitForStarted(10000);
    }
    ~Engine()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(30000);
        }
    }
    QString Err()
    {
        FErr += QString::fromUtf8(Process.readAllStandardError());
        return FErr;
    }
    QProcess Process;

private:
    QString FErr;
};

void QuietChannel(EngineHarness& h)
{
    h.WriteChannel(QStringLiteral("[Settings]\nRemotePort=%1\n[Rec%2]\nInputType=3\n").arg(FreePort()).arg(h.Channel).toUtf8());
}

}  // namespace

// The hostile-user table: who sends "ProcessID" (answered with the engine's process id) and
// whether the engine obeys. A station whose group is root's: nobody is outside it.
TEST(EngineTrust, OnlyTheStationsUsersAreObeyed)
{
    if (!CanActAsOthers())
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    EngineHarness h(7);
    QuietChannel(h);
    Engine engine(7);
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));
    const auto answers = [&] { return h.Count(QStringLiteral("1?0?ProcessID:")); };
    ASSERT_EQ(answers(), 1);

    struct Case {
        const char* who;
        QStringList setpriv;
        int ctlExit;         // what ingest-ctl says
        const char* ctlErr;  // part of its error text
    };
    const Case cases[] = {
        // The file system stops it: the runtime folder is the station's.
        {"outside user", AsNobody(), 1, "permission denied"},
        // Past the file system (CAP_DAC_OVERRIDE), the kernel's credentials still name it.
        {"outside user past the file system", AsNobody({QStringLiteral("--inh-caps=+dac_override"), QStringLiteral("--ambient-caps=+dac_override")}),
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        const CtlRun r = CtlAs(c.setpriv, {QStringLiteral("send"), QStringLiteral("Rec7"), QStringLiteral("ProcessID")});
        EXPECT_EQ(r.code, c.ctlExit) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.ctlErr))) << r.err.toStdString();
    }
    // The refusal past the file system is counted and logged with the sender's uid.
    ASSERT_TRUE(h.WaitFor([&] {
        return engine.Err().contains(QLatin1String("refused 1 message(s) from outside the station (latest from uid 65534"));
    })) << engine.Err().toStdString();
    // The station's own user is obeyed, and nothing from the others was.
    h.Send(QStringLiteral("ProcessID"));
    ASSERT_TRUE(h.WaitFor([&] { return answers() == 2; }));
    h.WaitFor([] { return false; }, 500);
    EXPECT_EQ(answers(), 2) << "no answer to the outside users";

    // An outside user cannot take the engine's name either: a second engine of the station sees
    // it held only by the first.
    const CtlRun listen = CtlAs(AsNobody(), {QStringLiteral("listen"), QStringLiteral("Rec8"), QStringLiteral("--timeout"), QStringLiteral("1")});
    EXPECT_EQ(listen.code, 1) << listen.err.toStdString();
    EXPECT_FALSE(listen.err.contains(QLatin1String("listening on"))) << listen.err.toStdString();
}

// A member of the station's group (here the group nobody's primary group is, owning the station
// folder) is obeyed; its kernel credentials say so.
TEST(EngineTrust, AMemberOfTheStationGroupIsObeyed)
{
    if (!CanActAsOthers())
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    QTemporaryDir runtime;  // a base other users may pass through
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0711);
    qputenv("INGEST_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    {
        EngineHarness h(9);
        QuietChannel(h);
        const QByteArray home = QFile::encodeName(h.Station.Dir());
        ASSERT_EQ(::chown(home.constData(), uid_t(-1), kNobody), 0);
        ::chmod(home.constData(), 0750);
        Engine engine(9);
        ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));
        const CtlRun r = CtlAs(AsNobody(), {QStringLiteral("send"), QStringLiteral("Rec9"), QStringLiteral("ProcessID")});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?ProcessID:")) == 2; })) << engine.Err().toStdString();
        EXPECT_FALSE(engine.Err().contains(QLatin1String("refused"))) << engine.Err().toStdString();
    }
    qunsetenv("INGEST_RUNTIME_DIR");
}

// An engine whose name another process holds, or whose status area another user made, ends at
// once with the documented code and the reason on standard error; a socket left by an engine
// killed with SIGKILL does not keep the next one from starting.
TEST(EngineTrust, StartUpFailuresHaveTheirOwnExitCodes)
{
    EngineHarness h(11);
    QuietChannel(h);
    {
        QProcess holder;  // someone of the station holds the name
        holder.start(TestBinDir() + QStringLiteral("ingest-ctl"), {QStringLiteral("listen"), QStringLiteral("Rec11")});
        QString said;
        ASSERT_TRUE(h.WaitFor([&] {
            said += QString::fromUtf8(holder.readAllStandardError());
            return said.contains(QLatin1String("listening on"));
        })) << said.toStdString();
        Engine engine(11);
        ASSERT_TRUE(engine.Process.waitForFinished(30000));
        EXPECT_EQ(engine.Process.exitCode(), ExitNameHeld);
        EXPECT_TRUE(engine.Err().contains(QLatin1String("held by another process"))) << engine.Err().toStdString();
        holder.kill();
        holder.waitForFinished();
    }
    {
        Engine engine(11);
        ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Started:")));
        engine.Process.kill();  // SIGKILL: its socket file stays behind
        engine.Process.waitForFinished(30000);
    }
    {
        Engine engine(11);
        EXPECT_TRUE(h.WaitFor([&] { return h.Count(QStringLiteral("1?0?Started:")) == 2; })) << engine.Err().toStdString();
    }
    if (!CanActAsOthers())
        return;
    // Another user's status area under the engine's name: refused, its owner named.
    const std::string object = TShareFileMap::ObjectName(h.Station.Namespace().toStdString(), "Rec11");
    const QByteArray path = QByteArray("/dev/shm") + QByteArray::fromStdString(object);
    QFile foreign(QString::fromUtf8(path));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.resize(StatusAreaSize);
    foreign.close();
    ASSERT_EQ(::chown(path.constData(), kNobody, kNobody), 0);
    ::chmod(path.constData(), 0666);
    Engine engine(11);
    ASSERT_TRUE(engine.Process.waitForFinished(30000));
    EXPECT_EQ(engine.Process.exitCode(), ExitStatusArea);
    EXPECT_TRUE(engine.Err().contains(QLatin1String("belongs to user nobody (65534)"))) << engine.Err().toStdString();
    QFile::remove(QString::fromUtf8(path));
}

namespace {

constexpr uid_t kOperator = 4321, kOutsider = 4322;  // users without an entry in the user database

// setpriv's arguments for a user with its own group, and extra groups.
QStringList AsUser(uid_t uid, const QStringList& groups = {})
{
    QStringList a{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid)};
    a << (groups.isEmpty() ? QStringLiteral("--clear-groups") : QStringLiteral("--groups=") + groups.join(u','));
    return a;
}

// A program of the build run as another user; its exit code and everything it wrote.
CtlRun RunAs(const QStringList& setprivOptions, const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/setpriv"), setprivOptions + QStringList{TestBinDir() + program} + args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, QString::fromUtf8(p.readAll())};
}

// Makes a folder tree the station group's, as the package makes the system station: setgid
// folders 2770, files 0660, group kNobody (whose primary group it is).
void GiveToGroup(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    ASSERT_EQ(::chown(path.constData(), uid_t(-1), kNobody), 0) << dir.toStdString();
    ::chmod(path.constData(), 02770);
    for (const QFileInfo& entry : QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.isDir() && !entry.isSymLink()) {
            GiveToGroup(entry.absoluteFilePath());
            continue;
        }
        const QByteArray file = QFile::encodeName(entry.absoluteFilePath());
        ASSERT_EQ(::chown(file.constData(), uid_t(-1), kNobody), 0);
        ::chmod(file.constData(), 0660);
    }
}

}  // namespace

// A station of its group (setgid folder): the engine runs as a member of the group (the service
// user), an operator (another member) reads its status area as the console's panel does, a user
// outside the group is refused with the owner named, and nobody outside can put a status area of
// its own under the engine's name, neither for the engine nor for the operator. The engine paints
// the preview surface that the operator's side made.
TEST(EngineTrust, TheStatusAreaIsTheStationGroups)
{
    if (!CanActAsOthers())
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    QTemporaryDir runtime;  // a base other users may pass through
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0711);
    qputenv("INGEST_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    {
        EngineHarness h(3);
        CardStation(h, QStringLiteral("Duration=60"), QStringLiteral("Destinations=1\n") + TitledDestination(0, h.Station.Dir() + "rec/"));
        QDir(h.Station.Dir()).mkpath(QStringLiteral("config"));
        GiveToGroup(h.Station.Dir());
        GiveToGroup(QString::fromStdString(StationRuntimeDir(h.Station.Namespace().toStdString(), false)));
        const QStringList status{QStringLiteral("status"), QStringLiteral("3")};
        const QStringList member = AsUser(kOperator, {QString::number(kNobody)}), outsider = AsUser(kOutsider);

        // A user outside the station made an object under the engine's name before it started.
        const std::string object = TShareFileMap::ObjectName(h.Station.Namespace().toStdString(), "Rec3");
        const QByteArray path = QByteArray("/dev/shm") + QByteArray::fromStdString(object);
        {
            QFile squatter(QString::fromUtf8(path));
            ASSERT_TRUE(squatter.open(QIODevice::WriteOnly));
            squatter.write(QByteArray("2,999,999,0,1,1,,0").leftJustified(StatusAreaSize, '\0'));
        }
        ASSERT_EQ(::chown(path.constData(), kOutsider, kOutsider), 0);
        ::chmod(path.constData(), 0666);
        const CtlRun falseFigures = RunAs(member, QStringLiteral("ingest-ctl"), status);
        EXPECT_NE(falseFigures.code, 0) << falseFigures.err.toStdString();
        EXPECT_TRUE(falseFigures.err.contains(QLatin1String("belongs to user 4322, not to this station"))) << falseFigures.err.toStdString();
        const QStringList engineArgs =
            AsUser(kNobody) + QStringList{QStringLiteral("env"), QStringLiteral("XDG_CONFIG_HOME=") + h.Station.Dir() + "config",
                                          TestBinDir() + QStringLiteral("Recorder"), QStringLiteral("3")};
        {
            QProcess engine;
            engine.start(QStringLiteral("/usr/bin/setpriv"), engineArgs);
            ASSERT_TRUE(engine.waitForFinished(30000));
            EXPECT_EQ(engine.exitCode(), ExitStatusArea);
            const QString err = QString::fromUtf8(engine.readAllStandardError());
            EXPECT_TRUE(err.contains(QLatin1String("belongs to user 4322, not to this station"))) << err.toStdString();
        }
        QFile::remove(QString::fromUtf8(path));

        // The engine of the service user; the operator reads its figures.
        QProcess engine;
        engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        engine.setStandardOutputFile(QProcess::nullDevice());
        engine.start(QStringLiteral("/usr/bin/setpriv"), engineArgs);
        CtlRun read;
        EXPECT_TRUE(h.WaitFor([&] {
            read = RunAs(member, QStringLiteral("ingest-ctl"), status);
            return read.code == 0;
        })) << read.err.toStdString();
        EXPECT_TRUE(read.err.startsWith(QLatin1String("state="))) << read.err.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(path.constData(), &st), 0) << "the status area is named after the station";
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
        EXPECT_EQ(st.st_mode & 07777, 0660u);

        const CtlRun refused = RunAs(outsider, QStringLiteral("ingest-ctl"), status);
        EXPECT_NE(refused.code, 0) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains(QLatin1String("belongs to user nobody (65534)"))) << refused.err.toStdString();
        EXPECT_FALSE(refused.err.contains(QLatin1String("state="))) << refused.err.toStdString();

        // The operator's panel makes a preview surface; the engine of the service user paints it.
        const std::uint64_t handle = ingest::PreviewSurface::NewHandle();
        std::string error;
        auto surface = ingest::PreviewSurface::Create(h.Station.Namespace().toStdString(), handle, 80, 60, &error);
        ASSERT_TRUE(surface) << error;
        // Asked again while the engine's input may still be opening (each ask restarts its
        // preview a few ticks later).
        EXPECT_TRUE(h.WaitFor(
            [&] {
                h.Send(QStringLiteral("PVW:%1:80,60").arg(handle));
                return h.WaitFor([&] { return surface->Sequence() > 0; }, 15000);
            },
            60000))
            << "the surface is painted";
        surface.reset();

        // Killed, the engine leaves its area behind; the operator's own engine of the channel
        // may not remove it (another user's, in /dev/shm) and takes it over instead.
        engine.kill();
        engine.waitForFinished(30000);
        const CtlRun stale = RunAs(member, QStringLiteral("ingest-ctl"), status);
        EXPECT_NE(stale.code, 0) << "no frozen figures: " << stale.err.toStdString();
        EXPECT_TRUE(stale.err.contains(QLatin1String("only a stale one"))) << stale.err.toStdString();
        QProcess operatorsEngine;
        operatorsEngine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        operatorsEngine.setStandardOutputFile(QProcess::nullDevice());
        QStringList args = engineArgs;
        args.replace(args.indexOf(AsUser(kNobody).first()), QStringLiteral("--reuid=%1").arg(kOperator));
        args.replace(args.indexOf(AsUser(kNobody).at(1)), QStringLiteral("--regid=%1").arg(kOperator));
        args.replace(args.indexOf(QStringLiteral("--clear-groups")), QStringLiteral("--groups=%1").arg(kNobody));
        operatorsEngine.start(QStringLiteral("/usr/bin/setpriv"), args);
        ASSERT_TRUE(operatorsEngine.waitForStarted(10000));
        EXPECT_TRUE(h.WaitFor([&] {
            read = RunAs(member, QStringLiteral("ingest-ctl"), status);
            return operatorsEngine.state() != QProcess::Running || read.code == 0;
        })) << read.err.toStdString();
        EXPECT_EQ(operatorsEngine.state(), QProcess::Running) << "the operator's engine uses the stale area";
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody) << "the same area, taken over";
        operatorsEngine.kill();
        operatorsEngine.waitForFinished(30000);
    }
    qunsetenv("INGEST_RUNTIME_DIR");
}
