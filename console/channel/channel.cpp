#include "channel.h"

#include "channel_drag.h"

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
// A standalone engine whose mailbox stays free this many watch ticks (seconds) is gone. A restart
// leaves it free for a moment, so one free tick is not enough.
constexpr int kMissingTicks = 3;
// A new engine gets this long to open its mailbox before the watch counts it missing.
constexpr int kStartGraceMs = 10000;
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
    BuildControls();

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
    pControls->setFixedHeight(50);
    auto* row = new QHBoxLayout(pControls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);

    sbRecordMode = new TGlyphButton(QStringLiteral("sbRecordMode"), QStringLiteral("6"), QString(), pControls);
    sbRecordMode->setFixedWidth(20);
    sbStart = new TGlyphButton(QStringLiteral("sbStart"), QStringLiteral("="), QStringLiteral("Record/Stop"), pControls);
    sbStart->setFixedWidth(50);
    QFont big = sbStart->font();
    big.setPointSize(big.pointSize() + 8);
    sbStart->setFont(big);
    sbNext = new TGlyphButton(QStringLiteral("sbNext"), QStringLiteral("\u00B7"), QStringLiteral("Next file"), pControls);
    sbPause = new TGlyphButton(QStringLiteral("sbPause"), QStringLiteral(";"), QStringLiteral("Pause\\Resume"), pControls);
    for (TGlyphButton* b : {sbNext, sbPause})
        b->setFixedWidth(34);

    gpTimeShift = new QWidget(pControls);
    gpTimeShift->setObjectName(QStringLiteral("gpTimeShift"));
    gpTimeShift->setFixedWidth(50);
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

    lTitle = new QLabel(pControls);
    lTitle->setObjectName(QStringLiteral("lTitle"));
    lTitle->setAlignment(Qt::AlignCenter);
    lTitle->setWordWrap(true);
    QFont tf(QStringLiteral("Tahoma"));
    tf.setBold(true);
    lTitle->setFont(tf);
    lTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    gpTimes = new QWidget(pControls);
    gpTimes->setObjectName(QStringLiteral("gpTimes"));
    gpTimes->setFixedWidth(110);
    auto* times = new QVBoxLayout(gpTimes);
    times->setContentsMargins(2, 2, 2, 2);
    times->setSpacing(0);
    lTime = CreateTimeCode(QStringLiteral("lTime") + QString::number(Tag()), QStringLiteral("Elapsed"), QStringLiteral("Traditional Arabic"), gpTimes,
                           0, true, [this] { lTimeClick(); });
    ltotalTime = CreateTimeCode(QStringLiteral("ltotalTime") + QString::number(Tag()), QStringLiteral("Total Recorded"), QStringLiteral("DS-Digital"),
                                gpTimes, 0, false, nullptr);
    lTime->SetCaption(QStringLiteral("00:00:00.00"));
    ltotalTime->SetCaption(QStringLiteral("00;00:00:00"));

    gpConfig = new QWidget(pControls);
    gpConfig->setObjectName(QStringLiteral("gpConfig"));
    gpConfig->setFixedWidth(20);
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
}

QString TfrChannel::LogTimeStamp() const { return CurrentTime().toString(QStringLiteral("yyyy\\MM\\dd-HH:mm:ss")); }

void TfrChannel::Notify(bool NewLog, int LogType, const QString& text) { Log(NewLog, LogType, text, LogTimeStamp(), QString()); }

// ---------------------------------------------------------------------------------------------
// Start-up

