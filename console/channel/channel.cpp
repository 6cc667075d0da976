#include "channel.h"

#include "channel_drag.h"

#include "enginecommands.h"
#include "filter_logic.h"
#include "inputquery.h"
#include "messages.h"
#include "passworddlg.h"
#include "process_identity.h"
#include "processes.h"
#include "registry.h"
#include "routines.h"
#include "scheduler_logic.h"
#include "station.h"
#include "styles.h"
#include "timecode_display.h"
#include "statistic.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Every live panel, for "deselect all others" and the audio monitor mark.
std::vector<TfrChannel*>& Panels()
{
    static std::vector<TfrChannel*> panels;
    return panels;
}
TfrChannel* GAudio = nullptr;

// The preview surface: the engine paints at this size and the panel stretches it to its area.
constexpr int kSurfaceWidth = 640, kSurfaceHeight = 360;
// A remote engine that has not answered "SendWritState" for this long is reported silent.
constexpr int kSilentMs = 5000;

QColor StartColour(TStartColour c)
{
    switch (c) {
    case TStartColour::Grey: return QColor(128, 128, 128);
    case TStartColour::Red: return QColor(230, 0, 0);
    default:
        // "Black" in a light style; the style's text colour in a dark one, where black is unseen.
        return StyleFontColor().lightness() > 128 ? StyleFontColor() : QColor(20, 20, 20);
    }
}

}  // namespace

// The password prompt: the console's hook when set, else the console's prompt on this user's store
// (channel password by the panel's number; the administrator's with channel 0).
static bool AskPassword(TfrChannel* panel, bool Admin)
{
    if (TfrChannel::Hooks().Password)
        return TfrChannel::Hooks().Password(panel, Admin);
    static TRegistryStore store(TRegistryStore::ThisProgramKey());
    return PassWordDialog(panel->window(), store).DoActive(Admin, Admin ? 0 : panel->Tag());
}

TfrChannel::THooks& TfrChannel::Hooks()
{
    static THooks hooks;
    return hooks;
}

TfrChannel* TfrChannel::AudioPanel() { return GAudio; }

TfrChannel::TfrChannel(QWidget* parent) : TChannelPanel(parent)
{
    Panels().push_back(this);
    setAutoFillBackground(true);
    // A click anywhere on the panel gives it the focus; the audio monitor follows the focus.
    setFocusPolicy(Qt::ClickFocus);
    BuildControls();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Moving on to another part of the console window ends this panel's audio monitor;
        // menus, boxes and other programs do not.
        const auto inside = [this](QWidget* w) { return w && (w == this || isAncestorOf(w)); };
        if (GAudio == this && inside(old) && now && !inside(now) && now->window() == window())
            AudioMonitor(false);
    });

    FPicture = new TPictureClient(this);
    FPicture->OnLost = [this] { Logic.TimerTag = 100; };
    FPicture->OnNewPicture = [this] { pgm->SetPicture(FPicture->Picture()); };

    Logic.Send = [this](const QString& text) { SendMessage(text); };
    Logic.Log = [this](bool NewLog, int LogType, const QString& FileName, const QString& TimeCode, const QString& Duration) {
        Log(NewLog, LogType, FileName, TimeCode, Duration);
    };

    MailSlot.SetCheckInterval(10);
    MailSlot.OnNewMessage = [this](TMailSlotComponent*, const QString&, const QString&, const QString& text) { MailSlotNewMessage(text); };
    MailSlot.OnWarning = [this](const QString& text) { MessageDlg(this, text, QMessageBox::Warning, QMessageBox::Ok); };

    Timer.setInterval(500);
    connect(&Timer, &QTimer::timeout, this, &TfrChannel::TimerTimer);
    FWatch.setInterval(1000);
    connect(&FWatch, &QTimer::timeout, this, &TfrChannel::WatchTimer);
    FOpenTimer.setSingleShot(true);
    connect(&FOpenTimer, &QTimer::timeout, this, &TfrChannel::OpenAreaStep);

    Supervisor.Env.Launch = [this]() -> qint64 {
        return LaunchRecorder(Tag(), qint64(FSurface.Handle()), FSurface.Width(), FSurface.Height(), RecorderProgram, EngineOutputFile());
    };
    Supervisor.Env.Held = [this] { return EngineHeld(); };
    Supervisor.Env.Alive = [](qint64 pid, qint64 start) {
        return pid > 0 && pid <= std::numeric_limits<pid_t>::max() && SameProcessRunning(pid_t(pid), std::uint64_t(start));
    };
    Supervisor.Env.StartTime = [](qint64 pid) { return qint64(ProcessStartTime(pid_t(pid))); };
    Supervisor.Env.Kill = [](qint64 pid) { return KillProcess(pid); };
    Supervisor.Env.Send = [this](const QString& text) { return Deliver(text); };
    Supervisor.Env.UnitServes = [this] { return UnitServesChannel(Tag()); };
    Supervisor.OnLog = [this](int type, const QString& text) { Notify(true, type, text); };
    Supervisor.OnChanged = [this] { ShowNotice(); };
    Supervisor.OnStarted = [this] {
        Logic.ProcessID = Supervisor.ProcessID();
        Logic.ProcessStart = std::uint64_t(Supervisor.ProcessStart());
    };
    Supervisor.OnLost = [this] { EngineLost(); };
}

