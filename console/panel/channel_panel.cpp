#include "channel_panel.h"

#include <QPointer>

namespace {
QPointer<TChannelPanel>& Selected()
{
    static QPointer<TChannelPanel> selected;
    return selected;
}
}  // namespace

TChannelPanel::TChannelPanel(QWidget* parent) : QFrame(parent) {}

TChannelPanel::~TChannelPanel()
{
    if (Selected() == this)
        Selected() = nullptr;
}

void TChannelPanel::SetChannel(const QString& name, int tag, const QString& ingestPC)
{
    setObjectName(name);
    FTag = tag;
    FIngestPC = ingestPC;
}

TChannelPanel* TChannelPanel::SelectedPanel() { return Selected(); }

void TChannelPanel::SetSelectedPanel(TChannelPanel* panel) { Selected() = panel; }

void TChannelPanel::Log(bool newLog, int logType, const QString& fileName, const QString& timeCode, const QString& duration)
{
    if (OnLog)
        OnLog(this, TChannelLogEvent{newLog, logType, fileName, timeCode, duration});
}

TConsoleLoad& ConsoleLoad()
{
    static TConsoleLoad load;
    return load;
}
