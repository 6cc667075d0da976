// Recordings: start, stop, cut, pause and time-shift, and the read handlers that feed the
// recording encoder from the rings.
#include "clockmark.h"
#include "dm_maa.h"
#include "dmrec.h"

#include "decklink.h"
#include "dmcommon.h"
#include "filenames.h"
#include "formats.h"
#include "processes.h"
#include "routines.h"
#include "station.h"
#include "timecode.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <memory>
#include <unistd.h>

void TDMRec::StartStop(const QString& tbPos)
{
    if (CaptureState != CaptureStopped) {
        Stop();
        return;
    }
    bool ok = false;
    const qint64 t = tbPos.trimmed().toLongLong(&ok);
    if (!ok)
        return;  // a malformed value drops the message
    StartDiff = std::clamp<qint64>(t, -BufferSize, 0);
    const QDateTime now = CurrentTime();
    CaptureStartTimeMs = now.toMSecsSinceEpoch();
    TotalFrameCount = 0;
    FStartBlocker.clear();  // the operator asked: a start that cannot start always says why
    Start(CBV.WPos.load() + StartDiff.load(), now);
}

QString TDMRec::StartBlocker() const
{
    if (Profile.Encoder.empty())
        return QStringLiteral("profile \"%1\" has no encoder").arg(Profile.Name);
    if (Profile.Encoder[0].Destinations.empty())
        return QStringLiteral("the first encoder of profile \"%1\" has no destination").arg(Profile.Name);
    if (!FInputOpen || FVideoWidth <= 0 || FrameRate <= 0)
        return QStringLiteral("the input is not open") + (FInputError.isEmpty() ? QString() : QStringLiteral(": ") + FInputError);
    return QString();
}

qint64 TDMRec::FrameBytes() const
{
    if (FBitPerSample > 0)  // capture card: what the card stores per frame
        return qint64(FVideoWidth) * FVideoHeight * FBitPerSample / 8 + (Profile.DeckPixelFormat == 1 ? 480000 : 0);
    return 0;  // decoded frames: the packed size of the pixel format
}

