/*
 * Finds the station folder from INGEST_HOME or from the folder of the running program, and turns
 * drive-letter and Windows share paths into native Linux paths. AppDir, StationNamespace and
 * NativePath all read one cached state that a mutex guards and that Load fills on first use.
 * ResetStationCache only clears its loaded flag, so the next of those calls reads everything
 * again. Load also gives the station folder to the shared-memory naming, narrows the umask in a
 * group-shared station and reads the Drives section of TConfig.ini. ConfigFileName, CommonDir and
 * FontsDir build further folders from AppDir; CommonDir and FontsDir use /usr/share/ingest/ when
 * the station's own folders do not exist.
 */
#include "station.h"

#include "inifile.h"
#include "station_identity.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QHash>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds every value Load fills; while loaded is false, the next access loads everything again, the
// drive map included.
struct StationCache {
    std::mutex lock;
    bool loaded = false;
    QString appDir;
    QString nameSpace;
    QHash<QChar, QString> drives;  // lower-case drive letter -> native folder with "/"
};

// A function-local static, so it is built once and thread-safely on first use; each of its fields
// is guarded by its own lock.
StationCache& Cache()
{
    static StationCache cache;
    return cache;
}

// Adds a trailing slash only when it is missing: "/srv/a" gives "/srv/a/", and "/srv/a/" stays as
// it is.
QString WithSlash(QString dir)
{
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

// Loads the cached values; the caller holds the lock.
void Load(StationCache& c)
{
    // Only the first call, or the first after ResetStationCache, does the work below.
    if (c.loaded)
        return;
    // A non-empty INGEST_HOME wins; without it, a program installed in a system folder uses
    // /var/lib/ingest/, and any other program uses its own folder.
    c.appDir = StationDirFor(ProgramDir(), QString::fromLocal8Bit(qgetenv("INGEST_HOME")));
    c.nameSpace = QString::fromLocal8Bit(qgetenv("INGEST_NAMESPACE"));
    // Cleared so that a reload after a reset drops letters that the file no longer lists.
    c.drives.clear();
    c.loaded = true;
    // Shared memory is named and guarded by this folder's owner and group (station_identity.h).
    SetStationFolder(QFile::encodeName(c.appDir).toStdString());

    // A station shared by its operators' group (a setgid folder, as the package makes the system
    // station): what any of its programs creates there is the group's too, and nobody else's.
    struct stat st {};
    // The umask 0007 takes every right away from others on new files and folders, while owner and
    // group keep theirs.
    if (::stat(QFile::encodeName(c.appDir).constData(), &st) == 0 && (st.st_mode & S_ISGID))
        ::umask(0007);

    // TConfig.ini is found relative to appDir; read the Drives section once.
    QString config = c.appDir + QStringLiteral("TConfig.ini");
    // Outside the system station, a folder without its own TConfig.ini uses the one two levels up,
    // the same rule ConfigFileName applies.
    if (!QFileInfo::exists(config) && c.appDir != SystemStationDir())
        config = QDir::cleanPath(c.appDir + QStringLiteral("../..")) + QStringLiteral("/TConfig.ini");
    const IniFile ini(config);
    for (const QString& key : ini.ReadSection(QStringLiteral("Drives"))) {
        // Only keys of one letter count: "D" is kept, while "Dx" or "1" is skipped.
        if (key.size() != 1 || !key[0].isLetter())
            continue;
        const QString folder = ini.ReadString(QStringLiteral("Drives"), key, QString()).trimmed();
        // Stored under the lower-case letter with backslashes turned into slashes and a trailing
        // slash added, so "D=\\srv\\rec" maps 'd' to "/srv/rec/".
        if (!folder.isEmpty())
            c.drives.insert(key[0].toLower(), WithSlash(QString(folder).replace(u'\\', u'/')));
    }
}

// Example: "/a/b/" becomes cleanPath("/a/b/..") = "/a", then "/a/".
QString ParentOf(const QString& dirWithSlash) { return WithSlash(QDir::cleanPath(dirWithSlash + QStringLiteral(".."))); }

bool DirExists(const QString& dir) { return QFileInfo(dir).isDir(); }

const QString kSharedFolder = QStringLiteral("/usr/share/ingest/");

}  // namespace