TfrChannel::~TfrChannel()
{
    auto& panels = Panels();
    panels.erase(std::remove(panels.begin(), panels.end(), this), panels.end());
    if (SelectedPanel() == this)
        SetSelectedPanel(nullptr);
    if (GAudio == this)
        GAudio = nullptr;
}

void TfrChannel::BuildControls()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    pContainer = new QFrame(this);
    pContainer->setObjectName(QStringLiteral("pContainer"));
    pContainer->setAutoFillBackground(true);
    outer->addWidget(pContainer);
    auto* col = new QVBoxLayout(pContainer);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    pnl = new QWidget(pContainer);
    pnl->setObjectName(QStringLiteral("pnl"));
    pnl->setAutoFillBackground(true);
    QPalette black = pnl->palette();
    black.setColor(QPalette::Window, Qt::black);
    pnl->setPalette(black);
    auto* pic = new QHBoxLayout(pnl);
    pic->setContentsMargins(0, 0, 0, 0);
    pic->setSpacing(0);
    pgm = new TPictureArea(pnl);
    pgm->OnClick = [this] { pgmClick(); };
    pgm->OnDrag = [this] {
        // The picture goes to the player: without one it is not dragged.
        if (!FPlayOut)
            return;
        if (QMimeData* dragData = DragData()) {
            auto* drag = new QDrag(this);
            drag->setMimeData(dragData);
            drag->setPixmap(pgm->grab().scaledToWidth(160, Qt::SmoothTransformation));
            drag->exec(Qt::CopyAction);
        }
    };
    pMeters = new TMeterStrip(pnl);
    pMeters->OnClick = [this] { MetersClick(); };
    pic->addWidget(pgm, 1);
    pic->addWidget(pMeters);
    col->addWidget(pnl, 1);

    tbBuffer = new TShiftBar(pContainer);
    connect(tbBuffer, &QSlider::valueChanged, this, [this](int v) { Logic.SetSliderPosition(v); });
    col->addWidget(tbBuffer);

    pControls = new QWidget(pContainer);
    pControls->setObjectName(QStringLiteral("pControls"));
    pControls->setFixedHeight(kControlsHeight);
    auto* row = new QHBoxLayout(pControls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);

    sbRecordMode = new TGlyphButton(QStringLiteral("sbRecordMode"), QStringLiteral("6"), QString(), pControls);
    sbRecordMode->setFixedWidth(kRecordModeWidth);
    sbStart = new TGlyphButton(QStringLiteral("sbStart"), QStringLiteral("="), QStringLiteral("Record/Stop"), pControls);
    sbStart->setFixedWidth(kStartWidth);
    QFont big = sbStart->font();
    FStartFontPoints = big.pointSize() + 8;
    big.setPointSize(FStartFontPoints);
    sbStart->setFont(big);
    sbNext = new TGlyphButton(QStringLiteral("sbNext"), QStringLiteral("\u00B7"), QStringLiteral("Next file"), pControls);
    sbPause = new TGlyphButton(QStringLiteral("sbPause"), QStringLiteral(";"), QStringLiteral("Pause\\Resume"), pControls);
    sbNext->setFixedWidth(kNextWidth);
    sbPause->setFixedWidth(kPauseWidth);

    gpTimeShift = new QWidget(pControls);
    gpTimeShift->setObjectName(QStringLiteral("gpTimeShift"));
    gpTimeShift->setFixedWidth(kTimeShiftWidth);
    auto* shift = new QVBoxLayout(gpTimeShift);
    shift->setContentsMargins(0, 0, 0, 0);
    shift->setSpacing(0);
    sbEncodePlus1 = new TGlyphButton(QStringLiteral("sbEncodePlus1"), QStringLiteral("8"), QStringLiteral("Fast Encode"), gpTimeShift);
    sbEncodeMinus1 = new TGlyphButton(QStringLiteral("sbEncodeMinus1"), QStringLiteral("7"), QStringLiteral("wait encode"), gpTimeShift);
    for (TGlyphButton* b : {sbEncodePlus1, sbEncodeMinus1}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        shift->addWidget(b);
    }
    connect(sbEncodePlus1, &QToolButton::pressed, this, [this] { Logic.FastForward = 1; });
    connect(sbEncodeMinus1, &QToolButton::pressed, this, [this] { Logic.FastForward = -1; });
    connect(sbEncodePlus1, &QToolButton::released, this, [this] { Logic.FastForward = 0; });
    connect(sbEncodeMinus1, &QToolButton::released, this, [this] { Logic.FastForward = 0; });

    lTitle = new TTitleLabel(pControls);
    QFont tf(QStringLiteral("Tahoma"));
    tf.setBold(true);
    lTitle->setFont(tf);

    gpTimes = new QWidget(pControls);
    gpTimes->setObjectName(QStringLiteral("gpTimes"));
    gpTimes->setFixedWidth(kTimesWidth);
    auto* times = new QVBoxLayout(gpTimes);
    times->setContentsMargins(2, 2, 2, 2);
    times->setSpacing(0);
    lTime = CreateTimeCode(QStringLiteral("lTime"), QStringLiteral("Elapsed"), QStringLiteral("Traditional Arabic"), gpTimes, 0, true,
                           [this] { lTimeClick(); });
    ltotalTime =
        CreateTimeCode(QStringLiteral("ltotalTime"), QStringLiteral("Total Recorded"), QStringLiteral("DS-Digital"), gpTimes, 0, false, nullptr);
    lTime->SetCaption(QStringLiteral("00:00:00.00"));
    ltotalTime->SetCaption(QStringLiteral("00;00:00:00"));
    // The elapsed time is the figure read most: the total takes less of the height and width.
    times->setStretchFactor(lTime, 3);
    times->setStretchFactor(ltotalTime, 2);
    ltotalTime->setMaximumWidth(92);
    times->setAlignment(ltotalTime, Qt::AlignRight);

    gpConfig = new QWidget(pControls);
    gpConfig->setObjectName(QStringLiteral("gpConfig"));
    gpConfig->setFixedWidth(kConfigWidth);
    auto* config = new QVBoxLayout(gpConfig);
    config->setContentsMargins(0, 0, 0, 0);
    config->setSpacing(0);
    sbFilter = new TGlyphButton(QStringLiteral("sbFilter"), QStringLiteral("\u00BC"), QStringLiteral("Filters"), gpConfig);
    sbProfile = new TGlyphButton(QStringLiteral("sbProfile"), QStringLiteral("6"), QStringLiteral("Profiles"), gpConfig);
    config->addWidget(sbFilter);
    config->addWidget(sbProfile);

    row->addWidget(sbRecordMode);
    row->addWidget(sbStart);
    row->addWidget(sbNext);
    row->addWidget(sbPause);
    row->addWidget(gpTimeShift);
    row->addWidget(lTitle, 1);
    row->addStretch(0);  // holds the title's place while the title gives way
    row->addWidget(gpTimes);
    row->addWidget(gpConfig);
    col->addWidget(pControls);

    // Record-mode menu.
    pm = new QMenu(this);
    pm->setObjectName(QStringLiteral("pm"));
    FModeGroup = new QActionGroup(pm);
    const QString modes[] = {QStringLiteral("Manually"), QStringLiteral("Schedully"), QStringLiteral("Motion detection")};
    QAction** modeItems[] = {&RecordModeManual, &RecordModeSchedule, &RecordModeIntelligent};
    const char* modeNames[] = {"RecordModeManual", "RecordModeSchedule", "RecordModeIntelligent"};
    for (int i = 0; i < 3; ++i) {
        QAction* a = pm->addAction(modes[i]);
        a->setObjectName(QString::fromLatin1(modeNames[i]));
        a->setCheckable(true);
        a->setData(i);
        FModeGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { RecordModeClick(i); });
        *modeItems[i] = a;
    }
    RecordModeManual->setChecked(true);
    pm->addSeparator()->setObjectName(QStringLiteral("N2"));
    QAction* timings = pm->addAction(QStringLiteral("Timings..."));
    timings->setObjectName(QStringLiteral("Config2"));
    connect(timings, &QAction::triggered, this, &TfrChannel::TimingsClick);

    // Profile menu: profiles above "-" and "Setting...".
    pmProfile = new QMenu(this);
    pmProfile->setObjectName(QStringLiteral("pmProfile"));
    FProfileGroup = new QActionGroup(pmProfile);
    N1 = pmProfile->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Setting = pmProfile->addAction(QStringLiteral("Setting..."));
    Setting->setObjectName(QStringLiteral("Setting"));
    connect(Setting, &QAction::triggered, this, [this] { ShowSettings(true); });

    connect(sbRecordMode, &QToolButton::clicked, this, [this] { pm->popup(sbRecordMode->mapToGlobal(QPoint(0, sbRecordMode->height()))); });
    connect(sbProfile, &QToolButton::clicked, this, [this] { pmProfile->popup(sbProfile->mapToGlobal(QPoint(0, sbProfile->height()))); });
    sbStart->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sbStart, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { pm->popup(sbStart->mapToGlobal(p)); });
    connect(sbStart, &QToolButton::clicked, this, &TfrChannel::sbStartClick);
    connect(sbNext, &QToolButton::clicked, this, &TfrChannel::SwitchToNextFile);
    connect(sbPause, &QToolButton::clicked, this, &TfrChannel::sbPauseClick);
    connect(sbFilter, &QToolButton::clicked, this, &TfrChannel::sbFilterClick);

    SetRecordModeONUI(0);
    SetControlsEnabled(false);
    SelectMe(false);
    // A panel can be made as small as its cell: the parts that do not fit give way.
    setMinimumSize(kStartWidth / 2, kControlsTinyHeight / 2);
    ApplyPanelLayout();
}

