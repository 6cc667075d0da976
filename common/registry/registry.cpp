#include "registry.h"

#include "inifile.h"
#include "protocol.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cctype>

namespace {

const QString kSection = QStringLiteral("Values");

// Whether the character at i would not survive an INI line as part of a value (or of a name).
bool NeedsEscape(const QString& text, qsizetype i, bool name)
{
    const QChar c = text[i];
    const char16_t u = c.unicode();
    if (u == u'%' || u < 0x20 || u == 0x7F || u == 0xFEFF)
        return true;
    if (c.isHighSurrogate())
        return i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
    if (c.isLowSurrogate())
        return i == 0 || !text[i - 1].isHighSurrogate();
    if (c.isSpace())  // lines are trimmed; only a blank inside stays
        return u != u' ' || i == 0 || i == text.size() - 1;
    if (name)
        return u == u'=' || (i == 0 && (u == u'[' || u == u';'));
    return false;
}

// "%" + four hex digits for each such character: the form of the link's password texts, so
// DecodePassword reverses it (and leaves a "%" without four hex digits as it stands).
QString Escape(const QString& text, bool name)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (NeedsEscape(text, i, name))
            out += QStringLiteral("%%1").arg(text[i].unicode(), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += text[i];
    }
    return out;
}

// A file name that stands for the key alone: "\" becomes ".", letters, digits, "-" and "_"
// stay, everything else is "%" + hex, so different keys never share a file. Long keys are
// shortened and made unique by a hash, as file names are limited to 255 bytes.
QString SafeFileName(const QString& key)
{
    QString out;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            out += u'.';
        else if (u < 128 && (std::isalnum(static_cast<unsigned char>(u)) || u == u'-' || u == u'_'))
            out += c;
        else
            out += QStringLiteral("%%1").arg(u, 4, 16, QLatin1Char('0')).toUpper();
    }
    if (out.size() > 180)
        out = out.left(120) + u'~' + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    return out + QStringLiteral(".ini");
}

QString ConfigHome()
{
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

}  // namespace

QString TRegistryStore::ProgramKey(const QString& programName, const QString& argument)
{
    return QStringLiteral("Software\\Kelo\\") + programName + argument;
}

QString TRegistryStore::ThisProgramKey()
{
    const QStringList args = QCoreApplication::arguments();
    return ProgramKey(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(), args.value(1));
}

QString TRegistryStore::FileNameFor(const QString& key) { return ConfigHome() + QStringLiteral("/ingest/") + SafeFileName(key); }

TRegistryStore::TRegistryStore(const QString& key) : FKey(key), FFileName(FileNameFor(key)) {}

QString TRegistryStore::RegReadString(const QString& name, const QString& def) const
{
    const IniFile ini(FFileName);
    const QString escaped = Escape(name, true);
    return ini.ValueExists(kSection, escaped) ? DecodePassword(ini.ReadString(kSection, escaped, QString())) : def;
}

int TRegistryStore::RegReadInteger(const QString& name, int def) const { return IniFile(FFileName).ReadInteger(kSection, Escape(name, true), def); }

bool TRegistryStore::RegReadBool(const QString& name, bool def) const { return IniFile(FFileName).ReadBool(kSection, Escape(name, true), def); }

bool TRegistryStore::ValueExists(const QString& name) const { return IniFile(FFileName).ValueExists(kSection, Escape(name, true)); }

bool TRegistryStore::RegWriteString(const QString& name, const QString& value) { return Write(name, Escape(value, false)); }

bool TRegistryStore::RegWriteInteger(const QString& name, int value) { return Write(name, QString::number(value)); }

bool TRegistryStore::RegWriteBool(const QString& name, bool value) { return Write(name, value ? QStringLiteral("1") : QStringLiteral("0")); }

bool TRegistryStore::Write(const QString& name, const QString& text)
{
    if (name.isEmpty()) {
        FLastError = QStringLiteral("empty value name");
        return false;
    }
    // The store holds passwords: its folder and files are the user's alone.
    const QString folder = QFileInfo(FFileName).absolutePath();
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!QFileInfo(folder).isDir() && !(QDir().mkpath(QFileInfo(folder).absolutePath()) && QDir().mkdir(folder, owner | QFileDevice::ExeOwner))) {
        FLastError = QStringLiteral("cannot create folder %1").arg(folder);
        return false;
    }
    if (!QFileInfo::exists(FFileName)) {
        QFile created(FFileName);  // the atomic save keeps the mode of the file it replaces
        if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly, owner) && !QFileInfo::exists(FFileName)) {
            FLastError = created.errorString();
            return false;
        }
    }
    // Read the file as it is now, so values another process wrote meanwhile are kept.
    IniFile ini(FFileName);
    ini.WriteString(kSection, Escape(name, true), text);
    if (!ini.UpdateFile()) {
        FLastError = ini.LastError();
        return false;
    }
    FLastError.clear();
    return true;
}
