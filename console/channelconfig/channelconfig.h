#pragma once
// TfChannelConfig, "Settings": the channel and profile editor. It edits a working copy of all
// profiles of one channel file (tree of profiles, encoders and destinations with a page for
// each level), lists the capture cards as they arrive and leave, converts a file as a test of a
// format, exports and imports profile sets, and writes everything back only on OK.
//
// How a channel panel uses it (create once, reuse for every panel):
//     bool needRestart = false;
//     IniFile ini(channelFile);
//     if (dlg.DoActive(true, ini, Profile.Name, needRestart)) { reload Profile from ini under
//         "ActiveProfile"; log "Profiles Changed:"; needRestart ? restart engine : send "Reload" }
// The console calls ApplyStationCaptureSettings before it creates the dialog, so that the cards
// listed here are the ones the engines open.
//
// Interface thread only. Capture-card notifications and conversion events arrive on other
// threads and are posted to this one.

#include "channelconfig_logic.h"
#include "devices.h"
#include "fileconvert.h"
#include "owner_queue.h"

#include <QDialog>
#include <memory>

class IniFile;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class TfChannelConfig : public QDialog {
public:
    explicit TfChannelConfig(QWidget* parent = nullptr);
    ~TfChannelConfig() override;

    // Runs the dialog on the channel file `Ini` whose active profile is section ARecorder.
    // NeedRestart is set in both cases; true is returned for OK, after the profiles were saved.
    bool DoActive(bool Admin, IniFile& Ini, const QString& ARecorder, bool& NeedRestart);

    // DoActive in steps, for callers that show the dialog themselves (and tests):
    // Prepare (before showing), then Finish with how it was closed.
    void Prepare(bool Admin, IniFile& Ini, const QString& ARecorder);
    bool Finish(bool ok, bool& NeedRestart);

    // The operator's actions without their prompts and file choosers (the buttons ask, then
    // call these). Each works on the node selected in the tree.
    void NewProfile(const QString& title);
    void AddItem(const QString& title);
    // Asks "Are you sure to delete …?" and deletes on Yes.
    void DeleteItem();
    void ExportTo(const QString& fileName);
    void ImportFrom(const QString& fileName);
    void ConvertFile(const QString& source, const QString& target);
    bool Converting() const { return FConvert.Working(); }

    // Rebuilds the tree from the working copy.
    void Profiles2Tree();
    void SelectNode(const TNodePath& path);
    TNodePath Selected() const;

    TChannelConfigLogic& Logic() { return FLogic; }

    // OK: keeps the grid's last edit, saves; a file that cannot be written keeps the dialog open.
    void accept() override;

private:
    void BuildUi();
    QWidget* BuildInputPage();
    QWidget* BuildFormatsPage();
    QWidget* BuildDestinationsPage();
    void ConnectControls();

    void ShowNode();
    void ShowProfileFields();
    void ShowEncoder();
    void ShowDestination();
    void FillParamGrid();
    void StoreParamGrid();
    void FillDeviceLists(int card);
    void DeviceChanged(int change, const std::shared_ptr<capture::Device>& device);
    void UpdateDurationButtons();
    void ShowInputType(int type);

    TProfile* CurrentProfile();
    TEncoder* CurrentEncoder();
    TDestination* CurrentDestination();
    QTreeWidgetItem* ItemFor(const TNodePath& path) const;

    TChannelConfigLogic FLogic;
    IniFile* FIni = nullptr;  // during DoActive
    bool FLoading = false;    // controls are being set from the working copy: nothing is written
    TNodePath FNode;

    TOwnerQueue FQueue;  // before the discovery: outlives its notifications
    TDeckLinkDeviceList slDecklink;
    std::unique_ptr<TDeckLinkDeviceDiscovery> m_deckLinkDiscovery;
    TFileConvert FConvert;

    QWidget* pLeft = nullptr;
    QTreeWidget* tv = nullptr;
    QStackedWidget* PageControl = nullptr;
    QWidget* tsInput = nullptr;
    QWidget* tsFormats = nullptr;
    QWidget* tsDestinations = nullptr;
    QButtonGroup* rgInputType = nullptr;
    QLineEdit* eFileName = nullptr;
    QLineEdit* eURL = nullptr;
    QWidget* pDecklink = nullptr;
    QComboBox* cbDecklink = nullptr;
    QComboBox* cbDecklinkMode = nullptr;
    QComboBox* cbDecklinkPixelFormat = nullptr;
    QComboBox* cbDecklinkAudio = nullptr;
    QSpinBox* seDuration = nullptr;
    std::vector<QToolButton*> FDurationButtons;
    QCheckBox* cbOnTime = nullptr;
    QComboBox* cbFormats = nullptr;
    QLineEdit* eExt = nullptr;
    QTableWidget* vleFormatParams = nullptr;
    QButtonGroup* rgOutPutType = nullptr;
    QPushButton* sbFileConvert = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QGroupBox* gbFileOutput = nullptr;
    QGroupBox* gbStreamOutput = nullptr;
    QLineEdit* eRoot = nullptr;
    QLineEdit* eLogRoot = nullptr;
    QComboBox* cbDTFMT = nullptr;
    QCheckBox* cbPersianCalander = nullptr;
    QLineEdit* ePostFix = nullptr;
    QComboBox* eDestFileName = nullptr;
    QLineEdit* eStorageCapacity = nullptr;
    QLabel* lStorageCapacity = nullptr;
    QLineEdit* eURLOut = nullptr;
};
