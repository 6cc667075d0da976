#include "timing_dialog.h"

#include "messages.h"
#include "newschedule_dialog.h"
#include "passworddlg.h"
#include "routines.h"
#include "scheduler_frame.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

TfTiming::TfTiming(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fTiming"));
    setWindowTitle(QStringLiteral("Timing"));
    resize(611, 376);
    NewSchedulAdd = new TfNewSchedulAdd(this);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 100px; }"));
    auto* tsSchedule = new QWidget(PageControl1);
    tsSchedule->setObjectName(QStringLiteral("tsSchedule"));
    auto* scheduleLayout = new QVBoxLayout(tsSchedule);
    scheduleLayout->setContentsMargins(0, 0, 0, 0);
    frScheduler = new TfrScheduler(tsSchedule, NewSchedulAdd);
    scheduleLayout->addWidget(frScheduler);
    // The dialog's own change handler: nothing to do with the string until OK.
    frScheduler->OnSchedualChange = [](TfrScheduler*, const QString&) {};

    auto* tsMotionDetect = new QWidget(PageControl1);
    tsMotionDetect->setObjectName(QStringLiteral("tsMotionDetect"));
    auto* motion = new QGridLayout(tsMotionDetect);
    seFreezeDuration = new QSpinBox(tsMotionDetect);
    seFreezeDuration->setObjectName(QStringLiteral("seFreezeDuration"));
    seFreezeDuration->setRange(1, 60);
    seFreezeDuration->setValue(10);
    seFreezeThreashold = new QSpinBox(tsMotionDetect);
    seFreezeThreashold->setObjectName(QStringLiteral("seFreezeThreashold"));
    seFreezeThreashold->setRange(1, 1000);
    seFreezeThreashold->setValue(1);
    motion->addWidget(new QLabel(QStringLiteral("Freeze Duration"), tsMotionDetect), 0, 0);
    motion->addWidget(seFreezeDuration, 0, 1);
    motion->addWidget(new QLabel(QStringLiteral("Second"), tsMotionDetect), 0, 2);
    motion->addWidget(new QLabel(QStringLiteral("Threshold"), tsMotionDetect), 1, 0);
    motion->addWidget(seFreezeThreashold, 1, 1);
    motion->addWidget(new QLabel(QStringLiteral("(1 . . 1000)"), tsMotionDetect), 1, 2);
    motion->setColumnStretch(3, 1);
    motion->setRowStretch(2, 1);

    PageControl1->addTab(tsSchedule, QStringLiteral("Schedule"));
    PageControl1->addTab(tsMotionDetect, QStringLiteral("Motion Detection"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    BitBtn1 = buttons->button(QDialogButtonBox::Ok);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = buttons->button(QDialogButtonBox::Cancel);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1, 1);
    layout->addWidget(buttons);
}

void TfTiming::SetMotionDetect(bool offered) { PageControl1->setTabVisible(1, offered); }

bool TfTiming::DoActive(int& AFreezeThreshold, int& AFreezeDuration, QString& AScheduler)
{
    frScheduler->Load(AScheduler);
    seFreezeDuration->setValue(AFreezeDuration);
    seFreezeThreashold->setValue(AFreezeThreshold);
    frScheduler->meDate->setText(CurrentTime().date().toString(QStringLiteral("yyyy/MM/dd")));
    frScheduler->pc->setCurrentIndex(0);
    if (exec() != QDialog::Accepted)
        return false;
    AScheduler = frScheduler->GetSchedulerStr();
    AFreezeDuration = seFreezeDuration->value();
    AFreezeThreshold = seFreezeThreashold->value();
    return true;
}

bool TimingsCommand(TfPassWord& password, TfTiming& dialog, int channel, TTimings& timings, const TTimingsTarget& target, QWidget* parent)
{
    if (!password.DoActive(false, channel))
        return false;
    TTimings edited = timings;
    if (!dialog.DoActive(edited.FreezeThreshold, edited.FreezeDuration, edited.Scheduler))
        return false;
    timings = edited;
    QString message;
    if (DeliverTimings(timings, target, &message) != TTimingsOutcome::Sent)
        MessageDlg(parent, message, QMessageBox::Warning, QMessageBox::Ok);
    return true;
}

TfTiming& TimingDialog(QWidget* owner)
{
    auto* dialog = owner ? owner->findChild<TfTiming*>(QStringLiteral("fTiming"), Qt::FindDirectChildrenOnly) : nullptr;
    return dialog ? *dialog : *new TfTiming(owner);
}
