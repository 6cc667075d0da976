#pragma once
// What the main window needs of the player panel (the playout cell of the grid).
//
// Interface thread only.

#include "config.h"

#include <QFrame>
#include <QString>
#include <functional>

class TPlayerPanel : public QFrame {
public:
    explicit TPlayerPanel(QWidget* parent = nullptr) : QFrame(parent) {}

    // Once after creation. The configuration outlives the panel; the player may change its
    // "Player" section and Save() it.
    virtual void Init(TConsoleConfig& config) = 0;
    // Preview picture and sound on or off (window moves, borderless switch, close).
    virtual void PreviewEnable(bool audio, bool video) = 0;
    // Opens a recorded file of a channel: the engine's mailbox name, its recorded-file list and
    // the file (as the log memo shows it).
    virtual void Open(const QString& channel, const QString& recLogFN, const QString& fileName) = 0;
};

// Makes the player panel in the given parent (the grid); none registered = no player cell.
using TPlayerPanelFactory = std::function<TPlayerPanel*(QWidget* parent)>;
