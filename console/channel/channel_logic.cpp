/*
 * Turns the engine's status messages into changes on TChannelLogic and builds the commands the
 * panel sends back. ProcessCommand looks up the report word, runs that word's entry in a static
 * handler table, and returns a mask of Ch* flags telling the panel what to redraw; a malformed
 * number throws TBadValue, which ProcessCommand catches and so drops the message. Poll takes each
 * status record and derives capture state, button states and captions, frame counts, time texts
 * and levels from it. Operator actions send command texts through SendText and adjust the slider
 * selection, and CountDown sends follow-up requests at fixed ticks after ChangeProfile sets
 * TimerTag.
 */
#include "channel_logic.h"

#include "filenames.h"
#include "process_identity.h"
#include "timecode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Strict readings of numbers in status messages: a malformed value abandons the message.
struct TBadValue {};

// Trims, then accepts only a whole integer; empty or non-numeric text throws, so the handler stops
// before assigning anything.
int StrictInt(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        throw TBadValue{};
    return v;
}

qint64 StrictInt64(const QString& text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw TBadValue{};
    return v;
}

double StrictReal(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw TBadValue{};
    return v;
}

// "-1"/"0", any integer, or True/False.
bool StrictBool(const QString& text)
{
    // True and False are matched in any case; otherwise the text must be an integer, e.g. "-1"
    // gives true, "0" false, "yes" throws.
    const QString t = text.trimmed();
    if (t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
        return false;
    return StrictInt(t) != 0;
}

// Rounds halves to even, as the time displays do with frame rates.
int RoundRate(double rate)
{
    // Non-finite or huge rates give 0, which keeps the int conversion in range. nearbyint in the
    // default rounding mode ties to even: 24.5 gives 24 and 25.5 gives 26.
    if (!std::isfinite(rate) || std::fabs(rate) > 1e9)
        return 0;
    return int(std::nearbyint(rate));
}

}  // namespace

QString RecordModeCaption(int mode)
{
    // Modes 1 and 2 have their own captions; any other value, unknown modes included, shows as
    // manual.
    switch (mode) {
    case 1: return QStringLiteral("\u00A6");
    case 2: return QStringLiteral("N");
    default: return QStringLiteral("=");
    }
}

QString RecordModeHint(int mode)
{
    switch (mode) {
    case 1: return QStringLiteral("Start by Schedualer");
    case 2: return QStringLiteral("Start by motion");
    default: return QStringLiteral("Start Manually");
    }
}

