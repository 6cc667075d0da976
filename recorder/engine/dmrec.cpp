#include "dmrec.h"

#include "calendar.h"
#include "config.h"
#include "dm_maa.h"
#include "exitcodes.h"
#include "formats.h"
#include "inifile.h"
#include "processes.h"
#include "protocol.h"
#include "routines.h"
#include "stage_wiring.h"
#include "station.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Creation, start-up and settings

TDMRec::TDMRec(TDMCommon& common, QObject* parent)
    : QObject(parent), FSink(FMainCalls, Memo,
                             [this](bool New, TMsgType msgType, const QString& msg, const QString& StartTime, const QString& Duration) {
                                 SendReport(New, msgType, msg, StartTime, Duration);
                             }),
      FInput(FSink), FRecording(FSink, FInput.Rings()), FMonitor(FSink, FInput), FCommon(common)
{
    FInput.OnOpened = [this] { InputOpened(); };
    WireStages(FInput, FRecording, FMonitor);
    // The heartbeat runs from the first pass of the event loop on.
    FTimer.setInterval(500);
    connect(&FTimer, &QTimer::timeout, this, &TDMRec::TimerTimer);
    FTimer.start();
}

TDMRec::~TDMRec()
{
    // Normally Shutdown has run; an engine that never got that far stops here in the same order.
    StopEncoders();
    FInput.CloseStatusArea();
    delete Ini;
}

// Supervised mode: a service manager (the systemd unit sets INGEST_SUPERVISED=1) runs the engine.
// Every report then goes to standard error as well, with a syslog priority prefix the journal
// understands, and a restart ends the process with SupervisedRestartExitCode so the supervisor
// starts the successor; a successor started here would run outside the supervisor's control.
static constexpr int SupervisedRestartExitCode = ExitRestart;

static bool Supervised()
{
    static const bool supervised = qEnvironmentVariableIntValue("INGEST_SUPERVISED") != 0;
    return supervised;
}

void TDMRec::Report(bool New, TMsgType msgType, TReportWord word, const QString& argument, const QString& StartTime, const QString& Duration)
{
    SendReport(New, msgType, EngineReportMessage(word, argument), StartTime, Duration);
}

void TDMRec::SendReport(bool New, TMsgType msgType, const QString& msg, const QString& StartTime, const QString& Duration)
{
    // Reports reach the debug log and the journal; a password answer never does.
    if (DebugMode && msgType == MsgError)
        Memo.Add(RedactSecrets(msg));
    if (Supervised()) {
        const QString line = RedactSecrets(msg) + (StartTime.isEmpty() ? QString() : QStringLiteral(" at ") + StartTime) +
                             (Duration.isEmpty() ? QString() : QStringLiteral(" length ") + Duration);
        std::fprintf(stderr, "<%d>%s\n", msgType == MsgError ? 3 : 6, line.toUtf8().constData());
    }
    FCommon.SendMessage(New, msgType, msg, StartTime, Duration);
}

void TDMRec::LogUnknownWords()
{
    const QString line = FUnknownWords.Due(QDateTime::currentMSecsSinceEpoch());
    if (line.isEmpty())
        return;
    const QString text = EngineName() + QStringLiteral(": ") + line;
    std::fprintf(stderr, "%s%s\n", Supervised() ? "<4>" : "", text.toUtf8().constData());
    Memo.Add(text);
}