QString TfrChannel::LogTimeStamp() const { return CurrentTime().toString(QStringLiteral("yyyy\\MM\\dd-HH:mm:ss")); }

void TfrChannel::Notify(bool NewLog, int LogType, const QString& text) { Log(NewLog, LogType, text, LogTimeStamp(), QString()); }

// ---------------------------------------------------------------------------------------------
// Start-up

void TfrChannel::Init(const TConsoleConfig& config)
{
    const TConfigSettings& settings = config.Settings;
    Logic.Tag = Tag();
    Supervisor.Channel = Tag();
    Supervisor.StopTimeoutMs = StopTimeoutMs;
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Rec") + QString::number(Tag()));
    // The displays were built before the panel knew its number.
    lTime->setObjectName(QStringLiteral("lTime") + QString::number(Tag()));
    ltotalTime->setObjectName(QStringLiteral("ltotalTime") + QString::number(Tag()));
    FClientServer = IngestPC() != u".";
    Logic.ClientServer = FClientServer;
    Logic.ProcessID = 0;
    Logic.ProcessStart = 0;
    Logic.Profile.Recorder = objectName();
    Logic.FrameRate = 25;

    // Liveness: a standalone engine that holds its mailbox is running; otherwise start it.
    NewRecorder = !FClientServer && !EngineHeld();
    if (!FClientServer && !FSurface.Create(std::max(kSurfaceWidth, pgm->width()), std::max(kSurfaceHeight, pgm->height())))
        Notify(true, 3, QStringLiteral("Preview surface: ") + FSurface.Error());
    if (NewRecorder) {
        Logic.VideoWidth = 1920;
        Logic.VideoHeight = 1080;
        ApplyPanelLayout();
        StartEngine();
    } else if (!FClientServer) {
        Supervisor.Attach();
    }

    MailSlot.SetMailBox(QStringLiteral("Ch") + QString::number(Tag()));
    MailSlot.SetActive(true);
    FDeaf = !MailSlot.Active();
    if (FDeaf)
        Notify(true, 3, QStringLiteral("Mailbox Ch%1 is held by another program: no reports arrive").arg(Tag()));

    Logic.ConfirmStop = settings.AskBeforeStop();
    FPlayOut = settings.PlayOut;

    if (FClientServer || !NewRecorder) {
        SendMessage(EngineCommandText(TCommandWord::SendFullState));
        AfterOpen();
    }
    if (FClientServer) {
        const int port = settings.RemotePort + Tag();
        // The engine's computer through the station's host table when it names it, else by name.
        QString host = IngestPC();
        const auto hosts = StationMailSlotOptions().Hosts;
        for (const auto& [name, address] : hosts)
            if (QString::fromStdString(name).compare(IngestPC(), Qt::CaseInsensitive) == 0)
                host = QString::fromStdString(address).section(u':', 0, 0);
        if (IngestPC().compare(ComputerName(), Qt::CaseInsensitive) != 0)
            FPicture->SetTarget(host, quint16(std::clamp(port, 0, 65535)));
        N1->setVisible(false);
        Setting->setVisible(false);
        SendMessage(EngineCommandText(TCommandWord::GetFilters));
        SendMessage(EngineCommandText(TCommandWord::GetUserPas));
    } else {
        Ini = std::make_unique<IniFile>(AppDir() + QStringLiteral("Channels/") + objectName() + QStringLiteral(".ini"));
        if (!EnsureActiveProfile(*Ini, objectName()))
            Notify(true, 3, QStringLiteral("Channel file not saved: ") + Ini->LastError());
        const TChannelSettings channel = ReadChannelSettings(*Ini);
        Logic.ActiveProfile = channel.ActiveProfile.isEmpty() ? objectName() : channel.ActiveProfile;
        Logic.scheduler = channel.Scheduler.isEmpty() ? QStringLiteral(";;;") : channel.Scheduler;  // the empty schedule
        Logic.RecordMode = channel.RecordMode;
        Logic.FreezeDuration = channel.FreezeDuration;
        Logic.FreezeThreshold = channel.FreezeThreshold;
        LoadProfile(*Ini, Logic.ActiveProfile, Logic.Profile);
        Logic.Profile.Recorder = objectName();
        sbFilter->setVisible(settings.Filters);
        RecordModeIntelligent->setEnabled(settings.MotionDetect);
        FTimeShift = settings.TimeShift;
        FPausable = settings.Pausable;
        tbBuffer->SetThumbVisible(FTimeShift);
        ApplyPanelLayout();
        SetRecordModeONUI(Logic.RecordMode);
    }
    Logic.Elapsed_Remaining = true;
    SelectMe(false);
    ShowNotice();
    FWatch.start();
    if (!FClientServer)
        Supervisor.Watch(true);
}

