#include "recording_stage.h"

#include "clockmark.h"
#include "file_timecode.h"
#include "filenames.h"
#include "filters.h"
#include "formats.h"
#include "routines.h"
#include "station.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <numeric>

TRecordingStage::TLane::TLane(TRecordingStage& stage, size_t index)
    : Index(index), ThreadName(index == 0 ? std::string("record") : "record " + std::to_string(index + 1)),
      VPos(index == 0 ? stage.FRings.CBV.RPos : OwnVPos),
      APos(index == 0 ? stage.FRings.CBA.RPos : OwnAPos), Length{VideoFrameCount, stage.FrameRate}, Output(stage.FSink, Length, int(index))
{
    FFEncoder.SetReadTimeout(-1);
    FFEncoder.SetWriteTimeout(-1);
    // The inputs read the rings with the geometry of the file's start, for every file.
    FIA.on_read_header = [&stage, this](ingest::media::VideoHeader& h) {
        NameThisThread(ThreadName.c_str());  // the encoder's worker, at the start of each file
        h.width = stage.FGeometry.VideoWidth;
        h.height = stage.FGeometry.VideoHeight;
        h.pix_fmt = stage.FGeometry.PixelFormat;
        h.frame_bytes = int(stage.FGeometry.CardFrameBytes);
        return true;
    };
    FIA.on_lend_frame = [&stage, this](ingest::media::LentFrame& f, int size) { return stage.LendFrame(*this, f, size); };
    WIA.on_read_header = [&stage](ingest::media::AudioHeader& h) {
        h.sample_rate = stage.FGeometry.AudioSampleRate;
        h.channels = stage.FGeometry.AudioChannels;
        h.sample_fmt = stage.FGeometry.SampleFormat;
        h.block_bytes = int(stage.FGeometry.FrameASize);
        return true;
    };
    WIA.on_read_wave = [&stage, this](uint8_t* b, int size) { return stage.ReadWave(*this, b, size); };
}

TRecordingStage::TRecordingStage(const TReportSink& sink, TRings& rings) : Clock(CurrentTime), FSink(sink), FRings(rings)
{
    EnsureAdapters(1);  // the first encoder's lane always exists: the status record shows it
}

QString TRecordingStage::Blocker(const TFileStart& r) const
{
    if (r.profile.Encoder.empty())
        return QStringLiteral("profile \"%1\" has no encoder").arg(r.profile.Name);
    if (r.profile.Encoder[0].Destinations.empty())
        return QStringLiteral("the first encoder of profile \"%1\" has no destination").arg(r.profile.Name);
    if (!r.inputOpen || !r.geometry.HasVideo())
        return QStringLiteral("the input is not open") + (r.inputError.isEmpty() ? QString() : QStringLiteral(": ") + r.inputError);
    return QString();
}

// Never reuse the name of a file of this recording (an encoder that ended by itself restarts with
// a name from the same start time; an empty file was removed since). A name taken on the disk is
// left to the opener's thread, which looks at the disk: a hung mount must not hold this one.
QString TRecordingStage::NewFileName(TLane& lane, const TProfile& profile, const QDateTime& time, bool fresh)
{
    const int k = int(lane.Index);
    const QString ext = profile.Encoder[size_t(k)].Ext;
    QString name = MakeFileName(profile, k, 0, time, profile.CapturingFileTitle);
    if (!fresh)
        lane.OpenedNames << lane.CurrentName();
    else
        lane.OpenedNames.clear();
    if (lane.OpenedNames.contains(name)) {
        const QString first = UniqueFileName(name, u'.' + ext, true);
        const QString base = first.chopped(3 + ext.size());  // without "_1" + "." + Ext
        name = first;
        for (int n = 2; lane.OpenedNames.contains(name); ++n)
            name = base + u'_' + QString::number(n) + u'.' + ext;
    }
    return name;
}

void TRecordingStage::Failed(TLane& lane, int task, const QString& report, const QString& more)
{
    const QString error = QString::fromStdString(lane.FFEncoder.LastError());
    if (task >= 0)
        lane.FFEncoder.RemoveTask(task);
    lane.LastOutputError = error;
    FSink.Debug(EngineReportMessage(TReportWord::Error, lane.Label + report + error));
    FSink.Report(true, MsgError, TReportWord::Error, lane.Label + report + error + more);
}

