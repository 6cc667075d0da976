#pragma once
// The time index: which recorded file holds which moment of the day.
//
// One index per destination, beside its recorded-file list (same name, ".index" instead of
// ".log"). UTF-8 text: the first line is kTimeIndexHeader, then one line per finished file in the
// order files finish, fields separated by one TAB:
//   first-frame time   ISO 8601 local time with milliseconds and UTC offset,
//                      e.g. 2026-12-13T14:32:10.040+01:00 (capture time on the engine's clock)
//   timecode           HH:MM:SS:FF, or HH:MM:SS;FF for drop-frame
//   frames             frames in the file (at least 1: a file without frames is never listed)
//   rate               num/den, e.g. 25/1 or 30000/1001
//   path               the file's absolute path (any character but TAB and line breaks)
// Readers skip (and count) lines that do not parse; "#" lines are comments. Pure functions, safe
// on any thread; the parser is written by hand so that a year of files reads in milliseconds.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

inline constexpr const char* kTimeIndexHeader = "# ingest time index 1";

struct TTimeIndexEntry {
    qint64 StartMs = 0;    // capture time of the first frame, ms since the epoch (UTC)
    int UtcOffsetSec = 0;  // the local UTC offset at that time, east positive
    QString Timecode;      // timecode of the first frame, "HH:MM:SS:FF" or "HH:MM:SS;FF"
    qint64 Frames = 0;     // frames in the file
    int RateNum = 25;      // frame rate num/den
    int RateDen = 1;
    QString Path;  // the file's absolute path

    // Time of frame k of the file (k may be Frames: the moment just after the last frame),
    // rounded to the nearest millisecond.
    qint64 FrameTimeMs(qint64 k) const;
    qint64 EndMs() const { return FrameTimeMs(Frames); }
};

// One index line with its "\n"; empty when the entry cannot be written (a TAB or line break in
// the path or timecode, no frames, a rate that is not positive).
QByteArray FormatTimeIndexLine(const TTimeIndexEntry& entry);

struct TTimeIndex {
    std::vector<TTimeIndexEntry> Entries;  // in file order
    int Skipped = 0;                       // lines that did not parse
};
// Every entry of an index file's text.
TTimeIndex ParseTimeIndex(const QByteArray& text);

// The index file that belongs to a recorded-file list file name: ".log" replaced by ".index"
// (appended when the name has no ".log").
QString TimeIndexFileName(const QString& listFileName);

struct TTimeIndexFile {
    QString FileName;  // the index file
    TTimeIndex Index;  // its entries, sorted by first-frame time
    QString Error;     // why it could not be read; empty when read
};
// Every index of channel n of the station (folder with a trailing "/"): the files
// "Logs/Rec<n>-*.index", in name order, each sorted by first-frame time.
std::vector<TTimeIndexFile> ReadChannelIndexes(const QString& station, int channel);

struct TTimeIndexMatch {
    bool Found = false;
    int Entry = -1;       // found: the entry that holds the moment
    qint64 Frame = 0;     // found: the frame of that file shown at the moment
    qint64 OffsetMs = 0;  // found: that frame's time from the file's first frame
    int Before = -1;      // not found: the last entry that ends before the moment (-1: none)
    int After = -1;       // not found: the first entry that starts after the moment (-1: none)
};
// The file and frame that show moment timeMs (ms since the epoch, UTC) in entries sorted by
// first-frame time, or the gap it falls in. Frame k holds the moments from FrameTimeMs(k) up to
// FrameTimeMs(k + 1), so a frame's time written in whole milliseconds finds that frame.
TTimeIndexMatch FindInIndex(const std::vector<TTimeIndexEntry>& entries, qint64 timeMs);

// The timecode `frames` frames after `timecode` at the rate (drop-frame counted as the text's
// ";" says, at 30000/1001 and 60000/1001), wrapping at 24 hours; empty for a text that is no
// timecode or a rate a timecode cannot count.
QString TimecodeAfter(const QString& timecode, qint64 frames, int rateNum, int rateDen);

// Reads an ISO 8601 time with date, "YYYY-MM-DDTHH:MM:SS[.mmm](Z|+HH:MM|-HH:MM)" (a space for the
// "T" allowed, 1 to 3 fraction digits): ms since the epoch and the offset written. False when text
// is no such time.
bool ParseTimeIndexTime(QByteArrayView text, qint64& ms, int& utcOffsetSec);
// ms since the epoch as the index writes it, in local time at utcOffsetSec.
QByteArray FormatTimeIndexTime(qint64 ms, int utcOffsetSec);
