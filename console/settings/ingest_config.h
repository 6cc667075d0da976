#pragma once
// "Config": the console settings dialog over TConfig.ini and the per-user passwords, guarded by
// the admin password. Its decisions live in ingest_config_logic.h.

#include "ingest_config_logic.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QToolButton;
class TConsoleConfig;
class TfLoginPassWord;
class TfPassWord;
class TRegistryStore;

class TfIngestConfig : public QDialog {
    Q_OBJECT
public:
    // store, password and loginPassWord must outlive the dialog.
    TfIngestConfig(TRegistryStore& store, TfPassWord& password, TfLoginPassWord& loginPassWord, QWidget* parent = nullptr);

    // The admin password first; then the controls from Ini (the console's open TConfig.ini) and
    // the store, shown modally. OK writes what changed (SaveConfigForm), reloads Ini's values and
    // returns true; ANeedRestart tells whether a change needs a console restart. A file that
    // cannot be saved is reported and gives false. Cancel: false, nothing written.
    bool DoActive(TConsoleConfig& Ini, int ConcurrentEncoder, bool& ANeedRestart);

    // The controls as a form, and back.
    TIngestConfigForm Form() const;
    void ShowForm(const TIngestConfigForm& form, int concurrentEncoder);

    // The login grid's toolbar and password cell.
    void AddLoginRow();     // "+"
    void DeleteLoginRow();  // "-"
    void EditLoginPassWord(int row);

    QTabWidget* pcConfig;
    // General
    QLineEdit* eTitle;
    QComboBox* cbPVWScale;
    QSlider* tbBufferSize;
    QLabel* lBufferSize;
    QSpinBox* seLogSize;
    QCheckBox* cbPausable;
    QCheckBox* cbConfirmStop;
    QCheckBox* cbTimeShift;
    QCheckBox* cbFilters;
    QCheckBox* cbMotionDetect;
    QCheckBox* cbPersianCalander;
    QCheckBox* cbOverlayTimecode;
    QCheckBox* cbPlayOut;
    QLineEdit* eDiskSpace_Alarm;
    QLineEdit* eDiskSpace_Error;
    QLineEdit* eUDPAddress;
    QLineEdit* eUDPPort;
    // Channels
    QSpinBox* seRows;
    QSpinBox* seColumns;
    QSpinBox* seChannels;
    QLabel* lConcurrentEncoder;
    QCheckBox* cbClientServer;
    QTableWidget* sgChannels;
    QTableWidget* sgPreview;
    // PassWord
    QTabWidget* pcPassWord;
    QLineEdit* eAdminPassWord;
    QLineEdit* eAdminConfirm;
    QTableWidget* vleUsers;
    QTableWidget* sgLogin;
    QToolButton* tbAddLogin;
    QToolButton* tbDeleteLogin;

private:
    void ChannelCountChanged();
    void ShowPreview();
    void SetChannelRows(const QList<TChannelRow>& rows);

    TRegistryStore& FStore;
    TfPassWord& FPassWord;
    TfLoginPassWord& FLoginPassWord;
    const IniFile* FIni = nullptr;  // the file being edited, while DoActive runs
};

// The main window's "Config..." hook: the console's one settings dialog (made on first use as a
// child of window, with the password dialogs) run on config. store: the console's per-user store.
bool ConfigDialog(QWidget* window, TRegistryStore& store, TConsoleConfig& config, int concurrentEncoding, bool& needRestart);
