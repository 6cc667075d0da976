// Recordings as the main thread runs them: start (file names, the encoder's inputs and outputs),
// stop, cut, pause and time-shift. The recording stage (recording_stage.cpp) reads the rings.
#include "clockmark.h"
#include "dm_maa.h"
#include "dmrec.h"

#include "dmcommon.h"
#include "filenames.h"
#include "formats.h"
#include "processes.h"
#include "routines.h"
#include "station.h"
#include "timecode.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <memory>
#include <unistd.h>

void TDMRec::StartStop(const QString& tbPos)
{
    if (FRecording.CaptureState != TCaptureState::Stopped) {
        Stop();
        return;
    }
    bool ok = false;
    const qint64 t = tbPos.trimmed().toLongLong(&ok);
    if (!ok)
        return;  // a malformed value drops the message
    // The offset is in frames behind the newest one and is held between -BufferSize and 0: with
    // BufferSize 250, "-400" gives -250 and "30" gives 0.
    FRecording.StartDiff = std::clamp<qint64>(t, -BufferSize, 0);
    const QDateTime now = CurrentTime();
    FRecording.CaptureStartTimeMs = now.toMSecsSinceEpoch();
    FRecording.TotalFrameCount = 0;
    FStartBlocker.clear();  // the operator asked: a start that cannot start always says why
    // The first frame recorded is the newest written one plus StartDiff: WPos 1000 with StartDiff
    // -100 starts at 900.
    Start(FInput.Rings.CBV.WPos.load() + FRecording.StartDiff.load(), now);
}

bool TDMRec::Start(qint64 position, const QDateTime& time)
{
    const TRecordingStage::TStartResult result =
        FRecording.StartFile({Profile, FInput.Geometry, FInputOpen, FInputError, FiltersEnable, position, time});
    using R = TRecordingStage::TStartResult;
    // A blocked start is reported only when its reason differs from the last one reported;
    // StartStop clears FStartBlocker, so an operator's request always reports.
    if (result.kind == R::Blocked) {
        // Reported once for as long as it holds.
        if (result.reason != FStartBlocker)
            Report(true, MsgError, TReportWord::Error, QStringLiteral("cannot start recording: ") + result.reason, TimeStamp());
        FStartBlocker = result.reason;
        return false;
    }
    FStartBlocker.clear();
    // Only a failure keeps its reason in LastErrorMessage; every result other than Started returns
    // false without naming a file.
    if (result.kind == R::Failed)
        LastErrorMessage = result.reason;
    if (result.kind != R::Started)
        return false;
    CapturingFileName = FRecording.File.fileName;
    // With the time code overlay enabled, the preview is rebuilt so its filters see the recording
    // state.
    if (OverlayTCEnable)
        PVWCounter = Tag + 2;
    return true;
}

void TDMRec::Stop()
{
    FRecording.Stop();
    PVWCounter = Tag + 2;
    Profile.CapturingFileTitle.clear();
}

void TDMRec::SwitchToNextFile() { FRecording.Cut(); }

void TDMRec::PauseRecording(qint64 a)
{
    if (FRecording.TogglePause(a))
        PVWCounter = Tag + 2;
}

void TDMRec::AdjustStartDiff(qint64 a)
{
    const qint64 d = FRecording.StartDiff;
    // A negative step moves the start earlier, down to -BufferSize, and a positive one later, up
    // to 0: StartDiff -10 with a = 30 becomes 0.
    FRecording.StartDiff = a <= 0 ? std::max(-BufferSize, d + a) : std::min<qint64>(0, d + a);
}

// The preview position runs from -BufferSize + 1 to 0, where 0 is the newest frame.
void TDMRec::SetPreviewPosition(qint64 p) { FInput.Rings.TBPos = std::clamp<qint64>(p, -BufferSize + 1, 0); }

void TDMRec::StopClose() { Shutdown(TEnding::StopClose); }

void TDMRec::ScanDisk()
{
    const QDateTime started = QDateTime::currentDateTime();
    const QString stamp = TimeStamp();
    for (auto& maa : FRecording.MAAs)
        maa->ScanDisk(Profile);
    // The stamp is taken before scanning, and the elapsed time of all the scans is reported as a
    // time code.
    Report(true, MsgGeneral, TReportWord::Scandisk, Profile.Title, stamp, MsToTimecode(started.msecsTo(QDateTime::currentDateTime())));
}

void TDMRec::ReportDestinations()
{
    for (const TEncoder& e : Profile.Encoder)
        if (e.OutPutType == OutputFile)
            for (const TDestination& d : e.Destinations)
                Report(true, MsgGeneral, TReportWord::ChkDsk, d.Root, TimeStamp());
}
