#pragma once
// Publishes what the engine lands on disk (figures.h) once a second from the heartbeat.
//
// Threads: main only; it reads the recording stage's atomics and the destinations' landing
// counters, which the recording thread updates.

#include "enginetypes.h"

#include <QtGlobal>

class TRecordingStage;

class TFiguresPublisher {
public:
    // Every heartbeat; writes the file of channel at most once a second.
    void Tick(int channel, const TRecordingStage& recording);
    // Messages with a word the engine does not know, since it started.
    void SetUnknownCommands(qint64 count) { FUnknownCommands = count; }

private:
    qint64 FLastMs = 0;
    TCaptureState FState = TCaptureState::Stopped;
    qint64 FStateSinceMs = 0;
    qint64 FActiveSinceMs = 0;
    qint64 FDropped = 0;
    qint64 FLastDropMs = 0;
    qint64 FUnknownCommands = 0;
};
