#pragma once
// The status record an engine publishes in its status area "Rec" + n (200 bytes of shared memory)
// and that panels and ingest-ctl read.
//
// The record is 8-bit text at the start of the area, eight fields each ending with ",":
//   state, file frames, total frames, delay, CPU %, memory %, levels, dropped frames
// where levels is each audio channel's level (0..32767) followed by "@":
//   "2,250,500,-40,12,55,1200@800@,0,"
// Readers that know only the first seven fields read on as before.
// The area is not locked: the engine rewrites the record for every frame while readers read
// it, and a longer earlier record leaves its tail behind a shorter one. Readers therefore read
// the whole area and take only comma-terminated fields in order; a missing or damaged field
// reads as 0, so a half-rewritten record never fails a read.

#include "sharefilemap.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

constexpr std::size_t StatusAreaSize = 200;
// What an engine writes at start-up, before its first frame.
constexpr std::string_view IdleStatusRecord = "0,00:00:00.00,0;00:00:00.00,0,,";

// Capture states.
enum : int { CaptureStopped = 0, CaptureCutPending = 1, CaptureRecording = 2, CapturePaused = 3 };

struct TStatusRecord {
    int CaptureState = 0;
    qint64 VideoFrameCount = 0;  // frames written to the current file
    qint64 TotalFrameCount = 0;  // frames recorded since the recording was started
    int Delay = 0;               // frames behind the newest buffered frame (<= 0)
    int Cpu = 0;                 // percent
    int Memory = 0;              // percent
    std::vector<int> Levels;     // one per audio channel, 0..32767
    qint64 DroppedFrames = 0;    // frames the current file lost because its recording fell behind
};

// A composed record, at most StatusAreaSize bytes, built without allocating.
struct TStatusText {
    std::array<char, StatusAreaSize> Bytes{};
    std::size_t Size = 0;
    std::string_view View() const { return {Bytes.data(), Size}; }
};

// Composes the record. Levels that would not fit into the area are left out, so the record
// always ends with its eighth field complete.
void ComposeStatusRecord(const TStatusRecord& record, TStatusText& out);
// Parses a record (any bytes: the whole area, a "Status:" message's text). Levels are the
// "@"-terminated integers of the seventh field, up to the first that is not one.
TStatusRecord ParseStatusRecord(QByteArrayView bytes);

// "Rec" + n, the name of channel n's status area.
QString StatusAreaName(int channel);
// Opens channel n's status area of this station (StationNamespace()); false when there is none.
bool OpenStatusArea(TShareFileMap& area, int channel);
// Creates (or opens) channel n's status area of this station.
bool CreateStatusArea(TShareFileMap& area, int channel);
// Composes the record and writes it at the start of the area (no allocation: per frame).
void WriteStatus(const TShareFileMap& area, const TStatusRecord& record);
// Reads the whole area and parses it; all zero when the area is not open.
TStatusRecord ReadStatus(const TShareFileMap& area);