QString TRecordingStage::SetUpLane(TLane& lane, const TFileStart& r, bool fresh)
{
    const TEncoder& e = r.profile.Encoder[lane.Index];
    if (e.Destinations.empty()) {
        const QString error = QStringLiteral("no destination");
        if (lane.LastOutputError != error)
            FSink.Report(true, MsgError, TReportWord::Error, lane.Label + QStringLiteral("has no destination; it records nothing"));
        lane.LastOutputError = error;
        return error;
    }
    ingest::media::Encoder& encoder = lane.FFEncoder;
    const int task = encoder.AddTask(lane.FIA.Name(), FGeometry.FrameInputOptions().toStdString());
    if (task < 0) {
        Failed(lane, -1, QStringLiteral(" init VideoInputOption"));
        return lane.LastOutputError;
    }
    if (FGeometry.AudioChannels > 0) {
        const QString audio = QStringLiteral("-f waveinput -ar %1 -ac %2 -sample_fmt %3")
                                  .arg(FGeometry.AudioSampleRate)
                                  .arg(FGeometry.AudioChannels)
                                  .arg(SampleFormatName(FGeometry.SampleFormat));
        if (encoder.AddInput(task, lane.WIA.Name(), audio.toStdString()) < 0) {
            Failed(lane, task, QStringLiteral("  init AudioInputOption"));
            return lane.LastOutputError;
        }
    }

    // Output options from the encoder's format row; the channel's filters apply to every encoder.
    TFilterContext context;
    context.FiltersEnable = r.filtersEnable;
    const QString params = size_t(e.FormatIdx) < e.FormatParams.size() ? e.FormatParams[size_t(e.FormatIdx)] : QString();
    const QString templ = e.FormatIdx >= 0 && size_t(e.FormatIdx) < Formats().size() ? FormatValue(e.FormatIdx) : QString();
    const QString expanded =
        ActiveFilters(r.profile.Filters, context, false, 0, false) + u' ' + ExpandTemplate(templ, params, FGeometry.TotalAudioChannels);
    // A file keeps what was recorded up to a crash; a stream is sent as its options say.
    const QString options = e.OutPutType == OutputFile ? ResilientOutputOptions(expanded, e.Ext) : expanded;

    bool outputSet = false;
    QString name;
    const bool toFile = e.OutPutType == OutputFile;
    if (toFile) {
        name = NewFileName(lane, r.profile, r.time, fresh);
        lane.Output.Prepare(r.profile, name, r.time);
        outputSet = encoder.AddMemoryOutput(task, lane.Output.MAA, name.toStdString(), options.toStdString());
    } else if (e.OutPutType == OutputStream) {
        name = e.Destinations[0].URLOut;
        outputSet = encoder.AddOutput(task, name.toStdString(), options.toStdString());
        if (outputSet)
            FSink.Report(true, MsgRecordedFile, TReportWord::Log, name, FSink.TimeStamp());
    }
    if (!outputSet) {
        Failed(lane, task, QStringLiteral("SetOutput "), QStringLiteral("\r\n") + options);
        return lane.LastOutputError;
    }
    lane.FileName = name;
    lane.ToFile = toFile;

    // The output itself is opened by the worker once the first frames are encoded: a failure
    // there is the same "output cannot be set" as one found here. A new recording whose every
    // encoder fails then does not start; a running one is started again after a pause. Each
    // encoder reports only a changed error of its own.
    auto outputUp = std::make_shared<std::atomic<bool>>(false);
    encoder.on_progress = [outputUp](int, int64_t position_us, int64_t) {
        if (position_us > 500000)
            *outputUp = true;
    };
    TLane* l = &lane;
    encoder.on_terminate = [this, l, fresh, outputUp, options, toFile](int t, const std::string& error) {
        // A file recorded when the encoder got past its start and bytes of it reached a disk: a
        // muxer that buffers a fragment runs on for a second before a full disk refuses it.
        const bool recorded = *outputUp && (!toFile || l->Output.Landed());
        if (t >= 0) {
            const qint64 dropped = l->DroppedFrames.load();
            if (FSink.DebugActive()) {
                qint64 bytes = 0;
                for (const TDM_MAA::Destination& d : l->Output.Destinations())
                    bytes = std::max(bytes, d.Size);
                FSink.Debug(QStringLiteral("encoder %1: %2 ended: %3 frames, %4 bytes, %5 dropped")
                                .arg(l->Index + 1)
                                .arg(l->CurrentName())
                                .arg(l->VideoFrameCount.load())
                                .arg(bytes)
                                .arg(dropped));
            }
            if (dropped > 0)
                FSink.Report(true, MsgError, TReportWord::Error, QStringLiteral("%1 frames dropped in %2").arg(dropped).arg(l->CurrentName()),
                             FSink.TimeStamp());
        }
        if (t >= 0 && !error.empty() && !recorded) {
            const bool all = ++FLanesFailed >= FLanesStarted.load();
            if (fresh && all) {
                TCaptureState expected = TCaptureState::Recording;
                CaptureState.compare_exchange_strong(expected, TCaptureState::Stopped);
            }
            FSink.Post([this, l, fresh, all, options, e = QString::fromStdString(error)] {
                if (!fresh && all)
                    OutputFailedAgain();
                if (!fresh && e == l->LastOutputError)
                    return;
                l->LastOutputError = e;
                FSink.Debug(l->Label + QStringLiteral("Error SetOutput:") + e);
                FSink.Report(true, MsgError, TReportWord::Error, l->Label + QStringLiteral("SetOutput ") + e + QStringLiteral("\r\n") + options);
            });
        } else if (t >= 0 && recorded) {
            FSink.Post([this, l] {  // this file recorded: no back-off
                FRestartDelayMs = 0;
                FSpaceRetries = 0;
                l->OpenedNames.clear();
            });
        }
        if (t < 0)
            l->Terminated = true;
    };
    return QString();
}