// One entry per report word in id order, checked by the static_assert below, so ProcessCommand can
// index the table by report id without searching.
std::span<const TChannelLogic::TReportHandler> TChannelLogic::ReportHandlers()
{
    using L = TChannelLogic;
    using M = TStatusMessage;
    using W = TReportWord;
    // nullptr: the default rule (log the word as the text, param1 as time stamp, param2 as length).
    static constexpr std::array<TReportHandler, EngineReports.size()> table = {{
        {W::Notice, nullptr},
        {W::Started,
         [](L& l, const M&) -> unsigned {
             // Answers the engine's start by asking it for its full state at once.
             l.SendText(EngineCommandText(TCommandWord::SendFullState));
             return ChStarted;
         }},
        {W::ProcessID,
         [](L& l, const M& m) -> unsigned {
             l.ProcessID = StrictInt64(m.param1);
             // A start time is read only for a local process id inside pid_t's range; in
             // client-server mode, or for a zero, negative or oversized id, ProcessStart is 0.
             l.ProcessStart =
                 l.ClientServer || l.ProcessID <= 0 || l.ProcessID > std::numeric_limits<pid_t>::max() ? 0 : ProcessStartTime(pid_t(l.ProcessID));
             return ChNone;
         }},
        {W::Status,
         [](L& l, const M& m) -> unsigned {
             // Kept in the panel's memory, never in a shared area of this computer, where a local
             // engine of the same number has its own; never longer than an area.
             l.RemoteStatus = m.param1.toLatin1().left(int(StatusAreaSize));
             return ChStatus;
         }},
        {W::Log,
         [](L& l, const M& m) -> unsigned {
             // A new type-1 log with text names the file now being written, and CurrentFile keeps
             // it; the event is logged either way.
             if (m.LogType == 1 && m.NewMsg && !m.param1.isEmpty())
                 l.CurrentFile = m.param1;
             l.LogEvent(m.NewMsg, m.LogType, m.param1, m.param2, m.param3);
             return ChNone;
         }},
        {W::Restart,
         [](L& l, const M& m) -> unsigned {
             // The engine has already started its successor; answering "Restart" could restart
             // that one once more. The notice is logged only.
             l.LogEvent(true, m.LogType, QLatin1String(EngineReport(W::Restart).word) + u' ' + m.param1, m.param2, QString());
             return ChNone;
         }},
        {W::BuffMin,
         [](L& l, const M& m) -> unsigned {
             // Buffer positions count back from live at 0, so the minimum is capped at 0 and the
             // position and selection are raised to it: SliderMin -300 with SliderPos -500 gives
             // SliderPos -300.
             l.SliderMin = std::min(StrictInt(m.param1), 0);
             l.SliderPos = std::max(l.SliderPos, l.SliderMin);
             l.SelStart = std::max(l.SelStart, l.SliderMin);
             l.SelEnd = std::max(l.SelEnd, l.SliderMin);
             return ChSlider;
         }},
        {W::BuffFreq,
         [](L& l, const M& m) -> unsigned {
             // FrameRate keeps the exact rate for the time codes, the slider gets the rounded one,
             // and the poll interval changes only for a positive rounded rate: 25 gives 40 ms,
             // 29.97 rounds to 30 and gives 33 ms, 0.4 leaves the interval as it was.
             const double rate = StrictReal(m.param1);
             const int rounded = RoundRate(rate);
             l.SliderFrequency = rounded;
             l.FrameRate = rate;
             unsigned changes = ChSlider;
             if (rounded > 0) {
                 l.TimerInterval = 1000 / rounded;
                 changes |= ChTimerInterval;
             }
             l.UpdateTimes();
             return changes;
         }},
        {W::Openned, [](L&, const M&) -> unsigned { return ChAfterOpen; }},
        {W::imgWH,
         [](L& l, const M& m) -> unsigned {
             const int width = StrictInt(m.param1), height = StrictInt(m.param2);
             l.VideoWidth = width;
             l.VideoHeight = height;
             return ChImgWH;
         }},
        {W::Meter,
         [](L& l, const M& m) -> unsigned {
             // Capped at 64 meters; the levels restart at zero with exactly that many slots, and
             // Poll fills only those.
             l.MeterCount = std::clamp(StrictInt(m.param1), 0, 64);
             l.VUValues.assign(size_t(l.MeterCount), 0);
             return ChMeters;
         }},
        {W::Title,
         [](L& l, const M& m) -> unsigned {
             l.Title = m.param1;
             return ChTitle;
         }},
        {W::RecMode,
         [](L& l, const M& m) -> unsigned {
             l.RecordMode = StrictInt(m.param1);
             return ChRecordMode;
         }},
        {W::Error,
         [](L& l, const M& m) -> unsigned {
             l.LogEvent(m.NewMsg, m.LogType, m.param1, m.param2, m.param3);
             return ChNone;
         }},
        {W::InputInfo,
         [](L& l, const M& m) -> unsigned {
             l.InputInfo = m.param1;
             // The engine sends line breaks as "#CRLF" markers inside one parameter.
             l.InputInfo.replace(QStringLiteral("#CRLF"), QStringLiteral("\n"));
             return ChInputInfo;
         }},
        {W::Profile,
         [](L& l, const M& m) -> unsigned {
             // In client-server mode the Profile report changes nothing.
             if (l.ClientServer)
                 return ChNone;
             l.ActiveProfile = m.param1;
             return ChProfileRecord;
         }},
        {W::ChkDsk,
         [](L& l, const M& m) -> unsigned {
             l.LogEvent(m.NewMsg, m.LogType, EngineReportMessage(W::ChkDsk, m.param1), m.param2, QString());
             return ChNone;
         }},
        {W::RecLogFN,
         [](L& l, const M& m) -> unsigned {
             l.RecLogFN = m.param1;
             return ChNone;
         }},
        {W::ClrProf,
         [](L& l, const M&) -> unsigned {
             l.Profiles.clear();
             return ChProfiles;
         }},
        {W::AdProf,
         [](L& l, const M& m) -> unsigned {
             // The flag is parsed before AddProfile, so a malformed flag adds no profile.
             const bool checked = StrictBool(m.param3);
             l.AddProfile(m.param1, m.param2, checked);
             return ChProfiles;
         }},
        {W::Filters,
         [](L& l, const M& m) -> unsigned {
             TextToFilters(m.param1, l.Profile.Filters);
             return ChNone;
         }},
        {W::Timings,
         [](L& l, const M& m) -> unsigned {
             QString text = m.param1;
             // Layout "mode@threshold@duration@scheduler": each Fetch takes the next field off the
             // front and what is left is the scheduler. All three numbers are parsed before any
             // assignment, so one bad field keeps the previous timings whole.
             const int mode = StrictInt(Fetch(text, QStringLiteral("@")));
             const int threshold = StrictInt(Fetch(text, QStringLiteral("@")));
             const int duration = StrictInt(Fetch(text, QStringLiteral("@")));
             l.RecordMode = mode;
             l.FreezeThreshold = threshold;
             l.FreezeDuration = duration;
             l.scheduler = text;
             return ChRecordMode;
         }},
        {W::UserPas,
         [](L& l, const M& m) -> unsigned {
             l.UserPas = DecodePassword(m.param1);
             return ChUserPas;
         }},
        {W::Scandisk,
         [](L& l, const M& m) -> unsigned {
             l.LogEvent(true, m.LogType, QLatin1String(EngineReport(W::Scandisk).word) + QStringLiteral(" : ") + m.param1, m.param2, m.param3);
             return ChNone;
         }},
        {W::Mended, nullptr},
    }};
    static_assert(InIdOrder(table), "one handler (or the default rule) per report word, in the order of the table");
    return table;
}