QString SystemStationDir() { return QStringLiteral("/var/lib/ingest/"); }

// An exact string match, so programDir needs the trailing slash that ProgramDir gives; "/usr/bin"
// without it does not match.
bool IsSystemProgramDir(const QString& programDir)
{
    static const QString kSystemFolders[] = {
        QStringLiteral("/usr/bin/"),
        QStringLiteral("/bin/"),
        QStringLiteral("/usr/lib/ingest/"),
        QStringLiteral("/usr/local/bin/"),
        QStringLiteral("/usr/local/lib/ingest/"),
    };
    for (const QString& folder : kSystemFolders)
        if (programDir == folder)
            return true;
    return false;
}

QString StationDirFor(const QString& programDir, const QString& home)
{
    // A relative INGEST_HOME is made absolute against the current directory.
    if (!home.isEmpty())
        return WithSlash(QDir(home).absolutePath());
    return IsSystemProgramDir(programDir) ? SystemStationDir() : programDir;
}

bool IsSystemStation()
{
    if (AppDir() == SystemStationDir())
        return true;
    // canonicalPath is empty when the folder does not exist, so a missing folder never counts as
    // the system station.
    const QString real = QDir(AppDir()).canonicalPath();  // the same folder through a link
    return !real.isEmpty() && real == QDir(SystemStationDir()).canonicalPath();
}