bool TDMRec::Start(qint64 position, const QDateTime& time)
{
    CBV.RPos = std::max<qint64>(0, position);
    CBA.RPos = std::max<qint64>(0, position);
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
    if (FFEncoder.TaskCount() > 0) {
        if (FFEncoder.Working())
            return false;  // the last file is still being finished: a later tick starts
        FFEncoder.ClearTasks();
    }
    // One memory adapter per encoder of the profile as it is now (a reload may have added
    // encoders); the encoder that used them has ended, so none is in use.
    while (MAAs.size() < Profile.Encoder.size())
        MAAs.push_back(std::make_unique<TDM_MAA>(*this, int(MAAs.size())));
    const TEncoder& e = Profile.Encoder[0];

    // Video input.
    FIA.on_read_header = [this](ingest::media::VideoHeader& h) {
        h.width = FVideoWidth;
        h.height = FVideoHeight;
        h.pix_fmt = FPixelFormat;
        h.frame_bytes = int(FrameBytes());
        return true;
    };
    FIA.on_read_frame = [this](uint8_t* b, int size) { return FIAReadFrameYUV(b, size); };
    const QString video = QStringLiteral("-f frameinput -input_type yuv -pix_fmt %1 %2 -r %3 -s %4x%5")
                              .arg(PixelFormatName(FPixelFormat), FVCodec, FrameRateText(FrameRate))
                              .arg(FVideoWidth)
                              .arg(FVideoHeight);
    const int task = FFEncoder.AddTask(FIA.Name(), video.toStdString());
    if (task < 0) {
        LastErrorMessage = QString::fromStdString(FFEncoder.LastError());
        Memo.Add(QStringLiteral("Error: frameinput : ") + LastErrorMessage);
        Report(true, MsgError, QStringLiteral("Error: init VideoInputOption") + LastErrorMessage);
        return false;
    }

    // Audio input.
    if (FAudioChannels > 0) {
        WIA.on_read_header = [this](ingest::media::AudioHeader& h) {
            h.sample_rate = FAudioSampleRate;
            h.channels = FAudioChannels;
            h.sample_fmt = FSampleFormat;
            h.block_bytes = int(FrameASize);
            return true;
        };
        WIA.on_read_wave = [this](uint8_t* b, int size) { return WIAReadWaveData(b, size); };
        const QString audio = QStringLiteral("-f waveinput -ar %1 -ac %2 -sample_fmt %3")
                                  .arg(FAudioSampleRate)
                                  .arg(FAudioChannels)
                                  .arg(SampleFormatName(FSampleFormat));
        if (FFEncoder.AddInput(task, WIA.Name(), audio.toStdString()) < 0) {
            LastErrorMessage = QString::fromStdString(FFEncoder.LastError());
            FFEncoder.RemoveTask(task);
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
        ActiveFilters(Profile.Filters, context, false, 0, false) + u' ' + ExpandTemplate(templ, params, FTotalAudioChannels);

    const bool fresh = CaptureState == CaptureStopped;
    bool outputSet = false;
    FRecording.toFile = e.OutPutType == 0;
    if (e.OutPutType == 0) {
        CapturingFileName = MakeFileName(Profile, 0, 0, time, Profile.CapturingFileTitle);
        // Never replace an existing recording (an encoder that ended by itself restarts with a
        // name from the same start time), nor reuse the name of an empty file removed since.
        if (!fresh)
            FOpenedNames << FRecording.fileName;
        else
            FOpenedNames.clear();
        if (QFileInfo::exists(NativePath(CapturingFileName)) || FOpenedNames.contains(CapturingFileName)) {
            const QString first = UniqueFileName(CapturingFileName, u'.' + e.Ext, false);
            const QString base = first.chopped(2 + e.Ext.size());  // without "_1" + "." + Ext
            CapturingFileName = first;
            for (int k = 2; FOpenedNames.contains(CapturingFileName) || QFileInfo::exists(NativePath(CapturingFileName)); ++k)
                CapturingFileName = base + u'_' + QString::number(k) + u'.' + e.Ext;
        }
        TDM_MAA& maa = *MAAs[0];
        maa.Prepare(Profile, CapturingFileName, time);
        outputSet = FFEncoder.AddMemoryOutput(task, maa.MAA, CapturingFileName.toStdString(), options.toStdString());
    } else if (e.OutPutType == 1) {
        CapturingFileName = e.Destinations[0].URLOut;
        outputSet = FFEncoder.AddOutput(task, CapturingFileName.toStdString(), options.toStdString());
        if (outputSet)
            Report(true, MsgRecordedFile, QStringLiteral("Log:") + CapturingFileName, TimeStamp());
    }
    if (!outputSet) {
        LastErrorMessage = QString::fromStdString(FFEncoder.LastError());
        FFEncoder.RemoveTask(task);
        Memo.Add(QStringLiteral("Error SetOutput:") + LastErrorMessage);
        Report(true, MsgError, QStringLiteral("Error:SetOutput ") + LastErrorMessage + QStringLiteral("\r\n") + options);
        return false;
    }

    // What the recording thread reads while this file runs.
    CopyProfile(Profile, FRecording.profile);
    FRecording.fileName = CapturingFileName;
    FRecording.markIndex = ClockMarkPeriod(time, Profile.Duration);

    // The output itself is opened by the worker once the first frames are encoded: a failure
    // there is the same "output cannot be set" as one found here. A new recording then does not
    // start; a running one is retried by the heartbeat, reporting only a changed error.
    auto outputUp = std::make_shared<std::atomic<bool>>(false);
    FFEncoder.on_progress = [outputUp](int, int64_t position_us, int64_t) {
        if (position_us > 500000)
            *outputUp = true;
    };
    FFEncoder.on_terminate = [this, fresh, outputUp, options](int t, const std::string& error) {
        if (t >= 0) {
            const qint64 dropped = DroppedFrames.load();
            if (dropped > 0)
                FMainCalls.Post([this, dropped, file = FRecording.fileName] {
                    Report(true, MsgError, QStringLiteral("Error:%1 frames dropped in %2").arg(dropped).arg(file), TimeStamp());
                });
        }
        if (t >= 0 && !error.empty() && !*outputUp) {
            if (fresh) {
                int expected = CaptureRecording;
                CaptureState.compare_exchange_strong(expected, CaptureStopped);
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
            Terminated = true;
    };
    AudioFrameCount = 0;
    VideoFrameCount = 0;
    DroppedFrames = 0;
    FDropReportMs = 0;
    Terminated = false;
    CaptureState = CaptureRecording;
    if (!FFEncoder.Start()) {
        Terminated = true;
        LastErrorMessage = QString::fromStdString(FFEncoder.LastError());
        Report(true, MsgError, QStringLiteral("Error:") + LastErrorMessage);
        return false;
    }
    if (OverlayTCEnable)
        PVWCounter = Tag + 2;
    return true;
}

void TDMRec::Stop()
{
    CaptureState = CaptureStopped;
    PVWCounter = Tag + 2;
    Profile.CapturingFileTitle.clear();
    ingest::media::Adapter::Signal();
}

void TDMRec::SwitchToNextFile()
{
    int expected = CaptureRecording;
    if (CaptureState.compare_exchange_strong(expected, CaptureCutPending))
        CaptureStartTimeMs = CurrentTime().toMSecsSinceEpoch();
}

void TDMRec::PauseRecording(qint64 a)
{
    const int state = CaptureState;
    if (state == CaptureRecording) {
        CaptureState = CapturePaused;
    } else if (state == CapturePaused) {
        StartDiff = a;
        CBV.RPos = std::max<qint64>(0, CBV.WPos.load() + a);
        // The sound moves with the picture; left behind, it would replay the paused span and
        // run seconds out of sync with the video for the rest of the file.
        CBA.RPos = CBV.RPos.load();
        CaptureState = CaptureRecording;
    } else {
        return;
    }
    PVWCounter = Tag + 2;
}

void TDMRec::AdjustStartDiff(qint64 a)
{
    const qint64 d = StartDiff;
    StartDiff = a <= 0 ? std::max(-BufferSize, d + a) : std::min<qint64>(0, d + a);
}

void TDMRec::SetPreviewPosition(qint64 p)
{
    TBPos = std::clamp<qint64>(p, -BufferSize + 1, 0);
}

void TDMRec::StopClose() { Shutdown(TEnding::StopClose); }

void TDMRec::ScanDisk()
{
    const QDateTime started = QDateTime::currentDateTime();
    const QString stamp = TimeStamp();
    for (auto& maa : MAAs)
        maa->ScanDisk(Profile);
    Report(true, MsgGeneral, QStringLiteral("Scandisk:") + Profile.Title, stamp, MsToTimecode(started.msecsTo(QDateTime::currentDateTime())));
}

void TDMRec::ReportDestinations()
{
    for (const TEncoder& e : Profile.Encoder)
        if (e.OutPutType == 0)
            for (const TDestination& d : e.Destinations)
                Report(true, MsgGeneral, QStringLiteral("ChkDsk:") + d.Root, TimeStamp());
}

// ---------------------------------------------------------------------------------------------
// Read handlers (recording thread)

int TDMRec::FIAReadFrameYUV(uint8_t* buffer, int size)
{
    const int state = CaptureState;
    if (state == CapturePaused)
        return ingest::media::kTryAgain;
    if (state == CaptureStopped || state == CaptureCutPending)
        return ingest::media::kEndOfInput;
    qint64 r = CBV.RPos.load();
    const qint64 w = CBV.WPos.load();
    if (r >= w + StartDiff.load())
        return ingest::media::kTryAgain;
    if (r + BufferSize < w) {  // fell out of the ring: jump to the oldest frame held
        const qint64 oldest = CBV.Oldest();
        FramesDropped(oldest - r);
        r = oldest;
        CBV.RPos = r;
    }
    const qint64 got = CBV.Read(r, buffer, size_t(size));
    if (got != size) {
        if (Memo.Active())
            Memo.Add(QStringLiteral("error in write data!"));
        return ingest::media::kTryAgain;
    }
    CBV.RPos = r + 1;
    ++VideoFrameCount;
    ++TotalFrameCount;
    CutRule();
    return size;
}

int TDMRec::WIAReadWaveData(uint8_t* buffer, int size)
{
    qint64 p = CBA.RPos.load() + AudioSync.load();
    const qint64 w = CBA.WPos.load();
    if (p >= w + StartDiff.load())
        return ingest::media::kTryAgain;
    if (CaptureState != CaptureRecording && CaptureState != CapturePaused && AudioFrameCount >= VideoFrameCount)
        return ingest::media::kEndOfInput;  // the audio of the closing file has caught up
    if (CBA.RPos.load() >= CBV.RPos.load())
        return ingest::media::kTryAgain;  // audio never runs ahead of video
    if (p + BufferSize < w)
        p = CBA.Oldest();
    const qint64 got = CBA.Read(std::max<qint64>(p, 0), buffer, size_t(size));
    if (got <= 0) {
        if (Memo.Active())
            Memo.Add(QStringLiteral("error in write Audio data!"));
        return ingest::media::kTryAgain;
    }
    ++CBA.RPos;
    ++AudioFrameCount;
    return int(got);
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
    Report(true, MsgError,
           QStringLiteral("Error:no destination takes the recording; trying again in %1 s").arg(FRestartDelayMs / 1000),
           TimeStamp());
}

// Recording thread: the frames lost are counted for the file and reported at once, then at most
// once a minute while it goes on; the file's end reports the total.
void TDMRec::FramesDropped(qint64 count)
{
    if (count <= 0)
        return;
    const qint64 total = DroppedFrames += count;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (FDropReportMs != 0 && now - FDropReportMs < kDropReportMs)
        return;
    FDropReportMs = now;
    FMainCalls.Post([this, total, file = FRecording.fileName] {
        Report(true, MsgError, QStringLiteral("Error:%1 frames dropped so far in %2: the recording falls behind its input").arg(total).arg(file),
               TimeStamp());
    });
}

void TDMRec::CutRule()
{
    const TProfile& p = FRecording.profile;
    if (p.OnTime) {
        if (p.Duration <= 0)
            return;
        const QDateTime c = CurrentTime();
        // Cut once per clock mark, whatever the file names look like; the next file starts at
        // the mark even when this frame came late.
        if (ClockMarkCutDue(c, p.Duration, FRecording.markIndex)) {
            FRecording.markIndex = ClockMarkPeriod(c, p.Duration);
            CaptureStartTimeMs = ClockMarkTime(c, p.Duration).toMSecsSinceEpoch();
            int expected = CaptureRecording;
            CaptureState.compare_exchange_strong(expected, CaptureCutPending);
        }
    } else if (VideoFrameCount >= qint64(p.Duration) * FrameRate.load()) {
        CaptureStartTimeMs = CurrentTime().toMSecsSinceEpoch();
        int expected = CaptureRecording;
        CaptureState.compare_exchange_strong(expected, CaptureCutPending);
    }
}