bool TDMRec::Init()
{
    const QString name = EngineName();
    setObjectName(name);

    // Mailbox guard: one engine per channel.
    if (!FCommon.Open(QStringLiteral("."), QStringLiteral("Ch") + QString::number(Tag), name)) {
        const TMailSlot& slot = FCommon.MailSlot.Slot();
        StartFailure = slot.HeldElsewhere() ? ExitNameHeld : ExitRuntimeFolder;
        StartFailureText = QStringLiteral("mailbox ") + name + QStringLiteral(": ") + QString::fromStdString(slot.LastError());
        return false;
    }
    FCommon.OnNewMessage = [this](TDMCommon*, const QString& c, const QString& p, const QString& m) { MailSlotCommand(c, p, m); };
    // Messages from other computers need the station key; without it the engine does not start.
    if (const std::string problem = RemoteReceiveProblem(FCommon.MailSlot.Slot().Options()); !problem.empty()) {
        StartFailure = ExitSettings;  // the station's settings ask for what is missing
        StartFailureText = QString::fromStdString(problem);
        Report(true, MsgError, TReportWord::Error, StartFailureText);
        return false;
    }
    if (const std::string problem = FCommon.MailSlot.Slot().RelayProblem(); !problem.empty())
        Report(true, MsgError, TReportWord::Error, QString::fromStdString(problem));

    Ini = new IniFile(AppDir() + QStringLiteral("Channels/") + name + QStringLiteral(".ini"));

    if (QString error; !FInput.CreateStatusArea(Tag, &error)) {
        StartFailure = ExitStatusArea;
        StartFailureText = QStringLiteral("status area: ") + error;
        Report(true, MsgError, TReportWord::Notice, QStringLiteral("Please run Ingest as admin"));
        QThread::msleep(1000);
        return false;
    }
    FInput.WriteIdleStatus();

    const std::string mismatch = ingest::media::CheckLibraryVersions();
    if (!mismatch.empty()) {
        StartFailure = ExitLibraryMismatch;
        StartFailureText = QStringLiteral("the FFmpeg libraries are not version ") + QString::fromStdString(mismatch);
        Report(true, MsgError, TReportWord::Notice, QStringLiteral("Please use LibAV version ") + QString::fromStdString(mismatch));
        QThread::msleep(1000);
        return false;
    }

    // Preview picture service.
    RemotePort = Ini->ReadInteger(QStringLiteral("Settings"), QStringLiteral("RemotePort"), 10000);
    const int port = RemotePort + Tag;
    if (port <= 0 || port > 65535) {
        StartFailure = ExitBadPort;
        StartFailureText = QStringLiteral("RemotePort %1 + channel %2 is not a TCP port").arg(RemotePort).arg(Tag);
        Report(true, MsgError, TReportWord::Error, QStringLiteral("RemotePort %1 + channel %2 is not a TCP port").arg(RemotePort).arg(Tag));
        return false;
    }
    // Pictures leave the computer only when the station lets remote consoles in.
    const bool remote = IniFile(ConfigFileName()).ReadBool(QStringLiteral("MailSlot"), QStringLiteral("RemoteReceive"), false);
    if (QString reason; !FMonitor.ListenPictures(quint16(port), remote, &reason)) {
        Report(true, MsgError, TReportWord::Notice, QStringLiteral("Can not open Port ") + QString::number(port));
        // The notice above is all a console shows; the reason and the remedy follow.
        Report(true, MsgError, TReportWord::Error,
               QStringLiteral("the picture service cannot listen on port %1 (RemotePort %2 + channel %3): %4. Each station on a computer "
                              "needs its own RemotePort in its channel files.")
                   .arg(port)
                   .arg(RemotePort)
                   .arg(Tag)
                   .arg(reason));
    }

    const QString settings = QStringLiteral("Settings");
    ActiveProfile = Ini->ReadString(settings, QStringLiteral("ActiveProfile"), name);
    FiltersEnable = Ini->ReadBool(settings, QStringLiteral("Filters"), false);
    ReadTimingSettings();

    {
        const IniFile config(ConfigFileName());
        LoadConsoleSettings(config);
        if (!LastErrorMessage.isEmpty()) {
            StartFailure = ExitSettings;
            StartFailureText = LastErrorMessage;
            Report(true, MsgError, TReportWord::Error, LastErrorMessage, TimeStamp());
            return false;
        }
        if (!UDPGroup.isEmpty() && !ActivateStatusSender())
            Report(true, MsgError, TReportWord::Error,
                   name + QStringLiteral(" can not send Monitoring status ") + UDPGroup + u':' + QString::number(UDPPort), TimeStamp());
        LoadExtraFormats(config);

        LoadActiveProfile();
        const QString s = QStringLiteral("Settings");
        FFMpeg_PVW = config.ReadBool(s, QStringLiteral("OverlayTimecode"), false) || config.ReadBool(s, QStringLiteral("TimeShift"), true) ||
                     config.ReadBool(s, QStringLiteral("MotionDetect"), true) || config.ReadBool(s, QStringLiteral("Filters"), true) ||
                     Profile.InputType != InputCard;
    }

    FRecording.EnsureAdapters(Profile.Encoder.size());

    Profile.Recorder = name;
    Report(true, MsgGeneral, TReportWord::Profile, Profile.Name, TimeStamp());
    FRecording.SetAudioSync(Profile.Filters.AudioFilterEnable ? Profile.Filters.D : 0);
    Report(true, MsgGeneral, TReportWord::ProcessID, QString::number(QCoreApplication::applicationPid()));
    Report(true, MsgGeneral, TReportWord::Started, QString(), TimeStamp());
    FMonitor.SetUp(FFMpeg_PVW, PVWScale, Tag);
    InitPreview();
    return true;
}