// Gives empty text when work is allowed: the station is not the system one, or this user may read,
// write and enter it. Otherwise it gives a message naming the folder's group (or "ingest" when the
// lookup fails) and the user.
QString SystemStationRefusal()
{
    if (!IsSystemStation())
        return QString();
    const QByteArray path = QFile::encodeName(SystemStationDir());
    // access() checks against the real user and group ids.
    if (::access(path.constData(), R_OK | W_OK | X_OK) == 0)
        return QString();
    struct stat st {};
    QString groupName = QStringLiteral("ingest");
    if (::stat(path.constData(), &st) == 0)
        if (const struct group* g = ::getgrgid(st.st_gid))
            groupName = QString::fromLocal8Bit(g->gr_name);
    const passwd* pw = ::getpwuid(::getuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("NAME");
    return QStringLiteral("You may not work in the station %1: only the members of the group \"%2\" may. An administrator "
                          "adds you with \"sudo adduser %3 %2\"; then log in again.")
        .arg(QDir::cleanPath(SystemStationDir()), groupName, user);
}

QString ProgramDir()
{
    // The /proc/self/exe link resolves to the running program's file, with links followed; its
    // folder is returned with a slash.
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

// Keeps the old values until the next access, which then reloads them all.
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
    // The system station keeps its settings in its own folder only ("/" is no place for them).
    if (QFileInfo::exists(local) || app == SystemStationDir())
        return local;
    return QDir::cleanPath(app + QStringLiteral("../..")) + QStringLiteral("/TConfig.ini");
}

QString CommonDir()
{
    // The Common folder beside the station; when neither it nor the shared one exists, this path
    // is still returned.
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
    // Search order: the station's Fonts, then Common/Fonts beside it, then Fonts beside it, then
    // the shared Fonts; when none exists, the one beside the station is returned.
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

// Example: "\\\\nas\\rec\\a\\b" gives server "nas", share "rec" and rest "a/b". An empty server or
// an empty share makes it false.
bool SplitUncPath(const QString& text, QString& server, QString& share, QString& rest)
{
    // Only the Windows form: "//x/y" is an ordinary native path on Linux (and what joining "/"
    // with "/x" gives), so it never names a share.
    if (!text.startsWith(QLatin1String("\\\\")))
        return false;
    QString path = text.mid(2);
    path.replace(u'\\', u'/');
    const qsizetype s1 = path.indexOf(u'/');
    if (s1 <= 0)
        return false;
    const qsizetype s2 = path.indexOf(u'/', s1 + 1);
    const QString shareName = path.mid(s1 + 1, s2 < 0 ? -1 : s2 - s1 - 1);
    if (shareName.isEmpty())
        return false;
    server = path.left(s1);
    share = shareName;
    rest = s2 < 0 ? QString() : path.mid(s2 + 1);
    // Extra slashes such as "\\\\nas\\rec\\\\x" are stripped, so rest is "x".
    while (rest.startsWith(u'/'))
        rest.remove(0, 1);
    return true;
}

QString UncMountFolder(const QString& server, const QString& share)
{
    // Without XDG_RUNTIME_DIR, the usual per-user runtime folder under /run/user/ is used.
    QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (runtime.isEmpty())
        runtime = QStringLiteral("/run/user/") + QString::number(::getuid());
    const QString root = WithSlash(runtime) + QStringLiteral("gvfs/");
    // Mount folders are named from the mount's keys, e.g. "smb-share:server=nas,share=rec,user=op".
    const QStringList mounts = QDir(root).entryList({QStringLiteral("smb-share:*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : mounts) {
        bool serverOk = false, shareOk = false;
        // mid(10) skips the 10 characters of "smb-share:", and the rest is split into key=value
        // pairs.
        for (const QString& pair : name.mid(10).split(u',')) {
            const qsizetype eq = pair.indexOf(u'=');
            const QString key = pair.left(eq);
            // Values are percent-decoded and compared without regard to case, so "server=NAS"
            // matches "nas".
            const QString value = QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
            if (key == QLatin1String("server"))
                serverOk = value.compare(server, Qt::CaseInsensitive) == 0;
            else if (key == QLatin1String("share"))
                shareOk = value.compare(share, Qt::CaseInsensitive) == 0;
        }
        if (serverOk && shareOk)
            return root + name + u'/';
    }
    // When no mounted folder matches, the name such a mount would have is returned, lower-cased,
    // whether or not it exists.
    return root + QStringLiteral("smb-share:server=") + server.toLower() + QStringLiteral(",share=") + share.toLower() + u'/';
}

QString NativePath(const QString& text)
{
    QString server, share, below;
    if (SplitUncPath(text, server, share, below))
        return UncMountFolder(server, share) + below;
    // Only an ASCII letter followed by a colon counts as a drive; any other text keeps its form
    // with its backslashes turned into slashes.
    if (text.size() >= 2 && text[1] == u':' && text[0].isLetter() && text[0].unicode() < 128) {
        StationCache& c = Cache();
        QString folder;
        {
            std::lock_guard guard(c.lock);
            Load(c);
            const QChar letter = text[0].toLower();
            // A letter that TConfig.ini does not list maps into the station: "E:\\clips\\a.mp4"
            // gives appDir + "Drives/e/clips/a.mp4".
            folder = c.drives.value(letter, c.appDir + QStringLiteral("Drives/") + letter + u'/');
        }
        // The lock is released before the rest of the path is built, and leading slashes are
        // dropped so the folder's own slash is not doubled.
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
    // Drive-letter text gives "X:\\" directly; no native lookup is made for it.
    if (text.size() >= 2 && text[1] == u':' && text[0].isLetter())
        return text.left(2) + u'\\';
    // Walk up from the first folder that exists while the device stays the same.
    QString path = QDir::cleanPath(QFileInfo(NativePath(text)).absoluteFilePath());
    struct stat st {};
    // First climbs to the nearest folder that exists, stopping at "/".
    while (::stat(QFile::encodeName(path).constData(), &st) != 0 && path != QStringLiteral("/"))
        path = QFileInfo(path).absolutePath();
    const dev_t device = st.st_dev;
    // Then climbs while the parent lies on the same device, ending at the mount point that holds
    // the path.
    while (path != QStringLiteral("/")) {
        const QString parent = QFileInfo(path).absolutePath();
        struct stat up {};
        if (::stat(QFile::encodeName(parent).constData(), &up) != 0 || up.st_dev != device)
            break;
        path = parent;
    }
    return WithSlash(path);
}
