#include "station.h"

#include "inifile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <mutex>
#include <sys/stat.h>

namespace {

struct StationCache {
    std::mutex lock;
    bool loaded = false;
    QString appDir;
    QString nameSpace;
    QHash<QChar, QString> drives;  // lower-case drive letter -> native folder with "/"
};

StationCache& Cache()
{
    static StationCache cache;
    return cache;
}

QString WithSlash(QString dir)
{
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

// Loads the cached values; the caller holds the lock.
void Load(StationCache& c)
{
    if (c.loaded)
        return;
    const QByteArray home = qgetenv("INGEST_HOME");
    if (!home.isEmpty()) {
        c.appDir = WithSlash(QDir(QString::fromLocal8Bit(home)).absolutePath());
    } else {
        c.appDir = ProgramDir();
    }
    c.nameSpace = QString::fromLocal8Bit(qgetenv("INGEST_NAMESPACE"));
    c.drives.clear();
    c.loaded = true;

    // TConfig.ini is found relative to appDir; read the Drives section once.
    QString config = c.appDir + QStringLiteral("TConfig.ini");
    if (!QFileInfo::exists(config))
        config = QDir::cleanPath(c.appDir + QStringLiteral("../..")) + QStringLiteral("/TConfig.ini");
    const IniFile ini(config);
    for (const QString& key : ini.ReadSection(QStringLiteral("Drives"))) {
        if (key.size() != 1 || !key[0].isLetter())
            continue;
        const QString folder = ini.ReadString(QStringLiteral("Drives"), key, QString()).trimmed();
        if (!folder.isEmpty())
            c.drives.insert(key[0].toLower(), WithSlash(QString(folder).replace(u'\\', u'/')));
    }
}

QString ParentOf(const QString& dirWithSlash)
{
    return WithSlash(QDir::cleanPath(dirWithSlash + QStringLiteral("..")));
}

bool DirExists(const QString& dir) { return QFileInfo(dir).isDir(); }

const QString kSharedFolder = QStringLiteral("/usr/share/ingest/");

}  // namespace

QString ProgramDir()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return WithSlash(QFileInfo(exe).absolutePath());
}

QString AppDir()
{
    StationCache& c = Cache();
    std::lock_guard guard(c.lock);
    Load(c);
    return c.appDir;
}

QString StationNamespace()
{
    StationCache& c = Cache();
    std::lock_guard guard(c.lock);
    Load(c);
    return c.nameSpace;
}

void ResetStationCache()
{
    StationCache& c = Cache();
    std::lock_guard guard(c.lock);
    c.loaded = false;
}

QString ConfigFileName()
{
    const QString app = AppDir();
    const QString local = app + QStringLiteral("TConfig.ini");
    if (QFileInfo::exists(local))
        return local;
    return QDir::cleanPath(app + QStringLiteral("../..")) + QStringLiteral("/TConfig.ini");
}

QString CommonDir()
{
    const QString first = ParentOf(AppDir()) + QStringLiteral("Common/");
    if (DirExists(first))
        return first;
    const QString shared = kSharedFolder + QStringLiteral("Common/");
    if (DirExists(shared))
        return shared;
    return first;
}

QString FontsDir()
{
    const QString app = AppDir();
    if (DirExists(app + QStringLiteral("Fonts")))
        return app + QStringLiteral("Fonts/");
    const QString parent = ParentOf(app);
    if (DirExists(parent + QStringLiteral("Common/Fonts/")))
        return parent + QStringLiteral("Common/Fonts/");
    const QString last = parent + QStringLiteral("Fonts/");
    if (DirExists(last))
        return last;
    const QString shared = kSharedFolder + QStringLiteral("Fonts/");
    return DirExists(shared) ? shared : last;
}

QString NativePath(const QString& text)
{
    if (text.size() >= 2 && text[1] == u':' && text[0].isLetter() && text[0].unicode() < 128) {
        StationCache& c = Cache();
        QString folder;
        {
            std::lock_guard guard(c.lock);
            Load(c);
            const QChar letter = text[0].toLower();
            folder = c.drives.value(letter, c.appDir + QStringLiteral("Drives/") + letter + u'/');
        }
        QString rest = text.mid(2);
        rest.replace(u'\\', u'/');
        while (rest.startsWith(u'/'))
            rest.remove(0, 1);
        return folder + rest;
    }
    QString native = text;
    native.replace(u'\\', u'/');
    return native;
}

QString DriveRoot(const QString& text)
{
    if (text.size() >= 2 && text[1] == u':' && text[0].isLetter())
        return text.left(2) + u'\\';
    // Walk up from the first folder that exists while the device stays the same.
    QString path = QDir::cleanPath(QFileInfo(NativePath(text)).absoluteFilePath());
    struct stat st {};
    while (::stat(QFile::encodeName(path).constData(), &st) != 0 && path != QStringLiteral("/"))
        path = QFileInfo(path).absolutePath();
    const dev_t device = st.st_dev;
    while (path != QStringLiteral("/")) {
        const QString parent = QFileInfo(path).absolutePath();
        struct stat up {};
        if (::stat(QFile::encodeName(parent).constData(), &up) != 0 || up.st_dev != device)
            break;
        path = parent;
    }
    return WithSlash(path);
}
