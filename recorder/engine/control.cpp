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
#include <array>
#include <string_view>

namespace {

// A number of a live filter; 0 or the default when the text is none.
qint64 LenientInt(const QString& text, qint64 def) { return TextToInt64(text).value_or(def); }

QString Pid() { return QString::number(QCoreApplication::applicationPid()); }

}  // namespace

void TDMRec::MailSlotCommand(const QString& Command, const QString& Param, const QString& MoreParam)
{
    if (DebugMode)
        Memo.Add(Command + QStringLiteral(" from ") + FCommon.SenderText());
    ProcessCommand(Command, Param, MoreParam);
}

namespace {

// True when every word of the table has exactly one handler and every handler a word.
template <size_t N> constexpr bool PairsEveryWord(const std::array<TDMRec::TCommand, N>& handlers)
{
    for (const TEngineCommandInfo& c : EngineCommands) {
        int count = 0;
        for (const TDMRec::TCommand& h : handlers)
            count += h.word && std::string_view(h.word) == c.word;
        if (count != 1)
            return false;
    }
    for (const TDMRec::TCommand& h : handlers)
        if (!h.word || !h.run)
            return false;
    return N == EngineCommands.size();
}

}  // namespace

std::span<const TDMRec::TCommand> TDMRec::Commands()
{
    using E = TDMRec;
    using C = TEngineCommand;
    static constexpr std::array<TCommand, EngineCommands.size()> table = {{
        {"Close", [](E& e, const C&) { e.Shutdown(TEnding::Close); }},
        {"ManualFileN", [](E& e, const C& c) { e.Profile.CapturingFileTitle = SafeFileName(c.Param); }},            // no folders in a title
        {"StartStop", [](E& e, const C& c) { e.StartStop(c.HasNumber ? QString::number(c.Number) : QString()); }},  // nothing: stop
        {"Cut", [](E& e, const C&) { e.SwitchToNextFile(); }},
        {"Buf.Pos", [](E& e, const C& c) { e.SetPreviewPosition(c.Number); }},
        {"StopClose", [](E& e, const C&) { e.StopClose(); }},
        {"RefreshPVW", [](E&, const C&) {}},
        {"Audio", [](E& e, const C& c) { e.SetAudioMonitor(c.Param.compare(QLatin1String("Enable"), Qt::CaseInsensitive) == 0); }},
        {"RecMode", [](E& e, const C& c) { e.ChangeRecordModeState(int(c.Number)); }},
        {"Reload", [](E& e, const C&) { e.ReloadSettings(); }},
        {"EatBuffer", [](E& e, const C& c) { e.AdjustStartDiff(c.Number); }},
        {"PauseRec", [](E& e, const C& c) { e.PauseRecording(c.Number); }},
        {"PVWFilter", [](E& e, const C& c) { e.ApplyLiveFilter(false, c.Param, c.MoreParam); }},
        {"PGMFilter", [](E& e, const C& c) { e.ApplyLiveFilter(true, c.Param, c.MoreParam); }},
        {"InputInfo", [](E& e, const C&) { e.Report(true, MsgGeneral, QStringLiteral("InputInfo:") + e.GetInputInfo()); }},
        {"PVW", [](E& e, const C& c) { e.ShowPreview(c.Param, c.MoreParam); }},
        {"PauseInput", [](E& e, const C&) { e.FInput.TogglePauseInput(); }},
        {"Restart", [](E& e, const C&) { e.Restart(); }},
        {"SendFullState", [](E& e, const C&) { e.SendFullState(); }},
        {"SendWritState", [](E& e, const C&) { e.SendWriteState(); }},
        {"ChangProf", [](E& e, const C& c) { e.ChangeProfile(c.Param); }},
        {"GetFilters", [](E& e, const C&) { e.Report(true, MsgGeneral, QStringLiteral("Filters:") + FiltersToText(e.Profile.Filters)); }},
        {"SetFilters", [](E& e, const C& c) { TextToFilters(c.Param, e.Profile.Filters); }},
        {"Meter",
         [](E& e, const C&) { e.Report(true, MsgGeneral, QStringLiteral("Meter:") + QString::number(e.FInput.Geometry().TotalAudioChannels)); }},
        {"GetTimings", [](E& e, const C&) { e.Report(true, MsgGeneral, QStringLiteral("Timings:") + e.GetTimings()); }},
        {"SetTimings", [](E& e, const C& c) { e.SetTimings(c.Param + u':' + c.MoreParam); }},
        {"ProcessID", [](E& e, const C&) { e.Report(true, MsgGeneral, QStringLiteral("ProcessID:") + Pid()); }},
        {"GetUserPas", [](E& e, const C&) { e.Report(true, MsgGeneral, QStringLiteral("UserPas:") + e.GetUserPas()); }},
        {"SetUserPas", [](E& e, const C& c) { e.SetUserPas(c.Param); }},
        {"SaveFilters", [](E& e, const C& c) { e.SaveFilters(c.Param); }},
        {"Filters", [](E& e, const C& c) { e.EnableFilters(c.Flag); }},
        {"ReloadTiming", [](E& e, const C&) { e.ReloadTimings(); }},
        {"Halt", [](E& e, const C&) { e.Shutdown(TEnding::Halt); }},
    }};
    static_assert(PairsEveryWord(table), "every command word needs exactly one handler, and every handler a word");
    return table;
}

