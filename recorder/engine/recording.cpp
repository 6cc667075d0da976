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
    FRecording.StartDiff = std::clamp<qint64>(t, -BufferSize, 0);
    const QDateTime now = CurrentTime();
    FRecording.CaptureStartTimeMs = now.toMSecsSinceEpoch();
    FRecording.TotalFrameCount = 0;
    FStartBlocker.clear();  // the operator asked: a start that cannot start always says why
    Start(FInput.Rings.CBV.WPos.load() + FRecording.StartDiff.load(), now);
}

QString TDMRec::StartBlocker() const
{
    if (Profile.Encoder.empty())
        return QStringLiteral("profile \"%1\" has no encoder").arg(Profile.Name);
    if (Profile.Encoder[0].Destinations.empty())
        return QStringLiteral("the first encoder of profile \"%1\" has no destination").arg(Profile.Name);
    if (!FInputOpen || !FInput.Geometry.HasVideo())
        return QStringLiteral("the input is not open") + (FInputError.isEmpty() ? QString() : QStringLiteral(": ") + FInputError);
    return QString();
}

bool TDMRec::Start(qint64 position, const QDateTime& time)
{
    // Nothing to record (no encoder, no destination, no input): the encoder is not touched, and
    // the reason is reported once for as long as it holds.
    const QString blocker = StartBlocker();
    if (!blocker.isEmpty()) {
        if (blocker != FStartBlocker)
            Report(true, MsgError, QStringLiteral("Error:cannot start recording: ") + blocker, TimeStamp());
        FStartBlocker = blocker;
        return false;
    }
    FStartBlocker.clear();
    if (FRecording.FFEncoder.TaskCount() > 0) {
        if (FRecording.FFEncoder.Working()) {
            // The last file still takes its frames up to its stop: this one starts where it was
            // asked to once that file is finished (a later tick).
            if (FRecording.CaptureState == TCaptureState::Stopped)
                FRecording.StartAfterDrain(position);
            return false;
        }
        FRecording.FFEncoder.ClearTasks();
    }
    FRecording.Rewind(position);
    // One memory adapter per encoder of the profile as it is now (a reload may have added
    // encoders); the encoder that used them has ended, so none is in use.
    FRecording.EnsureAdapters(Profile.Encoder.size());
    const TEncoder& e = Profile.Encoder[0];

    // Video input.
    const TInputGeometry& g = FInput.Geometry;
    FRecording.FIA.on_read_header = [this](ingest::media::VideoHeader& h) {
        h.width = FInput.Geometry.VideoWidth;
        h.height = FInput.Geometry.VideoHeight;
        h.pix_fmt = FInput.Geometry.PixelFormat;
        h.frame_bytes = int(FInput.Geometry.CardFrameBytes);
        return true;
    };
    FRecording.FIA.on_read_frame = [this](uint8_t* b, int size) { return FRecording.ReadFrame(b, size); };
    const QString video = g.FrameInputOptions();
    const int task = FRecording.FFEncoder.AddTask(FRecording.FIA.Name(), video.toStdString());
    if (task < 0) {
        LastErrorMessage = QString::fromStdString(FRecording.FFEncoder.LastError());
        Memo.Add(QStringLiteral("Error: frameinput : ") + LastErrorMessage);
        Report(true, MsgError, QStringLiteral("Error: init VideoInputOption") + LastErrorMessage);
        return false;
    }

    // Audio input.
    if (FInput.Geometry.AudioChannels > 0) {
        FRecording.WIA.on_read_header = [this](ingest::media::AudioHeader& h) {
            h.sample_rate = FInput.Geometry.AudioSampleRate;
            h.channels = FInput.Geometry.AudioChannels;
            h.sample_fmt = FInput.Geometry.SampleFormat;
            h.block_bytes = int(FInput.Geometry.FrameASize);
            return true;
        };
        FRecording.WIA.on_read_wave = [this](uint8_t* b, int size) { return FRecording.ReadWave(b, size); };
        const QString audio = QStringLiteral("-f waveinput -ar %1 -ac %2 -sample_fmt %3")
                                  .arg(FInput.Geometry.AudioSampleRate)
                                  .arg(FInput.Geometry.AudioChannels)
                                  .arg(SampleFormatName(FInput.Geometry.SampleFormat));
        if (FRecording.FFEncoder.AddInput(task, FRecording.WIA.Name(), audio.toStdString()) < 0) {
            LastErrorMessage = QString::fromStdString(FRecording.FFEncoder.LastError());
            FRecording.FFEncoder.RemoveTask(task);
            Memo.Add(QStringLiteral("Error: waveinput : ") + LastErrorMessage);
            Report(true, MsgError, QStringLiteral("Error:  init AudioInputOption") + LastErrorMessage);
            return false;
        }
    }

    // Output options from the first encoder's format row.
    TFilterContext context;
    context.FiltersEnable = FiltersEnable;
    const QString params = size_t(e.FormatIdx) < e.FormatParams.size() ? e.FormatParams[size_t(e.FormatIdx)] : QString();
    const QString templ = e.FormatIdx >= 0 && size_t(e.FormatIdx) < Formats().size() ? FormatValue(e.FormatIdx) : QString();
    const QString options =
        ActiveFilters(Profile.Filters, context, false, 0, false) + u' ' + ExpandTemplate(templ, params, FInput.Geometry.TotalAudioChannels);

    const bool fresh = FRecording.CaptureState == TCaptureState::Stopped;
    bool outputSet = false;
    FRecording.File.toFile = e.OutPutType == OutputFile;
    if (e.OutPutType == OutputFile) {
        CapturingFileName = MakeFileName(Profile, 0, 0, time, Profile.CapturingFileTitle);
        // Never replace an existing recording (an encoder that ended by itself restarts with a
        // name from the same start time), nor reuse the name of an empty file removed since.
        if (!fresh)
            FOpenedNames << FRecording.File.fileName;
        else
            FOpenedNames.clear();
        if (QFileInfo::exists(NativePath(CapturingFileName)) || FOpenedNames.contains(CapturingFileName)) {
            const QString first = UniqueFileName(CapturingFileName, u'.' + e.Ext, false);
            const QString base = first.chopped(2 + e.Ext.size());  // without "_1" + "." + Ext
            CapturingFileName = first;
            for (int k = 2; FOpenedNames.contains(CapturingFileName) || QFileInfo::exists(NativePath(CapturingFileName)); ++k)
                CapturingFileName = base + u'_' + QString::number(k) + u'.' + e.Ext;
        }
        TDM_MAA& maa = *FRecording.MAAs[0];
        maa.Prepare(Profile, CapturingFileName, time);
        outputSet = FRecording.FFEncoder.AddMemoryOutput(task, maa.MAA, CapturingFileName.toStdString(), options.toStdString());
    } else if (e.OutPutType == OutputStream) {
        CapturingFileName = e.Destinations[0].URLOut;
        outputSet = FRecording.FFEncoder.AddOutput(task, CapturingFileName.toStdString(), options.toStdString());
        if (outputSet)
            Report(true, MsgRecordedFile, QStringLiteral("Log:") + CapturingFileName, TimeStamp());
    }
    if (!outputSet) {
        LastErrorMessage = QString::fromStdString(FRecording.FFEncoder.LastError());
        FRecording.FFEncoder.RemoveTask(task);
        Memo.Add(QStringLiteral("Error SetOutput:") + LastErrorMessage);
        Report(true, MsgError, QStringLiteral("Error:SetOutput ") + LastErrorMessage + QStringLiteral("\r\n") + options);
        return false;
    }

    // What the recording thread reads while this file runs.
    FRecording.SetFile(Profile, CapturingFileName, time, g.FrameRate);

    // The output itself is opened by the worker once the first frames are encoded: a failure
    // there is the same "output cannot be set" as one found here. A new recording then does not
    // start; a running one is retried by the heartbeat, reporting only a changed error.
    auto outputUp = std::make_shared<std::atomic<bool>>(false);
    FRecording.FFEncoder.on_progress = [outputUp](int, int64_t position_us, int64_t) {
        if (position_us > 500000)
            *outputUp = true;
    };
    FRecording.FFEncoder.on_terminate = [this, fresh, outputUp, options](int t, const std::string& error) {
        if (t >= 0) {
            const qint64 dropped = FRecording.DroppedFrames.load();
            if (dropped > 0)
                FMainCalls.Post([this, dropped, file = FRecording.File.fileName] {
                    Report(true, MsgError, QStringLiteral("Error:%1 frames dropped in %2").arg(dropped).arg(file), TimeStamp());
                });
        }
        if (t >= 0 && !error.empty() && !*outputUp) {
            if (fresh) {
                TCaptureState expected = TCaptureState::Recording;
                FRecording.CaptureState.compare_exchange_strong(expected, TCaptureState::Stopped);
            }
            FMainCalls.Post([this, fresh, options, e = QString::fromStdString(error)] {
                if (!fresh)
                    OutputFailedAgain();
                if (!fresh && e == LastErrorMessage)
                    return;
                LastErrorMessage = e;
                Memo.Add(QStringLiteral("Error SetOutput:") + e);
                Report(true, MsgError, QStringLiteral("Error:SetOutput ") + e + QStringLiteral("\r\n") + options);
            });
        } else if (t >= 0 && *outputUp) {
            FMainCalls.Post([this] {  // this file recorded: no back-off
                FRestartDelayMs = 0;
                FOpenedNames.clear();
            });
        }
        if (t < 0)
            FRecording.Terminated = true;
    };
    FRecording.Begin();
    if (!FRecording.FFEncoder.Start()) {
        FRecording.Terminated = true;
        LastErrorMessage = QString::fromStdString(FRecording.FFEncoder.LastError());
        Report(true, MsgError, QStringLiteral("Error:") + LastErrorMessage);
        return false;
    }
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
    FRecording.StartDiff = a <= 0 ? std::max(-BufferSize, d + a) : std::min<qint64>(0, d + a);
}

