#pragma once
// The console's connections between a channel panel's commands and the dialogs that serve them:
// passwords, timings, filters, the channel editor and the manual file name. The panel, the
// dialogs and the main window know nothing of each other; this is the one place that joins them.
//
// Interface thread only.

class TConsoleConfig;
class TRegistryStore;

// Installs every TfrChannel hook. store (the per-user store that holds the passwords) and config
// (the station's settings, read at each use) must outlive every panel. Each dialog is made on
// first use as a child of the panel's window and reused after, so one of each serves the console.
void InstallChannelHooks(TRegistryStore& store, const TConsoleConfig& config);
