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

// The engine's process id as decimal text, sent in ProcessID reports and at the head of the input
// information.
QString Pid() { return QString::number(QCoreApplication::applicationPid()); }

}  // namespace

// Every command from the mail slot goes through here, so debug logging sees all of them, including
// the ones ProcessCommand later drops.
void TDMRec::MailSlotCommand(const QString& Command, const QString& Param, const QString& MoreParam)
{
    // In debug mode, logs each command word with its sender before it is checked, so unknown or
    // malformed commands show up too.
    if (DebugMode)
        Memo.Add(Command + QStringLiteral(" from ") + FCommon.SenderText());
    ProcessCommand(Command, Param, MoreParam);
}

namespace {

// True when the handlers follow the words of the table one to one, in its order.
template <size_t N> constexpr bool PairsEveryWord(const std::array<TDMRec::TCommand, N>& handlers)
{
    // Each handler must carry the same id as the EngineCommands entry at its position and have a
    // non-null run. ProcessCommand picks a handler by the numeric id, so a reordered or missing
    // entry would run the wrong command.
    for (size_t i = 0; i < N; ++i)
        if (handlers[i].word != EngineCommands[i].id || !handlers[i].run)
            return false;
    return N == EngineCommands.size();
}

}  // namespace

std::span<const TDMRec::TCommand> TDMRec::Commands()
{
    using E = TDMRec;
    using C = TEngineCommand;
    using W = TCommandWord;
    // Each entry pairs a command word with a captureless lambda that gets the engine and the
    // already converted command. For example, StartStop with number 3 calls StartStop("3"), and
    // StartStop without a number passes an empty text. RefreshPVW is accepted but does nothing.
    static constexpr std::array<TCommand, EngineCommands.size()> table = {{
        {W::Close, [](E& e, const C&) { e.Shutdown(TEnding::Close); }},
        {W::ManualFileN, [](E& e, const C& c) { e.Profile.CapturingFileTitle = SafeFileName(c.Param); }},            // no folders in a title
        {W::StartStop, [](E& e, const C& c) { e.StartStop(c.HasNumber ? QString::number(c.Number) : QString()); }},  // nothing: stop
        {W::Cut, [](E& e, const C&) { e.SwitchToNextFile(); }},
        {W::BufPos, [](E& e, const C& c) { e.SetPreviewPosition(c.Number); }},
        {W::StopClose, [](E& e, const C&) { e.StopClose(); }},
        {W::RefreshPVW, [](E&, const C&) {}},
        {W::Audio, [](E& e, const C& c) { e.SetAudioMonitor(c.Param.compare(QLatin1String("Enable"), Qt::CaseInsensitive) == 0); }},
        {W::RecMode, [](E& e, const C& c) { e.ChangeRecordModeState(int(c.Number)); }},
        {W::Reload, [](E& e, const C&) { e.ReloadSettings(); }},
        {W::EatBuffer, [](E& e, const C& c) { e.AdjustStartDiff(c.Number); }},
        {W::PauseRec, [](E& e, const C& c) { e.PauseRecording(c.Number); }},
        {W::PVWFilter, [](E& e, const C& c) { e.ApplyLiveFilter(false, c.Param, c.MoreParam); }},
        {W::PGMFilter, [](E& e, const C& c) { e.ApplyLiveFilter(true, c.Param, c.MoreParam); }},
        {W::InputInfo, [](E& e, const C&) { e.Report(true, MsgGeneral, TReportWord::InputInfo, e.GetInputInfo()); }},
        {W::PVW, [](E& e, const C& c) { e.ShowPreview(c.Param, c.MoreParam); }},
        {W::PauseInput, [](E& e, const C&) { e.FInput.PauseInput = !e.FInput.PauseInput; }},
        {W::Restart, [](E& e, const C&) { e.Restart(); }},
        {W::SendFullState, [](E& e, const C&) { e.SendFullState(); }},
        {W::SendWritState, [](E& e, const C&) { e.SendWriteState(); }},
        {W::ChangProf, [](E& e, const C& c) { e.ChangeProfile(c.Param); }},
        {W::GetFilters, [](E& e, const C&) { e.Report(true, MsgGeneral, TReportWord::Filters, FiltersToText(e.Profile.Filters)); }},
        {W::SetFilters, [](E& e, const C& c) { TextToFilters(c.Param, e.Profile.Filters); }},
        {W::Meter, [](E& e, const C&) { e.Report(true, MsgGeneral, TReportWord::Meter, QString::number(e.FInput.Geometry.TotalAudioChannels)); }},
        {W::GetTimings, [](E& e, const C&) { e.Report(true, MsgGeneral, TReportWord::Timings, e.GetTimings()); }},
        {W::SetTimings, [](E& e, const C& c) { e.SetTimings(c.Param + u':' + c.MoreParam); }},
        {W::ProcessID, [](E& e, const C&) { e.Report(true, MsgGeneral, TReportWord::ProcessID, Pid()); }},
        {W::GetUserPas, [](E& e, const C&) { e.Report(true, MsgGeneral, TReportWord::UserPas, e.GetUserPas()); }},
        {W::SetUserPas, [](E& e, const C& c) { e.SetUserPas(c.Param); }},
        {W::SaveFilters, [](E& e, const C& c) { e.SaveFilters(c.Param); }},
        {W::Filters, [](E& e, const C& c) { e.EnableFilters(c.Flag); }},
        {W::ReloadTiming, [](E& e, const C&) { e.ReloadTimings(); }},
        {W::Halt, [](E& e, const C&) { e.Shutdown(TEnding::Halt); }},
    }};
    // Checked at compile time: if a word is added to EngineCommands without a handler, its slot is
    // zero-filled with a null run and the build fails. Swapping two entries fails it too.
    static_assert(PairsEveryWord(table), "every command word needs exactly one handler, in the order of the table");
    return table;
}

