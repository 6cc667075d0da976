#include "newschedule_dialog.h"

#include "scheduler_frame.h"
#include "scheduler_logic.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const char* const kDayNames[7] = {"Saturday", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday"};
}  // namespace

TfNewSchedulAdd::TfNewSchedulAdd(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fNewSchedulAdd"));
    setWindowTitle(QStringLiteral("Add new schedule"));
    resize(702, 144);

    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    pc->setDocumentMode(true);
    auto* weekly = new QWidget(pc);
    auto* dayRow = new QHBoxLayout(weekly);
    for (int i = 0; i < 7; ++i) {
        Days[size_t(i)] = MakeDayButton(weekly, QLatin1String(kDayNames[i]));
        dayRow->addWidget(Days[size_t(i)]);
    }
    auto* oneTime = new QWidget(pc);
    oneTime->setObjectName(QStringLiteral("tsOneTime"));
    auto* dateRow = new QHBoxLayout(oneTime);
    auto* dateLabel = new QLabel(QStringLiteral("Date"), oneTime);
    meDate = MakeDateEdit(oneTime);
    dateLabel->setBuddy(meDate);
    dateRow->addWidget(dateLabel);
    dateRow->addWidget(meDate);
    dateRow->addStretch();
    pc->addTab(weekly, QStringLiteral("Weekly"));
    pc->addTab(oneTime, QStringLiteral("OneTime"));

    seHStart = MakeTimeSpin(this, "seHStart", 23, 8);
    seMStart = MakeTimeSpin(this, "seMStart", 59, 0);
    seHEnd = MakeTimeSpin(this, "seHEnd", 23, 20);
    seMEnd = MakeTimeSpin(this, "seMEnd", 59, 0);
    auto* times = new QHBoxLayout;
    times->addWidget(new QLabel(QStringLiteral("Start"), this));
    times->addWidget(seHStart);
    times->addWidget(new QLabel(QStringLiteral(":"), this));
    times->addWidget(seMStart);
    times->addSpacing(16);
    times->addWidget(new QLabel(QStringLiteral("End"), this));
    times->addWidget(seHEnd);
    times->addWidget(new QLabel(QStringLiteral(":"), this));
    times->addWidget(seMEnd);
    times->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    BitBtn1 = buttons->button(QDialogButtonBox::Ok);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = buttons->button(QDialogButtonBox::Cancel);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    times->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pc);
    layout->addLayout(times);
}

bool TfNewSchedulAdd::DoActive(QString& Day_, QString& Start_, QString& End_)
{
    for (QToolButton* day : Days)
        ShowDaySelected(day, true);
    if (exec() != QDialog::Accepted)
        return false;
    if (pc->currentIndex() == 1) {
        Day_ = meDate->text();
    } else {
        TDayFlags days{};
        for (int i = 0; i < 7; ++i)
            days[size_t(i)] = Days[size_t(i)]->isChecked();
        Day_ = DayField(days);
    }
    Start_ = TimeText(seHStart->value(), seMStart->value());
    End_ = TimeText(seHEnd->value(), seMEnd->value());
    return true;
}