// Where the engine's standard output and error go: under systemd the console's own are the
// journal, which the engine shares; otherwise the engine's file in Logs/, not the terminal or
// whatever else the console was started with.
QString TfrChannel::EngineOutputFile() const
{
    if (qEnvironmentVariableIsSet("JOURNAL_STREAM"))
        return QString();
    const QString dir = AppDir() + QStringLiteral("Logs/");
    QDir().mkpath(dir);
    return dir + objectName() + QStringLiteral("-output.log");
}

bool TfrChannel::StartEngine()
{
    Supervisor.StopTimeoutMs = StopTimeoutMs;
    return Supervisor.Start();
}

// "RefreshPVW" does nothing in an engine: writing it tells whether some process holds the
// engine's mailbox without ever taking the name (taking it, even for a moment, could turn away
// an engine that starts at that moment).
bool TfrChannel::EngineHeld() const
{
    return MailSlot.SendMessage(QStringLiteral("."), QStringLiteral("Rec") + QString::number(Tag()), EngineCommandText(TCommandWord::RefreshPVW));
}

void TfrChannel::AfterOpen()
{
    // Waits by timers, never by pumping events: other handlers (and this panel's end) stay
    // outside the wait.
    FOpenTries = 0;
    FOpenTimer.start(1000);
}

void TfrChannel::OpenAreaStep()
{
    if (!FClientServer && !FM_Status.IsOpen() && !OpenStatusArea(FM_Status, Tag()) && ++FOpenTries <= 10) {
        FOpenTimer.start(100);
        return;
    }
    FLastAnswer.start();
    FOpened = true;
    if (!FClientServer)
        Supervisor.Opened();
    SetControlsEnabled(true);
    ShowNotice();
    Timer.start();
}

// ---------------------------------------------------------------------------------------------
// Messages

void TfrChannel::SendMessage(const QString& msg) { Deliver(msg); }

