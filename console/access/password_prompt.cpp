#include "password_prompt.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

QLineEdit* BuildPassWordPrompt(QDialog* dialog)
{
    dialog->setWindowTitle(QStringLiteral("PassWord"));
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(QStringLiteral("Enter PassWord"), dialog);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("ePassWord"));
    field->setEchoMode(QLineEdit::Password);
    label->setBuddy(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(260);
    return field;
}

bool RunPassWordPrompt(QDialog* dialog, QLineEdit* field, QString& typed)
{
    field->clear();
    field->setFocus();
    const bool ok = dialog->exec() == QDialog::Accepted;
    typed = field->text();
    field->clear();
    return ok;
}