TRecordingStage::TStartResult TRecordingStage::StartFile(const TFileStart& r)
{
    using R = TStartResult;
    // Nothing to record: the encoders are not touched.
    if (const QString blocker = Blocker(r); !blocker.isEmpty())
        return {R::Blocked, blocker};
    if (Working()) {
        // A file still takes its frames up to its stop: this one starts where it was asked to
        // once every encoder has finished (a later call).
        if (CaptureState == TCaptureState::Stopped)
            StartAfterDrain(r.position);
        return {R::Waiting, QString()};
    }
    // One lane per encoder of the profile as it is now (a reload may have added encoders); the
    // encoders that used them have ended, so none is in use.
    EnsureAdapters(r.profile.Encoder.size());
    const size_t count = std::min(r.profile.Encoder.size(), FLaneCount.load());
    if (count < r.profile.Encoder.size() && FTooManyReported != r.profile.Name) {
        FTooManyReported = r.profile.Name;
        FSink.Report(
            true, MsgError, TReportWord::Error,
            QStringLiteral("profile \"%1\" has %2 encoders; only the first %3 record").arg(r.profile.Name).arg(r.profile.Encoder.size()).arg(count));
    }
    for (size_t k = 0; k < FLaneCount.load(); ++k) {
        TLane& lane = *FLanes[k];
        if (lane.FFEncoder.TaskCount() > 0)
            lane.FFEncoder.ClearTasks();
        const QString title = k < r.profile.Encoder.size() ? r.profile.Encoder[k].Title : QString();
        lane.Label = count < 2 ? QString() : QStringLiteral("encoder %1: ").arg(title.isEmpty() ? QString::number(k + 1) : u'"' + title + u'"');
    }
    Rewind(r.position);
    FGeometry = r.geometry;

    const bool fresh = CaptureState == TCaptureState::Stopped;
    std::vector<bool> ready(count, false);
    QString firstError;
    for (size_t k = 0; k < count; ++k) {
        const QString error = SetUpLane(*FLanes[k], r, fresh);
        ready[k] = error.isEmpty();
        if (!ready[k] && firstError.isEmpty())
            firstError = error;
    }
    if (std::find(ready.begin(), ready.end(), true) == ready.end())
        return {R::Failed, firstError};
    // What the recording threads read while this file runs.
    SetFile(r.profile, FLanes[0]->FileName, r.time, FGeometry.FrameRate);
    Begin();
    FLanesStarted = int(std::count(ready.begin(), ready.end(), true));
    int started = 0;
    for (size_t k = 0; k < FLaneCount.load(); ++k) {
        TLane& lane = *FLanes[k];
        if (k >= count || !ready[k]) {
            lane.Terminated = true;
            continue;
        }
        if (!lane.FFEncoder.Start()) {
            lane.Terminated = true;
            const QString error = QString::fromStdString(lane.FFEncoder.LastError());
            FSink.Report(true, MsgError, TReportWord::Error, lane.Label + error);
            if (firstError.isEmpty())
                firstError = error;
            ++FLanesFailed;
            continue;
        }
        ++started;
    }
    if (started == 0)
        return {R::Failed, firstError};
    return {R::Started, QString()};
}

