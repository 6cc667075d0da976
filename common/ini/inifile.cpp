/*
 * Keeps an INI file as ordered lines in memory. Parse splits the text into a preamble and sections
 * of Line entries; a Line with an empty key is a comment or malformed line kept as it stands.
 * Lookups go through FindSection and FindLine, which match names without regard to case and return
 * the first match, and the Write methods change or append entries in place. Text and Bytes rebuild
 * the file with the remembered line ending and byte-order mark, and UpdateFile passes the bytes to
 * WriteFileAtomic, which swaps in the new file through a temporary file and rename.
 */
#include "inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every section and key match uses this, so "Main" and "MAIN" name the same section.
bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Writes all bytes to fd, retrying short writes. Returns 0 or an errno value.
int WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // An interrupted call wrote nothing, so the same range is tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A short write moves past only the bytes taken: 10 of 25 leaves 15 for the next round.
        data += n;
        size -= size_t(n);
    }
    return 0;
}

}  // namespace

// Formats with up to 15 significant digits, then rewrites any exponent in upper case without "+"
// or leading zeros: 1e+20 becomes "1E20" and 1.5e-05 becomes "1.5E-5".
QString FloatToText(double value)
{
    // NaN and infinities become "0", which TextToFloat reads back, unlike "nan" or "inf".
    if (!std::isfinite(value))
        return QStringLiteral("0");
    QString text = QString::number(value, 'g', 15);
    // Exponent form: "1E20", "1.5E-5".
    const int e = text.indexOf(u'e');
    if (e >= 0) {
        QString mantissa = text.left(e);
        QString exponent = text.mid(e + 1);
        if (exponent.startsWith(u'+'))
            exponent.remove(0, 1);
        const bool negative = exponent.startsWith(u'-');
        if (negative)
            exponent.remove(0, 1);
        // Keeps at least one digit, so "05" becomes "5" and "0" stays "0".
        while (exponent.size() > 1 && exponent.startsWith(u'0'))
            exponent.remove(0, 1);
        text = mantissa + u'E' + (negative ? QStringLiteral("-") : QString()) + exponent;
    }
    return text;
}

std::optional<double> TextToFloat(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // Only digits, sign, "." and exponent: "1,5", "nan" and "inf" are not numbers here.
    for (QChar c : t) {
        if (!(c.isDigit() && c.unicode() < 128) && c != u'.' && c != u'-' && c != u'+' && c != u'e' && c != u'E')
            return std::nullopt;
    }
    bool ok = false;
    const double v = t.toDouble(&ok);  // QString::toDouble always uses the C locale
    // Both a failed parse and an infinite result, as from "1E999", give nullopt.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Accepts one optional sign, then "0x"/"0X" or "$" for hexadecimal, then only ASCII digits of that
// base: "-$FF" gives -255, " 12 " gives 12, while "0x", "1.0" and "" give nullopt.
std::optional<qint64> TextToInt64(const QString& text)
{
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        negative = t.startsWith(u'-');
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    } else if (t.startsWith(u'$')) {
        base = 16;
        t.remove(0, 1);
    }
    if (t.isEmpty())
        return std::nullopt;
    for (QChar c : t) {
        const bool digit = c.unicode() < 128 && (base == 16 ? std::isxdigit(c.toLatin1()) : std::isdigit(c.toLatin1()));
        if (!digit)
            return std::nullopt;
    }
    bool ok = false;
    // The sign is already removed, so this parses the magnitude alone; a magnitude beyond the
    // qint64 range fails here.
    const qint64 v = t.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -v : v;
}

IniFile::IniFile(const QString& fileName) : FFileName(fileName) { Reload(); }

void IniFile::Reload()
{
    // Clears first, so a file that cannot be opened leaves an empty object rather than the earlier
    // content.
    FPreamble.clear();
    FSections.clear();
    QFile f(FFileName);
    if (FFileName.isEmpty() || !f.open(QIODevice::ReadOnly))
        return;  // missing or unreadable: all defaults
    Parse(f.readAll());
}

// Goes through the byte parser, so byte-order mark and CRLF detection apply as for a file read
// from disk.
void IniFile::SetText(const QString& text) { Parse(text.toUtf8()); }

