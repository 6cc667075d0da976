#include "grid_plan.h"

#include <algorithm>

TGridPlan PlanGrid(const TConsoleValues& config)
{
    const TConfigSettings& s = config.Settings;
    TGridPlan plan;
    plan.Rows = std::clamp(s.Rows, 1, kMaxGridSide);
    plan.Columns = std::clamp(s.Columns, 1, kMaxGridSide);
    const bool clientServer = s.IsClientServer();
    plan.ConcurrentEncoding = clientServer ? std::max(s.Channels, 0) : kStandaloneChannels;
    int cells = plan.Rows * plan.Columns;
    plan.PanelCount = std::min({std::max(s.Channels, 0), plan.ConcurrentEncoding, cells});

    for (int i = 0; i < plan.PanelCount; ++i) {
        TPanelSlot slot;
        slot.Cell = i;
        if (clientServer) {
            const QString entry = config.Channels.Entry(i);
            QString pc;
            int number = 0;
            if (!ParseChannelEntry(entry, pc, number)) {
                plan.Problems << QStringLiteral("Channels: Ch%1=%2 is not COMPUTER/number; cell %1 left empty").arg(i).arg(entry);
                continue;
            }
            slot.Tag = number;
            slot.IngestPC = pc;
        } else {
            slot.Tag = i;
            slot.IngestPC = QStringLiteral(".");
        }
        slot.Name = QStringLiteral("Rec") + QString::number(slot.Tag);
        plan.Panels.push_back(slot);
    }

    int next = plan.PanelCount;
    if (plan.PanelCount < cells && s.PlayOut && !clientServer) {
        plan.Player = true;
        ++next;
        --cells;
    }
    plan.ClockInGrid = plan.PanelCount < cells;
    if (plan.ClockInGrid)
        plan.ClockCell = next;
    return plan;
}
