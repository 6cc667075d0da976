#include "stage_wiring.h"

#include "input_stage.h"
#include "monitor_stage.h"
#include "recording_stage.h"

void WireStages(TInputStage& input, TRecordingStage& recording, TMonitorStage& monitor)
{
    // A new frame or sound chunk wakes the encoders that read that ring, and no others.
    input.Rings().CBV.OnPush = [&recording, &monitor] {
        recording.VideoArrived();
        monitor.VideoArrived();
    };
    input.Rings().CBA.OnPush = [&recording] { recording.SoundArrived(); };
    // The status record the input writes with each frame carries the recording's state.
    input.OnFillStatus = [&recording](TStatusRecord& status) { recording.FillStatus(status); };
}