bool TfrChannel::Deliver(const QString& msg)
{
    return MailSlot.SendMessage(IngestPC(), Logic.Profile.Recorder.isEmpty() ? objectName() : Logic.Profile.Recorder, msg);
}

QString TfrChannel::ChannelFile() const { return Ini ? Ini->FileName() : QString(); }

void TfrChannel::MailSlotNewMessage(const QString& text)
{
    Supervisor.NoteActivity();
    const qint64 pid = Logic.ProcessID;
    Apply(Logic.ProcessLine(text));
    if (!FClientServer && Logic.ProcessID != pid && Logic.ProcessID > 0)
        Supervisor.SetProcess(Logic.ProcessID, qint64(Logic.ProcessStart));
}

void TfrChannel::Apply(unsigned changes)
{
    using L = TChannelLogic;
    if (changes & L::ChStarted) {
        Supervisor.Restarted();
        ShowNotice();
    }
    if (changes & L::ChTitle)
        lTitle->SetTitle(Logic.Title);
    if (changes & L::ChSlider) {
        tbBuffer->setMinimum(Logic.SliderMin);
        tbBuffer->setTickInterval(std::max(1, Logic.SliderFrequency));
    }
    if (changes & L::ChTimerInterval)
        Timer.setInterval(Logic.TimerInterval);
    if (changes & L::ChRecordMode)
        SetRecordModeONUI(Logic.RecordMode);
    if (changes & L::ChProfiles)
        RebuildProfileMenu();
    if (changes & L::ChImgWH)
        SetimgWH(Logic.VideoWidth, Logic.VideoHeight);
    if (changes & L::ChMeters) {
        RebuildMeters();
        PVW(true);
    }
    if (changes & L::ChProfileRecord && Ini) {
        Ini->Reload();
        LoadProfile(*Ini, Logic.ActiveProfile, Logic.Profile);
        Logic.Profile.Recorder = objectName();
    }
    if (changes & L::ChUserPas)
        TRegistryStore(TRegistryStore::ThisProgramKey()).RegWriteString(QStringLiteral("Channel") + QString::number(Tag()), Logic.UserPas);
    if (changes & L::ChInputInfo && StatisticWindow()) {
        StatisticWindow()->SetText(Logic.InputInfo);
        // Only the operator's "Statistics..." brings the window up; other answers refresh it.
        if (FStatisticsAsked)
            StatisticWindow()->ShowWindow();
        FStatisticsAsked = false;
    }
    if (changes & L::ChStatus) {
        FLastAnswer.start();
        if (FSilent) {
            // Back (or there for the first time): what was asked meanwhile went nowhere.
            FSilent = false;
            Notify(true, 0, QStringLiteral("Recorder %1 on %2 answers again").arg(Tag()).arg(IngestPC()));
            SendMessage(EngineCommandText(TCommandWord::SendFullState));
            ShowNotice();
        }
    }
    if (changes & L::ChAfterOpen)
        AfterOpen();
}

// ---------------------------------------------------------------------------------------------
// Status poll

void TfrChannel::TimerTimer()
{
    if (Logic.CountDown()) {
        if (Logic.TimerTag == 0)
            FPicture->PVW_Request = TPictureClient::MayRequest;
        return;
    }
    if (FClientServer)
        SendMessage(EngineCommandText(TCommandWord::SendWritState));
    if (FSurface.ReadNew())
        pgm->SetPicture(FSurface.Image());
    TStatusRecord record;
    if (FClientServer) {
        if (Logic.RemoteStatus.isEmpty())
            return;
        record = ParseStatusRecord(Logic.RemoteStatus);
        FPicture->Step();
    } else {
        if (!FM_Status.IsOpen() || EngineState() == TEngine::Lost)
            return;
        record = ReadStatus(FM_Status);
        if (record.VideoFrameCount != FLastRecord.VideoFrameCount || record.TotalFrameCount != FLastRecord.TotalFrameCount ||
            record.CaptureState != FLastRecord.CaptureState || record.Levels != FLastRecord.Levels)
            Supervisor.NoteActivity();
        FLastRecord = record;
    }
    Logic.Poll(record, CurrentTime().time().msec());
    if (FClientServer)
        ConsoleLoad() = TConsoleLoad{Logic.Cpu, Logic.Memory};  // the main window's gauges show these
    ApplyView();
}

void TfrChannel::ApplyView()
{
    const int colour = int(Logic.StartColour);
    if (colour != FLastColour) {
        // The button's own style sheet, so the console style's colour does not hide the blink.
        FLastColour = colour;
        sbStart->setStyleSheet(QStringLiteral("color: %1;").arg(StartColour(Logic.StartColour).name()));
    }
    sbNext->SetCaption(Logic.NextCaption);
    sbPause->SetCaption(Logic.PauseCaption);
    sbStart->setEnabled(Logic.StartEnabled);
    sbNext->setEnabled(Logic.NextEnabled);
    sbPause->setEnabled(Logic.PauseEnabled);
    sbEncodePlus1->setEnabled(Logic.ShiftEnabled);
    sbEncodeMinus1->setEnabled(Logic.ShiftEnabled);
    if (Logic.TimeText != FLastTime) {
        FLastTime = Logic.TimeText;
        lTime->SetCaption(FLastTime);
    }
    if (Logic.TotalText != FLastTotal) {
        FLastTotal = Logic.TotalText;
        ltotalTime->SetCaption(FLastTotal);
    }
    tbBuffer->SetSelection(Logic.SelStart, Logic.SelEnd);
    pMeters->SetLevels(Logic.VUValues);
}

