#pragma once
// What the live filter adjuster decides, apart from its widgets: the value each control writes
// into the working profile, the text its value label shows, and the "PVWFilter:" command it
// sends to the channel's engine while the operator moves it (nothing while the controls are
// being loaded).
//
// Interface thread only.

#include "profiles.h"

#include <QString>
#include <QStringList>
#include <functional>

// Slider positions (and the noise-type item) that show a filter set.
struct TFilterPositions {
    int Brightness = 0;  // B × 10
    int Hue = 0;         // H × 100 / π
    int Saturation = 0;  // S × 10
    int Volume = 0;      // A
    int Delay = 0;       // D
    int NR = 0;          // NR × 100 (1 … 9700)
    int NF = 0;          // NF (−80 … 10)
    int NoiseType = 0;   // item of NoiseTypes() whose first letter is NT
    bool operator==(const TFilterPositions&) const = default;
};
TFilterPositions PositionsOf(const TFilter& filters);

// Slider ranges and the values the reset buttons move to.
struct TSliderRange {
    int Min, Max, Reset;
};
inline constexpr TSliderRange kDelayRange{-50, 50, 0};
inline constexpr TSliderRange kVolumeRange{0, 255, 100};
inline constexpr TSliderRange kBrightnessRange{-100, 100, 0};
inline constexpr TSliderRange kHueRange{-100, 100, 0};
inline constexpr TSliderRange kSaturationRange{-100, 100, 10};
inline constexpr TSliderRange kNRRange{1, 9700, 1200};
inline constexpr TSliderRange kNFRange{-80, 10, -50};

// "White noise", "vinyl noise", "shellac".
const QStringList& NoiseTypes();

class TFilterLogic {
public:
    // Sends one command text to the channel's engine.
    using TSend = std::function<void(const QString& text)>;
    explicit TFilterLogic(TSend send) : FSend(std::move(send)) {}

    TProfile Profile;            // the working copy (FProfile)
    bool FilterLoading = false;  // true while the controls are set from Profile: nothing is sent

    // Change handlers: each writes its field (not while loading, so that opening never alters
    // a value the slider cannot show exactly), sends its command (not while loading) and
    // returns the value label's text.
    QString Brightness(int position);
    QString Hue(int position);
    QString Saturation(int position);
    QString Volume(int position);
    QString Delay(int position);
    QString NoiseReduction(int position);
    QString NoiseFloor(int position);
    void NoiseType(int index);
    void PauseInput();

    // Whether OK needs the engine restarted: an enable flag changed, or any compared value.
    static bool NeedRestart(const TProfile& before, const TProfile& after);

private:
    void Send(const QString& text);
    TSend FSend;
};

// Stores the adjusted filters where the channel keeps them, after OK: standalone, the profile is
// written to the channel file under the active section; client-server, the engine is sent
// "SaveFilters:" + the filter text and saves it itself. False with the reason when the file
// cannot be written.
bool StoreAdjustedFilters(const TProfile& profile, bool clientServer, const QString& channelFile, const QString& activeProfile,
                          const TFilterLogic::TSend& send, QString* error);
