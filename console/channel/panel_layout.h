#pragma once
// Which parts of a channel panel show at a given size. A part that does not get its room goes
// whole, never squeezed or cut, in a fixed order of what an operator needs least:
//
// - Height: the time-shift bar goes first, then the button row gets lower (down to
//   kControlsMinHeight), then the picture with its meters; the button row goes last.
// - Width: the button row keeps its parts in the order start, title, next file, pause,
//   record mode, profile and filter buttons, time-shift buttons, time displays; each shows when
//   the room left takes it. The time displays show only while the panel is wider than 400
//   pixels, and the stacked pairs (time-shift buttons, profile and filters, the two times) only
//   while the row is at least kStackedHeight high.
// - Meters: 12 pixels each while they take at most a third of the width, narrower down to
//   kMeterMinWidth, else none.
//
// No widgets: the panel applies the plan, tests read it as a table.

#include <QSize>

struct TPanelLayoutInput {
    QSize Size;  // the panel's inner area (inside its 1-pixel frame)
    int Meters = 0;
    // Parts the station offers (TConfig.ini) and the borderless display.
    bool TimeShift = true;
    bool Pausable = true;
    bool BorderLess = false;
};

struct TPanelLayout {
    bool Picture = false;
    bool Meters = false;
    int MeterWidth = 0;  // each meter
    bool Bar = false;
    bool Controls = false;
    int ControlsHeight = 0;
    // The button row's parts.
    bool Start = false, Title = false, Next = false, Pause = false, RecordMode = false, Config = false, TimeShift = false, Times = false;
    friend bool operator==(const TPanelLayout&, const TPanelLayout&) = default;
};

inline constexpr int kBarHeight = 20;
inline constexpr int kControlsHeight = 50;
inline constexpr int kControlsMinHeight = 34;  // with the picture above it
inline constexpr int kStackedHeight = 34;      // each of a stacked pair gets 17 pixels
inline constexpr int kControlsTinyHeight = 20;
inline constexpr int kPictureMinHeight = 36;
inline constexpr int kMeterWidth = 12;
inline constexpr int kMeterMinWidth = 6;
inline constexpr int kRowSpacing = 1;
inline constexpr int kTimesMinPanelWidth = 401;

// Widths of the button row's parts (the title's is the least it is shown with).
inline constexpr int kStartWidth = 50, kTitleMinWidth = 48, kNextWidth = 34, kPauseWidth = 34, kRecordModeWidth = 20, kConfigWidth = 20,
                     kTimeShiftWidth = 50, kTimesWidth = 110;

TPanelLayout PlanPanelLayout(const TPanelLayoutInput& in);
