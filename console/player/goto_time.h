#pragma once
// "Go to time": which recorded file and offset show a moment of a channel (through the channel's
// time index), and the dialog where the operator names the channel and the moment.
//
// Interface thread only.

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QDateTimeEdit;
class QLabel;

// Where the player goes for a moment: the file, the offset from its start and the recorded-file
// list it chains through; or why there is nothing to play.
struct TPlayerTimeTarget {
    QString Path;
    qint64 OffsetMs = 0;
    QString RecLogFN;  // the list beside the index that held the moment ("Rec0-0-00.log")
    QString Error;     // the operator's text when nothing holds the moment
};
// The moment ms (since the epoch, UTC) of channel n: the index beside the list recLogFN first
// (the one the player chains through), else any index of the channel that holds it.
TPlayerTimeTarget FindPlayerTime(int channel, const QString& recLogFN, qint64 ms);

class TfGoToTime : public QDialog {
public:
    explicit TfGoToTime(QWidget* parent);
    // Offers the channels ("Ch0", ...) with `current` chosen, and the moment `at`.
    void Init(const QStringList& channels, const QString& current, const QDateTime& at);
    QString Channel() const;
    QDateTime Moment() const;

    QComboBox* cbChannel;
    QDateTimeEdit* deTime;
    QLabel* lHint;
};