void TDMRec::ProcessCommand(const QString& Command, const QString& Param, const QString& MoreParam)
{
    // Once shutdown has begun, every command is ignored, including Close and Halt.
    if (FShuttingDown)
        return;  // the engine is ending: nothing starts or changes any more
    // A null result means the word is not in the command table.
    const TEngineCommandInfo* info = FindEngineCommand(Command);
    if (!info) {
        // A console of another version, or a script's typo: counted, and logged once a minute.
        FUnknownWords.Add(Command);
        // The figure holds the running total of unknown words, not the number of distinct ones.
        FFigures.SetUnknownCommands(FUnknownWords.Total());
        LogUnknownWords();
        return;
    }
    // Converts Param and MoreParam as the word's table entry asks. If that fails, nothing runs and
    // nothing is reported.
    const std::optional<TEngineCommand> c = ConvertEngineCommand(*info, Param, MoreParam);
    if (!c)
        return;  // a malformed strict number or flag drops the message
    // Safe to index only because the static_assert in Commands ties the table order to
    // EngineCommands.
    Commands()[size_t(info->id)].run(*this, *c);
}

// Sends the whole state as a fixed series of reports. ClrProf goes before the AdProf lines so the
// receiver can rebuild its profile list from scratch.
void TDMRec::SendFullState()
{
    Report(true, MsgGeneral, TReportWord::ProcessID, Pid());
    Report(true, MsgGeneral, TReportWord::BuffFreq, FrameRateText(FInput.Geometry.FrameRate));
    // The buffer size is reported negated.
    Report(true, MsgGeneral, TReportWord::BuffMin, QString::number(-BufferSize));
    Report(true, MsgGeneral, TReportWord::Title, Profile.Title);
    Report(true, MsgGeneral, TReportWord::ClrProf, QString());
    for (const QString& line : ProfileLists) {
        // Each line is "section=text"; for "Main=News" it sends Main and News, flagged -1 when
        // Main is the active profile. A line without '=' gives -1 here, so left and mid both
        // return the whole line.
        const qsizetype eq = line.indexOf(u'=');
        const QString section = line.left(eq);
        Report(true, MsgGeneral, TReportWord::AdProf, section, line.mid(eq + 1),
               section == ActiveProfile ? QStringLiteral("-1") : QStringLiteral("0"));
    }
    Report(true, MsgGeneral, TReportWord::RecMode, QString::number(RecordMode));
    Report(true, MsgGeneral, TReportWord::Meter, QString::number(FInput.Geometry.TotalAudioChannels));
    Report(true, MsgGeneral, TReportWord::Timings, GetTimings());
    QString logName;
    // The log file name comes from the first destination of the first encoder; with no encoder or
    // no destination, an empty name is sent.
    if (!Profile.Encoder.empty() && !Profile.Encoder[0].Destinations.empty())
        logName = QFileInfo(RecordedListFileName(Profile.Recorder, Profile.Encoder[0].Title, Profile.Encoder[0].Destinations[0].Title)).fileName();
    Report(true, MsgGeneral, TReportWord::RecLogFN, logName);
    // Width and height are joined by '?', for example "1920?1080".
    Report(true, MsgGeneral, TReportWord::imgWH, QString::number(FInput.Geometry.VideoWidth) + u'?' + QString::number(FInput.Geometry.VideoHeight));
    ReportDestinations();
}

