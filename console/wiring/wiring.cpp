#include "wiring.h"

#include "capture_station.h"
#include "channel.h"
#include "channelconfig.h"
#include "config.h"
#include "filterconfig.h"
#include "inputquery.h"
#include "messages.h"
#include "passworddlg.h"
#include "timing_dialog.h"

namespace {

// The console's one dialog of type T, a child of owner (the main window) named name.
template <typename T> T& OneDialog(QWidget* owner, const QString& name)
{
    if (auto* dialog = owner->findChild<T*>(name, Qt::FindDirectChildrenOnly))
        return *dialog;
    return *new T(owner);
}

TfChannelConfig& ChannelEditor(QWidget* owner)
{
    // The editor lists the cards the engines open: the station's capture settings come first.
    static bool applied = false;
    if (!applied) {
        applied = true;
        QString error;
        if (!ApplyStationCaptureSettings(&error))
            MessageDlg(owner, error, QMessageBox::Warning, QMessageBox::Ok);
    }
    return OneDialog<TfChannelConfig>(owner, QStringLiteral("fChannelConfig"));
}

bool RunTimings(TfrChannel* panel, const TConsoleConfig& config)
{
    TfTiming& dialog = TimingDialog(panel->window());
    dialog.SetMotionDetect(config.Settings.MotionDetect);
    TChannelLogic& logic = panel->Logic;
    return dialog.DoActive(logic.FreezeThreshold, logic.FreezeDuration, logic.scheduler);
}

}  // namespace

void InstallChannelHooks(TRegistryStore& store, const TConsoleConfig& config)
{
    TfrChannel::THooks& hooks = TfrChannel::Hooks();
    hooks.Password = [&store](TfrChannel* panel, bool admin) {
        return PassWordDialog(panel->window(), store).DoActive(admin, admin ? 0 : panel->Tag());
    };
    hooks.Timings = [&config](TfrChannel* panel) { return RunTimings(panel, config); };
    hooks.Filters = [](TfrChannel* panel, bool& restart) {
        return OneDialog<TfFilterConfig>(panel->window(), QStringLiteral("fFilterConfig")).DoActive(panel->Logic.Profile, panel->IngestPC(), restart);
    };
    hooks.ChannelEditor = [](TfrChannel* panel, bool admin, IniFile& ini, bool& restart) {
        return ChannelEditor(panel->window()).DoActive(admin, ini, panel->Logic.Profile.Name, restart);
    };
    hooks.InputQuery = [](TfrChannel* panel, QString& name) {
        return InputQueryDialog(panel->window()).DoActive(QStringLiteral("FileName"), QStringLiteral("Capture file name:"), name);
    };
}