// Main thread: a recording that had run ended by itself again without writing anything (every
// destination full or failing). It starts again only after a growing pause, or as soon as space
// is freed on a destination that was full, and the operator hears of it at most once a minute.
void TRecordingStage::OutputFailedAgain()
{
    FRestartDelayMs = FRestartDelayMs == 0 ? 1000 : std::min(FRestartDelayMs * 2, kMaxRestartDelayMs);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    FRestartNotBeforeMs = now + FRestartDelayMs;
    std::vector<std::string> full;
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        for (const std::string& folder : FLanes[k]->Output.FullFolders())
            full.push_back(folder);
    FSpaceRetries = FStartedBySpace ? FSpaceRetries + 1 : 0;
    FSpaceWatch.Arm(full, TSpaceWatch::kMinRoomBytes << std::min(FSpaceRetries, 10));
    if (FRestartReportMs != 0 && now - FRestartReportMs < 60000)
        return;
    FRestartReportMs = now;
    QString text = QStringLiteral("no destination takes the recording; trying again in %1 s").arg(FRestartDelayMs / 1000);
    if (!full.empty())
        text += QStringLiteral(" or once space is freed");
    FSink.Report(true, MsgError, TReportWord::Error, text, FSink.TimeStamp());
}

TRecordingStage::~TRecordingStage() { StopEncoder(); }

void TRecordingStage::StopEncoder()
{
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        FLanes[k]->FFEncoder.Stop(true);
    for (size_t k = 0; k < FLaneCount.load(); ++k)  // the last files made regular, so an ordered end leaves them final
        FLanes[k]->Output.WaitFinishing();
}

void TRecordingStage::VideoArrived()
{
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        FLanes[k]->FIA.Notify();
}

void TRecordingStage::SoundArrived()
{
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        FLanes[k]->WIA.Notify();
}

bool TRecordingStage::Working() const
{
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        if (FLanes[k]->FFEncoder.Working())
            return true;
    return false;
}

bool TRecordingStage::Ended() const
{
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        if (!FLanes[k]->Terminated)
            return false;
    return true;
}

qint64 TRecordingStage::DroppedAll() const
{
    qint64 sum = 0;
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        sum += FLanes[k]->DroppedTotal.load();
    return sum;
}

qint64 TRecordingStage::DroppedNow() const
{
    const TLane& first = *FLanes[0];
    const std::lock_guard lock(first.DropLock);
    return first.DroppedFrames.load() + Overrun(first);
}

qint64 TRecordingStage::DroppedAllNow() const
{
    qint64 sum = 0;
    for (size_t k = 0; k < FLaneCount.load(); ++k) {
        const TLane& lane = *FLanes[k];
        const std::lock_guard lock(lane.DropLock);
        sum += lane.DroppedTotal.load() + Overrun(lane);
    }
    return sum;
}

// What the lane's reader will count as lost when it next reads: the frames the ring overwrote
// beyond it (up to the file's end once it stops). A reader held by a slow encoder or disk has
// lost them already, though it has not woken to count them.
qint64 TRecordingStage::Overrun(const TLane& lane) const
{
    if (lane.Terminated)
        return 0;  // no file reads the ring
    const TCaptureState state = CaptureState;
    const qint64 r = lane.VPos.load();
    if (r + FRings.Size >= FRings.CBV.WPos.load())
        return 0;
    const qint64 oldest = FRings.CBV.Oldest();
    return std::max<qint64>(0, (state == TCaptureState::Recording ? oldest : std::min(oldest, FEnd.load())) - r);
}

