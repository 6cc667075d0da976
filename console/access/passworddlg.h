#pragma once
// The password prompt "PassWord": guards the settings dialog with the admin password and
// channel commands with the channel's password. The rule lives in access.h (CheckPassWord).

#include <QDialog>

class QLineEdit;
class TRegistryStore;

class TfPassWord : public QDialog {
    Q_OBJECT
public:
    // store: the console's per-user store; it must outlive the dialog.
    explicit TfPassWord(TRegistryStore& store, QWidget* parent = nullptr);

    // True when the operator may go on: nothing is stored for admin (Admin) or channel Tag, or
    // the typed password is right. Wrong: "PassWord is incorrect!" and false. Cancel: false.
    bool DoActive(bool Admin, int Tag);

    QLineEdit* ePassWord;

private:
    TRegistryStore& FStore;
};

// The console's one password prompt, made on first use as a child of owner (the main window)
// and reused after. store must outlive owner.
TfPassWord& PassWordDialog(QWidget* owner, TRegistryStore& store);
