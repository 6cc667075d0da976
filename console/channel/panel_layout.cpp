/*
 * Turns a panel size and the parts on offer into a TPanelLayout: height picks picture, time-shift
 * bar and row height, width picks the meters, and the button row takes parts left to right while
 * width lasts.
 */
#include "panel_layout.h"

#include <algorithm>

TPanelLayout PlanPanelLayout(const TPanelLayoutInput& in)
{
    TPanelLayout out;
    const int w = in.Size.width(), h = in.Size.height();
    if (w <= 0 || h <= 0)
        return out;
    if (in.BorderLess) {
        out.Picture = true;
        return out;
    }

    // Height.
    if (h >= kPictureMinHeight + kBarHeight + kControlsHeight) {
        // At 106 pixels or more all three show with a 50-pixel row; 70 to 105 drops the bar, so h
        // = 80 gives a 44-pixel row; 20 to 69 leaves the row alone at full height; below 20
        // nothing shows.
        out.Picture = out.Bar = out.Controls = true;
        out.ControlsHeight = kControlsHeight;
    } else if (h >= kPictureMinHeight + kControlsMinHeight) {
        out.Picture = out.Controls = true;
        out.ControlsHeight = std::min(kControlsHeight, h - kPictureMinHeight);
    } else if (h >= kControlsTinyHeight) {
        out.Controls = true;
        out.ControlsHeight = h;
    }

    // Meters beside the picture.
    if (out.Picture && in.Meters > 0) {
        const int room = w / 3 - 2;  // the strip's 1-pixel border on each side
        // With w = 120 and two meters, room is 38 and each gets min(12, 19) = 12; four meters at w
        // = 60 get 4, under the minimum, so none show.
        const int each = std::min(kMeterWidth, room / in.Meters);
        if (each >= kMeterMinWidth) {
            out.Meters = true;
            out.MeterWidth = each;
        }
    }

    // The button row, part by part while the room left takes it.
    if (out.Controls) {
        const bool stacked = out.ControlsHeight >= kStackedHeight;
        int used = 0, shown = 0;
        const auto take = [&](bool& part, int width, bool offered) {
            const int need = width + (shown > 0 ? kRowSpacing : 0);
            if (!offered || used + need > w)
                return;
            part = true;
            used += need;
            ++shown;
        };
        take(out.Start, kStartWidth, true);
        take(out.Title, kTitleMinWidth, out.Start);
        take(out.Next, kNextWidth, out.Start);
        take(out.Pause, kPauseWidth, out.Start && in.Pausable);
        take(out.RecordMode, kRecordModeWidth, out.Start);
        take(out.Config, kConfigWidth, out.Start && stacked);
        take(out.TimeShift, kTimeShiftWidth, out.Start && stacked && in.TimeShift);
        take(out.Times, kTimesWidth, out.Start && stacked && w + 2 >= kTimesMinPanelWidth);
        // The row stays only if the start button fitted; a width under 50 pixels drops it and
        // gives up its height.
        out.Controls = out.Start;
        if (!out.Controls)
            out.ControlsHeight = 0;
    }
    return out;
}
