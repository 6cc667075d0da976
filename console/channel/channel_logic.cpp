#include "channel_logic.h"

#include "filenames.h"
#include "process_identity.h"
#include "timecode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Strict readings of numbers in status messages: a malformed value abandons the message.
struct TBadValue {};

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
    if (!std::isfinite(rate) || std::fabs(rate) > 1e9)
        return 0;
    return int(std::nearbyint(rate));
}

}  // namespace

QString RecordModeCaption(int mode)
{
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

unsigned TChannelLogic::ProcessCommand(const TStatusMessage& m)
{
    const QString& w = m.command;
    try {
        if (w == u"Started") {
            SendText(QStringLiteral("SendFullState"));
            return ChStarted;
        }
        if (w == u"ProcessID") {
            ProcessID = StrictInt64(m.param1);
            ProcessStart = ClientServer || ProcessID <= 0 || ProcessID > std::numeric_limits<pid_t>::max() ? 0 : ProcessStartTime(pid_t(ProcessID));
            return ChNone;
        }
        if (w == u"Status") {
            // Kept in the panel's memory, never in a shared area of this computer, where a local
            // engine of the same number has its own; never longer than an area.
            RemoteStatus = m.param1.toLatin1().left(int(StatusAreaSize));
            return ChStatus;
        }
        if (w == u"Log" || w == u"Error") {
            if (w == u"Log" && m.LogType == 1 && m.NewMsg && !m.param1.isEmpty())
                CurrentFile = m.param1;
            LogEvent(m.NewMsg, m.LogType, m.param1, m.param2, m.param3);
            return ChNone;
        }
        if (w == u"Restart") {
            // The engine has already started its successor; answering "Restart" could restart
            // that one once more. The notice is logged only.
            LogEvent(true, m.LogType, QStringLiteral("Restart ") + m.param1, m.param2, QString());
            return ChNone;
        }
        if (w == u"Buff.Min") {
            SliderMin = std::min(StrictInt(m.param1), 0);
            SliderPos = std::max(SliderPos, SliderMin);
            SelStart = std::max(SelStart, SliderMin);
            SelEnd = std::max(SelEnd, SliderMin);
            return ChSlider;
        }
        if (w == u"Buff.Freq") {
            const double rate = StrictReal(m.param1);
            const int rounded = RoundRate(rate);
            SliderFrequency = rounded;
            FrameRate = rate;
            unsigned changes = ChSlider;
            if (rounded > 0) {
                TimerInterval = 1000 / rounded;
                changes |= ChTimerInterval;
            }
            UpdateTimes();
            return changes;
        }
        if (w == u"Openned")
            return ChAfterOpen;
        if (w == u"imgWH") {
            const int width = StrictInt(m.param1), height = StrictInt(m.param2);
            VideoWidth = width;
            VideoHeight = height;
            return ChImgWH;
        }
        if (w == u"Meter") {
            MeterCount = std::clamp(StrictInt(m.param1), 0, 64);
            VUValues.assign(size_t(MeterCount), 0);
            return ChMeters;
        }
        if (w == u"Title") {
            Title = m.param1;
            return ChTitle;
        }
        if (w == u"RecMode") {
            RecordMode = StrictInt(m.param1);
            return ChRecordMode;
        }
        if (w == u"InputInfo") {
            InputInfo = m.param1;
            InputInfo.replace(QStringLiteral("#CRLF"), QStringLiteral("\n"));
            return ChInputInfo;
        }
        if (w == u"Profile") {
            if (ClientServer)
                return ChNone;
            ActiveProfile = m.param1;
            return ChProfileRecord;
        }
        if (w == u"ChkDsk") {
            LogEvent(m.NewMsg, m.LogType, QStringLiteral("ChkDsk:") + m.param1, m.param2, QString());
            return ChNone;
        }
        if (w == u"RecLogFN") {
            RecLogFN = m.param1;
            return ChNone;
        }
        if (w == u"ClrProf") {
            Profiles.clear();
            return ChProfiles;
        }
        if (w == u"AdProf") {
            const bool checked = StrictBool(m.param3);
            AddProfile(m.param1, m.param2, checked);
            return ChProfiles;
        }
        if (w == u"Filters") {
            TextToFilters(m.param1, Profile.Filters);
            return ChNone;
        }
        if (w == u"Timings") {
            QString text = m.param1;
            const int mode = StrictInt(Fetch(text, QStringLiteral("@")));
            const int threshold = StrictInt(Fetch(text, QStringLiteral("@")));
            const int duration = StrictInt(Fetch(text, QStringLiteral("@")));
            RecordMode = mode;
            FreezeThreshold = threshold;
            FreezeDuration = duration;
            scheduler = text;
            return ChRecordMode;
        }
        if (w == u"UserPas") {
            UserPas = DecodePassword(m.param1);
            return ChUserPas;
        }
        if (w == u"Scandisk") {
            LogEvent(true, m.LogType, QStringLiteral("Scandisk : ") + m.param1, m.param2, m.param3);
            return ChNone;
        }
        LogEvent(m.NewMsg, m.LogType, w, m.param1, m.param2);
    } catch (const TBadValue&) {}
    return ChNone;
}

bool TChannelLogic::CountDown()
{
    if (TimerTag <= 0)
        return false;
    --TimerTag;
    if (TimerTag == 10)
        SendText(QStringLiteral("ProcessID"));
    if (TimerTag == 0)
        SendText(QStringLiteral("Meter"));
    return true;
}

void TChannelLogic::Poll(const TStatusRecord& record, int msOfSecond)
{
    CaptureState = record.CaptureState;
    if (FastForward == 1) {
        SelEnd = std::min(SelEnd + 1, 0);
        SendText(QStringLiteral("EatBuffer:1"));
    } else if (FastForward == -1) {
        SelStart = std::max(SelStart - 1, SliderMin);
        SelEnd = std::max(SelEnd - 1, SliderMin);
        SendText(QStringLiteral("EatBuffer:-1"));
    }
    switch (CaptureState) {
    case CaptureStopped: StartColour = TStartColour::Black; break;
    case CaptureCutPending: StartColour = TStartColour::Grey; break;
    case CaptureRecording: StartColour = msOfSecond < 500 ? TStartColour::Red : TStartColour::Black; break;
    default: break;
    }
    if (CaptureState != LastCaptureState) {
        LastCaptureState = CaptureState;
        NextCaption = CaptureState == CaptureCutPending ? QStringLiteral("<") : QStringLiteral("\u00B7");
        PauseCaption = CaptureState == CapturePaused ? QStringLiteral("4") : QStringLiteral(";");
    }
    StartEnabled = CaptureState < CapturePaused;
    NextEnabled = CaptureState == CaptureRecording;
    PauseEnabled = CaptureState > CaptureCutPending;
    ShiftEnabled = CaptureState == CaptureRecording;

    VFrameCounter = record.VideoFrameCount;
    TotalFrames = record.TotalFrameCount;
    UpdateTimes();

    if (record.Delay != 0) {
        const int v = (record.Delay + 9 * SelStart) / 10;
        if (v != SelStart)
            SelStart = v;
    }
    Cpu = record.Cpu;
    Memory = record.Memory;
    for (size_t i = 0; i < VUValues.size(); ++i)
        VUValues[i] = i < record.Levels.size() ? record.Levels[i] : 0;
}

void TChannelLogic::UpdateTimes()
{
    qint64 shown = VFrameCounter;
    if (!Elapsed_Remaining) {
        const int rate = RoundRate(FrameRate);
        shown = qint64(std::llround(double(Profile.Duration) * (rate > 0 ? FrameRate : 0))) - VFrameCounter;
    }
    TimeText = FramesToTimecode(shown, FrameRate);
    TotalText = FramesToDayTime(TotalFrames, FrameRate);
}

bool TChannelLogic::NeedsManualName() const
{
    if (CaptureState != CaptureStopped || Profile.Encoder.empty() || Profile.Encoder[0].Destinations.empty())
        return false;
    return Profile.Encoder[0].Destinations[0].FileName.compare(QStringLiteral("Manual"), Qt::CaseInsensitive) == 0;
}

void TChannelLogic::StartStop(const QString* manualName)
{
    const bool wasStopped = CaptureState == CaptureStopped;
    if (manualName)
        SendText(QStringLiteral("ManualFileN:") + SafeFileName(*manualName));
    SendText(QStringLiteral("StartStop:") + QString::number(SliderPos));
    if (wasStopped)
        SelStart = SelEnd = SliderPos;
}

void TChannelLogic::Pause()
{
    if (CaptureState == CaptureRecording) {
        SendText(QStringLiteral("PauseRec:0"));
        return;
    }
    SendText(QStringLiteral("PauseRec:") + QString::number(SliderPos));
    SelStart = SelEnd = SliderPos;
}

void TChannelLogic::SetSliderPosition(int position)
{
    position = std::clamp(position, SliderMin, 0);
    if (position == SliderPos)
        return;
    SliderPos = position;
    SendText(QStringLiteral("Buf.Pos:") + QString::number(position));
}

bool TChannelLogic::TrackPosition(int x, int width, int min, int max, int& position)
{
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
    SendText(QStringLiteral("RecMode:") + QString::number(tag));
    SendText(QStringLiteral("ReloadTiming"));
}

void TChannelLogic::SetTimings(const QString& param)
{
    QString text = param;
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
    SendText(QStringLiteral("SetTimings:%1@%2@%3@%4").arg(RecordMode).arg(FreezeThreshold).arg(FreezeDuration).arg(scheduler));
    SendText(QStringLiteral("ReloadTiming"));
}

void TChannelLogic::ChangeProfile(const QString& section, const QString& caption, const QString& timeStamp)
{
    LogEvent(true, 0, QStringLiteral("Profile activated:") + section, timeStamp, QString());
    SendText(QStringLiteral("ChangProf:") + section);
    SliderMin = 0;
    SliderPos = 0;
    Title = caption;
    TimerTag = 100;
    for (TProfileItem& item : Profiles)
        item.Checked = item.Section == section;
}

void TChannelLogic::AddProfile(const QString& section, const QString& title, bool checked)
{
    if (checked)
        for (TProfileItem& item : Profiles)
            item.Checked = false;
    Profiles.insert(Profiles.begin(), TProfileItem{section, title, checked});
}

void TChannelLogic::LoadProfiles2Menu(const QString& activeP, const QString& joinedList)
{
    ActiveProfile = activeP;
    QStringList lines = SplitJoinedLines(joinedList);
    std::sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    Profiles.clear();
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        const QString section = eq < 0 ? line : line.left(eq);
        const QString title = eq < 0 ? line : line.mid(eq + 1);
        AddProfile(section, title, section == ActiveProfile);
    }
}
