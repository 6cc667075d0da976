#pragma once
// The one place that knows more than one stage: which ring wakes which reader, and whose state
// the status record shows. The stages otherwise meet only through the rings and the reports.

class TInputStage;
class TRecordingStage;
class TMonitorStage;

// Main thread, before any frame arrives.
void WireStages(TInputStage& input, TRecordingStage& recording, TMonitorStage& monitor);