void TfrChannel::Init(const TConsoleConfig& config)
{
    const TConfigSettings& settings = config.Settings;
    Logic.Tag = Tag();
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Rec") + QString::number(Tag()));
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
        ApplyLayoutRule();
        StartEngine();
    } else if (!FClientServer) {
        FEngine = TEngine::Running;
        FEngineSince.start();
    }

    MailSlot.SetMailBox(QStringLiteral("Ch") + QString::number(Tag()));
    MailSlot.SetActive(true);
    FDeaf = !MailSlot.Active();
    if (FDeaf)
        Notify(true, 3, QStringLiteral("Mailbox Ch%1 is held by another program: no reports arrive").arg(Tag()));

    Logic.ConfirmStop = settings.AskBeforeStop();

    if (FClientServer || !NewRecorder) {
        SendMessage(QStringLiteral("SendFullState"));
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
        SendMessage(QStringLiteral("GetFilters"));
        SendMessage(QStringLiteral("GetUserPas"));
    } else {
        Ini = std::make_unique<IniFile>(AppDir() + QStringLiteral("Channels/") + objectName() + QStringLiteral(".ini"));
        const QString s = QStringLiteral("Settings");
        Logic.ActiveProfile = Ini->ReadString(s, QStringLiteral("ActiveProfile"), QString());
        if (Logic.ActiveProfile.isEmpty()) {
            Logic.ActiveProfile = objectName();
            Ini->WriteString(s, QStringLiteral("ActiveProfile"), objectName());
            Ini->WriteString(objectName(), QStringLiteral("Title"), objectName());
            Ini->UpdateFile();
        }
        Logic.scheduler = Ini->ReadString(s, QStringLiteral("Scheduler"), QStringLiteral(";;;"));
        Logic.RecordMode = Ini->ReadInteger(s, QStringLiteral("RecordMode"), 0);
        Logic.FreezeDuration = Ini->ReadInteger(s, QStringLiteral("FreezeDuration"), 10);
        Logic.FreezeThreshold = Ini->ReadInteger(s, QStringLiteral("FreezeThreshold"), 1);
        LoadProfile(*Ini, Logic.ActiveProfile, Logic.Profile);
        Logic.Profile.Recorder = objectName();
        sbFilter->setVisible(settings.Filters);
        RecordModeIntelligent->setEnabled(settings.MotionDetect);
        FTimeShift = settings.TimeShift;
        tbBuffer->SetThumbVisible(FTimeShift);
        gpTimeShift->setVisible(FTimeShift);
        sbPause->setVisible(settings.Pausable);
        SetRecordModeONUI(Logic.RecordMode);
    }
    Logic.Elapsed_Remaining = true;
    SelectMe(false);
    ShowNotice();
    FWatch.start();
}

bool TfrChannel::StartEngine()
{
    // Its systemd unit serves the channel (it may be between two engines right now): the unit
    // starts the engine, never a second one here. The panel attaches once the mailbox is held.
    if (UnitServesChannel(Tag())) {
        FEngineSince.start();
        FMissing = 0;
        Logic.ProcessID = 0;
        FEngine = TEngine::Starting;
        ShowNotice();
        return true;
    }
    const pid_t pid = LaunchRecorder(Tag(), qint64(FSurface.Handle()), FSurface.Width(), FSurface.Height(), RecorderProgram);
    FEngineSince.start();
    FMissing = 0;
    if (pid <= 0) {
        FEngine = TEngine::Lost;
        Notify(true, 3, QStringLiteral("Recorder %1 could not be started").arg(Tag()));
        ShowNotice();
        return false;
    }
    Logic.ProcessID = pid;
    Logic.ProcessStart = ProcessStartTime(pid);
    FEngine = TEngine::Starting;
    ShowNotice();
    return true;
}

// "RefreshPVW" does nothing in an engine: writing it tells whether some process holds the
// engine's mailbox without ever taking the name (taking it, even for a moment, could turn away
// an engine that starts at that moment).
bool TfrChannel::EngineHeld() const
{
    return MailSlot.SendMessage(QStringLiteral("."), QStringLiteral("Rec") + QString::number(Tag()), QStringLiteral("RefreshPVW"));
}

