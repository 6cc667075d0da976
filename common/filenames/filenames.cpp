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
    if (!ext.isEmpty() && !n.endsWith(ext, Qt::CaseInsensitive))
        n += ext;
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
    const QString temp = QDir::tempPath() + u'/';
    if (base.contains(temp) && !base.startsWith(AppDir()))
        base.replace(temp, AppDir());

    QString candidate = base + QStringLiteral("_1") + e;
    for (int k = 2; !noCheck && QFileInfo::exists(NativePath(candidate)); ++k)
        candidate = base + u'_' + QString::number(k) + e;
    return candidate;
}

QString SafeFileName(const QString& text)
{
    QString out = text;
    for (QChar c : QStringLiteral("\\/:?*\"<>|"))
        out.replace(c, u'-');
    return out;
}