QString TRecordingStage::TLane::CurrentName() const
{
    const QString opened = ToFile ? Output.FirstFileName() : QString();
    return opened.isEmpty() ? FileName : opened;
}

QString TRecordingStage::CurrentFileName() const { return FLanes[0]->CurrentName(); }

TRecordingStage::TEncoderFigures TRecordingStage::EncoderFigures(size_t k) const
{
    const TLane& lane = *FLanes[k];
    return {lane.VideoFrameCount.load(), lane.DroppedTotal.load(), !lane.Terminated.load(), &lane.Output};
}

void TRecordingStage::SendFilterCommand(const std::string& target, const std::string& command, const std::string& argument)
{
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        FLanes[k]->FFEncoder.SendFilterCommand(target, command, argument);
}

void TRecordingStage::ClearFinishedTask()
{
    if (CaptureState != TCaptureState::Stopped || !Ended())
        return;
    for (size_t k = 0; k < FLaneCount.load(); ++k) {
        ingest::media::Encoder& encoder = FLanes[k]->FFEncoder;
        if (encoder.TaskCount() > 0 && !encoder.Working())
            encoder.ClearTasks();
    }
}

void TRecordingStage::SetFile(const TProfile& profile, const QString& fileName, const QDateTime& time, double frameRate)
{
    CopyProfile(profile, File.profile);
    File.fileName = fileName;
    FLanes[0]->FileName = fileName;
    File.markIndex = ClockMarkPeriod(time, profile.Duration);
    File.frameRate = frameRate;
    FrameRate = frameRate;
}

TFileStartInfo TRecordingStage::FileStart(const TLane& lane) const
{
    TFileStartInfo start;
    start.Ms = lane.FirstFrameMs.load();
    if (start.Ms == 0)
        return start;
    // The rate in lowest terms (a card gives 25000/1000).
    const int divisor = std::gcd(std::max(FGeometry.FrameRateNum, 1), std::max(FGeometry.FrameRateDen, 1));
    start.RateNum = FGeometry.FrameRateNum / divisor;
    start.RateDen = FGeometry.FrameRateDen / divisor;
    start.UtcOffsetSec = LocalUtcOffset(start.Ms);
    if (UseSourceTimecode)
        start.Timecode = SourceTimecodeText(lane.FirstSourceTimecode.load());
    start.FromSource = !start.Timecode.isEmpty();
    if (!start.FromSource)
        start.Timecode = TimeOfDayTimecode(start.Ms, start.UtcOffsetSec, start.RateNum, start.RateDen);
    return start;
}

void TRecordingStage::EnsureAdapters(size_t count)
{
    for (size_t k = FLaneCount.load(); k < std::min(count, kMaxEncoders); ++k) {
        FLanes[k] = std::make_unique<TLane>(*this, k);
        const TLane* lane = FLanes[k].get();
        FLanes[k]->Output.FileStart = [this, lane] { return FileStart(*lane); };
        FLaneCount = k + 1;  // published after the lane is whole
    }
}

void TRecordingStage::Rewind(qint64 position)
{
    for (size_t k = 0; k < FLaneCount.load(); ++k) {
        FLanes[k]->VPos = std::max<qint64>(0, position);
        FLanes[k]->APos = std::max<qint64>(0, position);
    }
}