void TDMRec::ProcessCommand(const QString& Command, const QString& Param, const QString& MoreParam)
{
    if (FShuttingDown)
        return;  // the engine is ending: nothing starts or changes any more
    const TEngineCommandInfo* info = FindEngineCommand(Command);
    if (!info)
        return;
    const std::optional<TEngineCommand> c = ConvertEngineCommand(*info, Param, MoreParam);
    if (!c)
        return;  // a malformed strict number or flag drops the message
    for (const TCommand& h : Commands())
        if (std::string_view(h.word) == info->word) {
            h.run(*this, *c);
            return;
        }
}

void TDMRec::SendFullState()
{
    Report(true, MsgGeneral, QStringLiteral("ProcessID:") + Pid());
    Report(true, MsgGeneral, QStringLiteral("Buff.Freq:") + FrameRateText(FInput.Geometry().FrameRate));
    Report(true, MsgGeneral, QStringLiteral("Buff.Min:") + QString::number(-FInput.RingSize()));
    Report(true, MsgGeneral, QStringLiteral("Title:") + Profile.Title);
    Report(true, MsgGeneral, QStringLiteral("ClrProf:"));
    for (const QString& line : ProfileLists) {
        const qsizetype eq = line.indexOf(u'=');
        const QString section = line.left(eq);
        Report(true, MsgGeneral, QStringLiteral("AdProf:") + section, line.mid(eq + 1),
               section == ActiveProfile ? QStringLiteral("-1") : QStringLiteral("0"));
    }
    Report(true, MsgGeneral, QStringLiteral("RecMode:") + QString::number(RecordMode));
    Report(true, MsgGeneral, QStringLiteral("Meter:") + QString::number(FInput.Geometry().TotalAudioChannels));
    Report(true, MsgGeneral, QStringLiteral("Timings:") + GetTimings());
    QString logName;
    if (!Profile.Encoder.empty() && !Profile.Encoder[0].Destinations.empty())
        logName = QFileInfo(RecordedListFileName(Profile.Recorder, Profile.Encoder[0].Title, Profile.Encoder[0].Destinations[0].Title)).fileName();
    Report(true, MsgGeneral, QStringLiteral("RecLogFN:") + logName);
    Report(true, MsgGeneral,
           QStringLiteral("imgWH:") + QString::number(FInput.Geometry().VideoWidth) + u'?' + QString::number(FInput.Geometry().VideoHeight));
    ReportDestinations();
}

void TDMRec::SendWriteState() { Report(true, MsgGeneral, QStringLiteral("Status:") + FInput.StatusText()); }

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
    FSaver.Save(*Ini);
}

void TDMRec::ChangeRecordModeState(int ARecordMode)
{
    Ini->WriteInteger(QStringLiteral("Settings"), QStringLiteral("RecordMode"), ARecordMode);
    FSaver.Save(*Ini);
    if (ARecordMode != RecordMotion)
        FMonitor.StopMotion();
    if ((RecordMode != RecordMotion && ARecordMode == RecordMotion) || (RecordMode == RecordMotion && ARecordMode != RecordMotion))
        FMonitor.RestartPreview();
    RecordMode = ARecordMode;
}

void TDMRec::ModeTick()
{
    bool start = false, stop = false;
    if (RecordMode == RecordSchedule) {
        if (scheduler.isEmpty())
            return;
        start = InSchedule(scheduler, CurrentTime()) && FRecording.State() == TCaptureState::Stopped;
        stop = !InSchedule(scheduler, CurrentTime()) && FRecording.State() == TCaptureState::Recording;
    } else if (RecordMode == RecordMotion) {
        if (!FMonitor.MotionRunning() && FMonitor.PreviewSettled())
            FMonitor.StartMotion(FreezeFilter(FreezeThreshold, FreezeDuration));
        start = !FMonitor.Frozen() && FRecording.State() == TCaptureState::Stopped;
        stop = FMonitor.Frozen() && FRecording.State() == TCaptureState::Recording;
    }
    if (start) {
        const QDateTime now = CurrentTime();
        Start(FRecording.BeginRecording(0, now), now);
    } else if (stop) {
        Stop();
    }
}

void TDMRec::ApplyLiveFilter(bool recordingEncoder, const QString& name, const QString& value)
{
    if (recordingEncoder && FRecording.State() == TCaptureState::Stopped)
        return;
    if (name == QLatin1String("delay")) {
        FRecording.SetAudioSync(LenientInt(value, 0));
    } else if (name == QLatin1String("hue")) {
        const qsizetype comma = value.indexOf(u',');
        const QString command = comma < 0 ? value : value.left(comma);
        const QString argument = comma < 0 ? QString() : value.mid(comma + 1);
        if (recordingEncoder)
            FRecording.SendFilterCommand("hue", command.toStdString(), argument.toStdString());
        else
            FMonitor.SendFilterCommand("hue", command.toStdString(), argument.toStdString());
    }
}

void TDMRec::EnableFilters(bool flag)
{
    Ini->WriteBool(QStringLiteral("Settings"), QStringLiteral("Filters"), flag);
    FSaver.Save(*Ini);
}

void TDMRec::SaveFilters(const QString& text)
{
    if (!TextToFilters(text, Profile.Filters))
        return;
    WriteProfile(Profile, *Ini, ActiveProfile);
    FSaver.Save(*Ini);
}

QString TDMRec::GetInputInfo() const
{
    QString text;
    ingest::media::InputInfo info;
    const bool decoded = Profile.InputType != InputCard && FInput.DecodedInputInfo(info);
    if (Profile.InputType == InputCard) {
        text = FInput.CardDescription();
    } else if (decoded) {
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