void TDMRec::SetPreviewPosition(qint64 p) { FInput.Rings.TBPos = std::clamp<qint64>(p, -BufferSize + 1, 0); }

void TDMRec::StopClose() { Shutdown(TEnding::StopClose); }

void TDMRec::ScanDisk()
{
    const QDateTime started = QDateTime::currentDateTime();
    const QString stamp = TimeStamp();
    for (auto& maa : FRecording.MAAs)
        maa->ScanDisk(Profile);
    Report(true, MsgGeneral, QStringLiteral("Scandisk:") + Profile.Title, stamp, MsToTimecode(started.msecsTo(QDateTime::currentDateTime())));
}

void TDMRec::ReportDestinations()
{
    for (const TEncoder& e : Profile.Encoder)
        if (e.OutPutType == OutputFile)
            for (const TDestination& d : e.Destinations)
                Report(true, MsgGeneral, QStringLiteral("ChkDsk:") + d.Root, TimeStamp());
}

// Main thread: a recording that had run ended by itself again without writing anything (every
// destination full or failing). The heartbeat starts it again only after a growing pause, and
// the operator hears of it at most once a minute.
void TDMRec::OutputFailedAgain()
{
    FRestartDelayMs = FRestartDelayMs == 0 ? 1000 : std::min(FRestartDelayMs * 2, kMaxRestartDelayMs);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    FRestartNotBeforeMs = now + FRestartDelayMs;
    if (FRestartReportMs != 0 && now - FRestartReportMs < 60000)
        return;
    FRestartReportMs = now;
    Report(true, MsgError, QStringLiteral("Error:no destination takes the recording; trying again in %1 s").arg(FRestartDelayMs / 1000), TimeStamp());
}
