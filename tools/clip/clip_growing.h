#pragma once
// The file a destination is recording right now is in its recorded-file list but not yet in its
// time index (the index lists finished files). A clip may still use the part already written:
// while recorded, the files are fragmented MP4 (or streams such as MPEG-TS), readable up to the
// last whole fragment.

#include "timeindex.h"

#include <QByteArray>
#include <QString>
#include <vector>

// The file being recorded according to a recorded-file list ("path=size" lines; the last line is
// the newest file): the last line's file when the index (entries) does not hold it and it exists;
// empty otherwise.
QString GrowingFile(const QByteArray& listText, const std::vector<TTimeIndexEntry>& entries);

// An index entry for the part of a growing file written so far: its whole GOPs but the last (which
// may still be incomplete). Its first-frame time: right where `previous` (the last finished file,
// or null) ends when the file's own timecode agrees with that (or it has none), else the time of
// day of its timecode on the day that puts it before the file's last write. False, with why, when
// that cannot be told or nothing whole is written yet.
bool GrowingEntry(const QString& path, const TTimeIndexEntry* previous, TTimeIndexEntry* entry, QString* why);
