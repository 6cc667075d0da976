#include "mlconfig.h"

#include "mlplaylist.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>

namespace {

QComboBox* List(QWidget* parent, const QString& name, const QStringList& items)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    box->setEnabled(!items.isEmpty());
    box->setCurrentIndex(items.isEmpty() ? -1 : 0);
    return box;
}

void SetPosition(QComboBox* box, int index) { box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1); }

}  // namespace

TfMLConfig::TfMLConfig(QWidget* parent, const QStringList& streams) : QDialog(parent)
{
    setObjectName(QStringLiteral("fMLConfig"));
    setWindowTitle(QStringLiteral("Config"));
    resize(432, 191);
    auto* form = new QFormLayout(this);
    cbDevice = List(this, QStringLiteral("cbDevice"), TMLPlaylist::Renderers(streams));
    cbVideoFormat = List(this, QStringLiteral("cbVideoFormat"), TMLPlaylist::VideoFormats());
    cbAudioFormat = List(this, QStringLiteral("cbAudioFormat"), TMLPlaylist::AudioFormats());
    form->addRow(QStringLiteral("Device"), cbDevice);
    form->addRow(QStringLiteral("Video format"), cbVideoFormat);
    form->addRow(QStringLiteral("Audio format"), cbAudioFormat);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

bool TfMLConfig::DoActive(int& ADeviceID, int& AVideoFormatID, int& AAudioFormatID)
{
    SetPosition(cbDevice, ADeviceID);
    SetPosition(cbVideoFormat, AVideoFormatID);
    SetPosition(cbAudioFormat, AAudioFormatID);
    if (parentWidget())
        move(parentWidget()->window()->geometry().center() - rect().center());
    if (exec() != QDialog::Accepted)
        return false;
    ADeviceID = cbDevice->currentIndex();
    AVideoFormatID = cbVideoFormat->currentIndex();
    AAudioFormatID = cbAudioFormat->currentIndex();
    return true;
}
