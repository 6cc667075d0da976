#pragma once
// What an engine has landed on disk, published once a second for the station's monitoring.
//
// Each engine rewrites RecN.figures in the station's runtime folder (StationRuntimeDir, beside its
// mailbox; temporary file RecN.figures.new and rename, so a reader sees a whole file or the
// previous one): its process, when it wrote the file, the capture
// state and since when it holds, the frames its recordings dropped, and per file destination the
// bytes that reached the disk, when bytes last reached it, the writes that failed and the files
// it refused. A reader trusts the file only while its process runs and it is fresh.
//
// The text is one "key=value" per line; destination k's keys start with "dK.". Unknown keys are
// skipped, so readers and writers of different builds get along.

#include <QByteArray>
#include <QString>
#include <vector>

struct TDestinationFigures {
    QString Encoder;           // the encoder's title in the profile
    QString Destination;       // the destination's title
    QString Root;              // its root as the settings write it
    qint64 Bytes = 0;          // bytes written to its files since the engine started
    qint64 LastWriteMs = 0;    // wall clock (ms since the epoch) of the last bytes written; 0 never
    qint64 WriteErrors = 0;    // blocks that failed to write or were dropped after a failure
    qint64 LastErrorMs = 0;    // wall clock of the last such failure
    qint64 RefusedFiles = 0;   // files it could not create or take
    qint64 LastRefusedMs = 0;  // wall clock of the last refusal
    bool Writing = false;      // a file is open on it now
};

struct TChannelFigures {
    qint64 Pid = 0;
    qint64 UpdatedMs = 0;        // wall clock of this publication
    int CaptureState = 0;        // 0 stopped, 1 cut pending, 2 recording, 3 paused
    qint64 StateSinceMs = 0;     // wall clock since which the state holds
    qint64 ActiveSinceMs = 0;    // wall clock since which the state is other than stopped; 0 stopped
    double FrameRate = 0;        // of the input; 0 while unknown
    qint64 DroppedFrames = 0;    // frames dropped by every recording since the engine started
    qint64 LastDropMs = 0;       // wall clock when that count last rose; 0 never
    qint64 UnknownCommands = 0;  // messages whose word the engine does not know, since it started
    QString FileTimecode;        // timecode of the current file's first frame; empty: no file
    std::vector<TDestinationFigures> Destinations;
};

// RecN.figures in the station's runtime folder: the one place that names the file.
QString FiguresFileName(int channel);
QByteArray FiguresText(const TChannelFigures& f);
// False when text holds no publication (no pid).
bool ParseFigures(const QByteArray& text, TChannelFigures& f);
// Replaces channel's file atomically; false when it cannot be written.
bool WriteFigures(int channel, const TChannelFigures& f);
// False when the file is missing or unreadable.
bool ReadFigures(int channel, TChannelFigures& f);