void TRecordingStage::Begin()
{
    FStartedBySpace = FSpaceWatch.SpaceBack();
    FSpaceWatch.Disarm();
    FNext = -1;
    FLanesStarted = 1;
    FLanesFailed = 0;
    for (size_t k = 0; k < FLaneCount.load(); ++k) {
        TLane& lane = *FLanes[k];
        lane.ResumeFrom = -1;
        lane.AudioResumeFrom = -1;
        lane.AudioFrameCount = 0;
        lane.VideoFrameCount = 0;
        lane.FirstFrameMs = 0;
        lane.FirstSourceTimecode = -1;
        lane.DroppedFrames = 0;
        lane.DropReportMs = 0;
        lane.Terminated = false;
    }
    CaptureState = TCaptureState::Recording;
}
qint64 TRecordingStage::BeginRecording(qint64 offset, const QDateTime& time)
{
    StartDiff = std::clamp<qint64>(offset, MaxShift(), 0);
    CaptureStartTimeMs = time.toMSecsSinceEpoch();
    TotalFrameCount = 0;
    return FRings.CBV.WPos.load() + StartDiff.load();
}

void TRecordingStage::AdjustOffset(qint64 delta) { StartDiff = std::clamp<qint64>(StartDiff.load() + delta, MaxShift(), 0); }

// The reader takes a frame only once it is |offset| behind the newest: at the ring's full size
// that frame would already be overwritten, and every frame of the file would count as dropped.
qint64 TRecordingStage::MaxShift() const { return -(std::max<qint64>(FRings.Size, 1) - 1); }

bool TRecordingStage::NextFileDue(qint64 nowMs) const
{
    const TCaptureState state = CaptureState;
    return (state == TCaptureState::CutPending || state == TCaptureState::Recording) && Ended() &&
           (nowMs >= FRestartNotBeforeMs || FSpaceWatch.SpaceBack());
}

void TRecordingStage::ScanDisk(const TProfile& profile)
{
    EnsureAdapters(profile.Encoder.size());
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        FLanes[k]->Output.ScanDisk(profile);
}

void TRecordingStage::FillStatus(TStatusRecord& status) const
{
    const TCaptureState state = CaptureState;
    status.CaptureState = int(state);
    const TLane& first = *FLanes[0];
    status.VideoFrameCount = first.VideoFrameCount;
    status.TotalFrameCount = TotalFrameCount;
    status.DroppedFrames = DroppedNow();
    // The lag of the slowest encoder still recording: the frames at risk when the ring wraps.
    qint64 read = -1;
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        if (!FLanes[k]->Terminated)
            read = read < 0 ? FLanes[k]->VPos.load() : std::min<qint64>(read, FLanes[k]->VPos.load());
    if (read < 0)
        read = FRings.CBV.RPos.load();
    status.Delay = (state == TCaptureState::CutPending || state == TCaptureState::Recording) ? int(read - FRings.CBV.WPos.load()) : 0;
}

// Never before a frame a lane has already taken: its file would hold frames the next one repeats.
qint64 TRecordingStage::Newest() const { return std::max<qint64>(FurthestRead(), FRings.CBV.WPos.load() + StartDiff.load()); }

qint64 TRecordingStage::FurthestRead() const
{
    qint64 furthest = 0;
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        if (!FLanes[k]->Terminated)
            furthest = std::max<qint64>(furthest, FLanes[k]->VPos.load());
    return furthest;
}

void TRecordingStage::Stop()
{
    {
        const std::lock_guard lock(FEndLock);
        // Paused or cut: the file already has its end.
        if (CaptureState == TCaptureState::Recording)
            FEnd = Newest();
        FNext = -1;
        CaptureState = TCaptureState::Stopped;
    }
    FSpaceWatch.Disarm();  // a stopped recording waits for no space
    VideoArrived();        // the readers see the end at once
    SoundArrived();
}

bool TRecordingStage::Cut()
{
    const std::lock_guard lock(FEndLock);
    if (CaptureState != TCaptureState::Recording)
        return false;
    FEnd = Newest();
    CaptureStartTimeMs = Clock().toMSecsSinceEpoch();
    CaptureState = TCaptureState::CutPending;
    return true;
}

void TRecordingStage::EndFileAt(qint64 end)
{
    FEnd = end;
    CaptureState = TCaptureState::CutPending;
}

void TRecordingStage::CutAt(qint64 end)
{
    const std::lock_guard lock(FEndLock);
    if (CaptureState != TCaptureState::Recording)
        return;  // stopped or cut meanwhile: that end stands
    EndFileAt(end);
}

