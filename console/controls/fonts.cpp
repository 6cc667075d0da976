#include "fonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>

QStringList InstallFonts(const QString& folder)
{
    QStringList families;
    const QDir dir(folder);
    if (!dir.exists())
        return families;
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name)) {
        const int id = QFontDatabase::addApplicationFont(f.absoluteFilePath());
        if (id >= 0)
            families << QFontDatabase::applicationFontFamilies(id);
    }
    return families;
}

void InstallFontSubstitutes()
{
    // Qt consults a substitute only when the face itself is not installed.
    const struct {
        const char* Face;
        QStringList Substitutes;
    } table[] = {
        {"Digital dream Fat", {QStringLiteral("DSEG7 Classic"), QStringLiteral("DSEG7 Modern"), QStringLiteral("DejaVu Sans Mono")}},
        {"DS-Digital", {QStringLiteral("DSEG7 Classic"), QStringLiteral("DSEG7 Modern"), QStringLiteral("DejaVu Sans Mono")}},
        {"B Nazanin", {QStringLiteral("Nazli"), QStringLiteral("Homa"), QStringLiteral("DejaVu Sans")}},
        {"Traditional Arabic", {QStringLiteral("Nazli"), QStringLiteral("Homa"), QStringLiteral("DejaVu Sans")}},
        {"Tahoma", {QStringLiteral("DejaVu Sans")}},
    };
    for (const auto& row : table) {
        const QString face = QString::fromLatin1(row.Face);
        if (!QFontDatabase::families().contains(face, Qt::CaseInsensitive))
            QFont::insertSubstitutions(face, row.Substitutes);
    }
}
