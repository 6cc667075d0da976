#pragma once
// Visual styles of the console. A style file (extension ".vsf", folder Styles/) is a Qt style
// sheet whose leading comment names it an Ingest style and gives its colours:
//
//   /* Ingest style
//      PanelColor: #2b2618
//      FontColor: #f0c75e
//   */
//   QWidget { ... }
//
// The built-in style "windows" is Qt's own look without a sheet. The chosen style name is kept
// in the per-user store (value "Theme", default "Auric") and applied at every start.
//
// Interface thread only; needs a QApplication.

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>

class QMenu;
class QWidget;
class TRegistryStore;

inline constexpr const char* kDefaultTheme = "Auric";
inline constexpr const char* kBuiltInTheme = "windows";

// What a style file holds; Ok false with Error when it is not an Ingest style.
struct TStyleFile {
    bool Ok = false;
    QString Name;
    QColor PanelColor;
    QColor FontColor;
    QString Sheet;
    QString Error;
};
TStyleFile ReadStyleFile(const QString& fileName);

// The styles folder: Styles/ in the station folder; else Styles/ in the current folder; else
// the styles shipped beside the program; else /usr/share/ingest/Styles/. Empty when none exists.
QString StylesDir();
// Full paths of every file below the folder (subfolders included), each once. With a mask other
// than "*.*", only files whose lower-case extension occurs within the lower-case mask.
QStringList ListFiles(const QString& folder, const QString& mask);

// Applies the remembered style (store value "Theme", else def); a missing file gives the built-in
// style silently, a file that is not an Ingest style gives it with a message. Reads the colours.
void ApplyTheme(TRegistryStore& store, const QString& def, QWidget* messageParent = nullptr);
// One radio entry per style file of the menu: caption = file name without extension (an "&" in
// it shown as such), hint = full path; the current one is checked. No file: the menu's entry is
// removed from its parent menu. onClick gets the entry's caption.
void FillThemeMenu(QMenu* menu, const std::function<void(const QString& caption)>& onClick);
// Stores and applies a chosen style; accelerator marks of a menu caption are removed ("&&"
// stands for "&"). An empty name takes the stored one (default "Auric").
void SelectTheme(TRegistryStore& store, const QString& name, QWidget* messageParent = nullptr);

// The style applied or chosen last.
QString CurrentStyleName();
// Colours of the active style, read once after the style is applied at start.
QColor PanelColor();
QColor StyleFontColor();
void ReadStyleColours();
