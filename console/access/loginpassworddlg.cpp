#include "loginpassworddlg.h"

#include "access.h"
#include "messages.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TfLoginPassWord::TfLoginPassWord(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fLoginPassWord"));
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
    KeyText();
}

bool TfLoginPassWord::DoActive(QString& Pass)
{
    ePassWord->clear();
    ePassWord->setFocus();
    const bool ok = exec() == QDialog::Accepted;
    const QString typed = ePassWord->text();
    ePassWord->clear();
    if (!ok)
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
    auto* dialog =
        owner ? owner->findChild<TfLoginPassWord*>(QStringLiteral("fLoginPassWord"), Qt::FindDirectChildrenOnly) : nullptr;
    return dialog ? *dialog : *new TfLoginPassWord(owner);
}