void TDMRec::ReadTimingSettings()
{
    const QString s = QStringLiteral("Settings");
    RecordMode = Ini->ReadInteger(s, QStringLiteral("RecordMode"), 0);
    scheduler = Ini->ReadString(s, QStringLiteral("Scheduler"), QString());
    FreezeDuration = Ini->ReadInteger(s, QStringLiteral("FreezeDuration"), 10);
    FreezeThreshold = Ini->ReadInteger(s, QStringLiteral("FreezeThreshold"), 1);
    const TChannelSettings channel = ReadChannelSettings(*Ini);
    FRecording.SetSourceTimecode(channel.SourceTimecode);
    if (channel.TimecodeUnknown)
        Report(true, MsgError, TReportWord::Error,
               QStringLiteral("Timecode=%1 is neither clock nor source: files carry the clock's timecode").arg(channel.TimecodeText), TimeStamp());
}

void TDMRec::LoadActiveProfile()
{
    ProfileLists = ReadProfileList(*Ini);
    LoadProfile(*Ini, ActiveProfile, Profile);
    Profile.Recorder = EngineName();
}

void TDMRec::LoadConsoleSettings(const IniFile& config)
{
    // TConfig.ini through the one loader both programs share.
    const TConsoleValues values = ReadConsoleConfig(config);
    const TConfigSettings& settings = values.Settings;
    switch (settings.PVWScale) {
    case 1: PVWScale = 1; break;
    case 2: PVWScale = 2; break;
    case 3: PVWScale = 4; break;
    default: PVWScale = 8; break;
    }
    DebugMode = settings.Debug == 1;
    FSink.SetPersianCalendar(settings.PersianCalander);
    FInput.SetRingSize(settings.BufferSize);
    AnalyzeDuration = settings.AnalyzeDuration;
    OverlayTCEnable = settings.OverlayTimecode;

    const TConfigOverlayTimecode& overlay = values.OverlayTimecode;
    OverlayTCMode = overlay.Mode;
    OverlayTC.Pos = overlay.Pos;
    OverlayTC.Offset = overlay.Offset;
    OverlayTC.TransParent = overlay.TransParent;
    OverlayTC.Alpha = overlay.Alpha;
    OverlayTC.FontSize = overlay.FontSize;
    OverlayTC.FontName = overlay.FontName;
    for (const auto& [key, text, target] : {std::tuple{QStringLiteral("FontColor"), overlay.FontColor, &OverlayTC.FontColor},
                                            std::tuple{QStringLiteral("Bkcolor"), overlay.Bkcolor, &OverlayTC.Bkcolor}}) {
        const auto hex = ColorToHex(text);
        if (!hex) {
            LastErrorMessage = QStringLiteral("%1 \"%2\" of section OverlayTimecode is not a colour").arg(key, text);
            return;
        }
        *target = *hex;
    }

    if (DebugMode)
        Memo.Open(AppDir() + QStringLiteral("Logs/") + EngineName() + QStringLiteral("-debug.log"));

    const QString monitoring = settings.UDPMonitoring;
    UDPGroup.clear();
    if (!monitoring.isEmpty() && !ParseUdpMonitoring(monitoring, Tag, UDPGroup, UDPPort)) {
        UDPGroup.clear();
        LastErrorMessage = QStringLiteral("UDPMonitoring \"%1\" of section Settings has no valid port").arg(monitoring);
    }
}

