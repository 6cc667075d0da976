#pragma once
// Clock marks for cutting files at multiples of a duration (in seconds): marks fall where the
// second of the hour is a multiple of the duration, or the second of the day when files are
// longer than an hour (a two-hour file is then not cut every hour). Header-only so that it can
// be checked without an engine.

#include <QDateTime>

// The counted second of local time t for cuts every duration seconds.
inline qint64 MarkSecond(const QDateTime& t, int duration)
{
    const QTime c = t.time();
    return duration > 3600 ? c.msecsSinceStartOfDay() / 1000 : c.minute() * 60 + c.second();
}

// Whether t lies in the second of a mark.
inline bool AtClockMark(const QDateTime& t, int duration) { return duration > 0 && MarkSecond(t, duration) % duration == 0; }

// The mark period t belongs to, as a number unique over days and hours: a file started in a
// period is cut once, at the first mark of a later period, whatever its file names look like.
inline qint64 ClockMarkPeriod(const QDateTime& t, int duration)
{
    if (duration <= 0)
        return -1;
    const qint64 day = t.date().toJulianDay() * 86400;
    const qint64 hour = duration > 3600 ? 0 : qint64(t.time().hour()) * 3600;
    return day + hour + MarkSecond(t, duration) / duration * duration;
}

// The last mark at or before t (whole seconds): the start time of the file that a cut at t opens.
inline QDateTime ClockMarkTime(const QDateTime& t, int duration)
{
    const QDateTime second = t.addMSecs(-t.time().msec());
    return duration > 0 ? second.addSecs(-(MarkSecond(t, duration) % duration)) : second;
}

// The cut rule of clock-mark files: a file started in mark period `startPeriod` is cut by the
// first frame read in a later period, at or after the mark; a stalled or paused recording that
// reads no frame within the mark's own second still cuts once, at its next frame.
inline bool ClockMarkCutDue(const QDateTime& now, int duration, qint64 startPeriod)
{
    return duration > 0 && ClockMarkPeriod(now, duration) != startPeriod;
}
