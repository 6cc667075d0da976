#pragma once
// A starter station: the folders, TConfig.ini for a small station and, when asked, channel files.
// `ingest-ctl station init`, the package (through it) and the console of an empty system station
// make stations this one way.

#include <QString>
#include <QStringList>
#include <optional>

constexpr int kStarterMaxChannels = 10;  // the most panels a standalone console runs
constexpr int kStarterMaxVirtualCards = 16;

struct TStarterOptions {
    QString Dir;                    // the station folder
    std::optional<int> Channels;    // channel files 0..N-1 to write when missing; unset: count Channels/
    int VirtualCards = 0;           // [VirtualCards] Count
    bool Demo = false;              // the demo station's three channels
    bool Force = false;             // replace an existing TConfig.ini (kept as TConfig.ini.old)
    QString Title;                  // empty: "Ingest station" ("Demo station" with Demo)
    QString CardMode;               // [VirtualCards] Modes; empty: every mode
    std::optional<int> RemotePort;  // written to new channel files
};

// Makes the station. Lines for the operator ("... written", "... kept") go to report; false with
// error set when a folder or file cannot be made. In a folder shared by a group (setgid) new
// folders get mode 2770 and new files 0660.
bool MakeStarterStation(const TStarterOptions& options, QStringList& report, QString& error);

// The grid of a starter station: a cell per channel and one for the clock, at least 2 x 2.
void StarterGrid(int channels, int& rows, int& columns);
