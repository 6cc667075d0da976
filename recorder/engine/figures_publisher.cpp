/*
 * Keeps the channel's figures between heartbeats and writes them at most once a second: each Tick
 * notes when the capture state changed, since when the recording has been active and when frames
 * were last dropped. It then fills one record with the destinations' landing counters and passes
 * it to WriteFigures.
 */
#include "figures_publisher.h"

#include "figures.h"
#include "recording_stage.h"

#include <QDateTime>
#include <algorithm>
#include <unistd.h>

void TFiguresPublisher::Tick(int channel, const TRecordingStage& recording)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const TCaptureState state = recording.State();
    // FStateSinceMs is 0 only before the first call, so the first Tick stamps the state even when
    // it is Stopped.
    if (state != FState || FStateSinceMs == 0) {
        if (state == TCaptureState::Stopped)
            FActiveSinceMs = 0;
        else if (FState == TCaptureState::Stopped || FActiveSinceMs == 0)
            FActiveSinceMs = now;
        FState = state;
        FStateSinceMs = now;
    }
    const qint64 dropped = recording.DroppedAll();
    if (dropped > FDropped) {
        FDropped = dropped;
        FLastDropMs = now;
    }
    // A clock set back writes at once. With FLastMs 5000, now 5600 returns, but now 4000 writes.
    if (now - FLastMs < 1000 && now >= FLastMs)
        return;
    FLastMs = now;

    TChannelFigures f;
    f.Pid = ::getpid();
    f.UpdatedMs = now;
    f.CaptureState = int(state);
    f.StateSinceMs = FStateSinceMs;
    f.FrameRate = std::max(0.0, recording.FileRate());
    f.ActiveSinceMs = FActiveSinceMs;
    f.DroppedFrames = FDropped;
    f.LastDropMs = FLastDropMs;
    f.UnknownCommands = FUnknownCommands;
    if (state != TCaptureState::Stopped)
        f.FileTimecode = recording.FileStart().Timecode;
    for (const auto& maa : recording.Outputs()) {
        const QString& encoder = maa->EncoderTitle();
        for (const TDM_MAA::Destination& d : maa->Destinations()) {
            // Destinations without landing counters are left out.
            if (!d.Landing)
                continue;
            TDestinationFigures fd;
            fd.Encoder = encoder;
            fd.Destination = d.settings.Title;
            fd.Root = d.settings.Root;
            fd.Bytes = d.Landing->Bytes;
            fd.LastWriteMs = d.Landing->LastWriteMs;
            fd.WriteErrors = d.Landing->WriteErrors;
            fd.LastErrorMs = d.Landing->LastErrorMs;
            fd.RefusedFiles = d.Landing->RefusedFiles;
            fd.LastRefusedMs = d.Landing->LastRefusedMs;
            fd.Writing = d.Landing->Writing;
            f.Destinations.push_back(fd);
        }
    }
    WriteFigures(channel, f);
}
