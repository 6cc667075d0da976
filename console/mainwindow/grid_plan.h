#pragma once
// Where everything goes in the channel grid, decided from TConfig.ini alone (no widgets), so the
// layout rules can be checked as a table.

#include "config.h"

#include <QString>
#include <QStringList>
#include <vector>

// One channel panel to create: its grid cell, component name, channel number and computer.
struct TPanelSlot {
    int Cell = 0;
    QString Name;
    int Tag = 0;
    QString IngestPC;
};

struct TGridPlan {
    int Rows = 1;
    int Columns = 1;
    int ConcurrentEncoding = 10;     // the most panels this console runs
    int PanelCount = 0;              // min(Channels, ConcurrentEncoding, Rows x Columns)
    std::vector<TPanelSlot> Panels;  // panels created, in cell order (bad client entries left out)
    bool Player = false;             // the player panel takes cell PanelCount
    bool ClockInGrid = false;        // the clock panel takes the next cell; else clock and title
                                     // go to the status bar and date and product label are dropped
    int ClockCell = -1;
    QStringList Problems;  // log lines for entries that were skipped
};

// Largest grid side the console builds (the settings dialog offers 1..10).
inline constexpr int kMaxGridSide = 10;
// Panels of a standalone console.
inline constexpr int kStandaloneChannels = 10;

// Rows and Columns outside 1..10 are held within it; a negative Channels counts as 0.
// Client-server: "Ch" + i of section Channels names "COMPUTER/number" for cell i; an entry that
// does not parse leaves its cell empty and adds a line to Problems.
// The player cell is planned when PlayOut is set, the console is standalone and a cell is
// free; a player factory that makes none is the window's business.
TGridPlan PlanGrid(const TConsoleValues& config);