// Words with no report entry and words whose entry is null both end in the LogEvent below, with
// the word as the text.
unsigned TChannelLogic::ProcessCommand(const TStatusMessage& m)
{
    try {
        const TEngineReportInfo* report = FindEngineReport(m.command);
        // report->id is an index into the table, which holds because the table is kept in id
        // order.
        if (const auto run = report ? ReportHandlers()[size_t(report->id)].run : nullptr)
            return run(*this, m);
        // Words without a handler, also those no engine of this version sends: logged as they came.
        LogEvent(m.NewMsg, m.LogType, m.command, m.param1, m.param2);
    } catch (const TBadValue&) {}
    return ChNone;
}

// At zero or below the countdown is idle and returns false. From ChangeProfile's 100, the call
// that reaches 10 asks for the process id and the call that reaches 0 asks for the meters; every
// counting call returns true.
bool TChannelLogic::CountDown()
{
    if (TimerTag <= 0)
        return false;
    --TimerTag;
    if (TimerTag == 10)
        SendText(EngineCommandText(TCommandWord::ProcessID));
    if (TimerTag == 0)
        SendText(EngineCommandText(TCommandWord::Meter));
    return true;
}

void TChannelLogic::Poll(const TStatusRecord& record, int msOfSecond)
{
    CaptureState = record.CaptureState;
    // While fast-forwarding, each poll moves the selection end one step toward live, never past 0,
    // and asks the engine to consume one step; rewinding moves both ends back, never below
    // SliderMin.
    if (FastForward == 1) {
        SelEnd = std::min(SelEnd + 1, 0);
        SendText(EngineCommandText(TCommandWord::EatBuffer, QStringLiteral("1")));
    } else if (FastForward == -1) {
        SelStart = std::max(SelStart - 1, SliderMin);
        SelEnd = std::max(SelEnd - 1, SliderMin);
        SendText(EngineCommandText(TCommandWord::EatBuffer, QStringLiteral("-1")));
    }
    switch (CaptureState) {
    case CaptureStopped: StartColour = TStartColour::Black; break;
    case CaptureCutPending: StartColour = TStartColour::Grey; break;
    // Recording blinks: red in the first half of each second, black in the second.
    case CaptureRecording: StartColour = msOfSecond < 500 ? TStartColour::Red : TStartColour::Black; break;
    default: break;
    }
    // Captions are rebuilt only when the capture state changes, not on every poll.
    if (CaptureState != LastCaptureState) {
        LastCaptureState = CaptureState;
        NextCaption = CaptureState == CaptureCutPending ? QStringLiteral("<") : QStringLiteral("\u00B7");
        PauseCaption = CaptureState == CapturePaused ? QStringLiteral("4") : QStringLiteral(";");
    }
    // These comparisons depend on the numeric order of the Capture* values.
    StartEnabled = CaptureState < CapturePaused;
    NextEnabled = CaptureState == CaptureRecording;
    PauseEnabled = CaptureState > CaptureCutPending;
    ShiftEnabled = CaptureState == CaptureRecording;

    VFrameCounter = record.VideoFrameCount;
    TotalFrames = record.TotalFrameCount;
    UpdateTimes();

    // Eases SelStart a tenth of the way toward Delay each poll, with integer division truncating
    // toward zero: SelStart -100 and Delay -50 give (-50 - 900) / 10 = -95. A zero Delay leaves
    // it.
    if (record.Delay != 0) {
        const int v = (record.Delay + 9 * SelStart) / 10;
        if (v != SelStart)
            SelStart = v;
    }
    Cpu = record.Cpu;
    Memory = record.Memory;
    // Meters the record has no level for show 0.
    for (size_t i = 0; i < VUValues.size(); ++i)
        VUValues[i] = i < record.Levels.size() ? record.Levels[i] : 0;
}