// ---------------------------------------------------------------------------------------------
// Engine watch

void TfrChannel::WatchTimer()
{
    Supervisor.Probing = !FDeaf;
    if (FDeaf) {
        MailSlot.SetActive(true);
        if (MailSlot.Active()) {
            FDeaf = false;
            Notify(true, 0, QStringLiteral("Mailbox Ch%1 is ours again").arg(Tag()));
            // As when attaching: the start-up notices went elsewhere.
            SendMessage(EngineCommandText(TCommandWord::SendFullState));
            if (!FOpened && !FOpenTimer.isActive())
                AfterOpen();
            ShowNotice();
        }
    }
    if (FClientServer) {
        // A remote engine that was not up yet lost the first requests: ask until the full state
        // has come (its title is part of it).
        if (FOpened && Logic.Title.isEmpty() && ++FFullStateTicks % 3 == 0)
            SendMessage(EngineCommandText(TCommandWord::SendFullState));
        if (FOpened && !FSilent && FLastAnswer.isValid() && FLastAnswer.hasExpired(kSilentMs)) {
            FSilent = true;
            Notify(true, 3, QStringLiteral("Recorder %1 on %2 does not answer").arg(Tag()).arg(IngestPC()));
            ShowNotice();
        }
    }
}

// The supervisor found the engine gone or hung; it starts a new one itself. The status area stays
// open, so the new engine writes into the same one.
void TfrChannel::EngineLost()
{
    Timer.stop();
    FOpenTimer.stop();
    FOpened = false;
    SetControlsEnabled(false);
    Logic.CaptureState = CaptureStopped;
    Logic.LastCaptureState = -1;
    ShowNotice();
}

void TfrChannel::ShowNotice()
{
    QString text;
    if (FDeaf)
        text = QStringLiteral("Mailbox Ch%1 is held by another program: no reports").arg(Tag());
    else if (Supervisor.Hung())
        text = QStringLiteral("Recorder does not answer");
    else if (EngineState() == TEngine::Lost)
        text = QStringLiteral("Recorder stopped");
    else if (EngineState() == TEngine::Starting && !FOpened)
        text = QStringLiteral("Starting recorder...");
    else if (FSilent)
        text = QStringLiteral("No answer from %1").arg(IngestPC());
    else if (EngineState() == TEngine::Stopping)
        text = QStringLiteral("Closing recorder...");
    pgm->SetNotice(text);
}

// ---------------------------------------------------------------------------------------------
// Ending

void TfrChannel::SendStopClose()
{
    Timer.stop();
    FWatch.stop();
    FOpenTimer.stop();
    FPicture->Close();
    if (FClientServer)
        return;  // remote engines are never closed from here
    Supervisor.StopTimeoutMs = StopTimeoutMs;
    Supervisor.AskStop();
}

bool TfrChannel::EngineRunning() const { return !FClientServer && Supervisor.Running(); }

void TfrChannel::Closed()
{
    FM_Status.CloseSharedFileMappnig();
    FOpened = false;
    SetControlsEnabled(false);
    ShowNotice();
}

void TfrChannel::StopClose()
{
    // The caller has waited already (or will not): whatever still runs is ended now.
    SendStopClose();
    if (!FClientServer)
        Supervisor.EndNow();
    Closed();
}

void TfrChannel::RestartEngine()
{
    // In order: the engine finishes its file, then a new one starts on the new settings. The
    // interface goes on meanwhile.
    SendStopClose();
    Supervisor.Stop([this](bool) {
        Closed();
        Supervisor.ForgetProcess();
        Logic.ProcessID = 0;
        Logic.ProcessStart = 0;
        StartEngine();
        FWatch.start();
        Supervisor.Watch(true);
    });
}

// ---------------------------------------------------------------------------------------------
// Public operations

void TfrChannel::PVW(bool AShow)
{
    FPVWShown = AShow;
    if (FClientServer) {
        // A remote engine cannot paint here, but its preview (and with it the JPEG pictures of
        // its picture service) runs only while it has a target: it is given a handle that names
        // no surface on its computer, which it paints into quietly for nothing.
        if (FRemoteHandle == 0)
            FRemoteHandle = ingest::PreviewSurface::NewHandle();
        SendMessage(
            EngineCommandText(TCommandWord::PVW, QStringLiteral("%1:%2,%3").arg(AShow ? FRemoteHandle : 0).arg(kSurfaceWidth).arg(kSurfaceHeight)));
        return;
    }
    if (AShow && FSurface.IsOpen())
        SendMessage(
            EngineCommandText(TCommandWord::PVW, QStringLiteral("%1:%2,%3").arg(FSurface.Handle()).arg(FSurface.Width()).arg(FSurface.Height())));
    else
        SendMessage(EngineCommandText(TCommandWord::PVW, QStringLiteral("0:%1,%2").arg(FSurface.Width()).arg(FSurface.Height())));
}

void TfrChannel::SelectMe(bool ASelect)
{
    selected = ASelect;
    QPalette p = palette();
    p.setColor(QPalette::Window, ASelect ? QColor(220, 0, 0) : PanelColor());
    setPalette(p);
    if (ASelect)
        SetSelectedPanel(this);
    else if (SelectedPanel() == this)
        SetSelectedPanel(nullptr);
}

