#pragma once
// The schedule editor frame: the list of a channel's weekly and one-time entries with controls to
// add, update and delete them. Its decisions live in TSchedulerList (scheduler_logic.h).

#include "scheduler_logic.h"

#include <QFrame>
#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class TfNewSchedulAdd;

class TfrScheduler : public QFrame {
    Q_OBJECT
public:
    using TSchedulerChange = std::function<void(TfrScheduler* Sender, const QString& NewSchedual)>;

    // addDialog: the entry dialog that "+" runs (kept by the caller, may be set later).
    explicit TfrScheduler(QWidget* parent = nullptr, TfNewSchedulAdd* addDialog = nullptr);
    void SetAddDialog(TfNewSchedulAdd* addDialog) { FAddDialog = addDialog; }

    void Load(const QString& schedulerStr);
    QString GetSchedulerStr() const { return FList.Text(); }
    // The editing controls' entry: the date on page "OneTime", else the day buttons' field.
    QString CurrentDays() const;
    QString CurrentStartTime() const;
    QString CurrentEndTime() const;
    bool HasConflict() const { return FList.Conflict(); }
    const TSchedulerList& List() const { return FList; }

    // The commands, as their buttons run them.
    void SpeedButton2Click();  // "+": the entry dialog, then "Schedule has conflict!. Keep new?"
    void SpeedButton1Click();  // "Update"
    void SpeedButton3Click();  // "-"
    void meDateExit();         // the date check when the field is left

    TSchedulerChange OnSchedualChange;

    QTreeWidget* lv;
    QTabWidget* pc;
    std::array<QToolButton*, 7> Days;  // Saturday first
    QLineEdit* meDate;
    QSpinBox* seHStart;
    QSpinBox* seMStart;
    QSpinBox* seHEnd;
    QSpinBox* seMEnd;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    QToolButton* SpeedButton3;
    QLabel* lConflict;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowList();        // lv and lConflict from FList
    void ShowRow(int row);  // the editing controls from a row
    void Changed();         // OnSchedualChange, lConflict
    void lvSelectItem();

    TSchedulerList FList;
    TfNewSchedulAdd* FAddDialog;
    bool FShowing = false;  // ShowList is filling lv: selection signals are ours
};

// Shared by the frame and the entry dialog: an hour or minute box showing two digits ("08"), a day button that shows the check glyph while its
// day is selected, and the date field with its mask.
QSpinBox* MakeTimeSpin(QWidget* parent, const char* name, int maximum, int value);
QToolButton* MakeDayButton(QWidget* parent, const QString& day);
void ShowDaySelected(QToolButton* button, bool selected);
QLineEdit* MakeDateEdit(QWidget* parent);
