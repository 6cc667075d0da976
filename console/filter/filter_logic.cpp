/*
 * Converts between a profile's stored filter values and slider positions, and turns each slider
 * change into an engine command and a label to show. PositionsOf scales stored values to
 * positions. Each TFilterLogic setter does the reverse scaling, writes the profile unless
 * FilterLoading is set, sends a PVWFilter command through Send, and returns the label. Send stays
 * silent while loading, so the sliders can be set from a profile without echoing commands.
 * StoreAdjustedFilters saves the filters either through the engine or into the channel's ini file.
 */
#include "filter_logic.h"

#include "enginecommands.h"
#include "inifile.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Rounds half away from zero, then clamps; for example, B = 1.25 gives 12.5, which rounds to 13
// and is then held to the brightness range.
int Position(double value, const TSliderRange& range) { return std::clamp(int(std::lround(value)), range.Min, range.Max); }

QString Fixed2(double value) { return QString::number(value, 'f', 2); }

}  // namespace

TFilterPositions PositionsOf(const TFilter& f)
{
    TFilterPositions p;
    p.Brightness = Position(f.B * 10, kBrightnessRange);
    // Hue is stored in radians; H = pi/2 gives position 50, and Hue() turns 50 back into
    // 50/100*pi.
    p.Hue = Position(f.H * 100 / std::numbers::pi, kHueRange);
    p.Saturation = Position(f.S * 10, kSaturationRange);
    p.Volume = Position(f.A, kVolumeRange);
    p.Delay = Position(f.D, kDelayRange);
    p.NR = Position(f.NR * 100, kNRRange);
    p.NF = Position(f.NF, kNFRange);
    // Matched by first letter, ignoring case; an empty or unknown NT leaves the default position.
    const QString nt = f.NT.left(1).toLower();
    for (int i = 0; i < NoiseTypes().size(); ++i)
        if (NoiseTypes()[i].left(1).toLower() == nt)
            p.NoiseType = i;
    return p;
}

const QStringList& NoiseTypes()
{
    // This order defines the indexes used by NoiseType and PositionsOf, and the stored value is
    // the lowercased first letter.
    static const QStringList types{QStringLiteral("White noise"), QStringLiteral("vinyl noise"), QStringLiteral("shellac")};
    return types;
}

void TFilterLogic::Send(const QString& text)
{
    if (!FilterLoading && FSend)
        FSend(text);
}

QString TFilterLogic::Brightness(int position)
{
    // Two decimals, for example position 15 gives "1.50".
    const QString label = Fixed2(position / 10.0);
    if (!FilterLoading)
        Profile.Filters.B = position / 10.0;
    Send(EngineCommandText(TCommandWord::PVWFilter, QStringLiteral("hue:b,") + label));
    return label;
}

QString TFilterLogic::Hue(int position)
{
    const double h = position / 100.0 * std::numbers::pi;
    const QString label = Fixed2(h);
    if (!FilterLoading)
        Profile.Filters.H = h;
    Send(EngineCommandText(TCommandWord::PVWFilter, QStringLiteral("hue:H,") + label));
    return label;
}

QString TFilterLogic::Saturation(int position)
{
    // The label comes from FloatToText, not from the fixed two-decimal format.
    const QString label = FloatToText(position / 10.0);
    if (!FilterLoading)
        Profile.Filters.S = position / 10.0;
    Send(EngineCommandText(TCommandWord::PVWFilter, QStringLiteral("hue:s,") + label));
    return label;
}

QString TFilterLogic::Volume(int position)
{
    const QString label = QString::number(position);
    if (!FilterLoading)
        Profile.Filters.A = position;
    Send(EngineCommandText(TCommandWord::PVWFilter, QStringLiteral("volume:") + label));
    return label;
}

QString TFilterLogic::Delay(int position)
{
    const QString label = QString::number(position);
    if (!FilterLoading)
        Profile.Filters.D = position;
    Send(EngineCommandText(TCommandWord::PVWFilter, QStringLiteral("delay:") + label));
    return label;
}

QString TFilterLogic::NoiseReduction(int position)
{
    if (!FilterLoading)
        Profile.Filters.NR = position / 100.0;
    // The engine gets the FloatToText value, while the label has two decimals and "dB", for
    // example 1234 gives "12.34dB".
    Send(EngineCommandText(TCommandWord::PVWFilter, QStringLiteral("afftdn:nr,") + FloatToText(position / 100.0)));
    return Fixed2(position / 100.0) + QStringLiteral("dB");
}

QString TFilterLogic::NoiseFloor(int position)
{
    if (!FilterLoading)
        Profile.Filters.NF = position;
    Send(EngineCommandText(TCommandWord::PVWFilter, QStringLiteral("afftdn:nf,") + QString::number(position)));
    return QString::number(position) + QStringLiteral("dB");
}

void TFilterLogic::NoiseType(int index)
{
    // An out-of-range index stores and sends nothing.
    if (index < 0 || index >= NoiseTypes().size())
        return;
    const QString letter = NoiseTypes()[index].left(1).toLower();
    if (!FilterLoading)
        Profile.Filters.NT = letter;
    Send(EngineCommandText(TCommandWord::PVWFilter, QStringLiteral("afftdn:nt,") + letter));
}

void TFilterLogic::PauseInput() { Send(EngineCommandText(TCommandWord::PauseInput)); }

bool TFilterLogic::NeedRestart(const TProfile& before, const TProfile& after)
{
    const TFilter& a = before.Filters;
    const TFilter& b = after.Filters;
    // A restart is needed when any of the three enable flags differs, or when ProfilesEqual
    // reports any other difference.
    return a.HueEnable != b.HueEnable || a.AudioFilterEnable != b.AudioFilterEnable || a.NREnable != b.NREnable || !ProfilesEqual(before, after);
}

bool StoreAdjustedFilters(const TProfile& profile, bool clientServer, const QString& channelFile, const QString& activeProfile,
                          const TFilterLogic::TSend& send, QString* error)
{
    // In client-server mode the filters go to the engine as a SaveFilters command, and true is
    // returned without waiting for a reply.
    if (clientServer) {
        if (send)
            send(EngineCommandText(TCommandWord::SaveFilters, FiltersToText(profile.Filters)));
        return true;
    }
    IniFile ini(channelFile);
    if (SaveProfile(profile, ini, activeProfile))
        return true;
    // Only the ini path can fail; its error text is handed back when asked for.
    if (error)
        *error = ini.LastError();
    return false;
}
