#include "scheduler_frame.h"

#include "messages.h"
#include "newschedule_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
const char* const kDayNames[7] = {"Saturday", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday"};

class TTwoDigitSpin : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }
};

QToolButton* MakeCommand(QWidget* parent, const char* name, const QString& text, const QString& hint)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setToolTip(hint);
    button->setMinimumWidth(28);
    return button;
}
}  // namespace

QSpinBox* MakeTimeSpin(QWidget* parent, const char* name, int maximum, int value)
{
    auto* spin = new TTwoDigitSpin(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(0, maximum);
    spin->setValue(value);
    spin->setAlignment(Qt::AlignRight);
    return spin;
}

QToolButton* MakeDayButton(QWidget* parent, const QString& day)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("sb") + day);
    button->setText(day);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(button, &QToolButton::toggled, button, [button](bool on) { ShowDaySelected(button, on); });
    ShowDaySelected(button, false);
    return button;
}

void ShowDaySelected(QToolButton* button, bool selected)
{
    const QSignalBlocker block(button);
    button->setChecked(selected);
    button->setIcon(selected ? button->style()->standardIcon(QStyle::SP_DialogApplyButton) : QIcon());
}

QLineEdit* MakeDateEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("meDate"));
    // Four required digits, "/", two required digits, "/", two optional digits.
    edit->setInputMask(QStringLiteral("0000/00/99;_"));
    edit->setMaxLength(10);
    return edit;
}

TfrScheduler::TfrScheduler(QWidget* parent, TfNewSchedulAdd* addDialog) : QFrame(parent), FAddDialog(addDialog)
{
    setObjectName(QStringLiteral("frScheduler"));
    lv = new QTreeWidget(this);
    lv->setObjectName(QStringLiteral("lv"));
    lv->setColumnCount(3);
    lv->setHeaderLabels({QString::fromLatin1(kScheduleDayHeader), QStringLiteral("Start"), QStringLiteral("Finish")});
    lv->setRootIsDecorated(false);
    lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv->setSelectionMode(QAbstractItemView::SingleSelection);
    lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv->setColumnWidth(0, 130);
    lv->setFont(QFont(QStringLiteral("DejaVu Sans Mono")));
    connect(lv, &QTreeWidget::itemSelectionChanged, this, [this] { lvSelectItem(); });

    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    auto* weekly = new QWidget(pc);
    weekly->setObjectName(QStringLiteral("tsWeekly"));
    auto* dayGrid = new QGridLayout(weekly);
    for (int i = 0; i < 7; ++i) {
        Days[size_t(i)] = MakeDayButton(weekly, QLatin1String(kDayNames[i]));
        dayGrid->addWidget(Days[size_t(i)], i / 4, i % 4);
    }
    auto* oneTime = new QWidget(pc);
    oneTime->setObjectName(QStringLiteral("tsOneTime"));
    auto* dateRow = new QHBoxLayout(oneTime);
    auto* dateLabel = new QLabel(QStringLiteral("Date"), oneTime);
    meDate = MakeDateEdit(oneTime);
    meDate->installEventFilter(this);
    dateLabel->setBuddy(meDate);
    dateRow->addWidget(dateLabel);
    dateRow->addWidget(meDate);
    dateRow->addStretch();
    pc->addTab(weekly, QStringLiteral("Weekly"));
    pc->addTab(oneTime, QStringLiteral("OneTime"));

    seHStart = MakeTimeSpin(this, "seHStart", 23, 0);
    seMStart = MakeTimeSpin(this, "seMStart", 59, 0);
    seHEnd = MakeTimeSpin(this, "seHEnd", 23, 0);
    seMEnd = MakeTimeSpin(this, "seMEnd", 59, 0);
    SpeedButton2 = MakeCommand(this, "SpeedButton2", QStringLiteral("+"), QStringLiteral("Add"));
    SpeedButton3 = MakeCommand(this, "SpeedButton3", QStringLiteral("-"), QStringLiteral("Delete"));
    SpeedButton1 = MakeCommand(this, "SpeedButton1", QStringLiteral("Update"), QStringLiteral("Update current schedule"));
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    lConflict = new QLabel(QStringLiteral("Conflict"), this);
    lConflict->setObjectName(QStringLiteral("lConflict"));
    lConflict->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    lConflict->hide();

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
    times->addWidget(lConflict);
    times->addWidget(SpeedButton2);
    times->addWidget(SpeedButton3);
    times->addWidget(SpeedButton1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(lv, 1);
    layout->addWidget(pc);
    layout->addLayout(times);
}

void TfrScheduler::Load(const QString& schedulerStr)
{
    FList.Load(schedulerStr);
    ShowList();
}

QString TfrScheduler::CurrentDays() const
{
    if (pc->currentIndex() == 1)
        return meDate->text();
    TDayFlags days{};
    for (int i = 0; i < 7; ++i)
        days[size_t(i)] = Days[size_t(i)]->isChecked();
    return DayField(days);
}

QString TfrScheduler::CurrentStartTime() const { return TimeText(seHStart->value(), seMStart->value()); }

QString TfrScheduler::CurrentEndTime() const { return TimeText(seHEnd->value(), seMEnd->value()); }

void TfrScheduler::SpeedButton2Click()
{
    if (!FAddDialog)
        return;
    TScheduleEntry entry;
    if (!FAddDialog->DoActive(entry.Day, entry.Start, entry.End))
        return;
    const bool conflict = FList.Add(entry);
    ShowList();
    if (OnSchedualChange)
        OnSchedualChange(this, FList.Text());
    if (conflict && MessageDlg(this, QStringLiteral("Schedule has conflict!. Keep new?"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) !=
                        QMessageBox::Yes) {
        FList.DeleteSelected();
        ShowList();
        Changed();
        return;
    }
    lConflict->setVisible(FList.Conflict());
}

void TfrScheduler::SpeedButton1Click()
{
    if (FList.Update({CurrentDays(), CurrentStartTime(), CurrentEndTime()}))
        ShowList();
    Changed();
}

void TfrScheduler::SpeedButton3Click()
{
    if (!FList.DeleteSelected())
        return;
    ShowList();
    Changed();
}

void TfrScheduler::meDateExit() { meDate->setText(CheckedDateText(meDate->text())); }

bool TfrScheduler::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == meDate && event->type() == QEvent::FocusOut)
        meDateExit();
    return QFrame::eventFilter(watched, event);
}