void TRecordingStage::StartAfterDrain(qint64 position)
{
    const std::lock_guard lock(FEndLock);
    FNext = std::max<qint64>(0, position);
    CaptureState = TCaptureState::CutPending;
}

qint64 TRecordingStage::NextPosition() const
{
    if (FNext >= 0)
        return FNext;
    if (CaptureState == TCaptureState::CutPending)
        return FEnd.load();
    // Every encoder ended by itself: on from where the furthest reader stood.
    qint64 furthest = 0;
    for (size_t k = 0; k < FLaneCount.load(); ++k)
        furthest = std::max<qint64>(furthest, FLanes[k]->VPos.load());
    return furthest;
}

bool TRecordingStage::TogglePause(qint64 behind)
{
    const std::lock_guard lock(FEndLock);
    const TCaptureState state = CaptureState;
    if (state == TCaptureState::Recording) {
        FEnd = Newest();
        CaptureState = TCaptureState::Paused;
        return true;
    }
    if (state != TCaptureState::Paused)
        return false;
    StartDiff = behind;
    // The sound moves with the picture; left behind, it would replay the paused span and run
    // seconds out of sync with the video for the rest of the file. Each reader jumps once it has
    // taken the frames before the pause.
    const qint64 to = std::max<qint64>(0, FRings.CBV.WPos.load() + behind);
    for (size_t k = 0; k < FLaneCount.load(); ++k) {
        TLane& lane = *FLanes[k];
        lane.ResumeTo = to;
        lane.AudioResumeTo = to;
        lane.ResumeFrom = FEnd.load();
        lane.AudioResumeFrom = FEnd.load();
    }
    CaptureState = TCaptureState::Recording;
    return true;
}

int TRecordingStage::ReadFrame(size_t k, uint8_t* buffer, int size)
{
    ingest::media::LentFrame frame;
    const int n = LendFrame(*FLanes[k], frame, size);
    if (n > 0)
        std::memcpy(buffer, frame.data, size_t(n));
    return n;
}

// The lane's encoder reads the ring's picture in place: no copy per frame and encoder.
int TRecordingStage::LendFrame(TLane& lane, ingest::media::LentFrame& frame, int size)
{
    const TCaptureState state = CaptureState;
    TCircularBuffer& ring = FRings.CBV;
    qint64 r = lane.VPos.load();
    // A resume after the frames before its pause: on from the resume's frame.
    if (lane.ResumeFrom >= 0 && r >= lane.ResumeFrom) {
        lane.ResumeFrom = -1;
        r = std::max<qint64>(r, lane.ResumeTo.load());
        lane.VPos = r;
    }
    // Stopped, cut or paused: the frames up to the end are still this file's.
    if (state != TCaptureState::Recording && r >= FEnd.load())
        return state == TCaptureState::Paused ? ingest::media::kTryAgain : ingest::media::kEndOfInput;
    const qint64 w = ring.WPos.load();
    if (r >= w + StartDiff.load())
        return ingest::media::kTryAgain;
    if (r + FRings.Size < w) {  // fell out of the ring: jump to the oldest frame held
        const qint64 oldest = ring.Oldest();
        // Counted as this file's loss only up to its end; with the jump, so that the status
        // (DroppedNow) never counts the frames twice nor misses them.
        const qint64 lost = (state == TCaptureState::Recording ? oldest : std::min(oldest, FEnd.load())) - r;
        {
            const std::lock_guard lock(lane.DropLock);
            if (lost > 0) {
                lane.DroppedFrames += lost;
                lane.DroppedTotal += lost;
            }
            r = oldest;
            lane.VPos = r;
        }
        FramesDropped(lane, lost);
        if (state != TCaptureState::Recording && r >= FEnd.load())
            return state == TCaptureState::Paused ? ingest::media::kTryAgain : ingest::media::kEndOfInput;
    }
    TChunkStamp stamp;
    const qint64 got = ring.Lend(r, frame.data, frame.holder, &stamp);
    if (got < size) {  // a chunk may be longer than the frame the encoder reads
        frame = {};
        if (FSink.DebugActive())
            FSink.Debug(QStringLiteral("error in write data!"));
        return ingest::media::kTryAgain;
    }
    lane.VPos = r + 1;
    if (lane.VideoFrameCount.load() == 0) {  // the file's first frame: its time and code are the file's
        lane.FirstSourceTimecode = stamp.sourceTimecode;
        lane.FirstFrameMs = stamp.timeMs;
    }
    ++lane.VideoFrameCount;
    if (lane.Index == 0)
        ++TotalFrameCount;
    if (state == TCaptureState::Recording)
        CutRule(lane);
    return size;
}