void TDMRec::SendWriteState()
{
    // The buffer is zero-filled and read at its full size. The report text ends at the first NUL,
    // or at StatusAreaSize bytes when there is none.
    char bytes[StatusAreaSize] = {};
    FInput.FM_Status.ReadFromSharedMem(bytes, sizeof bytes);
    // The area as 8-bit text; bytes after a NUL are none of the record.
    Report(true, MsgGeneral, TReportWord::Status, QString::fromLatin1(bytes, qsizetype(qstrnlen(bytes, sizeof bytes))));
}

// The four timing values are packed into one text, the same form SetTimings reads back.
QString TDMRec::GetTimings() const { return TimingsText({RecordMode, FreezeThreshold, FreezeDuration, scheduler}); }

// The record mode and both freeze values are assigned in memory whether or not they were read.
// They take the fields ReadTimings filled in, or keep their current values. The record mode is set
// directly, without the ini write or motion handling of ChangeRecordModeState.
void TDMRec::SetTimings(const QString& text)
{
    TTimings t{RecordMode, FreezeThreshold, FreezeDuration, scheduler};
    const int taken = ReadTimings(text, t);
    RecordMode = t.RecordMode;
    FreezeThreshold = t.FreezeThreshold;
    FreezeDuration = t.FreezeDuration;
    // Only a text with all four fields changes the scheduler and saves. A shorter text leaves the
    // ini file untouched.
    if (taken < 4)
        return;
    scheduler = t.Scheduler;
    const QString s = QStringLiteral("Settings");
    Ini->WriteString(s, QStringLiteral("scheduler"), scheduler);
    Ini->WriteInteger(s, QStringLiteral("FreezeThreshold"), FreezeThreshold);
    Ini->WriteInteger(s, QStringLiteral("FreezeDuration"), FreezeDuration);
    // If the write fails, the new values still hold in memory until the next reload.
    if (!Ini->UpdateFile())
        Report(true, MsgError, TReportWord::Error, Ini->LastError());
}

// The ini file is written first, but the mode changes in memory even when the write fails.
void TDMRec::ChangeRecordModeState(int ARecordMode)
{
    Ini->WriteInteger(QStringLiteral("Settings"), QStringLiteral("RecordMode"), ARecordMode);
    if (!Ini->UpdateFile())
        Report(true, MsgError, TReportWord::Error, Ini->LastError());
    // Any mode other than motion stops a running motion monitor.
    if (ARecordMode != RecordMotion)
        FMonitor.StopMotion();
    // True exactly when the mode enters or leaves motion. ModeTick starts motion detection only
    // after PVWCounter is back to 0.
    if ((RecordMode != RecordMotion && ARecordMode == RecordMotion) || (RecordMode == RecordMotion && ARecordMode != RecordMotion))
        PVWCounter = Tag + 2;
    RecordMode = ARecordMode;
}

