#pragma once
// A one-line text prompt (e.g. caption "FileName", label "Capture file name:").

#include <QDialog>

class QLabel;
class QLineEdit;

class TfInputQuery : public QDialog {
    Q_OBJECT
public:
    // mainWindow: the window the prompt belongs to (may be null).
    explicit TfInputQuery(QWidget* mainWindow = nullptr);

    // Caption ATitle, label AParam, edit box AValue. OK: AValue := the edit text and true.
    // A stay-on-top main window is made normal while the prompt shows, so the prompt is never
    // hidden behind it, and is put back on top afterwards.
    bool DoActive(const QString& ATitle, const QString& AParam, QString& AValue);

    QLabel* lParam;
    QLineEdit* eValue;
};

// The console's one text prompt, made on first use as a child of owner (the main window).
TfInputQuery& InputQueryDialog(QWidget* owner);
