#pragma once
// Fonts of the console: every file of the station's Fonts/ folder is added for the life of the
// process; faces the station does not bring are replaced by Debian's (fonts-dseg for the digital
// clock faces, fonts-farsiweb for the Persian faces, DejaVu for Tahoma).
//
// Interface thread only; needs a QGuiApplication.

#include <QString>
#include <QStringList>

// Adds every font file of the folder (errors ignored). Returns the families added.
QStringList InstallFonts(const QString& folder);
// Registers the substitutes for faces that are not installed.
void InstallFontSubstitutes();
