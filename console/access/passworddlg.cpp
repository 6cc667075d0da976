#include "passworddlg.h"

#include "access.h"
#include "messages.h"
#include "registry.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TfPassWord::TfPassWord(TRegistryStore& store, QWidget* parent) : QDialog(parent), FStore(store)
{
    setObjectName(QStringLiteral("fPassWord"));
    setWindowTitle(QStringLiteral("PassWord"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Enter PassWord"), this);
    ePassWord = new QLineEdit(this);
    ePassWord->setObjectName(QStringLiteral("ePassWord"));
    ePassWord->setEchoMode(QLineEdit::Password);
    label->setBuddy(ePassWord);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(ePassWord);
    layout->addWidget(buttons);
    setMinimumWidth(260);
}

bool TfPassWord::DoActive(bool Admin, int Tag)
{
    if (CheckPassWord(FStore, Admin, Tag, QString()) == TPassWordVerdict::NoPassWord)
        return true;
    ePassWord->clear();
    ePassWord->setFocus();
    const bool ok = exec() == QDialog::Accepted;
    const QString typed = ePassWord->text();
    ePassWord->clear();
    if (!ok)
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