void IniFile::Parse(const QByteArray& input)
{
    FPreamble.clear();
    FSections.clear();
    QByteArray bytes = input;
    // A leading UTF-8 byte-order mark sets FWriteBom, so Bytes() writes it back.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        FWriteBom = true;
        bytes.remove(0, 3);
    }
    // A single CRLF anywhere makes the whole file save with CRLF; endings are not kept per line.
    FCrLf = bytes.contains("\r\n");
    // Invalid sequences become U+FFFD; the byte-order mark was handled above.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decode(bytes);

    // Lines before any header go to the preamble; each header then redirects target to its
    // section.
    std::vector<Line>* target = &FPreamble;
    for (QStringView raw : QStringView(text).split(u'\n')) {
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        // A stray byte-order mark (files glued together) is not part of the line.
        while (!raw.isEmpty() && (raw.front() == QChar(0xFEFF) || raw.front().isSpace()))
            raw = raw.mid(1);
        const QString line = raw.trimmed().toString();
        if (line.isEmpty())
            continue;
        // A header matching an earlier name, ignoring case, continues that section, so the lines
        // of a second "[A]" join the first.
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            Section* existing = FindSection(name);
            if (!existing) {
                FSections.push_back({name, {}});
                existing = &FSections.back();
            }
            target = &existing->lines;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // "eq > 0" rules out lines that start with "=", and ";" marks a comment even when it holds
        // "=": "a = 1" gives key "a" and value "1", while ";a=1" is kept as raw text.
        if (eq > 0 && !line.startsWith(u';')) {
            const QString key = line.left(eq).trimmed();
            if (!key.isEmpty()) {
                target->push_back({key, line.mid(eq + 1).trimmed()});
                continue;
            }
        }
        target->push_back({QString(), line});  // comment or malformed: kept, holds no value
    }
}

// Linear search. Parse and WriteString add a section only after this finds none, so names stay
// unique when case is ignored.
IniFile::Section* IniFile::FindSection(const QString& name)
{
    for (Section& s : FSections)
        if (SameName(s.name, name))
            return &s;
    return nullptr;
}

// Reuses the non-const search; nothing is modified through the cast.
const IniFile::Section* IniFile::FindSection(const QString& name) const { return const_cast<IniFile*>(this)->FindSection(name); }

const IniFile::Line* IniFile::FindLine(const QString& section, const QString& key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    // Keyless lines never match, so comments cannot be read as values; with duplicate keys the
    // first one wins.
    for (const Line& l : s->lines)
        if (!l.key.isEmpty() && SameName(l.key, key))
            return &l;
    return nullptr;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const Line* l = FindLine(section, key);
    return l ? l->value : def;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const Line* l = FindLine(section, key);
    if (!l)
        return def;
    const auto v = TextToInt64(l->value);
    // Values outside 32 bits give def rather than wrapping: "3000000000" gives def, while
    // "$7FFFFFFF" gives 2147483647.
    if (!v || *v < INT32_MIN || *v > INT32_MAX)
        return def;
    return int(*v);
}

qint64 IniFile::ReadInt64(const QString& section, const QString& key, qint64 def) const
{
    const Line* l = FindLine(section, key);
    if (!l)
        return def;
    return TextToInt64(l->value).value_or(def);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    const Line* l = FindLine(section, key);
    if (!l)
        return def;
    // The integer forms are tried first, so "0x10" is true and "0" false; only then the words, in
    // any case, such as "TRUE".
    if (const auto v = TextToInt64(l->value))
        return *v != 0;
    if (SameName(l->value, QStringLiteral("true")))
        return true;
    if (SameName(l->value, QStringLiteral("false")))
        return false;
    return def;
}

double IniFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    const Line* l = FindLine(section, key);
    if (!l)
        return def;
    return TextToFloat(l->value).value_or(def);
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    Section* s = FindSection(section);
    // A missing section is appended after all existing ones.
    if (!s) {
        FSections.push_back({section, {}});
        s = &FSections.back();
    }
    // Keys and values live on one line each; a line break would split the entry on reading.
    QString v = value;
    v.replace(u'\r', u' ').replace(u'\n', u' ');
    // The first matching line is updated in place and keeps its position and original key
    // spelling; a new key goes to the end of its section.
    for (Line& l : s->lines) {
        if (!l.key.isEmpty() && SameName(l.key, key)) {
            l.value = v;
            return;
        }
    }
    s->lines.push_back({key, v});
}

void IniFile::WriteInteger(const QString& section, const QString& key, qint64 value) { WriteString(section, key, QString::number(value)); }

// "1" and "0" read back through ReadBool's integer path.
void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::WriteFloat(const QString& section, const QString& key, double value) { WriteString(section, key, FloatToText(value)); }

bool IniFile::SectionExists(const QString& section) const { return FindSection(section) != nullptr; }

bool IniFile::ValueExists(const QString& section, const QString& key) const { return FindLine(section, key) != nullptr; }

