#pragma once
// Which frames of which recorded files make a clip from one moment to another, found through a
// destination's time index. Pure functions, safe on any thread.

#include "timeindex.h"

#include <QString>
#include <QStringList>
#include <vector>

// A run of frames of the clip: frames [First, First + Count) of a file, or Count frames where no
// file holds the moments (a gap).
struct TClipPiece {
    QString Path;  // empty for a gap
    qint64 First = 0;
    qint64 Count = 0;
    qint64 StartMs = 0;  // time of the run's first frame (ms since the epoch, UTC)
    bool Gap() const { return Path.isEmpty(); }
};

struct TClipPlan {
    std::vector<TClipPiece> Pieces;  // in clip order, every frame once
    qint64 Frames = 0;               // frames of the clip
    qint64 GapFrames = 0;            // of them, frames no file holds
    int RateNum = 25, RateDen = 1;
    QString Timecode;  // timecode of the clip's first frame ("HH:MM:SS:FF", ";" drop-frame)
    QStringList Gaps;  // one text per gap: "no recording from ... to ... (N frames)"
    QString Error;     // why there is no clip (nothing recorded in the span, mixed rates)
};

// The frames of moments [fromMs, toMs) (ms since the epoch, UTC) in the entries of one index,
// sorted by first-frame time: frame k of a file holds the moments from its time up to the next
// frame's, so the clip starts with the frame shown at fromMs and ends with the last frame that
// starts before toMs. Files that overlap (a clock set back) give each moment once.
TClipPlan PlanClip(const std::vector<TTimeIndexEntry>& entries, qint64 fromMs, qint64 toMs);

// The index of a channel whose entries hold most of the span (the first such in name order);
// -1 when none holds any of it.
int BestIndexForSpan(const std::vector<TTimeIndexFile>& indexes, qint64 fromMs, qint64 toMs);

// A moment as operators write it: "YYYY-MM-DDTHH:MM:SS[.mmm]" (a space for the "T" allowed), in
// local time unless it ends with "Z" or "+HH:MM"/"-HH:MM"; or "HH:MM[:SS[.mmm]]", today in local
// time on the station's clock (as ingest-ctl find reads it). ms since the epoch (UTC); false when
// the text is no such moment.
bool ParseClipTime(const QString& text, qint64* ms);
