#pragma once
// "Timing": a channel's schedule (the editor frame) and its freeze-detection settings. The
// entry dialog "Add new schedule" belongs to it and keeps its values between uses.

#include "scheduler_logic.h"

#include <QDialog>

class QPushButton;
class QSpinBox;
class QTabWidget;
class TfNewSchedulAdd;
class TfPassWord;
class TfrScheduler;

class TfTiming : public QDialog {
    Q_OBJECT
public:
    explicit TfTiming(QWidget* parent = nullptr);

    // Loads the schedule, the two numbers and today's date into the controls and runs the
    // dialog. OK: the three values are replaced by the dialog's and true; Cancel: false and the
    // values stay. The page last shown ("Schedule" or "Motion Detection") stays between uses.
    bool DoActive(int& AFreezeThreshold, int& AFreezeDuration, QString& AScheduler);
    // The "Motion Detection" page is offered only when the station offers motion recording.
    void SetMotionDetect(bool offered);

    QTabWidget* PageControl1;
    TfrScheduler* frScheduler;
    QSpinBox* seFreezeDuration;
    QSpinBox* seFreezeThreashold;
    TfNewSchedulAdd* NewSchedulAdd;
    QPushButton* BitBtn1;  // OK
    QPushButton* BitBtn2;  // Cancel
};

// The console's one timing dialog (with its entry dialog), made on first use as a child of owner
// (the main window) and reused after, so the entry dialog keeps its values between uses.
TfTiming& TimingDialog(QWidget* owner);

// A panel's "Timings..." command: the channel's password, the timing dialog on the panel's
// timings, then the messages to the engine (DeliverTimings). When the engine does not take them
// the operator is told what happened instead (and, standalone, they are kept in the channel
// file). timings is changed only on OK. Returns true when the dialog was confirmed.
bool TimingsCommand(TfPassWord& password, TfTiming& dialog, int channel, TTimings& timings, const TTimingsTarget& target, QWidget* parent);