void TChannelLogic::UpdateTimes()
{
    qint64 shown = VFrameCounter;
    // Remaining mode shows the profile's duration in frames minus the frames done: 600 at 25 fps
    // gives 15000, and after 1000 frames 14000 shows. A rate that rounds to 0 makes the total 0,
    // so the counter shows negative.
    if (!Elapsed_Remaining) {
        const int rate = RoundRate(FrameRate);
        shown = qint64(std::llround(double(Profile.Duration) * (rate > 0 ? FrameRate : 0))) - VFrameCounter;
    }
    TimeText = FramesToTimecode(shown, FrameRate);
    TotalText = FramesToDayTime(TotalFrames, FrameRate);
}

bool TChannelLogic::NeedsManualName() const
{
    // A name is asked for only when stopped and the first encoder's first destination is named
    // "Manual" in any case.
    if (CaptureState != CaptureStopped || Profile.Encoder.empty() || Profile.Encoder[0].Destinations.empty())
        return false;
    return Profile.Encoder[0].Destinations[0].FileName.compare(QStringLiteral("Manual"), Qt::CaseInsensitive) == 0;
}

void TChannelLogic::StartStop(const QString* manualName)
{
    // Read before sending, so the selection is reset only when this click starts a recording. The
    // manual name goes first, passed through SafeFileName, so the engine has it before StartStop.
    const bool wasStopped = CaptureState == CaptureStopped;
    if (manualName)
        SendText(EngineCommandText(TCommandWord::ManualFileN, SafeFileName(*manualName)));
    SendText(EngineCommandText(TCommandWord::StartStop, QString::number(SliderPos)));
    if (wasStopped)
        SelStart = SelEnd = SliderPos;
}

void TChannelLogic::Pause()
{
    // Pausing a recording sends 0; otherwise the current slider position is sent and the selection
    // collapses to it.
    if (CaptureState == CaptureRecording) {
        SendText(EngineCommandText(TCommandWord::PauseRec, QStringLiteral("0")));
        return;
    }
    SendText(EngineCommandText(TCommandWord::PauseRec, QString::number(SliderPos)));
    SelStart = SelEnd = SliderPos;
}

