#pragma once
// The About box: product, version of the program file, maker. Interface thread only.

#include <QDialog>

class QLabel;

inline constexpr const char* kMakerName = "Kelo Eng Co";
inline constexpr const char* kMakerAddress = "https://www.kelo-eng.example/";

class TAboutBox : public QDialog {
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    // Fills the version from the program file and shows the box modally.
    bool DoActive();
    QString VersionText() const;

private:
    QLabel* FVersion;
};
