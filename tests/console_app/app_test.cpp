// The Ingest program as operators start it: one console per user and station, the start-up
// failures, and a restart that keeps its arguments.

#include "event_wait.h"
#include "mailslot_component.h"
#include "registry.h"
#include "single_instance.h"
#include "test_station.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {
// A station with its own per-user store folder.
class AppStation : public TestStation {
public:
    AppStation()
    {
        EnsureCoreApp();
        FOldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir() + QStringLiteral("config")));
    }
    ~AppStation()
    {
        // The console's channel panels start real engines, which outlive a console ended by a
        // signal (as they should); the station's engines end with the test.
        const QByteArray marker = "INGEST_NAMESPACE=" + Namespace().toUtf8();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const qint64 pid = entry.toLongLong(&ok);
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(entry)), env(QStringLiteral("/proc/%1/environ").arg(entry));
            if (ok && cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains("Recorder") && env.open(QIODevice::ReadOnly) &&
                env.readAll().split('\0').contains(marker))
                ::kill(pid_t(pid), SIGKILL);
        }
        qputenv("XDG_CONFIG_HOME", FOldConfig);
    }

    // Starts Ingest with arguments; output is collected.
    std::unique_ptr<QProcess> Start(const QStringList& args = {}) const
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(TestBinDir() + QStringLiteral("Ingest"), args);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }
    QString StoreFile(const QString& argument) const
    {
        return TRegistryStore::FileNameFor(TRegistryStore::ProgramKey(QStringLiteral("Ingest"), argument));
    }

private:
    QByteArray FOldConfig;
};

