#include "loginpassworddlg.h"

#include "access.h"
#include "messages.h"
#include "password_prompt.h"

#include <QLineEdit>

TfLoginPassWord::TfLoginPassWord(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fLoginPassWord"));
    ePassWord = BuildPassWordPrompt(this);
    KeyText();
}

bool TfLoginPassWord::DoActive(QString& Pass)
{
    QString typed;
    if (!RunPassWordPrompt(this, ePassWord, typed))
        return false;
    if (!typed.isEmpty() && !CipherCheck().isEmpty()) {
        MessageDlg(this, CipherCheck(), QMessageBox::Critical, QMessageBox::Ok);
        return false;
    }
    Pass = EncryptPassword(typed, KeyText());
    return true;
}

QString TfLoginPassWord::DecryptString(const QString& Str) { return ::DecryptString(Str, KeyText()); }

TfLoginPassWord& LoginPassWordDialog(QWidget* owner)
{
    auto* dialog = owner ? owner->findChild<TfLoginPassWord*>(QStringLiteral("fLoginPassWord"), Qt::FindDirectChildrenOnly) : nullptr;
    return dialog ? *dialog : *new TfLoginPassWord(owner);
}
