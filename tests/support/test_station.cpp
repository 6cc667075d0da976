#include "test_station.h"

#include "mailslot.h"
#include "station.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <unistd.h>

TestStation::TestStation() : FHadHome(qEnvironmentVariableIsSet("INGEST_HOME")), FHadNamespace(qEnvironmentVariableIsSet("INGEST_NAMESPACE"))
{
    static std::atomic<int> counter{0};
    FOldHome = qgetenv("INGEST_HOME");
    FOldNamespace = qgetenv("INGEST_NAMESPACE");
    FNamespace = QStringLiteral("t%1x%2x").arg(::getpid()).arg(counter++);
    QDir(FDir.path()).mkpath(QStringLiteral("Channels"));
    QDir(FDir.path()).mkpath(QStringLiteral("Logs"));
    qputenv("INGEST_HOME", QFile::encodeName(FDir.path()));
    qputenv("INGEST_NAMESPACE", FNamespace.toUtf8());
    ResetStationCache();
}

TestStation::~TestStation()
{
    // Shared memory of this station's name space (status areas, virtual-card switches) goes with
    // it, so test runs leave nothing in /dev/shm.
    const QString prefix = QStringLiteral("ingest.%1.%2.").arg(::getuid()).arg(FNamespace);
    for (const QString& name : QDir(QStringLiteral("/dev/shm")).entryList({prefix + u'*'}, QDir::Files | QDir::System))
        QFile::remove(QStringLiteral("/dev/shm/") + name);
    // So do its mailbox folder (sockets and lock files).
    QDir(QString::fromStdString(StationRuntimeDir(FNamespace.toStdString(), false))).removeRecursively();
    if (FHadHome)
        qputenv("INGEST_HOME", FOldHome);
    else
        qunsetenv("INGEST_HOME");
    if (FHadNamespace)
        qputenv("INGEST_NAMESPACE", FOldNamespace);
    else
        qunsetenv("INGEST_NAMESPACE");
    ResetStationCache();
}

void TestStation::WriteFile(const QString& relative, const QByteArray& bytes) const
{
    const QString path = Dir() + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

void TestStation::WriteKey(const QByteArray& hex) const
{
    WriteFile(QStringLiteral("station.key"), hex + '\n');
    QFile::setPermissions(Dir() + QStringLiteral("station.key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
}

QString TestBinDir()
{
    const QByteArray env = qgetenv("INGEST_TEST_BIN_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env) + QStringLiteral("/");
#ifdef INGEST_TEST_BIN_DIR
    return QStringLiteral(INGEST_TEST_BIN_DIR "/");
#else
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/");
#endif
}
