#include "clip_plan.h"

#include "routines.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/timecode.h>
}

namespace {

// Frames from moment `fromMs` to `toMs` at the rate: how many frame periods, rounded down.
qint64 FramesBetween(qint64 fromMs, qint64 toMs, int num, int den)
{
    const qint64 span = toMs - fromMs;
    const qint64 scaled = span * num;
    const qint64 unit = qint64(1000) * den;
    return scaled >= 0 ? scaled / unit : -((-scaled + unit - 1) / unit);
}

// Frames rounded to the nearest (a boundary between files written in whole ms).
qint64 FramesNear(qint64 fromMs, qint64 toMs, int num, int den) { return qint64(std::llround(double(toMs - fromMs) * num / (1000.0 * den))); }

QString LocalText(qint64 ms, int offsetSec) { return QString::fromLatin1(FormatTimeIndexTime(ms, offsetSec)); }

QString GapText(qint64 fromMs, qint64 toMs, qint64 frames, int offsetSec)
{
    return QStringLiteral("no recording from %1 to %2 (%3 frames)").arg(LocalText(fromMs, offsetSec), LocalText(toMs, offsetSec)).arg(frames);
}

// Timecode of the time of day of a moment (for a clip that starts in a gap).
QString TimeOfDayTimecode(qint64 ms, int offsetSec, int num, int den, bool drop)
{
    const qint64 local = ms + qint64(offsetSec) * 1000;
    const qint64 dayMs = ((local % 86400000) + 86400000) % 86400000;
    AVTimecode tc{};
    const AVRational rate{num, den};
    if (av_timecode_init(&tc, rate, drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr) < 0)
        return QString();
    // Drop-frame timecode counts nominal frames: the frame number of a time of day is found by
    // the nominal rate over real seconds' worth of frames.
    const qint64 frames = qint64(std::llround(double(dayMs) * num / (1000.0 * den)));
    char text[AV_TIMECODE_STR_SIZE];
    tc.flags |= AV_TIMECODE_FLAG_24HOURSMAX;
    av_timecode_make_string(&tc, text, int(frames));
    return QString::fromLatin1(text);
}

}  // namespace

TClipPlan PlanClip(const std::vector<TTimeIndexEntry>& entries, qint64 fromMs, qint64 toMs)
{
    TClipPlan plan;
    if (toMs <= fromMs) {
        plan.Error = QStringLiteral("the clip ends before it starts");
        return plan;
    }
    // The files that hold any moment of the span.
    std::vector<const TTimeIndexEntry*> used;
    for (const TTimeIndexEntry& e : entries)
        if (e.Frames > 0 && e.RateNum > 0 && e.RateDen > 0 && e.EndMs() > fromMs && e.StartMs < toMs)
            used.push_back(&e);
    if (used.empty()) {
        plan.Error = QStringLiteral("nothing of the span was recorded");
        return plan;
    }
    const int num = used.front()->RateNum, den = used.front()->RateDen;
    for (const TTimeIndexEntry* e : used)
        if (qint64(e->RateNum) * den != qint64(num) * e->RateDen) {
            plan.Error = QStringLiteral("the recordings of the span change frame rate (%1/%2 in %3): a clip keeps one rate")
                             .arg(e->RateNum)
                             .arg(e->RateDen)
                             .arg(e->Path);
            return plan;
        }
    plan.RateNum = num;
    plan.RateDen = den;
    const int offsetSec = used.front()->UtcOffsetSec;
    const bool drop = used.front()->Timecode.contains(u';');

    // The cursor is the moment the next frame of the clip shows; the clip ends with the last frame
    // that starts before toMs.
    qint64 cursor = fromMs;
    const qint64 total = FramesBetween(fromMs, toMs, num, den) + ((toMs - fromMs) * num % (qint64(1000) * den) != 0 ? 1 : 0);
    auto addGap = [&](qint64 untilMs, qint64 frames) {
        if (frames <= 0)
            return;
        TClipPiece gap;
        gap.Count = frames;
        gap.StartMs = cursor;
        plan.Gaps << GapText(cursor, untilMs, frames, offsetSec);
        plan.Pieces.push_back(gap);
        plan.Frames += frames;
        plan.GapFrames += frames;
    };
    for (const TTimeIndexEntry* e : used) {
        if (plan.Frames >= total)
            break;
        if (e->EndMs() <= cursor)
            continue;  // wholly before the cursor (an overlap already covered)
        qint64 first = 0;
        if (cursor > e->StartMs) {
            // The first piece starts at the frame shown at FROM; later ones continue where the
            // file before ended.
            first = plan.Pieces.empty() ? FramesBetween(e->StartMs, cursor, num, den) : FramesNear(e->StartMs, cursor, num, den);
        } else {
            addGap(e->StartMs, std::min(FramesNear(cursor, e->StartMs, num, den), total - plan.Frames));
            cursor = e->StartMs;
        }
        first = std::clamp<qint64>(first, 0, e->Frames);
        const qint64 count = std::min(e->Frames - first, total - plan.Frames);
        if (count <= 0)
            continue;
        TClipPiece piece;
        piece.Path = e->Path;
        piece.First = first;
        piece.Count = count;
        piece.StartMs = e->FrameTimeMs(first);
        if (plan.Pieces.empty())
            plan.Timecode = TimecodeAfter(e->Timecode, first, num, den);
        plan.Pieces.push_back(piece);
        plan.Frames += count;
        cursor = e->FrameTimeMs(first + count);
    }
    if (plan.Frames < total)
        addGap(toMs, total - plan.Frames);
    if (!plan.Pieces.empty() && plan.Pieces.front().Gap())
        plan.Timecode = TimeOfDayTimecode(fromMs, offsetSec, num, den, drop);
    return plan;
}

int BestIndexForSpan(const std::vector<TTimeIndexFile>& indexes, qint64 fromMs, qint64 toMs)
{
    int best = -1;
    qint64 bestFrames = 0;
    for (int i = 0; i < int(indexes.size()); ++i) {
        const TClipPlan plan = PlanClip(indexes[i].Index.Entries, fromMs, toMs);
        if (!plan.Error.isEmpty())
            continue;
        const qint64 held = plan.Frames - plan.GapFrames;
        if (held > bestFrames) {
            best = i;
            bestFrames = held;
        }
    }
    return best;
}

bool ParseClipTime(const QString& text, qint64* ms)
{
    const QString t = text.trimmed();
    qint64 at = 0;
    int offset = 0;
    const QByteArray latin = t.toLatin1();
    // With a date and an offset: the index's own reader.
    if (ParseTimeIndexTime(latin, at, offset)) {
        *ms = at;
        return true;
    }
    // Without an offset: local time.
    QString withT = t;
    if (withT.size() > 10 && withT[10] == u' ')
        withT[10] = u'T';
    QDateTime local = QDateTime::fromString(withT, Qt::ISODateWithMs);
    if (local.isValid() && withT.contains(u'T') && withT.size() >= 19) {
        *ms = local.toMSecsSinceEpoch();
        return true;
    }
    // A time of day: today on the station's clock.
    QTime time = QTime::fromString(t, QStringLiteral("HH:mm:ss.zzz"));
    for (const char* form : {"HH:mm:ss", "HH:mm"})
        if (!time.isValid())
            time = QTime::fromString(t, QLatin1String(form));
    if (!time.isValid())
        return false;
    *ms = QDateTime(CurrentTime().date(), time).toMSecsSinceEpoch();
    return true;
}
