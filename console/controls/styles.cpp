#include "styles.h"

#include "messages.h"
#include "registry.h"
#include "station.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPalette>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleFactory>

namespace {
struct TStyleState {
    QString Current;
    QColor Panel;
    QColor Font;
    QColor ActivePanel;  // colours of the style in force, read into Panel/Font by ReadStyleColours
    QColor ActiveFont;
};
TStyleState& State()
{
    static TStyleState s;
    return s;
}

constexpr qint64 kMaxStyleFile = 1024 * 1024;

QString StyleFileFor(const QString& name)
{
    const QString inStation = AppDir() + QStringLiteral("Styles/") + name + QStringLiteral(".vsf");
    if (QFileInfo::exists(inStation))
        return inStation;
    const QString dir = StylesDir();
    if (dir.isEmpty())
        return QStringLiteral("Styles/") + name + QStringLiteral(".vsf");
    if (QFileInfo::exists(dir + name + QStringLiteral(".vsf")))
        return dir + name + QStringLiteral(".vsf");
    // The menu lists the styles of subfolders too: a name found there is that file.
    for (const QString& path : ListFiles(dir, QStringLiteral("*.vsf")))
        if (QFileInfo(path).completeBaseName() == name)
            return path;
    return dir + name + QStringLiteral(".vsf");
}

// "&&" stands for "&"; any other "&" is an accelerator mark and goes.
QString WithoutMarks(const QString& caption)
{
    QString out;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += caption[i];
    }
    return out;
}

void UseBuiltIn()
{
    qApp->setStyleSheet(QString());
    State().ActivePanel = QApplication::palette().color(QPalette::Window);
    State().ActiveFont = QApplication::palette().color(QPalette::WindowText);
}

// Makes a style active; false (built-in style in force) when its file cannot be used.
bool Activate(const QString& name, QWidget* messageParent)
{
    if (name.compare(QLatin1String(kBuiltInTheme), Qt::CaseInsensitive) == 0) {
        UseBuiltIn();
        return true;
    }
    const QString file = StyleFileFor(name);
    if (!QFileInfo::exists(file)) {
        UseBuiltIn();
        return false;
    }
    const TStyleFile style = ReadStyleFile(file);
    if (!style.Ok) {
        UseBuiltIn();
        MessageDlg(messageParent, style.Error, QMessageBox::Warning, QMessageBox::Ok);
        return false;
    }
    qApp->setStyleSheet(style.Sheet);
    State().ActivePanel = style.PanelColor;
    State().ActiveFont = style.FontColor;
    return true;
}
}  // namespace

TStyleFile ReadStyleFile(const QString& fileName)
{
    TStyleFile s;
    s.Name = QFileInfo(fileName).completeBaseName();
    const QString notOurs = QStringLiteral("The style file %1 is not an Ingest style; the default style is used").arg(fileName);
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        s.Error = QStringLiteral("The style file %1 can not be read; the default style is used").arg(fileName);
        return s;
    }
    if (f.size() > kMaxStyleFile) {
        s.Error = notOurs;
        return s;
    }
    const QByteArray bytes = f.readAll();
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decode(bytes);
    if (decode.hasError() || bytes.contains('\0') || !text.trimmed().startsWith(QStringLiteral("/* Ingest style"))) {
        s.Error = notOurs;
        return s;
    }
    const qsizetype end = text.indexOf(QStringLiteral("*/"));
    const QString header = text.left(end < 0 ? 0 : end);
    for (const QString& raw : header.split(u'\n')) {
        const QString line = raw.trimmed();
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QColor c(line.mid(colon + 1).trimmed());
        if (key.compare(QStringLiteral("PanelColor"), Qt::CaseInsensitive) == 0 && c.isValid())
            s.PanelColor = c;
        else if (key.compare(QStringLiteral("FontColor"), Qt::CaseInsensitive) == 0 && c.isValid())
            s.FontColor = c;
    }
    if (!s.PanelColor.isValid())
        s.PanelColor = QApplication::palette().color(QPalette::Window);
    if (!s.FontColor.isValid())
        s.FontColor = QApplication::palette().color(QPalette::WindowText);
    s.Sheet = text;
    s.Ok = true;
    return s;
}

QString StylesDir()
{
    const QStringList candidates = {
        AppDir() + QStringLiteral("Styles/"),
        QDir::currentPath() + QStringLiteral("/Styles/"),
        ProgramDir() + QStringLiteral("Styles/"),
        QStringLiteral("/usr/share/ingest/Styles/"),
    };
    for (const QString& c : candidates)
        if (QFileInfo(c).isDir())
            return c;
    return QString();
}

QStringList ListFiles(const QString& folder, const QString& mask)
{
    QStringList out;
    if (folder.isEmpty())
        return out;
    const QString m = mask.toLower();
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (m != QStringLiteral("*.*")) {
            const QString suffix = QFileInfo(path).suffix().toLower();
            if (suffix.isEmpty() || !m.contains(u'.' + suffix))
                continue;
        }
        if (!out.contains(path))
            out << path;
    }
    out.sort();
    return out;
}

void ApplyTheme(TRegistryStore& store, const QString& def, QWidget* messageParent)
{
    const QString name = store.RegReadString(QStringLiteral("Theme"), def);
    if (Activate(name, messageParent) && name.compare(QLatin1String(kBuiltInTheme), Qt::CaseInsensitive) != 0)
        State().Current = name;
    else
        State().Current = QLatin1String(kBuiltInTheme);
    ReadStyleColours();
}

void FillThemeMenu(QMenu* menu, const std::function<void(const QString& caption)>& onClick)
{
    menu->clear();
    const QStringList files = ListFiles(StylesDir(), QStringLiteral("*.vsf"));
    if (files.isEmpty()) {
        menu->menuAction()->setVisible(false);
        return;
    }
    menu->menuAction()->setVisible(true);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const QString& path : files) {
        const QString name = QFileInfo(path).completeBaseName();
        QString caption = name;
        caption.replace(u'&', QStringLiteral("&&"));
        QAction* a = menu->addAction(caption);
        a->setCheckable(true);
        a->setToolTip(path);
        a->setStatusTip(path);
        a->setActionGroup(group);
        a->setChecked(name == State().Current);
        QObject::connect(a, &QAction::triggered, menu, [onClick, a] { onClick(a->text()); });
    }
}

void SelectTheme(TRegistryStore& store, const QString& name, QWidget* messageParent)
{
    QString chosen = name.isEmpty() ? store.RegReadString(QStringLiteral("Theme"), QLatin1String(kDefaultTheme)) : name;
    chosen = WithoutMarks(chosen);
    State().Current = chosen;
    store.RegWriteString(QStringLiteral("Theme"), chosen);
    Activate(chosen, messageParent);
}

QString CurrentStyleName() { return State().Current; }

QColor PanelColor() { return State().Panel.isValid() ? State().Panel : QApplication::palette().color(QPalette::Window); }

QColor StyleFontColor() { return State().Font.isValid() ? State().Font : QApplication::palette().color(QPalette::WindowText); }

void ReadStyleColours()
{
    State().Panel = State().ActivePanel;
    State().Font = State().ActiveFont;
}
