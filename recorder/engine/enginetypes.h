#pragma once
// Named values of the engine's protocol and settings.

#include "statusrecord.h"

#include <pthread.h>

// Kinds of report (the msgType of a status message).
enum TMsgType : int { MsgGeneral = 0, MsgRecordedFile = 1, MsgError = 3 };

// A profile's input (InputType).
enum TInputType : int { InputFile = 0, InputURL = 1, InputCard = 2 };

// An encoder's output (OutPutType): files on its destinations, or a stream to a URL.
enum TOutputType : int { OutputFile = 0, OutputStream = 1 };

// The channel's record mode (RecordMode, command "RecMode").
enum TRecordMode : int { RecordManual = 0, RecordSchedule = 1, RecordMotion = 2 };

// The capture card's picture format (DeckPixelFormat): what the card stores per frame.
enum TDeckPixelFormat : int { DeckPixel8BitYUV = 0, DeckPixel10BitYUV = 1, DeckPixel8BitARGB = 2 };

// The state of the recording, with the values the status record and the status datagram carry.
enum class TCaptureState : int {
    Stopped = CaptureStopped,
    CutPending = CaptureCutPending,
    Recording = CaptureRecording,
    Paused = CapturePaused,
};

// Names the calling thread as tools (top, ps -L, gdb) show it: "input", "record", "preview",
// "motion", "writer N". At most 15 characters.
inline void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }
