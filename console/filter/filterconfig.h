#pragma once
// TfFilterConfig, "Filters configuration": the live filter adjuster. Every move of a control is
// sent at once to the channel's engine as a "PVWFilter:" command for its preview; the values
// are edited in a copy of the channel's profile and handed back on OK; Cancel sends the
// starting values back so that the preview returns to them.
//
// How a channel panel uses it (one dialog for the whole console):
//     bool needRestart = false;
//     if (dlg.DoActive(Profile, IngestPC, needRestart)) {
//         StoreAdjustedFilters(Profile, clientServer, channelFile, ActiveProfile, send, &error);
//         if (needRestart && "Do you want to restart Channel?" is answered Yes) send "Restart";
//     }
// Commands go to mailbox Profile.Recorder ("Rec" + n) on computer AIngestPC ("." = this one)
// through the dialog's own mailbox component.
//
// Interface thread only.

#include "filter_logic.h"
#include "mailslot_component.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QWidget;

class TfFilterConfig : public QDialog {
public:
    explicit TfFilterConfig(QWidget* parent = nullptr);

    // Runs the dialog on a copy of AProfile. OK replaces AProfile with the edited copy and
    // returns true; NeedRestart says whether the engine must restart to record with it.
    bool DoActive(TProfile& AProfile, const QString& AIngestPC, bool& NeedRestart);

    // DoActive in steps, for callers that show the dialog themselves (and tests).
    void Prepare(const TProfile& AProfile, const QString& AIngestPC);
    bool Finish(bool ok, TProfile& AProfile, bool& NeedRestart);

    const TFilterLogic& Logic() const { return FLogic; }

private:
    QSlider* AddSlider(QWidget* grid, const QString& name, const TSliderRange& range, const QString& reset, const QString& hint,
                       const QString& rightLabel, QLabel** value, QString (TFilterLogic::*handler)(int));
    // Sets every control from FLogic.Profile; with loading true nothing is sent.
    void SetControls(bool loading);
    void SendToEngine(const QString& text);

    TMailSlotComponent MailSlot;
    TFilterLogic FLogic;
    QString FIngestPC = QStringLiteral(".");

    QTabWidget* PageControl = nullptr;
    QWidget* gpAudio = nullptr;
    QWidget* gpHue = nullptr;
    QWidget* gpNR = nullptr;
    QCheckBox* cbAudioFilterEnable = nullptr;
    QCheckBox* cbHueFilterEnable = nullptr;
    QCheckBox* cbNRFilterEnable = nullptr;
    QCheckBox* cbDeInterlaceFilter = nullptr;
    QSlider* tbDelay = nullptr;
    QSlider* tbAudioGain = nullptr;
    QSlider* tbBrightness = nullptr;
    QSlider* tbHue = nullptr;
    QSlider* tbSaturation = nullptr;
    QSlider* tbNR = nullptr;
    QSlider* tbNF = nullptr;
    QComboBox* cbNoiseType = nullptr;
    QPushButton* bPauseInput = nullptr;
};
