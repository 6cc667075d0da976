/*
 * Builds the start timecode text of a recorded file, either from the time of day of a frame
 * counted at a frame rate through libavutil, or from a code the source packed into one integer.
 */
#include "file_timecode.h"

#include "circularbuffer.h"

#include <QDateTime>

extern "C" {
#include <libavutil/timecode.h>
}

bool IsDropFrameRate(int rateNum, int rateDen) { return rateDen == 1001 && (rateNum == 30000 || rateNum == 60000); }

QString TimeOfDayTimecode(qint64 ms, int utcOffsetSec, int rateNum, int rateDen)
{
    if (rateNum <= 0 || rateDen <= 0 || rateNum > 1000 * qint64(rateDen))
        return {};
    constexpr qint64 kDayMs = 86400000;
    // Wraps to milliseconds into the local day; C++ remainder keeps the sign of a negative sum, so
    // it is shifted back into range.
    qint64 inDay = (ms + utcOffsetSec * 1000LL) % kDayMs;
    if (inDay < 0)
        inDay += kDayMs;
    // Whole frames elapsed, truncated: one hour (3600000 ms) at 25/1 gives 3600000*25/1000 =
    // 90000.
    const qint64 frames = inDay * rateNum / (qint64(rateDen) * 1000);
    AVTimecode tc{};
    // Counts wrap at 24 hours rather than running past them.
    const int flags = AV_TIMECODE_FLAG_24HOURSMAX | (IsDropFrameRate(rateNum, rateDen) ? AV_TIMECODE_FLAG_DROPFRAME : 0);
    if (av_timecode_init(&tc, AVRational{rateNum, rateDen}, flags, 0, nullptr) < 0)
        return {};
    char text[AV_TIMECODE_STR_SIZE];
    return QString::fromLatin1(av_timecode_make_string(&tc, text, int(frames)));
}

QString SourceTimecodeText(int64_t packed)
{
    if (packed < 0)
        return {};
    // Hours, minutes, seconds and frames each take one byte, highest first.
    const int h = int(packed >> 24 & 0xFF), m = int(packed >> 16 & 0xFF), s = int(packed >> 8 & 0xFF), f = int(packed & 0xFF);
    if (h > 23 || m > 59 || s > 59 || f > 59)
        return {};
    const bool drop = (packed & TChunkStamp::kSourceDropFrame) != 0;
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(h, 2, 10, QChar(u'0'))
        .arg(m, 2, 10, QChar(u'0'))
        .arg(s, 2, 10, QChar(u'0'))
        .arg(QChar(drop ? u';' : u':'))
        .arg(f, 2, 10, QChar(u'0'));
}

int LocalUtcOffset(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc(); }
