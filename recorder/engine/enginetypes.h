#pragma once
// Named values of the engine's protocol and settings.

// Kinds of report (the msgType of a status message).
enum TMsgType : int { MsgGeneral = 0, MsgRecordedFile = 1, MsgError = 3 };

// A profile's input (InputType).
enum TInputType : int { InputFile = 0, InputURL = 1, InputCard = 2 };

// Capture states (CaptureState) are those of the status record (statusrecord.h): CaptureStopped,
// CaptureCutPending, CaptureRecording, CapturePaused.
