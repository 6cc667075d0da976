#pragma once
// The decisions of a channel panel, apart from its widgets: what a status record means for the
// controls and time displays, what each status message of the engine changes, and which control
// messages the panel sends. TfrChannel shows what this class decides and forwards the operator's
// clicks; tests drive it without a screen.
//
// Interface thread only (like the panel).

#include "enginecommands.h"
#include "profiles.h"
#include "protocol.h"
#include "statusrecord.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Colour of the start button's glyph.
enum class TStartColour { Black, Grey, Red };

// One item of the profile menu (top first).
struct TProfileItem {
    QString Section;  // hint: the profile's section
    QString Title;    // caption
    bool Checked = false;
};

class TChannelLogic {
public:
    // What a status message changed; the widget refreshes exactly these parts.
    enum TChange : unsigned {
        ChNone = 0,
        ChTitle = 1u << 0,           // Title
        ChMeters = 1u << 1,          // MeterCount (rebuild the meters, then send the preview target)
        ChProfiles = 1u << 2,        // Profiles (rebuild the menu)
        ChSlider = 1u << 3,          // SliderMin, SliderFrequency
        ChRecordMode = 1u << 4,      // RecordMode (start caption, menu tick)
        ChAfterOpen = 1u << 5,       // the engine's input is open: run AfterOpen
        ChImgWH = 1u << 6,           // VideoWidth, VideoHeight
        ChInputInfo = 1u << 7,       // InputInfo (statistics window)
        ChTimerInterval = 1u << 8,   // TimerInterval
        ChStatus = 1u << 9,          // RemoteStatus (client-server answer to "SendWritState")
        ChUserPas = 1u << 10,        // UserPas: store it under "Channel" + Tag
        ChProfileRecord = 1u << 11,  // the engine named its active profile: reload Profile
        ChStarted = 1u << 12,        // the engine (re)started
    };

    // Control messages to the engine.
    std::function<void(const QString& text)> Send;
    // Log events for the main window: NewLog, LogType, FileName, TimeCode, Duration.
    std::function<void(bool NewLog, int LogType, const QString& FileName, const QString& TimeCode, const QString& Duration)> Log;

    // ---- settings (set by the panel's Init) ----
    int Tag = 0;
    bool ClientServer = false;
    bool ConfirmStop = true;
    TProfile Profile;  // the panel's copy of the active profile
    QString ActiveProfile;
    int RecordMode = 0, FreezeThreshold = 1, FreezeDuration = 10;
    QString scheduler = QStringLiteral(";;;");

    // ---- the engine as last reported ----
    qint64 ProcessID = 0;
    std::uint64_t ProcessStart = 0;  // ProcessID's start time, so that a later process with its id is never taken for it
    QString Title;
    int MeterCount = 0;
    std::vector<int> VUValues;  // raw levels of the last poll, one per meter
    int Cpu = 0, Memory = 0;
    QString RecLogFN;
    QString CurrentFile;  // the file the engine opened last (dragged onto the player)
    int VideoWidth = 1920, VideoHeight = 1080;
    QString InputInfo;
    QByteArray RemoteStatus;             // client-server: the last "Status:" answer (StatusAreaSize bytes at most)
    QString UserPas;                     // the last "UserPas:" answer
    std::vector<TProfileItem> Profiles;  // the profile menu, top first

    // This panel's own frame rate (from "Buff.Freq"; 25 until it arrives). Each panel keeps its
    // own, so a 29.97 channel never changes the times of a 25 fps one.
    double FrameRate = 25;
    int TimerInterval = 500;  // ms between polls
    int TimerTag = 0;         // countdown after a profile change or a lost picture connection

    // ---- the time-shift slider ----
    int SliderMin = 0, SliderPos = 0, SelStart = 0, SelEnd = 0, SliderFrequency = 25;

    // ---- controls as the last poll left them ----
    int CaptureState = 0;
    int LastCaptureState = -1;
    qint64 VFrameCounter = 0, TotalFrames = 0;
    int FastForward = 0;  // 1 "Fast Encode" held, -1 "wait encode" held
    bool Elapsed_Remaining = true;
    TStartColour StartColour = TStartColour::Black;
    QString NextCaption = QStringLiteral("\u00B7"), PauseCaption = QStringLiteral(";");
    bool StartEnabled = true, NextEnabled = false, PauseEnabled = false, ShiftEnabled = false;
    QString TimeText, TotalText;

    // Handles one status message; returns the changes (TChange bits). Malformed numbers abandon
    // that message only.
    unsigned ProcessCommand(const TStatusMessage& m);
    unsigned ProcessLine(const QString& line) { return ProcessCommand(SplitStatusMessage(line)); }

    // One tick of the countdown; true when the tick was used up by it (no status read then).
    bool CountDown();
    // One status poll with the record read; msOfSecond (0..999) drives the blinking.
    void Poll(const TStatusRecord& record, int msOfSecond);
    // The time display texts for the current counters, at this panel's frame rate.
    void UpdateTimes();

    // ---- operator actions (the widget asks the questions first) ----
    // The stop question is due: recording and ConfirmStop.
    bool NeedsStopConfirmation() const { return CaptureState == CaptureRecording && ConfirmStop; }
    // A start asks for a file name: stopped and the first destination of the first encoder
    // names its files "Manual". A profile without encoders or destinations never asks.
    bool NeedsManualName() const;
    // "ManualFileN:" + the name made safe (when name is not null), "StartStop:" + position, and
    // the selection moved to the position when starting.
    void StartStop(const QString* manualName);
    void Next() { SendText(EngineCommandText(TCommandWord::Cut)); }
    void Pause();
    void SetSliderPosition(int position);  // "Buf.Pos:" on every change
    // The slider position for a mouse x on a slider of that width; false when too narrow.
    static bool TrackPosition(int x, int width, int min, int max, int& position);
    // Record-mode item: true when it changes the mode (the widget has asked "Are you sure?").
    bool RecordModeDiffers(int tag) const { return tag != RecordMode; }
    void ChangeRecordMode(int tag);
    void SetTimings(const QString& param);
    void SendTimings();
    // Profile item (after "Are you sure to change profile?"): log, "ChangProf:", countdown.
    void ChangeProfile(const QString& section, const QString& caption, const QString& timeStamp);
    // Menu of LoadProfiles2Menu(ActiveP, joined list): sorted, descending section order.
    void LoadProfiles2Menu(const QString& activeP, const QString& joinedList);
    void AddProfile(const QString& section, const QString& title, bool checked);
    void ToggleElapsed()
    {
        Elapsed_Remaining = !Elapsed_Remaining;
        UpdateTimes();
    }

private:
    // What the panel does with each report word (enginecommands.h), in the table's order.
    struct TReportHandler {
        TReportWord id;
        unsigned (*run)(TChannelLogic& logic, const TStatusMessage& m);  // nullptr: logged by the default rule
    };
    static std::span<const TReportHandler> ReportHandlers();

    void SendText(const QString& text)
    {
        if (Send)
            Send(text);
    }
    void LogEvent(bool NewLog, int LogType, const QString& FileName, const QString& TimeCode, const QString& Duration)
    {
        if (Log)
            Log(NewLog, LogType, FileName, TimeCode, Duration);
    }
};

// Start button glyph and hint of a record mode (0 manual, 1 schedule, 2 motion).
QString RecordModeCaption(int mode);
QString RecordModeHint(int mode);