// Waits for the process to end; its exit code, or -1 when it did not end in time.
int Finish(QProcess& p, int ms = 20000)
{
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

void Terminate(QProcess& p) { ::kill(pid_t(p.processId()), SIGTERM); }

bool OutputContains(QProcess& p, const QString& text, int ms = 15000)
{
    QByteArray all;
    return WaitUntil(
        [&] {
            all += p.readAll();
            return QString::fromUtf8(all).contains(text);
        },
        ms);
}

bool ConsoleListens() { return TSingleInstance::HandOver({}, 500); }

QByteArray Log(const AppStation& st)
{
    QFile f(st.Dir() + QStringLiteral("Logs/Ingest.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QByteArray kConfig("[Settings]\nTitle=Test\nRows=1\nColumns=2\nChannels=1\n");
}  // namespace

TEST(IngestProgram, Help)
{
    AppStation st;
    auto p = st.Start({QStringLiteral("--help")});
    EXPECT_EQ(Finish(*p), 0);
    EXPECT_TRUE(p->readAll().contains("Usage: Ingest"));
}

// A second start without arguments ends at once; with an argument it runs as a console of its own
// with its own per-user store.
TEST(IngestProgram, SecondStart)
{
    AppStation st;
    st.WriteFile(QStringLiteral("TConfig.ini"), kConfig);
    auto first = st.Start();
    ASSERT_TRUE(WaitUntil(ConsoleListens, 20000)) << "the first console never listened";

    // The console runs at normal priority (a runaway console must not starve its engines).
    QFile stat(QStringLiteral("/proc/%1/stat").arg(first->processId()));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    ASSERT_GT(fields.size(), 39);
    EXPECT_EQ(fields[16], QByteArray("0")) << "nice";    // field 19 of the whole line
    EXPECT_EQ(fields[38], QByteArray("0")) << "policy";  // field 41: SCHED_OTHER

    auto second = st.Start();
    EXPECT_EQ(Finish(*second), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    auto other = st.Start({QStringLiteral("2")});
    EXPECT_FALSE(other->waitForFinished(2000)) << "a start with an argument runs as a second console";
    Terminate(*other);
    EXPECT_EQ(Finish(*other), 0);
    EXPECT_TRUE(QFile::exists(st.StoreFile(QStringLiteral("2"))));  // its placement, under its own key

    Terminate(*first);
    EXPECT_EQ(Finish(*first), 0);
    EXPECT_TRUE(QFile::exists(st.StoreFile(QString())));
    const QByteArray log = Log(st);
    EXPECT_TRUE(log.contains("\t\tIngest started"));
    EXPECT_TRUE(log.contains("\t\tIngest Closed"));
    EXPECT_FALSE(ConsoleListens());
}

TEST(IngestProgram, MissingConfig)
{
    AppStation st;
    auto p = st.Start();
    EXPECT_TRUE(OutputContains(*p, QStringLiteral("TConfig.ini not found!")));
    Terminate(*p);  // ends the box; the start stops there
    EXPECT_EQ(Finish(*p), 0);
    EXPECT_FALSE(QFile::exists(st.Dir() + QStringLiteral("Logs/Ingest.log")));
}

TEST(IngestProgram, ConfigNotUtf8)
{
    AppStation st;
    st.WriteFile(QStringLiteral("TConfig.ini"), QByteArray("[Settings]\nTitle=\xd1\xe6\xd2\nChannels=1\n"));
    auto p = st.Start();
    EXPECT_TRUE(OutputContains(*p, QStringLiteral("Please change codepage of TCinfig.ini to utf8 and run again")));
    Terminate(*p);
    EXPECT_EQ(Finish(*p), 15);  // the process ends without a console, with its settings code
    EXPECT_FALSE(QFile::exists(st.Dir() + QStringLiteral("Logs/Ingest.log")));
    QFile f(st.Dir() + QStringLiteral("TConfig.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[Settings]\nTitle=\xd1\xe6\xd2\nChannels=1\n"));  // untouched
}

// Another user (nobody outside every group, made to believe it is root) cannot take the console's
// name: it is refused at the station's runtime folder and ends with its own code; the operator's
// console then starts and holds the name.
TEST(IngestProgram, AnotherUserCannotTakeTheConsolesName)
{
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    AppStation st;
    st.WriteFile(QStringLiteral("TConfig.ini"), kConfig);
    std::string error;
    ASSERT_TRUE(PrepareRuntimeDir(StationMailSlotOptions(), &error)) << error;  // the station's folder exists
    QProcess intruder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(INGEST_ROOT_SHIM));
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/tmp"));
    intruder.setProcessEnvironment(env);
    intruder.setProcessChannelMode(QProcess::MergedChannels);
    intruder.start(QStringLiteral("/usr/bin/setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                        QStringLiteral("--clear-groups"), TestBinDir() + QStringLiteral("Ingest")});
    EXPECT_EQ(Finish(intruder), 11);
    EXPECT_TRUE(QString::fromUtf8(intruder.readAll()).contains(QLatin1String("runtime folder")));
    EXPECT_FALSE(ConsoleListens());

    auto p = st.Start();
    ASSERT_TRUE(WaitUntil(ConsoleListens, 20000)) << "the operator's console never listened";
    Terminate(*p);
    EXPECT_EQ(Finish(*p), 0);
}

// A restart stops listening first, so the new console is not turned away, and keeps the arguments.
TEST(IngestProgram, RestartKeepsArguments)
{
    AppStation st;
    st.WriteFile(QStringLiteral("TConfig.ini"), kConfig);
    TSingleInstance closing;  // stands for the console that restarts
    ASSERT_TRUE(closing.Listen());
    ASSERT_TRUE(ConsoleListens());
    const qint64 pid = StartConsoleAgain(closing, TestBinDir() + QStringLiteral("Ingest"), {QStringLiteral("night")});
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(closing.Listening());
    ASSERT_TRUE(WaitUntil(ConsoleListens, 20000)) << "the restarted console did not take over";
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QList<QByteArray> args = cmdline.readAll().split('\0');
    ASSERT_GE(args.size(), 2);
    EXPECT_EQ(args[1], QByteArray("night"));
    ::kill(pid_t(pid), SIGTERM);
    EXPECT_TRUE(WaitUntil([] { return !ConsoleListens(); }, 20000));
    EXPECT_TRUE(WaitUntil([pid] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }, 10000));
    EXPECT_TRUE(QFile::exists(st.StoreFile(QStringLiteral("night"))));
}
