#include "inputquery.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TfInputQuery::TfInputQuery(QWidget* mainWindow) : QDialog(mainWindow)
{
    setObjectName(QStringLiteral("fInputQuery"));
    auto* layout = new QVBoxLayout(this);
    lParam = new QLabel(this);
    lParam->setObjectName(QStringLiteral("lParam"));
    eValue = new QLineEdit(this);
    eValue->setObjectName(QStringLiteral("eValue"));
    lParam->setBuddy(eValue);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(lParam);
    layout->addWidget(eValue);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

bool TfInputQuery::DoActive(const QString& ATitle, const QString& AParam, QString& AValue)
{
    setWindowTitle(ATitle);
    lParam->setText(AParam);
    eValue->setText(AValue);
    eValue->selectAll();
    eValue->setFocus();
    QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    const bool onTop = main && main->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (onTop) {
        main->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        main->show();
    }
    const bool ok = exec() == QDialog::Accepted;
    if (onTop) {
        main->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        main->show();
    }
    if (ok)
        AValue = eValue->text();
    return ok;
}

TfInputQuery& InputQueryDialog(QWidget* owner)
{
    auto* dialog = owner ? owner->findChild<TfInputQuery*>(QStringLiteral("fInputQuery"), Qt::FindDirectChildrenOnly) : nullptr;
    return dialog ? *dialog : *new TfInputQuery(owner);
}