int TRecordingStage::ReadWave(TLane& lane, uint8_t* buffer, int size)
{
    TCircularBuffer& ring = FRings.CBA;
    const TCaptureState state = CaptureState;
    if (lane.AudioResumeFrom >= 0 && lane.APos >= lane.AudioResumeFrom) {
        lane.AudioResumeFrom = -1;
        lane.APos = std::max<qint64>(lane.APos.load(), lane.AudioResumeTo.load());
    }
    const qint64 sync = AudioSync.load();
    qint64 p = lane.APos.load() + sync;
    const qint64 w = ring.WPos.load();
    if (p >= w + StartDiff.load())
        return ingest::media::kTryAgain;
    // The closing file's picture has reached its end and the sound has caught up with it (as
    // many chunks as frames, or its end when a lag past the ring cost the two different counts).
    if (state != TCaptureState::Recording && state != TCaptureState::Paused && lane.VPos >= FEnd &&
        (lane.AudioFrameCount >= lane.VideoFrameCount || lane.APos >= FEnd))
        return ingest::media::kEndOfInput;
    if (lane.APos.load() >= lane.VPos.load())
        return ingest::media::kTryAgain;  // audio never runs ahead of video
    if (p + FRings.Size < w) {            // fell out of the ring with the picture: on from the oldest chunk
        p = ring.Oldest();
        lane.APos = p - sync;
    }
    const qint64 got = ring.Read(std::max<qint64>(p, 0), buffer, size_t(size));
    if (got <= 0) {
        if (FSink.DebugActive())
            FSink.Debug(QStringLiteral("error in write Audio data!"));
        return ingest::media::kTryAgain;
    }
    ++lane.APos;
    ++lane.AudioFrameCount;
    return int(got);
}

// The frames lost (counted by the reader's jump) are reported at once, then at most once a minute
// while it goes on; the file's end reports the total.
void TRecordingStage::FramesDropped(TLane& lane, qint64 count)
{
    if (count <= 0)
        return;
    const qint64 total = lane.DroppedFrames.load();
    const qint64 now = Clock().toMSecsSinceEpoch();
    if (lane.DropReportMs != 0 && now - lane.DropReportMs < kDropReportMs)
        return;
    lane.DropReportMs = now;
    FSink.Report(true, MsgError, TReportWord::Error,
                 QStringLiteral("%1 frames dropped so far in %2: the recording falls behind its input").arg(total).arg(lane.CurrentName()),
                 FSink.TimeStamp());
}

// Run by every lane's reader after each frame; the first to find the file due ends it for all
// (under FEndLock), the others then drain up to that end.
void TRecordingStage::CutRule(TLane& lane)
{
    const TProfile& p = File.profile;
    if (p.OnTime) {
        if (p.Duration <= 0)
            return;
        const QDateTime c = Clock();
        const std::lock_guard lock(FEndLock);
        if (CaptureState != TCaptureState::Recording)
            return;
        // Cut once per clock mark, whatever the file names look like; the next file starts at
        // the mark even when this frame came late.
        if (ClockMarkCutDue(c, p.Duration, File.markIndex)) {
            File.markIndex = ClockMarkPeriod(c, p.Duration);
            CaptureStartTimeMs = ClockMarkTime(c, p.Duration).toMSecsSinceEpoch();
            // The mark passed now: a lagging reader still records what the input delivered
            // until now into this file.
            EndFileAt(Newest());
        }
    } else if (lane.VideoFrameCount >= qint64(p.Duration) * File.frameRate) {
        const std::lock_guard lock(FEndLock);
        if (CaptureState != TCaptureState::Recording)
            return;
        CaptureStartTimeMs = Clock().toMSecsSinceEpoch();
        EndFileAt(lane.VPos.load());
    }
}
