#include "filenames.h"

#include "calendar.h"
#include "profiles.h"
#include "routines.h"
#include "station.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Index where the file-name part of a system path starts.
qsizetype FileNamePart(const QString& name) { return std::max(name.lastIndexOf(u'\\'), name.lastIndexOf(u'/')) + 1; }

// The extension of the file-name part, "." included, or empty.
QString ExtensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= FileNamePart(name) ? name.mid(dot) : QString();
}

constexpr qsizetype kMaxNameBytes = 255;  // of one file-name component, as file systems count it
constexpr qsizetype kSuffixRoom = 7;      // "_" and up to six digits of a retry number

// The user's own temporary folder ($TMPDIR) with a trailing "/", or empty when none is set: the
// shared /tmp is nobody's own, and a recording headed there stays where the operator put it.
QString UserTempFolder()
{
    const QString t = QDir::cleanPath(qEnvironmentVariable("TMPDIR"));
    return t.isEmpty() || t == QLatin1String(".") || t == QLatin1String("/") ? QString() : t + u'/';
}

// text cut to at most bytes bytes of UTF-8, never inside a character.
QString CutUtf8(const QString& text, qsizetype bytes)
{
    qsizetype used = 0, i = 0;
    while (i < text.size()) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        const qsizetype n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + n > bytes)
            break;
        used += n;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

// name with its file-name part cut so that room more bytes still fit in one component.
QString CapFileNamePart(const QString& name, qsizetype room)
{
    const qsizetype start = FileNamePart(name);
    return name.left(start) + CutUtf8(name.mid(start), std::max<qsizetype>(1, kMaxNameBytes - room));
}

}  // namespace

QString MakeFileName(const TProfile& profile, int i, int j, const QDateTime& t, const QString& x)
{
    if (i < 0 || size_t(i) >= profile.Encoder.size())
        return QString();
    const TEncoder& e = profile.Encoder[size_t(i)];
    if (j < 0 || size_t(j) >= e.Destinations.size())
        return QString();
    const TDestination& d = e.Destinations[size_t(j)];
    const QString ext = e.Ext.isEmpty() ? QString() : u'.' + e.Ext;

    QString n = d.Root;
    n += FormatDateTimeCal(d.DTFMT, t, d.PersianCalander);
    n += d.PreFix + x;
    if (d.FileName == QLatin1String("GUID"))
        n += NewGuidText(QStringLiteral("{}"), true);
    else if (d.FileName == QLatin1String("Manual"))
        n = UniqueFileName(n, ext, false);
    else
        n += FormatDateTime(d.FileName, t);
    // The extension is appended, never put in place of text after a "." of the date or prefix.
    // The name leaves room for the extension and a retry suffix within one component.
    if (!ext.isEmpty() && !n.endsWith(ext, Qt::CaseInsensitive))
        n = CapFileNamePart(n, ext.toUtf8().size() + kSuffixRoom) + ext;
    else
        n = CapFileNamePart(n, kSuffixRoom);
    return n;
}

QString UniqueFileName(const QString& name, const QString& ext, bool noCheck)
{
    if (name.isEmpty())
        return QString();
    QString base = name;
    QString e = ext;
    const QString own = ExtensionOf(base);
    if (e.compare(QLatin1String(".ts"), Qt::CaseInsensitive) == 0 && !own.isEmpty())
        e = own;
    if (!own.isEmpty() && own.compare(e, Qt::CaseInsensitive) == 0)
        base.chop(own.size());
    const QString temp = UserTempFolder();
    if (!temp.isEmpty() && base.startsWith(temp) && !base.startsWith(AppDir()))
        base = AppDir() + base.mid(temp.size());
    base = CapFileNamePart(base, e.toUtf8().size() + kSuffixRoom);

    QString candidate = base + QStringLiteral("_1") + e;
    for (int k = 2; !noCheck && QFileInfo::exists(NativePath(candidate)); ++k)
        candidate = base + u'_' + QString::number(k) + e;
    return candidate;
}

QString SafeFileName(const QString& text)
{
    static const QString unsafe = QStringLiteral("\\/:?*\"<>|");
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (c.category() == QChar::Other_Control || c.isSurrogate()) {
            continue;  // NUL, line breaks, other controls and broken UTF-16 never reach a file name
        } else {
            out += unsafe.contains(c) ? QChar(u'-') : c;
        }
    }
    return CutUtf8(out, kMaxNameBytes);
}
