#include "timecode.h"

#include "routines.h"

#include <cmath>
#include <optional>

namespace {

constexpr double kMaxRate = 1000000;

// Nearest integer, halves to even, whatever the floating-point rounding mode is.
double RoundHalfEven(double x)
{
    const double low = std::floor(x);
    const double diff = x - low;
    if (diff > 0.5)
        return low + 1;
    if (diff < 0.5)
        return low;
    return std::fmod(low, 2) == 0 ? low : low + 1;
}

// The rate a count is divided by, or nothing when it is unusable.
std::optional<qint64> DivisorRate(double frameRate)
{
    if (!std::isfinite(frameRate))
        return std::nullopt;
    const double r = RoundHalfEven(frameRate);
    if (r < 1 || r > kMaxRate)
        return std::nullopt;
    return qint64(r);
}

QString Part(qint64 value) { return PadZeros(QString::number(value), 2); }

QString FrameForm(qint64 seconds, qint64 frames)
{
    return QStringLiteral("%1:%2:%3.%4").arg(Part(seconds / 3600 % 24), Part(seconds / 60 % 60), Part(seconds % 60), Part(frames));
}

QString DayForm(qint64 seconds)
{
    return QStringLiteral("%1;%2:%3:%4").arg(Part(seconds / 86400), Part(seconds / 3600 % 24), Part(seconds / 60 % 60), Part(seconds % 60));
}

}  // namespace

QString FramesToTimecode(qint64 frames, double frameRate)
{
    const auto r = DivisorRate(frameRate);
    if (!r)
        return QString::fromLatin1(kUnknownTimecode);
    return FrameForm(frames / *r, frames % *r);
}

QString MsToTimecode(qint64 ms) { return FrameForm(ms / 1000, ms % 1000 * 25 / 1000); }

QString MsToTimecodeAt(qint64 ms, double frameRate)
{
    if (!std::isfinite(frameRate) || frameRate < 0 || frameRate > kMaxRate)
        return QString::fromLatin1(kUnknownTimecode);
    return FrameForm(ms / 1000, qint64(RoundHalfEven(double(ms % 1000) * frameRate / 1000)));
}

QString FramesToDayTime(qint64 frames, double frameRate)
{
    const auto r = DivisorRate(frameRate);
    if (!r)
        return QString::fromLatin1(kUnknownDayTime);
    return DayForm(frames / *r);
}

QString MsToDayTime(qint64 ms) { return DayForm(ms / 1000); }