void TfrChannel::BorderLess(bool ADo)
{
    AborderLess = ADo;
    FBorderLessView = ADo;
    ApplyPanelLayout();
}

void TfrChannel::SetRecordModeONUI(int Mode)
{
    sbStart->SetCaption(RecordModeCaption(Mode));
    sbStart->setToolTip(RecordModeHint(Mode));
    QAction* items[] = {RecordModeManual, RecordModeSchedule, RecordModeIntelligent};
    if (Mode >= 0 && Mode < 3)
        items[Mode]->setChecked(true);
}

void TfrChannel::SetimgWH(int W, int H)
{
    Logic.VideoWidth = W;
    Logic.VideoHeight = H;
    ApplyPanelLayout();
}

void TfrChannel::ShowSettings(bool Admin)
{
    if (FClientServer || !Ini)
        return;
    if (!AskPassword(this, Admin))
        return;
    if (!Hooks().ChannelEditor)
        return;
    // The file may have changed since it was read (filters or timings stored beside this copy):
    // the editor must start from it, or its save would put old values back.
    Ini->Reload();
    bool restart = false;
    if (!Hooks().ChannelEditor(this, Admin, *Ini, restart))
        return;
    // The editor may have renamed the active section: the cached name would load an empty profile.
    if (const QString active = ReadChannelSettings(*Ini).ActiveProfile; !active.isEmpty())
        Logic.ActiveProfile = active;
    LoadProfile(*Ini, Logic.ActiveProfile, Logic.Profile);
    Logic.Profile.Recorder = objectName();
    Notify(true, 0, QStringLiteral("Profiles Changed:") + Logic.Profile.Recorder);
    if (restart) {
        RestartEngine();
        return;
    }
    SendMessage(EngineCommandText(TCommandWord::Reload));
    Logic.LoadProfiles2Menu(Logic.ActiveProfile, JoinLines(ReadProfileList(*Ini)));
    RebuildProfileMenu();
    SetRecordModeONUI(Logic.RecordMode);
}

void TfrChannel::ShowStatistics()
{
    FStatisticsAsked = true;
    SendMessage(EngineCommandText(TCommandWord::InputInfo));
    if (StatisticWindow())
        StatisticWindow()->ShowWindow();
}

void TfrChannel::SwitchToNextFile() { Logic.Next(); }

// ---------------------------------------------------------------------------------------------
// Operator actions