bool TfrChannel::ProcessAlive() const
{
    if (Logic.ProcessID <= 0 || Logic.ProcessID > std::numeric_limits<pid_t>::max())
        return false;
    return SameProcessRunning(pid_t(Logic.ProcessID), Logic.ProcessStart);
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
    if (FEngine == TEngine::Starting || FEngine == TEngine::None)
        FEngine = TEngine::Running;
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

void TfrChannel::MailSlotNewMessage(const QString& text) { Apply(Logic.ProcessLine(text)); }

void TfrChannel::Apply(unsigned changes)
{
    using L = TChannelLogic;
    if (changes & L::ChStarted) {
        if (FEngine != TEngine::Stopping)
            FEngine = TEngine::Starting;
        FMissing = 0;
        FEngineSince.start();
        ShowNotice();
    }
    if (changes & L::ChTitle)
        lTitle->setText(Logic.Title);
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
        StatisticWindow()->ShowWindow();
    }
    if (changes & L::ChStatus) {
        FLastAnswer.start();
        if (FSilent) {
            // Back (or there for the first time): what was asked meanwhile went nowhere.
            FSilent = false;
            Notify(true, 0, QStringLiteral("Recorder %1 on %2 answers again").arg(Tag()).arg(IngestPC()));
            SendMessage(QStringLiteral("SendFullState"));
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
        SendMessage(QStringLiteral("SendWritState"));
    if (FSurface.ReadNew())
        pgm->SetPicture(FSurface.Image());
    TStatusRecord record;
    if (FClientServer) {
        if (Logic.RemoteStatus.isEmpty())
            return;
        record = ParseStatusRecord(Logic.RemoteStatus);
        FPicture->Step();
    } else {
        if (!FM_Status.IsOpen() || FEngine == TEngine::Lost)
            return;
        record = ReadStatus(FM_Status);
    }
    Logic.Poll(record, CurrentTime().time().msec());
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
    if (FDeaf) {
        MailSlot.SetActive(true);
        if (MailSlot.Active()) {
            FDeaf = false;
            Notify(true, 0, QStringLiteral("Mailbox Ch%1 is ours again").arg(Tag()));
            // As when attaching: the start-up notices went elsewhere.
            SendMessage(QStringLiteral("SendFullState"));
            if (!FOpened && !FOpenTimer.isActive())
                AfterOpen();
            ShowNotice();
        }
    }
    if (FEngine == TEngine::Stopping)
        return;
    if (FClientServer) {
        // A remote engine that was not up yet lost the first requests: ask until the full state
        // has come (its title is part of it).
        if (FOpened && Logic.Title.isEmpty() && ++FFullStateTicks % 3 == 0)
            SendMessage(QStringLiteral("SendFullState"));
        if (FOpened && !FSilent && FLastAnswer.isValid() && FLastAnswer.hasExpired(kSilentMs)) {
            FSilent = true;
            Notify(true, 3, QStringLiteral("Recorder %1 on %2 does not answer").arg(Tag()).arg(IngestPC()));
            ShowNotice();
        }
        return;
    }
    if (FEngine == TEngine::Lost) {
        // Not startable before: try again now and then.
        if (FEngineSince.hasExpired(kStartGraceMs) && StartEngine())
            Notify(true, 0, QStringLiteral("Recorder %1 started again").arg(Tag()));
        return;
    }
    if (EngineHeld()) {
        FMissing = 0;
        return;
    }
    // Still loading (no process id: its unit is starting it).
    if (FEngine == TEngine::Starting && !FEngineSince.hasExpired(kStartGraceMs) && (ProcessAlive() || Logic.ProcessID == 0))
        return;
    ++FMissing;
    // Mailbox free and the process we know is gone: certain at once. Mailbox free only (a restart
    // between its two engines, or an engine we know no id of): after a few ticks.
    if (FMissing >= kMissingTicks || (Logic.ProcessID > 0 && !ProcessAlive()))
        EngineLost(QStringLiteral("Recorder %1 stopped unexpectedly").arg(Tag()));
}

void TfrChannel::EngineLost(const QString& why)
{
    FEngine = TEngine::Lost;
    FMissing = 0;
    Notify(true, 3, why);
    Timer.stop();
    FOpenTimer.stop();
    FOpened = false;
    SetControlsEnabled(false);
    Logic.CaptureState = CaptureStopped;
    Logic.LastCaptureState = -1;
    ShowNotice();
    // Standalone: start it again, as Init does when none runs. The status area stays open, so the
    // new engine writes into the same one. An engine that ends soon after its start is started
    // again by the watch only once its start is kStartGraceMs old, so a failing engine is not
    // restarted in a tight loop.
    if (FEngineSince.hasExpired(kStartGraceMs) && StartEngine())
        Notify(true, 0, QStringLiteral("Recorder %1 started again").arg(Tag()));
}

void TfrChannel::ShowNotice()
{
    QString text;
    if (FDeaf)
        text = QStringLiteral("Mailbox Ch%1 is held by another program: no reports").arg(Tag());
    else if (FEngine == TEngine::Lost)
        text = QStringLiteral("Recorder stopped");
    else if (FEngine == TEngine::Starting && !FOpened)
        text = QStringLiteral("Starting recorder...");
    else if (FSilent)
        text = QStringLiteral("No answer from %1").arg(IngestPC());
    else if (FEngine == TEngine::Stopping)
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
    FEngine = TEngine::Stopping;
    ShowNotice();
    SendMessage(QStringLiteral("StopClose"));
}

bool TfrChannel::WaitStopClosed(const QDeadlineTimer& deadline)
{
    bool ordered = true;
    if (!FClientServer) {
        // No event pumping: only the engine's mailbox and process are looked at.
        while (EngineHeld() || ProcessAlive()) {
            if (deadline.hasExpired()) {
                ordered = false;
                if (ProcessAlive())  // never a later process that got the engine's id
                    KillProcess(Logic.ProcessID);
                Notify(true, 3, QStringLiteral("Recorder %1 did not stop in time and was ended").arg(Tag()));
                break;
            }
            QThread::msleep(50);
        }
    }
    FM_Status.CloseSharedFileMappnig();
    FEngine = TEngine::None;
    FOpened = false;
    SetControlsEnabled(false);
    return ordered;
}

bool TfrChannel::EngineRunning() const { return !FClientServer && (EngineHeld() || ProcessAlive()); }

void TfrChannel::StopClose()
{
    // After SendStopClose the caller has waited already: whatever still runs is ended now.
    const bool asked = FEngine == TEngine::Stopping;
    if (!asked)
        SendStopClose();
    WaitStopClosed(QDeadlineTimer(asked ? 0 : StopTimeoutMs));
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
        SendMessage(QStringLiteral("PVW:%1:%2,%3").arg(AShow ? FRemoteHandle : 0).arg(kSurfaceWidth).arg(kSurfaceHeight));
        return;
    }
    if (AShow && FSurface.IsOpen())
        SendMessage(QStringLiteral("PVW:%1:%2,%3").arg(FSurface.Handle()).arg(FSurface.Width()).arg(FSurface.Height()));
    else
        SendMessage(QStringLiteral("PVW:0:%1,%2").arg(FSurface.Width()).arg(FSurface.Height()));
}

void TfrChannel::SelectMe(bool ASelect)
{
    selected = ASelect;
    QPalette p = palette();
    p.setColor(QPalette::Window, ASelect ? QColor(220, 0, 0) : QApplication::palette().color(QPalette::Window));
    setPalette(p);
    if (ASelect)
        SetSelectedPanel(this);
    else if (SelectedPanel() == this)
        SetSelectedPanel(nullptr);
}

void TfrChannel::BorderLess(bool ADo)
{
    AborderLess = ADo;
    tbBuffer->setVisible(!ADo);
    pMeters->setVisible(!ADo);
    pControls->setVisible(!ADo);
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
    ApplyLayoutRule();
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
    Logic.ActiveProfile = Ini->ReadString(QStringLiteral("Settings"), QStringLiteral("ActiveProfile"), Logic.ActiveProfile);
    LoadProfile(*Ini, Logic.ActiveProfile, Logic.Profile);
    Logic.Profile.Recorder = objectName();
    Notify(true, 0, QStringLiteral("Profiles Changed:") + Logic.Profile.Recorder);
    if (restart) {
        // In order: the engine finishes its file, then a new one starts on the new settings.
        SendStopClose();
        WaitStopClosed(QDeadlineTimer(StopTimeoutMs));
        Logic.ProcessID = 0;
        Logic.ProcessStart = 0;
        StartEngine();
        FWatch.start();
        return;
    }
    SendMessage(QStringLiteral("Reload"));
    Logic.LoadProfiles2Menu(Logic.ActiveProfile, JoinLines(ReadProfileList(*Ini)));
    RebuildProfileMenu();
    SetRecordModeONUI(Logic.RecordMode);
}

void TfrChannel::ShowStatistics()
{
    SendMessage(QStringLiteral("InputInfo"));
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
    lTitle->setText(caption);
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
            Logic.Profile, FClientServer, ChannelFile(), Logic.ActiveProfile, [this](const QString& text) { SendMessage(text); }, &error))
        Notify(true, 3, QStringLiteral("Filters not saved: ") + error);
    else if (Ini)
        Ini->Reload();
    if (restart && MessageDlg(this, QStringLiteral("Do you want to restart Channel?"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) ==
                       QMessageBox::Yes)
        SendMessage(QStringLiteral("Restart"));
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
        // Selected: the controls show; deselected: borderless again (AborderLess kept).
        BorderLess(!select);
        AborderLess = true;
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
    if (GAudio == this) {
        GAudio = nullptr;
        pMeters->SetMarked(false);
        SendMessage(QStringLiteral("Audio:Disable"));
        return;
    }
    if (GAudio) {
        GAudio->pMeters->SetMarked(false);
        GAudio->SendMessage(QStringLiteral("Audio:Disable"));
    }
    GAudio = this;
    pMeters->SetMarked(true);
    SendMessage(QStringLiteral("Audio:Enable"));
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

void TfrChannel::RebuildMeters() { pMeters->SetCount(Logic.MeterCount); }

void TfrChannel::SetControlsEnabled(bool on)
{
    pControls->setEnabled(on);
    sbStart->setEnabled(on);
}

void TfrChannel::ApplyLayoutRule() { gpTimes->setVisible(width() > 400); }

void TfrChannel::resizeEvent(QResizeEvent* e)
{
    TChannelPanel::resizeEvent(e);
    ApplyLayoutRule();
}
