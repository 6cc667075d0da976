#pragma once
// Timecode texts shown to operators and written to logs. Pure functions; safe on any thread.
//
// Frame form "hh:mm:ss.ff" (hours modulo 24) and day form "dd;hh:mm:ss". Every part is written
// in decimal, padded on the left with "0" to two characters. Arithmetic is signed 64-bit with
// division truncating toward zero, so a negative input gives negative parts, each with its sign:
// -30 frames at 25 frames per second are "00:00:-1.-5".
//
// A frame rate is rounded to the nearest integer, halves to even (24.5 gives 24). Where the
// count is divided by it, a rate that does not round to 1 ... 1000000 (0, negative, NaN,
// infinite, absurdly large) gives the "unknown" text kUnknownTimecode or kUnknownDayTime.

#include <QString>

inline constexpr const char* kUnknownTimecode = "--:--:--.--";
inline constexpr const char* kUnknownDayTime = "--;--:--:--";

// Frame form of a frame count at a frame rate.
QString FramesToTimecode(qint64 frames, double frameRate);
// Frame form of milliseconds at a fixed 25 frames per second, frames truncated.
QString MsToTimecode(qint64 ms);
// Frame form of milliseconds at a frame rate: frames = (ms mod 1000) x rate / 1000, rounded
// halves to even. Here the rate only scales, so 0 is allowed (frames are then 00); a rate that
// is not finite or lies outside 0 ... 1000000 gives kUnknownTimecode.
QString MsToTimecodeAt(qint64 ms, double frameRate);
// Day form of a frame count at a frame rate.
QString FramesToDayTime(qint64 frames, double frameRate);
// Day form of milliseconds.
QString MsToDayTime(qint64 ms);