// Only the schedule and motion modes start or stop the recording here; in other modes nothing is
// done.
void TDMRec::ModeTick()
{
    bool start = false, stop = false;
    if (RecordMode == RecordSchedule) {
        // An empty schedule never starts or stops anything.
        if (scheduler.isEmpty())
            return;
        start = InSchedule(scheduler, CurrentTime()) && FRecording.CaptureState == TCaptureState::Stopped;
        stop = !InSchedule(scheduler, CurrentTime()) && FRecording.CaptureState == TCaptureState::Recording;
    } else if (RecordMode == RecordMotion) {
        // Motion detection starts lazily on the first tick where it is not running and PVWCounter
        // is 0.
        if (!FMonitor.MotionRunning() && PVWCounter == 0)
            FMonitor.StartMotion(FreezeFilter(FreezeThreshold, FreezeDuration));
        // Live, unfrozen video starts a stopped recording, and frozen video stops a running one.
        start = !FMonitor.VideoFreezed && FRecording.CaptureState == TCaptureState::Stopped;
        stop = FMonitor.VideoFreezed && FRecording.CaptureState == TCaptureState::Recording;
    }
    // A scheduled or motion start counts frames from zero and begins at the current write position
    // of the CBV ring.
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

// A PGM filter (recordingEncoder true) is ignored while nothing records. Names other than delay
// and hue are ignored.
void TDMRec::ApplyLiveFilter(bool recordingEncoder, const QString& name, const QString& value)
{
    if (recordingEncoder && FRecording.CaptureState == TCaptureState::Stopped)
        return;
    if (name == QLatin1String("delay")) {
        // The delay is set on the recording for both PVW and PGM. A value that is not a number
        // sets 0.
        FRecording.AudioSync = LenientInt(value, 0);
    } else if (name == QLatin1String("hue")) {
        // The text before the first comma is the command and the rest is its argument: "s,2" gives
        // s and 2, while "reset" gives reset and an empty argument.
        const qsizetype comma = value.indexOf(u',');
        const QString command = comma < 0 ? value : value.left(comma);
        const QString argument = comma < 0 ? QString() : value.mid(comma + 1);
        if (recordingEncoder)
            FRecording.SendFilterCommand("hue", command.toStdString(), argument.toStdString());
        else
            FMonitor.SendFilterCommand("hue", command.toStdString(), argument.toStdString());
    }
}

// Only the stored setting changes here; the filters currently running are not touched.
void TDMRec::EnableFilters(bool flag)
{
    Ini->WriteBool(QStringLiteral("Settings"), QStringLiteral("Filters"), flag);
    if (!Ini->UpdateFile())
        Report(true, MsgError, TReportWord::Error, Ini->LastError());
}

void TDMRec::SaveFilters(const QString& text)
{
    // Nothing is saved when the text does not parse.
    if (!TextToFilters(text, Profile.Filters))
        return;
    if (!SaveProfile(Profile, *Ini, ActiveProfile))
        Report(true, MsgError, TReportWord::Error, Ini->LastError());
}

// Builds a one-line report: card input gives four lines from the card's lists, while a decoded
// file or stream gives its own text plus one line per stream. Anything else gives an empty text.
QString TDMRec::GetInputInfo() const
{
    QString text;
    ingest::media::InputInfo info;
    // Only non-card input is decoded, so for a card the info stays default-constructed.
    const bool decoded = Profile.InputType != InputCard && FInput.DecodedInputInfo(info);
    if (Profile.InputType == InputCard) {
        // An index outside its list, such as -1, gives an empty line.
        const auto pick = [](const QStringList& l, int i) { return i >= 0 && i < l.size() ? l[i] : QString(); };
        text = pick(FInput.sld, Profile.DeckCard) + QStringLiteral("\r\n") + pick(FInput.slv, Profile.DeckFormat) + QStringLiteral("\r\n") +
               pick(FInput.slPF, Profile.DeckPixelFormat) + QStringLiteral("\r\n") + pick(FInput.sla, Profile.DeckAudio);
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
    text = EngineReportMessage(TReportWord::ProcessID, Pid()) + QStringLiteral("\r\n") + text + QStringLiteral("\r\n");
    int index = 0;
    // The index counts every stream, so the numbers match stream positions even when some streams
    // print nothing but a line break.
    for (const auto& s : info.streams) {
        using Type = ingest::media::StreamInfo::Type;
        if (s.type == Type::kVideo) {
            text += QStringLiteral("Stream #%1: Video").arg(index);
            if (s.duration_us >= 0)
                text += QStringLiteral("  Video Length: ") + DurationText(s.duration_us);
            text += QStringLiteral("  Video Frame Rate: %1").arg(s.frame_rate, 0, 'f', 2);
            // The bit rate is shown in kb by integer division: 128000 gives 128.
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
    // The line breaks become the marker "#CRLF" so that the report stays one line.
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("#CRLF"));
}

QString TDMRec::DurationText(qint64 us)
{
    // Adds 5 ms before splitting. For 3723456789 us: 3723456 + 5 = 3723461 ms, giving
    // 01:02:03.461. The hours field is padded to two digits but grows past 99.
    const qint64 ms = us / 1000 + 5;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QChar(u'0'))
        .arg(ms / 60000 % 60, 2, 10, QChar(u'0'))
        .arg(ms / 1000 % 60, 2, 10, QChar(u'0'))
        .arg(ms % 1000, 3, 10, QChar(u'0'));
}