void TfrScheduler::Changed()
{
    if (OnSchedualChange)
        OnSchedualChange(this, FList.Text());
    lConflict->setVisible(FList.Conflict());
}

void TfrScheduler::ShowList()
{
    FShowing = true;
    lv->clear();
    for (const TScheduleEntry& row : FList.Rows())
        lv->addTopLevelItem(new QTreeWidgetItem(QStringList{row.Day, row.Start, row.End}));
    if (FList.Selected() >= 0)
        lv->setCurrentItem(lv->topLevelItem(FList.Selected()));
    FShowing = false;
    if (FList.Selected() >= 0)
        ShowRow(FList.Selected());
    lConflict->setVisible(FList.Conflict());
}

void TfrScheduler::lvSelectItem()
{
    if (FShowing)
        return;
    const QList<QTreeWidgetItem*> items = lv->selectedItems();
    if (items.isEmpty())
        return;
    FList.Select(lv->indexOfTopLevelItem(items.first()));
    ShowRow(FList.Selected());
}

void TfrScheduler::ShowRow(int row)
{
    if (row < 0)
        return;
    const TScheduleEntry& entry = FList.Rows()[row];
    if (IsOneTimeCaption(entry.Day)) {
        pc->setCurrentIndex(1);
        meDate->setText(entry.Day);
    } else {
        pc->setCurrentIndex(0);
        const TDayFlags days = DayFlags(entry.Day);
        for (int i = 0; i < 7; ++i)
            ShowDaySelected(Days[size_t(i)], days[size_t(i)]);
    }
    seHStart->setValue(TimeHours(entry.Start));
    seMStart->setValue(TimeMinutes(entry.Start));
    seHEnd->setValue(TimeHours(entry.End));
    seMEnd->setValue(TimeMinutes(entry.End));
}