void IniFile::EraseSection(const QString& section)
{
    // Removes every section of that name, ignoring case; the preamble is untouched.
    std::erase_if(FSections, [&](const Section& s) { return SameName(s.name, section); });
}

void IniFile::DeleteKey(const QString& section, const QString& key)
{
    // Removes every line with that key, duplicates included; comment lines stay.
    if (Section* s = FindSection(section))
        std::erase_if(s->lines, [&](const Line& l) { return !l.key.isEmpty() && SameName(l.key, key); });
}

QStringList IniFile::ReadSections() const
{
    QStringList names;
    for (const Section& s : FSections)
        names << s.name;
    return names;
}

QStringList IniFile::ReadSection(const QString& section) const
{
    QStringList keys;
    if (const Section* s = FindSection(section))
        for (const Line& l : s->lines)
            if (!l.key.isEmpty())
                keys << l.key;
    return keys;
}

QStringList IniFile::ReadSectionValues(const QString& section) const
{
    QStringList lines;
    if (const Section* s = FindSection(section))
        for (const Line& l : s->lines)
            if (!l.key.isEmpty())
                lines << l.key + u'=' + l.value;
    return lines;
}

QString IniFile::Text() const
{
    const QString eol = FCrLf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString out;
    auto emitLines = [&](const std::vector<Line>& lines) {
        for (const Line& l : lines)
            out += (l.key.isEmpty() ? l.value : l.key + u'=' + l.value) + eol;
    };
    emitLines(FPreamble);
    // A blank line goes before each section except the first one when there is no preamble:
    // preamble "x" then section A gives "x", "", "[A]".
    bool first = FPreamble.empty();
    for (const Section& s : FSections) {
        if (!first)
            out += eol;
        first = false;
        out += u'[' + s.name + u']' + eol;
        emitLines(s.lines);
    }
    return out;
}

bool IniFile::UpdateFile()
{
    FLastError.clear();
    // An object with no file name, such as one filled only by SetText, cannot be saved.
    if (FFileName.isEmpty()) {
        FLastError = QStringLiteral("No file name to save to");
        return false;
    }
    return WriteFileAtomic(FFileName, Bytes(), &FLastError);
}

QByteArray IniFile::Bytes() const
{
    QByteArray bytes = Text().toUtf8();
    if (FWriteBom)
        bytes.prepend("\xEF\xBB\xBF");
    return bytes;
}

namespace {
// The mode an ordinary new file gets: 0666 less the process's umask (read without changing it,
// so other threads never see a different one). A station shared by a group sets umask 007.
mode_t NewFileMode()
{
    // Used when /proc/self/status cannot be read or has no Umask line.
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The umask is shown in octal, such as "0022", hence base 8.
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = mode_t(value);
            }
    // Umask 007 gives 0660; umask 022 gives 0644.
    return 0666 & ~mask;
}
}  // namespace

bool WriteFileAtomic(const QString& fileName, const QByteArray& bytes, QString* error)
{
    const QByteArray target = QFile::encodeName(fileName);
    // mkstemp fills in the X characters in place and creates the file in the target's folder, so
    // the rename below stays on one file system.
    QByteArray temp = target + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("Can not save %1: %2").arg(fileName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    int err = WriteAll(fd, bytes.constData(), size_t(bytes.size()));
    // Flushes before the rename, so the data is on disk by the time the new name points at it.
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // Settings hold secrets (share passwords): never readable by other users. A file being
    // replaced keeps its owner, group and owner/group permissions; a new one gets what open()
    // would give it under the umask (a group station's programs set 007), less the world bits,
    // and takes the folder's group (the station's, through its setgid bit).
    struct stat st {};
    // The mask 07770 keeps the existing mode minus the world bits, so 0644 becomes 0640.
    if (::stat(target.constData(), &st) == 0) {
        [[maybe_unused]] const int kept = ::fchown(fd, st.st_uid, st.st_gid);  // only root may give a file away
        ::fchmod(fd, st.st_mode & 07770);
    } else {
        ::fchmod(fd, NewFileMode() & 07770);
    }
    // A close error is recorded only when nothing failed before, so the first error is the one
    // reported.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    // Runs only when writing, flushing and closing all succeeded; the rename replaces the target
    // in one step.
    if (err == 0 && ::rename(temp.constData(), target.constData()) != 0)
        err = errno;
    // On any failure the temporary file is removed and the target stays as it was.
    if (err != 0) {
        ::unlink(temp.constData());
        if (error)
            *error = QStringLiteral("Can not save %1: %2").arg(fileName, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    // Make the rename itself durable.
    const QByteArray folder = QFile::encodeName(QFileInfo(fileName).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed is not reported, because the new file is already
    // in place.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}