void TfrChannel::sbStartClick()
{
    if (!sbStart->isEnabled())
        return;
    if (Logic.NeedsStopConfirmation() &&
        MessageDlg(this, QStringLiteral("Do you want to stop Record?"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (Logic.NeedsManualName()) {
        QString name;
        bool ok = false;
        if (Hooks().InputQuery)
            ok = Hooks().InputQuery(this, name);
        else
            ok = InputQueryDialog(window()).DoActive(QStringLiteral("FileName"), QStringLiteral("Capture file name:"), name);
        if (!ok)
            return;
        Logic.StartStop(&name);
    } else {
        Logic.StartStop(nullptr);
    }
    tbBuffer->SetSelection(Logic.SelStart, Logic.SelEnd);
}

void TfrChannel::sbPauseClick()
{
    Logic.Pause();
    tbBuffer->SetSelection(Logic.SelStart, Logic.SelEnd);
}

void TfrChannel::ChangeProfileClick(const QString& section, const QString& caption)
{
    if (MessageDlg(this, QStringLiteral("Are you sure to change profile?"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes) {
        RebuildProfileMenu();  // the tick goes back to the active profile
        return;
    }
    Logic.ChangeProfile(section, caption, LogTimeStamp());
    tbBuffer->setMinimum(0);
    tbBuffer->setValue(0);
    lTitle->SetTitle(caption);
    RebuildProfileMenu();
}

void TfrChannel::RecordModeClick(int tag)
{
    if (Logic.RecordModeDiffers(tag) &&
        MessageDlg(this, QStringLiteral("Are you sure?"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        Logic.ChangeRecordMode(tag);
    SetRecordModeONUI(Logic.RecordMode);
}

void TfrChannel::TimingsClick()
{
    // The timing dialog is guarded by the channel password, like the filters.
    if (!AskPassword(this, false))
        return;
    if (!Hooks().Timings || !Hooks().Timings(this))
        return;
    // The engine stores what it takes; without one (standalone) the channel file keeps the
    // timings for its next start. Either way the operator hears when the engine did not take them.
    const TTimings timings{Logic.RecordMode, Logic.FreezeThreshold, Logic.FreezeDuration, Logic.scheduler};
    const TTimingsTarget target{[this](const QString& text) { return Deliver(text); }, !FClientServer, ChannelFile()};
    QString message;
    if (DeliverTimings(timings, target, &message) != TTimingsOutcome::Sent)
        MessageDlg(this, message, QMessageBox::Warning, QMessageBox::Ok);
}

void TfrChannel::sbFilterClick()
{
    if (!AskPassword(this, false))
        return;
    bool restart = false;
    if (!Hooks().Filters || !Hooks().Filters(this, restart))
        return;
    QString error;
    if (!StoreAdjustedFilters(
            Logic.Profile, FClientServer, ChannelFile(), Logic.ActiveProfile, [this](const QString& text) { SendMessage(text); }, &error)) {
        // Nothing to restart on: the engine would come back with the old filters.
        const QString text = QStringLiteral("Filters not saved: ") + error;
        Notify(true, 3, text);
        MessageDlg(this, text, QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    if (Ini)
        Ini->Reload();
    if (restart && MessageDlg(this, QStringLiteral("Do you want to restart Channel?"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) ==
                       QMessageBox::Yes)
        SendMessage(EngineCommandText(TCommandWord::Restart));
}

QMimeData* TfrChannel::DragData() const
{
    return Logic.CurrentFile.isEmpty() ? nullptr : NewChannelDrag(MailboxName(), Logic.RecLogFN, Logic.CurrentFile);
}

void TfrChannel::pgmClick()
{
    const bool select = !selected;
    for (TfrChannel* other : Panels())
        if (other != this && other->selected)
            other->SelectMe(false);
    SelectMe(select);
    if (AborderLess) {
        // Selected: the controls show; deselected: borderless again.
        FBorderLessView = !select;
        ApplyPanelLayout();
    }
    if (FClientServer)
        FPicture->Close();  // reopens on the next tick
    PVW(true);
    if (!FClientServer && FOpened) {
        FM_Status.CloseSharedFileMappnig();
        OpenStatusArea(FM_Status, Tag());
    }
}

void TfrChannel::MetersClick()
{
    // The marked panel's engine plays its sound on the audio monitor; only one at a time.
    setFocus(Qt::MouseFocusReason);
    AudioMonitor(GAudio != this);
}

void TfrChannel::AudioMonitor(bool on)
{
    if (!on) {
        if (GAudio == this) {
            GAudio = nullptr;
            pMeters->SetMarked(false);
            SendMessage(EngineCommandText(TCommandWord::Audio, QStringLiteral("Disable")));
        }
        return;
    }
    if (GAudio && GAudio != this)
        GAudio->AudioMonitor(false);
    GAudio = this;
    pMeters->SetMarked(true);
    SendMessage(EngineCommandText(TCommandWord::Audio, QStringLiteral("Enable")));
}

void TfrChannel::lTimeClick()
{
    Logic.ToggleElapsed();
    lTime->setToolTip(Logic.Elapsed_Remaining ? QStringLiteral("Elapsed") : QStringLiteral("Remaining"));
    lTime->SetColor(Logic.Elapsed_Remaining ? StyleFontColor() : QColor(220, 0, 0));
    FLastTime = Logic.TimeText;
    lTime->SetCaption(FLastTime);
}

// ---------------------------------------------------------------------------------------------
// Helpers

void TfrChannel::RebuildProfileMenu()
{
    for (QAction* a : FProfileGroup->actions()) {
        FProfileGroup->removeAction(a);
        pmProfile->removeAction(a);
        a->deleteLater();
    }
    QAction* before = pmProfile->actions().isEmpty() ? nullptr : pmProfile->actions().first();
    for (const TProfileItem& item : Logic.Profiles) {
        auto* a = new QAction(item.Title, pmProfile);
        a->setToolTip(item.Section);
        a->setData(item.Section);
        a->setCheckable(true);
        a->setChecked(item.Checked);
        FProfileGroup->addAction(a);
        pmProfile->insertAction(before, a);
        const QString section = item.Section, title = item.Title;
        connect(a, &QAction::triggered, this, [this, section, title] { ChangeProfileClick(section, title); });
    }
}

void TfrChannel::RebuildMeters()
{
    pMeters->SetCount(Logic.MeterCount);
    FLayoutApplied = false;  // the meters' room is planned anew
    ApplyPanelLayout();
}

void TfrChannel::SetControlsEnabled(bool on)
{
    pControls->setEnabled(on);
    sbStart->setEnabled(on);
}

void TfrChannel::ApplyPanelLayout()
{
    TPanelLayoutInput in;
    const QMargins frame = layout()->contentsMargins();
    in.Size = size().shrunkBy(frame);
    in.Meters = pMeters->Count();
    in.TimeShift = FTimeShift;
    in.Pausable = FPausable;
    in.BorderLess = FBorderLessView;
    const TPanelLayout l = PlanPanelLayout(in);
    if (FLayoutApplied && l == FLayout)
        return;
    FLayout = l;
    FLayoutApplied = true;
    pnl->setVisible(l.Picture);
    pMeters->setVisible(l.Meters);
    if (l.Meters)
        pMeters->SetMeterWidth(l.MeterWidth);
    tbBuffer->setVisible(l.Bar);
    pControls->setVisible(l.Controls);
    if (l.Controls)
        pControls->setFixedHeight(l.ControlsHeight);
    const std::pair<QWidget*, bool> parts[] = {{sbStart, l.Start},           {lTitle, l.Title},    {sbNext, l.Next},           {sbPause, l.Pause},
                                               {sbRecordMode, l.RecordMode}, {gpConfig, l.Config}, {gpTimeShift, l.TimeShift}, {gpTimes, l.Times}};
    for (const auto& [part, shown] : parts)
        part->setVisible(shown);
    // The start button's symbol at its design size, smaller in a low row.
    QFont big = sbStart->font();
    big.setPointSize(FStartFontPoints);
    while (big.pointSize() > 6 && QFontMetrics(big).height() > std::max(l.ControlsHeight, kControlsTinyHeight) - 6)
        big.setPointSize(big.pointSize() - 1);
    if (big != sbStart->font())
        sbStart->setFont(big);
}

void TfrChannel::resizeEvent(QResizeEvent* e)
{
    TChannelPanel::resizeEvent(e);
    ApplyPanelLayout();
}
