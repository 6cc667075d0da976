#pragma once
// The password entry of a network login: the typed text leaves the dialog only encrypted under
// this computer's key (access.h).

#include <QDialog>

class QLineEdit;

class TfLoginPassWord : public QDialog {
    Q_OBJECT
public:
    // Builds the process's key text (KeyText) when it is not built yet.
    explicit TfLoginPassWord(QWidget* parent = nullptr);

    // OK: Pass := EncryptPassword of the typed text and true. Cancel: false, Pass unchanged.
    // When the cipher is unavailable the reason is shown and false returned.
    bool DoActive(QString& Pass);
    // The clear password of an encrypted text written on this computer (else empty).
    static QString DecryptString(const QString& Str);

    QLineEdit* ePassWord;
};

// The console's one login password dialog, made on first use as a child of owner.
TfLoginPassWord& LoginPassWordDialog(QWidget* owner);
