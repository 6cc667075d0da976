#pragma once
// "Add new schedule": describes one new entry of the schedule editor. The page, the times and the
// date keep their values between uses; the days start all selected at every use.

#include <QDialog>
#include <array>

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

class TfNewSchedulAdd : public QDialog {
    Q_OBJECT
public:
    explicit TfNewSchedulAdd(QWidget* parent = nullptr);

    // OK: Day_ is the date on page "OneTime", else the seven-character day field; Start_ and
    // End_ are "HH:NN". Nothing is checked: a blank date, no day or an end before the start come
    // back as they are (the editor's rules then apply). Cancel: false, nothing written.
    bool DoActive(QString& Day_, QString& Start_, QString& End_);

    QTabWidget* pc;
    std::array<QToolButton*, 7> Days;  // sbSaturday ... sbFriday
    QLineEdit* meDate;
    QSpinBox* seHStart;
    QSpinBox* seMStart;
    QSpinBox* seHEnd;
    QSpinBox* seMEnd;
    QPushButton* BitBtn1;  // OK
    QPushButton* BitBtn2;  // Cancel
};
