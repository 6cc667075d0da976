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
#include <numeric>

TRecordingStage::TRecordingStage(const TReportSink& sink, TRings& rings) : Clock(CurrentTime), FSink(sink), FRings(rings)
{
    FFEncoder.SetReadTimeout(-1);
    FFEncoder.SetWriteTimeout(-1);
    // The inputs read the rings with the geometry of the file's start, for every file.
    FIA.on_read_header = [this](ingest::media::VideoHeader& h) {
        NameThisThread("record");  // the encoder's worker, at the start of each file
        h.width = FGeometry.VideoWidth;
        h.height = FGeometry.VideoHeight;
        h.pix_fmt = FGeometry.PixelFormat;
        h.frame_bytes = int(FGeometry.CardFrameBytes);
        return true;
    };
    FIA.on_read_frame = [this](uint8_t* b, int size) { return ReadFrame(b, size); };
    WIA.on_read_header = [this](ingest::media::AudioHeader& h) {
        h.sample_rate = FGeometry.AudioSampleRate;
        h.channels = FGeometry.AudioChannels;
        h.sample_fmt = FGeometry.SampleFormat;
        h.block_bytes = int(FGeometry.FrameASize);
        return true;
    };
    WIA.on_read_wave = [this](uint8_t* b, int size) { return ReadWave(b, size); };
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

// Never replace an existing recording (an encoder that ended by itself restarts with a name from
// the same start time), nor reuse the name of an empty file removed since.
QString TRecordingStage::NewFileName(const TProfile& profile, const QDateTime& time, bool fresh)
{
    const QString ext = profile.Encoder[0].Ext;
    QString name = MakeFileName(profile, 0, 0, time, profile.CapturingFileTitle);
    if (!fresh)
        FOpenedNames << File.fileName;
    else
        FOpenedNames.clear();
    if (QFileInfo::exists(NativePath(name)) || FOpenedNames.contains(name)) {
        const QString first = UniqueFileName(name, u'.' + ext, false);
        const QString base = first.chopped(3 + ext.size());  // without "_1" + "." + Ext
        name = first;
        for (int k = 2; FOpenedNames.contains(name) || QFileInfo::exists(NativePath(name)); ++k)
            name = base + u'_' + QString::number(k) + u'.' + ext;
    }
    return name;
}

TRecordingStage::TStartResult TRecordingStage::StartFile(const TFileStart& r)
{
    using R = TStartResult;
    // Nothing to record: the encoder is not touched.
    if (const QString blocker = Blocker(r); !blocker.isEmpty())
        return {R::Blocked, blocker};
    if (FFEncoder.TaskCount() > 0) {
        if (FFEncoder.Working()) {
            // The last file still takes its frames up to its stop: this one starts where it was
            // asked to once that file is finished (a later call).
            if (CaptureState == TCaptureState::Stopped)
                StartAfterDrain(r.position);
            return {R::Waiting, QString()};
        }
        FFEncoder.ClearTasks();
    }
    Rewind(r.position);
    // One memory adapter per encoder of the profile as it is now (a reload may have added
    // encoders); the encoder that used them has ended, so none is in use.
    EnsureAdapters(r.profile.Encoder.size());
    FGeometry = r.geometry;
    const TEncoder& e = r.profile.Encoder[0];
    const auto failed = [this](int task, const QString& report, const QString& more = QString()) {
        const QString error = QString::fromStdString(FFEncoder.LastError());
        if (task >= 0)
            FFEncoder.RemoveTask(task);
        FLastOutputError = error;
        FSink.Debug(EngineReportMessage(TReportWord::Error, report + error));
        FSink.Report(true, MsgError, TReportWord::Error, report + error + more);
        return R{R::Failed, error};
    };

    const int task = FFEncoder.AddTask(FIA.Name(), FGeometry.FrameInputOptions().toStdString());
    if (task < 0)
        return failed(-1, QStringLiteral(" init VideoInputOption"));
    if (FGeometry.AudioChannels > 0) {
        const QString audio = QStringLiteral("-f waveinput -ar %1 -ac %2 -sample_fmt %3")
                                  .arg(FGeometry.AudioSampleRate)
                                  .arg(FGeometry.AudioChannels)
                                  .arg(SampleFormatName(FGeometry.SampleFormat));
        if (FFEncoder.AddInput(task, WIA.Name(), audio.toStdString()) < 0)
            return failed(task, QStringLiteral("  init AudioInputOption"));
    }

    // Output options from the first encoder's format row.
    TFilterContext context;
    context.FiltersEnable = r.filtersEnable;
    const QString params = size_t(e.FormatIdx) < e.FormatParams.size() ? e.FormatParams[size_t(e.FormatIdx)] : QString();
    const QString templ = e.FormatIdx >= 0 && size_t(e.FormatIdx) < Formats().size() ? FormatValue(e.FormatIdx) : QString();
    const QString expanded =
        ActiveFilters(r.profile.Filters, context, false, 0, false) + u' ' + ExpandTemplate(templ, params, FGeometry.TotalAudioChannels);
    // A file keeps what was recorded up to a crash; a stream is sent as its options say.
    const QString options = e.OutPutType == OutputFile ? ResilientOutputOptions(expanded, e.Ext) : expanded;

    const bool fresh = CaptureState == TCaptureState::Stopped;
    bool outputSet = false;
    QString name;
    File.toFile = e.OutPutType == OutputFile;
    if (e.OutPutType == OutputFile) {
        name = NewFileName(r.profile, r.time, fresh);
        TDM_MAA& maa = *MAAs[0];
        maa.Prepare(r.profile, name, r.time);
        outputSet = FFEncoder.AddMemoryOutput(task, maa.MAA, name.toStdString(), options.toStdString());
    } else if (e.OutPutType == OutputStream) {
        name = e.Destinations[0].URLOut;
        outputSet = FFEncoder.AddOutput(task, name.toStdString(), options.toStdString());
        if (outputSet)
            FSink.Report(true, MsgRecordedFile, TReportWord::Log, name, FSink.TimeStamp());
    }
    if (!outputSet) {
        return failed(task, QStringLiteral("SetOutput "), QStringLiteral("\r\n") + options);
    }
    // What the recording thread reads while this file runs.
    SetFile(r.profile, name, r.time, FGeometry.FrameRate);

    // The output itself is opened by the worker once the first frames are encoded: a failure
    // there is the same "output cannot be set" as one found here. A new recording then does not
    // start; a running one is started again after a pause, reporting only a changed error.
    auto outputUp = std::make_shared<std::atomic<bool>>(false);
    FFEncoder.on_progress = [outputUp](int, int64_t position_us, int64_t) {
        if (position_us > 500000)
            *outputUp = true;
    };
    const bool toFile = File.toFile;
    FFEncoder.on_terminate = [this, fresh, outputUp, options, toFile](int t, const std::string& error) {
        // A file recorded when the encoder got past its start and bytes of it reached a disk: a
        // muxer that buffers a fragment runs on for a second before a full disk refuses it.
        const bool recorded = *outputUp && (!toFile || MAAs[0]->Landed());
        if (t >= 0) {
            const qint64 dropped = DroppedFrames.load();
            if (dropped > 0)
                FSink.Report(true, MsgError, TReportWord::Error, QStringLiteral("%1 frames dropped in %2").arg(dropped).arg(File.fileName),
                             FSink.TimeStamp());
        }
        if (t >= 0 && !error.empty() && !recorded) {
            if (fresh) {
                TCaptureState expected = TCaptureState::Recording;
                CaptureState.compare_exchange_strong(expected, TCaptureState::Stopped);
            }
            FSink.Post([this, fresh, options, e = QString::fromStdString(error)] {
                if (!fresh)
                    OutputFailedAgain();
                if (!fresh && e == FLastOutputError)
                    return;
                FLastOutputError = e;
                FSink.Debug(QStringLiteral("Error SetOutput:") + e);
                FSink.Report(true, MsgError, TReportWord::Error, QStringLiteral("SetOutput ") + e + QStringLiteral("\r\n") + options);
            });
        } else if (t >= 0 && recorded) {
            FSink.Post([this] {  // this file recorded: no back-off
                FRestartDelayMs = 0;
                FSpaceRetries = 0;
                FOpenedNames.clear();
            });
        }
        if (t < 0)
            Terminated = true;
    };
    Begin();
    if (!FFEncoder.Start()) {
        Terminated = true;
        const QString error = QString::fromStdString(FFEncoder.LastError());
        FSink.Report(true, MsgError, TReportWord::Error, error);
        return {R::Failed, error};
    }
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
    for (const auto& maa : MAAs)
        for (const std::string& folder : maa->FullFolders())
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
    FFEncoder.Stop(true);
    for (auto& maa : MAAs)  // the last files made regular, so an ordered end leaves them final
        maa->WaitFinishing();
}

void TRecordingStage::ClearFinishedTask()
{
    if (CaptureState == TCaptureState::Stopped && Terminated && FFEncoder.TaskCount() > 0 && !FFEncoder.Working())
        FFEncoder.ClearTasks();
}

void TRecordingStage::SetFile(const TProfile& profile, const QString& fileName, const QDateTime& time, double frameRate)
{
    CopyProfile(profile, File.profile);
    File.fileName = fileName;
    File.markIndex = ClockMarkPeriod(time, profile.Duration);
    File.frameRate = frameRate;
    FrameRate = frameRate;
}

TFileStartInfo TRecordingStage::FileStart() const
{
    TFileStartInfo start;
    start.Ms = FirstFrameMs.load();
    if (start.Ms == 0)
        return start;
    // The rate in lowest terms (a card gives 25000/1000).
    const int divisor = std::gcd(std::max(FGeometry.FrameRateNum, 1), std::max(FGeometry.FrameRateDen, 1));
    start.RateNum = FGeometry.FrameRateNum / divisor;
    start.RateDen = FGeometry.FrameRateDen / divisor;
    start.UtcOffsetSec = LocalUtcOffset(start.Ms);
    if (UseSourceTimecode)
        start.Timecode = SourceTimecodeText(FirstSourceTimecode.load());
    start.FromSource = !start.Timecode.isEmpty();
    if (!start.FromSource)
        start.Timecode = TimeOfDayTimecode(start.Ms, start.UtcOffsetSec, start.RateNum, start.RateDen);
    return start;
}

void TRecordingStage::EnsureAdapters(size_t count)
{
    while (MAAs.size() < count) {
        MAAs.push_back(std::make_unique<TDM_MAA>(FSink, FLength, int(MAAs.size())));
        MAAs.back()->FileStart = [this] { return FileStart(); };
    }
}

void TRecordingStage::Rewind(qint64 position)
{
    FRings.CBV.RPos = std::max<qint64>(0, position);
    FRings.CBA.RPos = std::max<qint64>(0, position);
}

void TRecordingStage::Begin()
{
    FStartedBySpace = FSpaceWatch.SpaceBack();
    FSpaceWatch.Disarm();
    FNext = -1;
    FResumeFrom = -1;
    FAudioResumeFrom = -1;
    AudioFrameCount = 0;
    VideoFrameCount = 0;
    FirstFrameMs = 0;
    FirstSourceTimecode = -1;
    DroppedFrames = 0;
    FDropReportMs = 0;
    Terminated = false;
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
    return (state == TCaptureState::CutPending || state == TCaptureState::Recording) && Terminated &&
           (nowMs >= FRestartNotBeforeMs || FSpaceWatch.SpaceBack());
}

void TRecordingStage::ScanDisk(const TProfile& profile)
{
    for (auto& maa : MAAs)
        maa->ScanDisk(profile);
}

void TRecordingStage::FillStatus(TStatusRecord& status) const
{
    const TCaptureState state = CaptureState;
    status.CaptureState = int(state);
    status.VideoFrameCount = VideoFrameCount;
    status.TotalFrameCount = TotalFrameCount;
    status.DroppedFrames = DroppedFrames;
    status.Delay =
        (state == TCaptureState::CutPending || state == TCaptureState::Recording) ? int(FRings.CBV.RPos.load() - FRings.CBV.WPos.load()) : 0;
}

qint64 TRecordingStage::Newest() const { return std::max<qint64>(FRings.CBV.RPos.load(), FRings.CBV.WPos.load() + StartDiff.load()); }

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
    FIA.Notify();          // the readers see the end at once
    WIA.Notify();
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

void TRecordingStage::CutAt(qint64 end)
{
    const std::lock_guard lock(FEndLock);
    if (CaptureState != TCaptureState::Recording)
        return;  // stopped or cut meanwhile: that end stands
    FEnd = end;
    CaptureState = TCaptureState::CutPending;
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
    return CaptureState == TCaptureState::CutPending ? FEnd.load() : FRings.CBV.RPos.load();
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
    FResumeTo = to;
    FAudioResumeTo = to;
    FResumeFrom = FEnd.load();
    FAudioResumeFrom = FEnd.load();
    CaptureState = TCaptureState::Recording;
    return true;
}

int TRecordingStage::ReadFrame(uint8_t* buffer, int size)
{
    const TCaptureState state = CaptureState;
    TCircularBuffer& ring = FRings.CBV;
    qint64 r = ring.RPos.load();
    // A resume after the frames before its pause: on from the resume's frame.
    if (FResumeFrom >= 0 && r >= FResumeFrom) {
        FResumeFrom = -1;
        r = std::max<qint64>(r, FResumeTo.load());
        ring.RPos = r;
    }
    // Stopped, cut or paused: the frames up to the end are still this file's.
    if (state != TCaptureState::Recording && r >= FEnd.load())
        return state == TCaptureState::Paused ? ingest::media::kTryAgain : ingest::media::kEndOfInput;
    const qint64 w = ring.WPos.load();
    if (r >= w + StartDiff.load())
        return ingest::media::kTryAgain;
    if (r + FRings.Size < w) {  // fell out of the ring: jump to the oldest frame held
        const qint64 oldest = ring.Oldest();
        // Counted as this file's loss only up to its end.
        FramesDropped((state == TCaptureState::Recording ? oldest : std::min(oldest, FEnd.load())) - r);
        r = oldest;
        ring.RPos = r;
        if (state != TCaptureState::Recording && r >= FEnd.load())
            return state == TCaptureState::Paused ? ingest::media::kTryAgain : ingest::media::kEndOfInput;
    }
    TChunkStamp stamp;
    const qint64 got = ring.Read(r, buffer, size_t(size), &stamp);
    if (got != size) {
        if (FSink.DebugActive())
            FSink.Debug(QStringLiteral("error in write data!"));
        return ingest::media::kTryAgain;
    }
    ring.RPos = r + 1;
    if (VideoFrameCount.load() == 0) {  // the file's first frame: its time and code are the file's
        FirstSourceTimecode = stamp.sourceTimecode;
        FirstFrameMs = stamp.timeMs;
    }
    ++VideoFrameCount;
    ++TotalFrameCount;
    if (state == TCaptureState::Recording)
        CutRule();
    return size;
}

int TRecordingStage::ReadWave(uint8_t* buffer, int size)
{
    TCircularBuffer& ring = FRings.CBA;
    const TCaptureState state = CaptureState;
    if (FAudioResumeFrom >= 0 && ring.RPos >= FAudioResumeFrom) {
        FAudioResumeFrom = -1;
        ring.RPos = std::max<qint64>(ring.RPos.load(), FAudioResumeTo.load());
    }
    const qint64 sync = AudioSync.load();
    qint64 p = ring.RPos.load() + sync;
    const qint64 w = ring.WPos.load();
    if (p >= w + StartDiff.load())
        return ingest::media::kTryAgain;
    // The closing file's picture has reached its end and the sound has caught up with it (as
    // many chunks as frames, or its end when a lag past the ring cost the two different counts).
    if (state != TCaptureState::Recording && state != TCaptureState::Paused && FRings.CBV.RPos >= FEnd &&
        (AudioFrameCount >= VideoFrameCount || ring.RPos >= FEnd))
        return ingest::media::kEndOfInput;
    if (ring.RPos.load() >= FRings.CBV.RPos.load())
        return ingest::media::kTryAgain;  // audio never runs ahead of video
    if (p + FRings.Size < w) {            // fell out of the ring with the picture: on from the oldest chunk
        p = ring.Oldest();
        ring.RPos = p - sync;
    }
    const qint64 got = ring.Read(std::max<qint64>(p, 0), buffer, size_t(size));
    if (got <= 0) {
        if (FSink.DebugActive())
            FSink.Debug(QStringLiteral("error in write Audio data!"));
        return ingest::media::kTryAgain;
    }
    ++ring.RPos;
    ++AudioFrameCount;
    return int(got);
}

// The frames lost are counted for the file and reported at once, then at most once a minute
// while it goes on; the file's end reports the total.
void TRecordingStage::FramesDropped(qint64 count)
{
    if (count <= 0)
        return;
    const qint64 total = DroppedFrames += count;
    DroppedTotal += count;
    const qint64 now = Clock().toMSecsSinceEpoch();
    if (FDropReportMs != 0 && now - FDropReportMs < kDropReportMs)
        return;
    FDropReportMs = now;
    FSink.Report(true, MsgError, TReportWord::Error,
                 QStringLiteral("%1 frames dropped so far in %2: the recording falls behind its input").arg(total).arg(File.fileName),
                 FSink.TimeStamp());
}

void TRecordingStage::CutRule()
{
    const TProfile& p = File.profile;
    if (p.OnTime) {
        if (p.Duration <= 0)
            return;
        const QDateTime c = Clock();
        // Cut once per clock mark, whatever the file names look like; the next file starts at
        // the mark even when this frame came late.
        if (ClockMarkCutDue(c, p.Duration, File.markIndex)) {
            File.markIndex = ClockMarkPeriod(c, p.Duration);
            CaptureStartTimeMs = ClockMarkTime(c, p.Duration).toMSecsSinceEpoch();
            // The mark passed now: a lagging reader still records what the input delivered
            // until now into this file.
            CutAt(Newest());
        }
    } else if (VideoFrameCount >= qint64(p.Duration) * File.frameRate) {
        CaptureStartTimeMs = Clock().toMSecsSinceEpoch();
        CutAt(FRings.CBV.RPos.load());
    }
}
