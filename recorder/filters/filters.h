#pragma once
// The engine's FFmpeg filter texts: picture and sound corrections of the profile, the preview's
// scaling and burnt-in timecode, and the freeze detector of the motion analysis. All reals are
// written with "."; "%f" texts have exactly two decimals.

#include "profiles.h"

#include <QString>
#include <optional>

// Burnt-in timecode settings (section "OverlayTimecode" of the console file). Colours are stored
// as "0x" + RRGGBB.
struct TOvetlayTC {
    int Pos = 0;
    int Offset = 0;
    int TransParent = 0;
    int Alpha = 0;
    int FontSize = 0;
    QString FontName = QStringLiteral("tahoma");
    QString FontColor = QStringLiteral("0xFF0000");
    QString Bkcolor = QStringLiteral("0x000000");
};

// A colour as the console file writes it, a colour name ("red", "lime", "clBlack") or a number
// (decimal, "$" or "0x" hex, in the blue-green-red byte order of the original settings), as
// "0x" + RRGGBB; nullopt when the text is neither.
std::optional<QString> ColorToHex(const QString& text);

// Frame rate as text: shortest form up to 15 significant digits ("25", "29.97002997003");
// "-1" when unknown.
QString FrameRateText(double frameRate);

QString HueFilter(const TFilter& f);                                  // "hue=b=%f:s=%f:h=%f" when HueEnable
QString DeInterlaceFilter(const TFilter& f);                          // "yadif" when DeInterlace
QString NoiseReductionFilter(const TFilter& f);                       // "afftdn='nr=%f:nf=%d:nt=%s':om='o'" when NREnable
QString AudioFilter(const TFilter& f);                                // "-vol %d" when AudioFilterEnable (an encoder option)
QString ScaleFilter(int scale);                                       // "scale="iw/%d:ih/%d""
QString FreezeFilter(int thresholdThousandths, int durationSeconds);  // "freezedetect=n=0.001:d=10"

// Where the timecode font is found: FontsDir() + name + ".ttf", then the system's fonts (by file
// name without regard to case), then a common sans font. Empty when no font file exists.
QString TimecodeFontFile(const QString& fontName);

// The burnt-in timecode of the recording: starts at the recording's frame count. Offset is kept
// within 0..11 so the position expression never divides by zero or a negative number.
QString OverlayTCFilter(const TOvetlayTC& tc, qint64 videoFrameCount, double frameRate, int videoWidth);

// What ActiveFilters depends on besides the profile's filter values.
struct TFilterContext {
    bool FiltersEnable = false;
    int FreezeThreshold = 1;  // thousandths
    int FreezeDuration = 10;  // seconds
    TOvetlayTC OverlayTC;
    qint64 VideoFrameCount = 0;
    double FrameRate = -1;
    int VideoWidth = 0;
};

// The "-vf"/"-af" part of an encoder's output options plus the volume option:
// V = freeze (FiltersEnable and withFreeze), timecode (overlayTC), scale (scale > 1), hue and
// deinterlace (FiltersEnable); U = noise reduction (FiltersEnable); result
// (" -vf " + V) + (" -af " + U) + " " + AudioFilter.
QString ActiveFilters(const TFilter& f, const TFilterContext& c, bool withFreeze, int scale, bool overlayTC);
