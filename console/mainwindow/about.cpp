#include "about.h"

#include "routines.h"
#include "styles.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), FVersion(new QLabel(this))
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel(QStringLiteral("Kelo Tumi Ingest"), this);
    product->setObjectName(QStringLiteral("ProductName"));
    QFont f = product->font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setBold(true);
    product->setFont(f);
    FVersion->setObjectName(QStringLiteral("Version"));
    auto* maker = new QLabel(QString::fromLatin1(kMakerName), this);
    maker->setObjectName(QStringLiteral("Copyright"));
    auto* address = new QLabel(this);
    address->setObjectName(QStringLiteral("Comments"));
    address->setOpenExternalLinks(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    for (QLabel* l : {product, FVersion, maker, address}) {
        l->setAlignment(Qt::AlignCenter);
        layout->addWidget(l);
    }
    layout->addWidget(buttons);
}

QString TAboutBox::VersionText() const { return FVersion->text(); }

bool TAboutBox::DoActive()
{
    // The link in the style's text colour, legible on every style.
    if (auto* address = findChild<QLabel*>(QStringLiteral("Comments")))
        address->setText(QStringLiteral("<a href=\"%1\" style=\"color:%2\">%1</a>").arg(QString::fromLatin1(kMakerAddress), StyleFontColor().name()));
    FVersion->setText(QStringLiteral("Version ") + FileVersionText(QApplication::applicationFilePath()));
    return exec() == QDialog::Accepted;
}
