// Command handling, the full state, recording modes (schedule and motion) and live filters.
#include "dm_maa.h"
#include "dmrec.h"

#include "filenames.h"
#include "formats.h"
#include "inifile.h"
#include "processes.h"
#include "profiles.h"
#include "protocol.h"
#include "routines.h"
#include "schedule.h"
#include "timecode.h"
#include "timings.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Integer conversions of the command words: strict ones reject the message, lenient ones
// fall back to a default.
bool StrictInt(const QString& text, qint64& value)
{
    const auto v = TextToInt64(text);
    if (!v)
        return false;
    value = *v;
    return true;
}

qint64 LenientInt(const QString& text, qint64 def) { return TextToInt64(text).value_or(def); }

bool StrictBool(const QString& text, bool& value)
{
    if (const auto v = TextToInt64(text)) {
        value = *v != 0;
        return true;
    }
    if (text.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (text.trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    return false;
}

QString Pid() { return QString::number(QCoreApplication::applicationPid()); }

}  // namespace

void TDMRec::MailSlotCommand(const QString& Command, const QString& Param, const QString& MoreParam)
{
    if (DebugMode)
        Memo.Add(Command);
    ProcessCommand(Command, Param, MoreParam);
}

const std::vector<TDMRec::TCommand>& TDMRec::Commands()
{
    using E = TDMRec;
    // Argument conversions: a strict number or flag drops a malformed message; a lenient number
    // falls back to its default.
    static const std::vector<TCommand> table = {
        {"Close", "", "ends the engine (the open file is finished first)", [](E& e, const QString&, const QString&) { e.Shutdown(TEnding::Close); }},
        {"ManualFileN", "TITLE", "the operator's title in the next file names",
         [](E& e, const QString& p, const QString&) { e.Profile.CapturingFileTitle = SafeFileName(p); }},  // no folders in a title
        {"StartStop", "FRAMES", "starts recording FRAMES (<= 0) in the past, or stops",
         [](E& e, const QString& p, const QString&) { e.StartStop(p); }},
        {"Cut", "", "starts the next file", [](E& e, const QString&, const QString&) { e.SwitchToNextFile(); }},
        {"Buf.Pos", "FRAMES", "the preview position in the ring (<= 0)",
         [](E& e, const QString& p, const QString&) { e.SetPreviewPosition(LenientInt(p, 0)); }},
        {"StopClose", "", "stops recording, finishes the file and ends the engine", [](E& e, const QString&, const QString&) { e.StopClose(); }},
        {"RefreshPVW", "", "(no effect)", [](E&, const QString&, const QString&) {}},
        {"Audio", "Enable|Disable", "the local audio monitor",
         [](E& e, const QString& p, const QString&) { e.SetAudioMonitor(p.compare(QLatin1String("Enable"), Qt::CaseInsensitive) == 0); }},
        {"RecMode", "MODE", "0 manual, 1 schedule, 2 motion",
         [](E& e, const QString& p, const QString&) {
             qint64 v = 0;
             if (StrictInt(p, v))
                 e.ChangeRecordModeState(int(v));
         }},
        {"Reload", "", "reads the channel's settings again", [](E& e, const QString&, const QString&) { e.ReloadSettings(); }},
        {"EatBuffer", "FRAMES", "moves the recording's start in the ring",
         [](E& e, const QString& p, const QString&) {
             qint64 v = 0;
             if (StrictInt(p, v))
                 e.AdjustStartDiff(v);
         }},
        {"PauseRec", "FRAMES", "pauses, or resumes FRAMES (<= 0) behind the newest frame",
         [](E& e, const QString& p, const QString&) {
             qint64 v = 0;
             if (StrictInt(p, v))
                 e.PauseRecording(v);
         }},
        {"PVWFilter", "NAME:VALUE", "a live filter of the preview", [](E& e, const QString& p, const QString& m) { e.ApplyLiveFilter(false, p, m); }},
        {"PGMFilter", "NAME:VALUE", "a live filter of the recording",
         [](E& e, const QString& p, const QString& m) { e.ApplyLiveFilter(true, p, m); }},
        {"InputInfo", "", "reports \"InputInfo:\"",
         [](E& e, const QString&, const QString&) { e.Report(true, MsgGeneral, QStringLiteral("InputInfo:") + e.GetInputInfo()); }},
        {"PVW", "HANDLE:W,H", "paints the preview into a surface (0: none)",
         [](E& e, const QString& p, const QString& m) { e.InitPVWEncoder(p, m); }},
        {"PauseInput", "", "freezes or releases the input picture",
         [](E& e, const QString&, const QString&) { e.FInput.PauseInput = !e.FInput.PauseInput; }},
        {"Restart", "", "hands the channel to a new engine", [](E& e, const QString&, const QString&) { e.Restart(); }},
        {"SendFullState", "", "reports the whole state", [](E& e, const QString&, const QString&) { e.SendFullState(); }},
        {"SendWritState", "", "reports the status record", [](E& e, const QString&, const QString&) { e.SendWriteState(); }},
        {"ChangProf", "PROFILE", "makes PROFILE active and restarts", [](E& e, const QString& p, const QString&) { e.ChangeProfile(p); }},
        {"GetFilters", "", "reports \"Filters:\"",
         [](E& e, const QString&, const QString&) { e.Report(true, MsgGeneral, QStringLiteral("Filters:") + FiltersToText(e.Profile.Filters)); }},
        {"SetFilters", "FILTERS", "the profile's filters for the next file",
         [](E& e, const QString& p, const QString&) { TextToFilters(p, e.Profile.Filters); }},
        {"Meter", "", "reports the audio channel count",
         [](E& e, const QString&, const QString&) {
             e.Report(true, MsgGeneral, QStringLiteral("Meter:") + QString::number(e.FInput.Geometry.TotalAudioChannels));
         }},
        {"GetTimings", "", "reports \"Timings:\"",
         [](E& e, const QString&, const QString&) { e.Report(true, MsgGeneral, QStringLiteral("Timings:") + e.GetTimings()); }},
        {"SetTimings", "TIMINGS", "record mode, freeze settings and schedule",
         [](E& e, const QString& p, const QString& m) { e.SetTimings(p + u':' + m); }},
        {"ProcessID", "", "reports the process id",
         [](E& e, const QString&, const QString&) { e.Report(true, MsgGeneral, QStringLiteral("ProcessID:") + Pid()); }},
        {"GetUserPas", "", "reports the channel password",
         [](E& e, const QString&, const QString&) { e.Report(true, MsgGeneral, QStringLiteral("UserPas:") + e.GetUserPas()); }},
        {"SetUserPas", "TEXT", "stores the channel password", [](E& e, const QString& p, const QString&) { e.SetUserPas(p); }},
        {"SaveFilters", "FILTERS", "stores the profile's filters", [](E& e, const QString& p, const QString&) { e.SaveFilters(p); }},
        {"Filters", "FLAG", "filters on or off (stored)",
         [](E& e, const QString& p, const QString&) {
             bool flag = false;
             if (StrictBool(p, flag))
                 e.EnableFilters(flag);
         }},
        {"ReloadTiming", "", "reads the timings again", [](E& e, const QString&, const QString&) { e.ReloadTimings(); }},
        {"Halt", "", "ends the engine and its process at once after finishing the file",
         [](E& e, const QString&, const QString&) { e.Shutdown(TEnding::Halt); }},
    };
    return table;
}

void TDMRec::ProcessCommand(const QString& Command, const QString& Param, const QString& MoreParam)
{
    if (FShuttingDown)
        return;  // the engine is ending: nothing starts or changes any more
    for (const TCommand& c : Commands())
        if (Command == QLatin1String(c.word)) {
            c.run(*this, Param, MoreParam);
            return;
        }
}

void TDMRec::SendFullState()
{
    Report(true, MsgGeneral, QStringLiteral("ProcessID:") + Pid());
    Report(true, MsgGeneral, QStringLiteral("Buff.Freq:") + FrameRateText(FInput.Geometry.FrameRate));
    Report(true, MsgGeneral, QStringLiteral("Buff.Min:") + QString::number(-BufferSize));
    Report(true, MsgGeneral, QStringLiteral("Title:") + Profile.Title);
    Report(true, MsgGeneral, QStringLiteral("ClrProf:"));
    for (const QString& line : ProfileLists) {
        const qsizetype eq = line.indexOf(u'=');
        const QString section = line.left(eq);
        Report(true, MsgGeneral, QStringLiteral("AdProf:") + section, line.mid(eq + 1),
               section == ActiveProfile ? QStringLiteral("-1") : QStringLiteral("0"));
    }
    Report(true, MsgGeneral, QStringLiteral("RecMode:") + QString::number(RecordMode));
    Report(true, MsgGeneral, QStringLiteral("Meter:") + QString::number(FInput.Geometry.TotalAudioChannels));
    Report(true, MsgGeneral, QStringLiteral("Timings:") + GetTimings());
    QString logName;
    if (!Profile.Encoder.empty() && !Profile.Encoder[0].Destinations.empty())
        logName = QFileInfo(RecordedListFileName(Profile.Recorder, Profile.Encoder[0].Title, Profile.Encoder[0].Destinations[0].Title)).fileName();
    Report(true, MsgGeneral, QStringLiteral("RecLogFN:") + logName);
    Report(true, MsgGeneral,
           QStringLiteral("imgWH:") + QString::number(FInput.Geometry.VideoWidth) + u'?' + QString::number(FInput.Geometry.VideoHeight));
    ReportDestinations();
}

void TDMRec::SendWriteState()
{
    char bytes[StatusAreaSize] = {};
    FInput.FM_Status.ReadFromSharedMem(bytes, sizeof bytes);
    // The area as 8-bit text; bytes after a NUL are none of the record.
    Report(true, MsgGeneral, QStringLiteral("Status:") + QString::fromLatin1(bytes, qsizetype(qstrnlen(bytes, sizeof bytes))));
}

QString TDMRec::GetTimings() const { return TimingsText({RecordMode, FreezeThreshold, FreezeDuration, scheduler}); }

void TDMRec::SetTimings(const QString& text)
{
    TTimings t{RecordMode, FreezeThreshold, FreezeDuration, scheduler};
    const int taken = ReadTimings(text, t);
    RecordMode = t.RecordMode;
    FreezeThreshold = t.FreezeThreshold;
    FreezeDuration = t.FreezeDuration;
    if (taken < 4)
        return;
    scheduler = t.Scheduler;
    const QString s = QStringLiteral("Settings");
    Ini->WriteString(s, QStringLiteral("scheduler"), scheduler);
    Ini->WriteInteger(s, QStringLiteral("FreezeThreshold"), FreezeThreshold);
    Ini->WriteInteger(s, QStringLiteral("FreezeDuration"), FreezeDuration);
    if (!Ini->UpdateFile())
        Report(true, MsgError, QStringLiteral("Error:") + Ini->LastError());
}

void TDMRec::ChangeRecordModeState(int ARecordMode)
{
    Ini->WriteInteger(QStringLiteral("Settings"), QStringLiteral("RecordMode"), ARecordMode);
    if (!Ini->UpdateFile())
        Report(true, MsgError, QStringLiteral("Error:") + Ini->LastError());
    if (ARecordMode != RecordMotion)
        FMonitor.StopMotion();
    if ((RecordMode != RecordMotion && ARecordMode == RecordMotion) || (RecordMode == RecordMotion && ARecordMode != RecordMotion))
        PVWCounter = Tag + 2;
    RecordMode = ARecordMode;
}

void TDMRec::ModeTick()
{
    bool start = false, stop = false;
    if (RecordMode == RecordSchedule) {
        if (scheduler.isEmpty())
            return;
        start = InSchedule(scheduler, CurrentTime()) && FRecording.CaptureState == TCaptureState::Stopped;
        stop = !InSchedule(scheduler, CurrentTime()) && FRecording.CaptureState == TCaptureState::Recording;
    } else if (RecordMode == RecordMotion) {
        if (!FMonitor.MotionEncoder.Working() && PVWCounter == 0)
            FMonitor.StartMotion(FreezeFilter(FreezeThreshold, FreezeDuration));
        start = !FMonitor.VideoFreezed && FRecording.CaptureState == TCaptureState::Stopped;
        stop = FMonitor.VideoFreezed && FRecording.CaptureState == TCaptureState::Recording;
    }
    if (start) {
        const QDateTime now = CurrentTime();
        FRecording.CaptureStartTimeMs = now.toMSecsSinceEpoch();
        FRecording.TotalFrameCount = 0;
        FRecording.StartDiff = 0;
        Start(FInput.Rings.CBV.WPos.load(), now);
    } else if (stop) {
        Stop();
    }
}

void TDMRec::ApplyLiveFilter(bool recordingEncoder, const QString& name, const QString& value)
{
    if (recordingEncoder && FRecording.CaptureState == TCaptureState::Stopped)
        return;
    if (name == QLatin1String("delay")) {
        FRecording.AudioSync = LenientInt(value, 0);
    } else if (name == QLatin1String("hue")) {
        const qsizetype comma = value.indexOf(u',');
        const QString command = comma < 0 ? value : value.left(comma);
        const QString argument = comma < 0 ? QString() : value.mid(comma + 1);
        ingest::media::Encoder& e = recordingEncoder ? FRecording.FFEncoder : FMonitor.PVWEncoder;
        e.SendFilterCommand("hue", command.toStdString(), argument.toStdString());
    }
}

void TDMRec::EnableFilters(bool flag)
{
    Ini->WriteBool(QStringLiteral("Settings"), QStringLiteral("Filters"), flag);
    if (!Ini->UpdateFile())
        Report(true, MsgError, QStringLiteral("Error:") + Ini->LastError());
}

void TDMRec::SaveFilters(const QString& text)
{
    if (!TextToFilters(text, Profile.Filters))
        return;
    if (!SaveProfile(Profile, *Ini, ActiveProfile))
        Report(true, MsgError, QStringLiteral("Error:") + Ini->LastError());
}

QString TDMRec::GetInputInfo() const
{
    const ingest::media::Encoder* source = FInput.InEncoder.Working() ? &FInput.InEncoder : nullptr;
    QString text;
    ingest::media::InputInfo info;
    if (Profile.InputType == InputCard) {
        const auto pick = [](const QStringList& l, int i) { return i >= 0 && i < l.size() ? l[i] : QString(); };
        text = pick(FInput.sld, Profile.DeckCard) + QStringLiteral("\r\n") + pick(FInput.slv, Profile.DeckFormat) + QStringLiteral("\r\n") +
               pick(FInput.slPF, Profile.DeckPixelFormat) + QStringLiteral("\r\n") + pick(FInput.sla, Profile.DeckAudio);
    } else if (source) {
        info = source->GetInputInfo(0, 0);
        text = QString::fromStdString(info.file_info).trimmed();
        if (Profile.InputType == InputFile) {
            text += QStringLiteral("File Size: %1").arg(info.file_size);
            if (info.duration_us >= 0)
                text += QStringLiteral("File Duration: ") + DurationText(info.duration_us);
        }
    } else {
        return QString();
    }
    text = QStringLiteral("ProcessID:") + Pid() + QStringLiteral("\r\n") + text + QStringLiteral("\r\n");
    int index = 0;
    for (const auto& s : info.streams) {
        using Type = ingest::media::StreamInfo::Type;
        if (s.type == Type::kVideo) {
            text += QStringLiteral("Stream #%1: Video").arg(index);
            if (s.duration_us >= 0)
                text += QStringLiteral("  Video Length: ") + DurationText(s.duration_us);
            text += QStringLiteral("  Video Frame Rate: %1").arg(s.frame_rate, 0, 'f', 2);
            if (s.bit_rate > 0)
                text += QStringLiteral("  Video Bit Rate: %1 kb").arg(s.bit_rate / 1000);
            text += QStringLiteral("  Frame size (width X height): %1x%2").arg(s.width).arg(s.height);
        } else if (s.type == Type::kAudio) {
            text += QStringLiteral("Stream #%1: Audio").arg(index);
            if (s.duration_us >= 0)
                text += QStringLiteral("  Audio Length: ") + DurationText(s.duration_us);
            text += QStringLiteral("  Audio Sample Rate: %1 hz").arg(s.sample_rate);
            if (s.bit_rate > 0)
                text += QStringLiteral("  Audio Bit Rate: %1 kb").arg(s.bit_rate / 1000);
        }
        text += QStringLiteral("\r\n");
        ++index;
    }
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("#CRLF"));
}

QString TDMRec::DurationText(qint64 us)
{
    const qint64 ms = us / 1000 + 5;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QChar(u'0'))
        .arg(ms / 60000 % 60, 2, 10, QChar(u'0'))
        .arg(ms / 1000 % 60, 2, 10, QChar(u'0'))
        .arg(ms % 1000, 3, 10, QChar(u'0'));
}
