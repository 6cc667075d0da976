#pragma once
// The timecode a recorded file starts with: the time of day of its first frame on the engine's
// clock, or the code its source delivered with that frame. Pure functions, safe on any thread.

#include <QString>
#include <QtGlobal>

#include <cstdint>

// Whether a rate counts its timecode in drop-frame: 30000/1001 and 60000/1001.
bool IsDropFrameRate(int rateNum, int rateDen);
// "HH:MM:SS:FF" (";FF" at a drop-frame rate) of the frame shown at local time ms + utcOffsetSec:
// the frames of the day up to that moment, counted at the rate. Empty for a rate a timecode
// cannot count (not positive, or above 1000 frames a second).
QString TimeOfDayTimecode(qint64 ms, int utcOffsetSec, int rateNum, int rateDen);
// The text of a code a source delivered (TChunkStamp packing); empty when it is none or broken.
QString SourceTimecodeText(int64_t packed);
// The local time zone's offset from UTC at ms since the epoch, in seconds.
int LocalUtcOffset(qint64 ms);