void TChannelLogic::SetSliderPosition(int position)
{
    // Kept within [SliderMin, 0]; an unchanged position sends nothing, so repeated drags to one
    // spot cost no messages.
    position = std::clamp(position, SliderMin, 0);
    if (position == SliderPos)
        return;
    SliderPos = position;
    SendText(EngineCommandText(TCommandWord::BufPos, QString::number(position)));
}

bool TChannelLogic::TrackPosition(int x, int width, int min, int max, int& position)
{
    // An 11-pixel margin on each side: width 222, min -200, max 0 and x 111 give span 200 and
    // position -100. Width 22 or less returns false and leaves position untouched; the clamp also
    // copes with min above max.
    const int span = width - 22;
    if (span <= 0)
        return false;
    const double v = min + double(x - 11) / span * (max - min);
    position = std::clamp(int(std::lround(v)), std::min(min, max), std::max(min, max));
    return true;
}

void TChannelLogic::ChangeRecordMode(int tag)
{
    RecordMode = tag;
    SendText(EngineCommandText(TCommandWord::RecMode, QString::number(tag)));
    SendText(EngineCommandText(TCommandWord::ReloadTiming));
}

void TChannelLogic::SetTimings(const QString& param)
{
    QString text = param;
    // Same all-or-nothing rule as the Timings report, with non-strict parsing and nothing sent to
    // the engine.
    bool ok1 = false, ok2 = false, ok3 = false;
    const int mode = Fetch(text, QStringLiteral("@")).toInt(&ok1);
    const int threshold = Fetch(text, QStringLiteral("@")).toInt(&ok2);
    const int duration = Fetch(text, QStringLiteral("@")).toInt(&ok3);
    if (!ok1 || !ok2 || !ok3)
        return;
    RecordMode = mode;
    FreezeThreshold = threshold;
    FreezeDuration = duration;
    scheduler = text;
}

void TChannelLogic::SendTimings()
{
    // Uses the layout the Timings report is read with, then asks the engine to reload its timings.
    SendText(EngineCommandText(TCommandWord::SetTimings,
                               QStringLiteral("%1@%2@%3@%4").arg(RecordMode).arg(FreezeThreshold).arg(FreezeDuration).arg(scheduler)));
    SendText(EngineCommandText(TCommandWord::ReloadTiming));
}

void TChannelLogic::ChangeProfile(const QString& section, const QString& caption, const QString& timeStamp)
{
    // Goes back to live, restarts CountDown at 100 and checks only the item whose section matches.
    LogEvent(true, 0, QStringLiteral("Profile activated:") + section, timeStamp, QString());
    SendText(EngineCommandText(TCommandWord::ChangProf, section));
    SliderMin = 0;
    SliderPos = 0;
    Title = caption;
    TimerTag = 100;
    for (TProfileItem& item : Profiles)
        item.Checked = item.Section == section;
}

void TChannelLogic::AddProfile(const QString& section, const QString& title, bool checked)
{
    // A checked newcomer unchecks every item already listed.
    if (checked)
        for (TProfileItem& item : Profiles)
            item.Checked = false;
    // Inserting at the front reverses arrival order, so the sorted list built by LoadProfiles2Menu
    // ends up in descending order.
    Profiles.insert(Profiles.begin(), TProfileItem{section, title, checked});
}

void TChannelLogic::LoadProfiles2Menu(const QString& activeP, const QString& joinedList)
{
    ActiveProfile = activeP;
    QStringList lines = SplitJoinedLines(joinedList);
    // Sorted case-insensitively; each "section=title" line splits at its first "=", and a line
    // without one serves as both section and title.
    std::sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    Profiles.clear();
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        const QString section = eq < 0 ? line : line.left(eq);
        const QString title = eq < 0 ? line : line.mid(eq + 1);
        AddProfile(section, title, section == ActiveProfile);
    }
}