// A reload reads the file again: the engine's own saves land first, so none of them later
// overwrites what the console wrote.
void TDMRec::ReloadSettings()
{
    FSaver.Flush(kFinishFileMs);
    Ini->Reload();
    // The channel editor renames sections when it saves: the active one is found by its new name.
    ActiveProfile = Ini->ReadString(QStringLiteral("Settings"), QStringLiteral("ActiveProfile"), ActiveProfile);
    ReadTimingSettings();
    LoadActiveProfile();
    ReportDestinations();
    FRecording.SetAudioSync(Profile.Filters.AudioFilterEnable ? Profile.Filters.D : 0);
    Report(true, MsgGeneral, TReportWord::Profile, Profile.Name);
}

void TDMRec::ReloadTimings()
{
    FSaver.Flush(kFinishFileMs);
    Ini->Reload();
    ReadTimingSettings();
    FMonitor.RestartPreview();
}

void TDMRec::ChangeProfile(const QString& NewProfile)
{
    Ini->WriteString(QStringLiteral("Settings"), QStringLiteral("ActiveProfile"), NewProfile);
    FSaver.Save(*Ini);
    Restart();  // the successor reads the saved profile: Shutdown waits for the save
}

void TDMRec::Restart() { Shutdown(TEnding::Restart); }

void TDMRec::StopEncoders()
{
    // The recording first: it reads the rings the input fills and may still be finishing a file;
    // the input last, once nothing reads what it writes.
    FRecording.StopEncoder();
    FMonitor.Stop();
    FInput.Stop();
}

void TDMRec::Shutdown(TEnding how, int exitCode)
{
    if (FShuttingDown)
        return;
    FShuttingDown = true;
    // Nothing starts any more: no heartbeat (schedule and motion modes, cuts), no reopening.
    FTimer.stop();
    FInput.StopReopening();
    if (how == TEnding::Restart)
        Report(true, MsgGeneral, TReportWord::Restart, EngineName(), TimeStamp());

    // The open file is finished as a stop finishes it, so it stays playable. Only the calls of
    // the engine's own threads (the file-closed reports) run meanwhile; commands wait.
    FRecording.Stop();
    QElapsedTimer waited;
    waited.start();
    while (FRecording.Working() && waited.elapsed() < kFinishFileMs) {
        FMainCalls.RunPending();
        QThread::msleep(20);
    }
    if (FRecording.Working())
        Report(true, MsgError, TReportWord::Error,
               QStringLiteral("the file %1 was not finished within %2 s").arg(FRecording.CurrentFileName()).arg(kFinishFileMs / 1000), TimeStamp());
    StopEncoders();
    // The settings saved last are on the disk before a successor reads them.
    if (!FSaver.Flush(kFinishFileMs))
        Report(true, MsgError, TReportWord::Error, QStringLiteral("the settings were not saved within %1 s").arg(kFinishFileMs / 1000), TimeStamp());
    FMainCalls.RunPending();

    // Hand over: the successor must find the mailbox, the preview port and the card free.
    FMonitor.ClosePictures();
    FCommon.Close();
    if (how == TEnding::Restart) {
        // Under a supervisor the successor is its to start: the exit code asks for it.
        if (Supervised())
            exitCode = SupervisedRestartExitCode;
        else
            LaunchRecorder(Tag, PGMHWND, PGMWidth, PGMHeigth);
    }
    if (how == TEnding::Halt)
        KillProcess(QCoreApplication::applicationPid());
    if (OnEnd)
        OnEnd(exitCode);
}

// ---------------------------------------------------------------------------------------------
// Heartbeat

void TDMRec::TimerTimer()
{
    FTimer.stop();
    ModeTick();
    // An idle encoder that still holds its finished task is cleared.
    FRecording.ClearFinishedTask();
    // A cut or a start is pending, or the encoder ended by itself: the next file starts at its frame.
    if (FRecording.NextFileDue(QDateTime::currentMSecsSinceEpoch()))
        Start(FRecording.NextPosition(), FRecording.NextStartTime());
    SendStatusDatagram();
    FFigures.Tick(Tag, FRecording);
    LogUnknownWords();
    PreviewTick();
    FTimer.start();
}
