#include "passworddlg.h"

#include "access.h"
#include "messages.h"
#include "password_prompt.h"
#include "registry.h"

#include <QLineEdit>

TfPassWord::TfPassWord(TRegistryStore& store, QWidget* parent) : QDialog(parent), FStore(store)
{
    setObjectName(QStringLiteral("fPassWord"));
    ePassWord = BuildPassWordPrompt(this);
}

bool TfPassWord::DoActive(bool Admin, int Tag)
{
    if (CheckPassWord(FStore, Admin, Tag, QString()) == TPassWordVerdict::NoPassWord)
        return true;
    QString typed;
    if (!RunPassWordPrompt(this, ePassWord, typed))
        return false;
    const bool granted = CheckPassWord(FStore, Admin, Tag, typed) == TPassWordVerdict::Granted;
    if (!granted)
        MessageDlg(this, QStringLiteral("PassWord is incorrect!"), QMessageBox::Critical, QMessageBox::Ok);
    return granted;
}

TfPassWord& PassWordDialog(QWidget* owner, TRegistryStore& store)
{
    auto* dialog = owner ? owner->findChild<TfPassWord*>(QStringLiteral("fPassWord"), Qt::FindDirectChildrenOnly) : nullptr;
    return dialog ? *dialog : *new TfPassWord(store, owner);
}
