#include "ingest.h"

#include "about.h"
#include "calendar.h"
#include "enginecommands.h"
#include "gauge.h"
#include "messages.h"
#include "routines.h"
#include "standin_panel.h"
#include "starter.h"
#include "station.h"
#include "statistic.h"
#include "styles.h"
#include "sysmon.h"

#include <QAction>
#include <algorithm>
#include <memory>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QThread>
#include <QToolButton>
#include <algorithm>
#include <vector>

namespace {
const QString kTitle = QStringLiteral("Kelo Tumi Ingest");
const QString kFormName = QStringLiteral("fIngest");
constexpr int kFormTag = 15;  // forms with this tag get their size restored

QToolButton* GlyphButton(QWidget* parent, const QString& name, const QString& glyph, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(glyph);
    b->setToolTip(hint);
    b->setFixedWidth(35);
    b->setAutoRaise(true);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    return b;
}
}  // namespace

TfIngest::TfIngest(TIngestParts parts, QWidget* parent)
    : QMainWindow(parent), FParts(std::move(parts)), FStore(FParts.RegistryKey.isEmpty() ? TRegistryStore::ThisProgramKey() : FParts.RegistryKey)
{
    setObjectName(kFormName);
    setWindowTitle(kTitle);
    resize(585, 400);
    setMinimumSize(550, 400);
    if (!FParts.MakeChannelPanel)
        FParts.MakeChannelPanel = [](QWidget* p) { return new TStandInPanel(p); };
    FTimer.setInterval(500);
    connect(&FTimer, &QTimer::timeout, this, [this] { ClockTick(); });
    FResumeTimer.setSingleShot(true);
    FResumeTimer.setInterval(300);
    connect(&FResumeTimer, &QTimer::timeout, this, [this] { ResumePreviews(); });
    BuildWidgets();
    BuildMenus();
    FStatistic = new TfStatistic(this);
    FAbout = new TAboutBox(this);
    Setup();
}

TfIngest::~TfIngest() { FTimer.stop(); }

QString TfIngest::LogFileName() const { return AppDir() + QStringLiteral("Logs/Ingest.log"); }

void TfIngest::BuildWidgets()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Splitter2 = new QSplitter(Qt::Vertical, central);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->setHandleWidth(3);
    Splitter2->setChildrenCollapsible(false);
    gpChannels = new QWidget(Splitter2);
    gpChannels->setObjectName(QStringLiteral("gpChannels"));
    gpChannels->setMinimumHeight(100);
    auto* grid = new QGridLayout(gpChannels);
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setSpacing(2);
    mLog = new QPlainTextEdit(Splitter2);
    mLog->setObjectName(QStringLiteral("mLog"));
    mLog->setReadOnly(true);
    mLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mLog->setFont(QFont(QStringLiteral("Tahoma")));
    mLog->viewport()->installEventFilter(this);
    FMemo = std::make_unique<TLogMemo>(mLog);
    Splitter2->addWidget(gpChannels);
    Splitter2->addWidget(mLog);
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    connect(Splitter2, &QSplitter::splitterMoved, this, [this] {
        if (FShowLog && gpChannels->height() != FGridHeight) {
            FGridHeight = gpChannels->height();
            ResumePreviews();
        }
    });
    layout->addWidget(Splitter2, 1);

    // Clock and title: a grid cell of its own, or the status bar when the grid is full.
    gpDateTime = new QWidget(central);
    gpDateTime->setObjectName(QStringLiteral("gpDateTime"));
    auto* clock = new QGridLayout(gpDateTime);
    clock->setContentsMargins(2, 2, 2, 2);
    clock->setSpacing(0);
    lTime = new QLabel(QStringLiteral("00:00:00"), gpDateTime);
    lTime->setObjectName(QStringLiteral("lTime"));
    QFont timeFont(QStringLiteral("Digital dream Fat"));
    timeFont.setPixelSize(26);
    // Segment faces lose thin strokes to hinting at small sizes.
    timeFont.setHintingPreference(QFont::PreferNoHinting);
    timeFont.setStyleStrategy(QFont::PreferAntialias);
    lTime->setFont(timeFont);
    lDate = new QLabel(gpDateTime);
    lDate->setObjectName(QStringLiteral("lDate"));
    QFont dateFont = lDate->font();
    dateFont.setPixelSize(16);
    lDate->setFont(dateFont);
    lTitle = new QLabel(gpDateTime);
    lTitle->setObjectName(QStringLiteral("lTitle"));
    QFont titleFont(QStringLiteral("B Nazanin"));
    titleFont.setBold(true);
    titleFont.setPixelSize(22);
    lTitle->setFont(titleFont);
    lKeloCo = new QLabel(kTitle, gpDateTime);
    lKeloCo->setObjectName(QStringLiteral("lKeloCo"));
    int row = 0;
    for (QLabel* l : {lTime, lDate, lTitle, lKeloCo}) {
        l->setAlignment(Qt::AlignCenter);
        // FitClock sizes the faces to the cell; the layout never squeezes one line over another.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        clock->addWidget(l, row, 0);
        clock->setRowStretch(row++, 1);
    }
    gpDateTime->installEventFilter(this);
    gpDateTime->hide();

    // Status bar: CPU, RAM, three free cells, five buttons.
    gpStatus = new QWidget(central);
    gpStatus->setObjectName(QStringLiteral("gpStatus"));
    gpStatus->setFixedHeight(28);
    auto* status = new QHBoxLayout(gpStatus);
    status->setContentsMargins(2, 0, 2, 0);
    status->setSpacing(2);
    auto* lCPU = new QLabel(QStringLiteral("CPU"), gpStatus);
    lCPU->setFixedWidth(25);
    gCPU = new TGauge(gpStatus);
    gCPU->setObjectName(QStringLiteral("gCPU"));
    gCPU->setFixedWidth(100);
    auto* lRAM = new QLabel(QStringLiteral("RAM"), gpStatus);
    lRAM->setFixedWidth(25);
    gMemory = new TGauge(gpStatus);
    gMemory->setObjectName(QStringLiteral("gMemory"));
    gMemory->setFixedWidth(100);
    status->addWidget(lCPU);
    status->addWidget(gCPU);
    status->addWidget(lRAM);
    status->addWidget(gMemory);
    for (QWidget*& cell : FStatusCells) {
        cell = new QWidget(gpStatus);
        auto* l = new QHBoxLayout(cell);
        l->setContentsMargins(0, 0, 0, 0);
        status->addWidget(cell, 1);
    }
    sbStartAll = GlyphButton(gpStatus, QStringLiteral("sbStartAll"), QString(QChar(0x25CF)), QStringLiteral("Start/Stop All"));
    sbLog = GlyphButton(gpStatus, QStringLiteral("sbLog"), QString(QChar(0x2630)), QStringLiteral("Logs"));
    sbBorderLess = GlyphButton(gpStatus, QStringLiteral("sbBorderLess"), QString(QChar(0x25A3)), QStringLiteral("BorderLess"));
    sbAlwaysOnTop = GlyphButton(gpStatus, QStringLiteral("sbAlwaysOnTop"), QString(QChar(0x25B2)), QStringLiteral("Top"));
    sbAlwaysOnTop->setProperty("caption", QStringLiteral("\u00EB"));  // the Webdings glyph it stands for
    sbAlwaysOnTop->setCheckable(true);
    sbSettings = GlyphButton(gpStatus, QStringLiteral("sbSettings"), QString(QChar(0x2699)), QStringLiteral("Config"));
    for (QToolButton* b : {sbStartAll, sbLog, sbBorderLess, sbAlwaysOnTop, sbSettings})
        status->addWidget(b);

    layout->addWidget(gpStatus);
    setCentralWidget(central);
}

void TfIngest::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    FConfigAction = file->addAction(QStringLiteral("Config..."), this, [this] { ShowConfig(); });
    file->addAction(QStringLiteral("Exit"), this, [this] { close(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    ShowHideLog = view->addAction(QStringLiteral("Logs"), this, [this] { ToggleLogPane(); });
    ShowHideLog->setObjectName(QStringLiteral("ShowHideLog"));
    ShowHideLog->setCheckable(true);
    ShowHideLog->setChecked(true);
    FClearLogsAction = view->addAction(QStringLiteral("Clear logs"), this, [this] { ClearLogs(); });
    FOnTopAction = view->addAction(QStringLiteral("OnTop"), this, [this] { ToggleAlwaysOnTop(); });
    FThemesMenu = view->addMenu(QStringLiteral("Themes"));
    FThemesMenu->setObjectName(QStringLiteral("Themes"));
    acBorderLess = view->addAction(QStringLiteral("BorderLess"));
    acBorderLess->setObjectName(QStringLiteral("acBorderLess"));
    acBorderLess->setCheckable(true);
    acBorderLess->setToolTip(QStringLiteral("BorderLess"));
    connect(acBorderLess, &QAction::triggered, this, [this] { ToggleBorderLess(); });

    QMenu* channels = menuBar()->addMenu(QStringLiteral("Channels"));
    channels->addAction(QStringLiteral("Start All"), this,
                        [this] { FStartAllMenu->popup(sbStartAll->mapToGlobal(QPoint(0, sbStartAll->height()))); });
    channels->addAction(QStringLiteral("Stop All"), this, [this] { StopAll(); });
    channels->addAction(QStringLiteral("Switch All to next file"), this, [this] { SwitchAllToNext(); });
    FSettingAction = channels->addAction(QStringLiteral("Setting..."), this, [this] { ShowSettings(); });
    channels->addAction(QStringLiteral("Statistics..."), this, [this] { ShowStatistics(); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->addAction(QStringLiteral("About..."), this, [this] { ShowAbout(); });

    FStartAllMenu = new QMenu(this);
    FStartAllMenu->addAction(QStringLiteral("Start all"), this, [this] { StartAll(); });
    FStartAllMenu->addAction(QStringLiteral("Switch to next"), this, [this] { SwitchAllToNext(); });
    FStartAllMenu->addAction(QStringLiteral("Stop all"), this, [this] { StopAll(); });
    connect(sbStartAll, &QToolButton::clicked, this, [this] { FStartAllMenu->popup(sbStartAll->mapToGlobal(QPoint(0, sbStartAll->height()))); });

    FLogMenu = new QMenu(this);
    FLogMenu->addAction(QStringLiteral("Save"), this, [this] { SaveLog(); });
    FLogMenu->addAction(QStringLiteral("Clear"), this, [this] { ClearLogs(); });
    FLogMenu->addAction(QStringLiteral("Show/Hide"), this, [this] { ToggleLogPane(); });
    connect(sbLog, &QToolButton::clicked, this, [this] { FLogMenu->popup(sbLog->mapToGlobal(QPoint(0, sbLog->height()))); });
    connect(sbBorderLess, &QToolButton::clicked, this, [this] { acBorderLess->trigger(); });
    connect(sbAlwaysOnTop, &QToolButton::clicked, this, [this] {
        // The button's own check state is the toggle; keep window and button together.
        sbAlwaysOnTop->setChecked(!sbAlwaysOnTop->isChecked());
        ToggleAlwaysOnTop();
    });
    connect(sbSettings, &QToolButton::clicked, this, [this] { ShowSettings(); });

    for (int i = 0; i < 8; ++i) {
        auto* a = new QAction(this);
        a->setObjectName(QStringLiteral("acStartStop") + QString::number(i + 1));
        a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)));
        a->setShortcutContext(Qt::ApplicationShortcut);
        connect(a, &QAction::triggered, this, [this, i] { StartStopPanel(i); });
        addAction(a);
    }
}

void TfIngest::Setup()
{
    const QString file = FParts.ConfigFile.isEmpty() ? ConfigFileName() : FParts.ConfigFile;
    // The system station (whose group the program has checked): a missing TConfig.ini is made
    // as the package makes it, so an installed console always opens.
    if (FParts.ConfigFile.isEmpty() && IsSystemStation()) {
        if (!QFileInfo::exists(file)) {
            TStarterOptions starter;
            starter.Dir = AppDir();
            QStringList report;
            QString error;
            if (!MakeStarterStation(starter, report, error))
                MessageDlg(this, error, QMessageBox::Critical, QMessageBox::Ok);
        }
    }
    const TConfigOpen opened = FConfig.Open(file);
    if (opened == TConfigOpen::Missing || opened == TConfigOpen::Unreadable) {
        FSetup = TIngestSetup::NoConfig;
        MessageDlg(this, ConfigOpenMessage(opened), QMessageBox::Critical, QMessageBox::Ok);
        gpStatus->setEnabled(false);
        return;
    }
    if (opened == TConfigOpen::NotUtf8) {
        FSetup = TIngestSetup::NotUtf8;
        MessageDlg(this, ConfigOpenMessage(opened), QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    const TConfigSettings& s = FConfig.Settings;
    FClientServer = s.IsClientServer();
    FPersianCalendar = s.PersianCalander;
    FPlan = PlanGrid(FConfig);
    if (FClientServer) {
        FConfigAction->setVisible(false);
        FSettingAction->setVisible(false);
    }
    ApplyTheme(FStore, QLatin1String(kDefaultTheme), this);
    FillThemeMenu(FThemesMenu, [this](const QString& caption) { SelectTheme(FStore, caption, this); });
    FShowLog = s.ShowLogs;
    ShowHideLog->setChecked(FShowLog);
    lTitle->setText(s.Title);
    SetGridSize(FPlan.Rows, FPlan.Columns);

    // Always on top, as the operator left it.
    if (FStore.RegReadBool(QStringLiteral("sbAlwaysOnTop"), false)) {
        sbAlwaysOnTop->setChecked(true);
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }

    for (const TPanelSlot& slot : FPlan.Panels) {
        TChannelPanel* panel = FParts.MakeChannelPanel(gpChannels);
        panel->SetChannel(slot.Name, slot.Tag, slot.IngestPC);
        panel->OnLog = [this](TChannelPanel* sender, const TChannelLogEvent& e) { ChannelLogged(sender, e); };
        PlaceInCell(panel, slot.Cell);
        FChannelFrames.push_back(panel);
    }
    if (FPlan.Player && FParts.MakePlayer) {
        FPlayer = FParts.MakePlayer(gpChannels);
        if (FPlayer) {
            FPlayer->setObjectName(QStringLiteral("Player"));
            PlaceInCell(FPlayer, FPlan.PanelCount);
            FPlayer->Init(FConfig);
        }
    }
    RestoreFormPlacement();
    setWindowTitle(kTitle);

    if (!FClientServer) {
        frDisksStatus = new TfrDisksStatus(FStatusCells[0], FParts.FreeSpace ? FParts.FreeSpace : TFreeSpaceFunction(FreeSpaceOf));
        FStatusCells[0]->layout()->addWidget(frDisksStatus);
        frDisksStatus->Init(s.DiskSpace_Alarm, s.DiskSpace_Error);
    }
    PlaceClock();

    FLog.Load(LogFileName());
    FLog.SetLogSize(s.LogSize);
    FLog.AddStarted(CurrentTime());
    for (const QString& problem : FPlan.Problems)
        FLog.Add(LogTimeText(CurrentTime()) + QStringLiteral("\t\t") + problem);
}

void TfIngest::SetGridSize(int rows, int columns)
{
    auto* grid = static_cast<QGridLayout*>(gpChannels->layout());
    for (int r = 0; r < rows; ++r)
        grid->setRowStretch(r, 1);
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    // Empty cells keep their share: a spacer per cell that nobody takes.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Ignored, QSizePolicy::Ignored), r, c);
}

void TfIngest::PlaceInCell(QWidget* widget, int cell)
{
    auto* grid = static_cast<QGridLayout*>(gpChannels->layout());
    widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    grid->addWidget(widget, cell / FPlan.Columns, cell % FPlan.Columns);
}

void TfIngest::PlaceClock()
{
    if (FPlan.ClockInGrid) {
        PlaceInCell(gpDateTime, FPlan.ClockCell);
        gpDateTime->show();
        return;
    }
    // No cell left: title and time go to the status bar, date and product label are dropped.
    delete lDate;
    lDate = nullptr;
    delete lKeloCo;
    lKeloCo = nullptr;
    lTitle->setParent(FStatusCells[1]);
    FStatusCells[1]->layout()->addWidget(lTitle);
    lTime->setParent(FStatusCells[2]);
    FStatusCells[2]->layout()->addWidget(lTime);
    QFont tf = lTime->font();
    tf.setPixelSize(20);
    lTime->setFont(tf);
    QFont titleFont = lTitle->font();
    titleFont.setPixelSize(18);
    lTitle->setFont(titleFont);
    lTitle->show();
    lTime->show();
    delete gpDateTime;
    gpDateTime = nullptr;
}

void TfIngest::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (FShownOnce || FSetup != TIngestSetup::Ok)
        return;
    FShownOnce = true;
    if (FParts.LoginToPaths)
        FParts.LoginToPaths(this, FConfig);
    // Without a remembered height the grid takes three quarters (the window is not laid out yet).
    FGridHeight = FStore.RegReadInteger(QStringLiteral("gpChannels"), -1);
    ApplyLogPane();

    FLastState = windowState();
    ClockTick();
    // A station without a channel: the settings dialog, where the operator adds them.
    if (!FClientServer && FChannelFrames.empty() && FParts.ConfigDialog) {
        const QString guide = QStringLiteral("This station has no channel yet: set the number of channels on the Channels page of File > Config...");
        FLog.Add(LogTimeText(CurrentTime()) + QStringLiteral("\t\t") + guide);
        mLog->setPlaceholderText(guide);  // shown while the log pane is empty
        QTimer::singleShot(0, this, [this] {
            // Once the dialog shows, its page with the channel count is in front.
            QTimer::singleShot(0, this, [this] {
                auto* pages = findChild<QTabWidget*>(QStringLiteral("pcConfig"));
                auto* channels = findChild<QWidget*>(QStringLiteral("tsChannels"));
                if (pages && channels)
                    pages->setCurrentWidget(channels);
            });
            ShowConfig();
        });
    }
}

void TfIngest::ClockTick()
{
    FTimer.stop();
    const QDateTime now = CurrentTime();
    lTime->setText(now.toString(QStringLiteral("HH:mm:ss")));
    if (lDate)
        lDate->setText(FPersianCalendar ? TodayPersianText() : now.toString(QStringLiteral("yyyy/MM/dd")));
    UpdateStatusLabels();
    if (!FClientServer)
        ConsoleLoad() = TConsoleLoad{SumProcessCpuPercent(), MemoryLoadPercent()};
    UpdateGauge(*gCPU, ConsoleLoad().Cpu);
    UpdateGauge(*gMemory, ConsoleLoad().Memory);

    const int n = int(FChannelFrames.size());
    if (FInitialised < n) {
        FChannelFrames[size_t(FInitialised)]->Init(FConfig);
        ++FInitialised;
        if (FInitialised == n)
            FTimer.setInterval(1000);
    }
    if (!FClosed)
        FTimer.start();
}

void TfIngest::ChannelLogged(TChannelPanel* sender, const TChannelLogEvent& e)
{
    const int number = sender ? sender->Tag() : 0;
    FLog.AddChannelEvent(e.TimeCode, number, e.FileName, e.Duration);
    const QString chkDsk = EngineReportMessage(TReportWord::ChkDsk);
    if (!FClientServer && frDisksStatus && e.FileName.startsWith(chkDsk))
        frDisksStatus->AddDisk(e.FileName.mid(chkDsk.size()));
    if (e.NewLog)
        FMemo->AddNew(number, e.FileName, e.TimeCode);
    else
        FMemo->Complete(number, e.FileName, e.Duration);
}

void TfIngest::StartAll()
{
    for (TChannelPanel* p : FChannelFrames)
        if (p->CaptureState() == csStopped)
            p->SendMessage(EngineCommandText(TCommandWord::StartStop, QString::number(p->TimeShiftPosition())));
}

void TfIngest::StopAll()
{
    if (MessageDlg(this, QStringLiteral("Do you want to stop all Recorders?"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    for (TChannelPanel* p : FChannelFrames)
        if (p->CaptureState() == csRecording)
            p->SendMessage(EngineCommandText(TCommandWord::StartStop, QString::number(p->TimeShiftPosition())));
}

void TfIngest::SwitchAllToNext()
{
    for (TChannelPanel* p : FChannelFrames)
        p->SwitchToNextFile();
}

void TfIngest::StartStopPanel(int index)
{
    if (index >= 0 && index < int(FChannelFrames.size()))
        FChannelFrames[size_t(index)]->ClickStart();
}

void TfIngest::ShowSettings()
{
    if (FClientServer || FChannelFrames.empty())
        return;
    if (!TChannelPanel::SelectedPanel())
        FChannelFrames.front()->SelectMe(true);
    if (TChannelPanel* p = TChannelPanel::SelectedPanel())
        p->ShowSettings(true);
}

void TfIngest::ShowStatistics()
{
    if (FChannelFrames.empty())
        return;
    TChannelPanel* p = TChannelPanel::SelectedPanel();
    (p ? p : FChannelFrames.front())->ShowStatistics();
}

void TfIngest::ShowConfig()
{
    if (FClientServer || FSetup != TIngestSetup::Ok || !FParts.ConfigDialog)
        return;
    bool needRestart = false;
    const bool hadChannels = !FChannelFrames.empty();
    if (!FParts.ConfigDialog(this, FConfig, FPlan.ConcurrentEncoding, needRestart))
        return;
    // Channels added to a station that had none start as the starter station's channels (a
    // file each that records to the station's Recordings/), for the operator to edit.
    if (!hadChannels && FParts.ConfigFile.isEmpty() && FConfig.Settings.Channels > 0) {
        TStarterOptions starter;
        starter.Dir = AppDir();
        starter.Channels = std::min(FConfig.Settings.Channels, FPlan.ConcurrentEncoding);
        starter.VirtualCards = FConfig.Ini().ReadInteger(QStringLiteral("VirtualCards"), QStringLiteral("Count"), 0);
        QStringList report;
        QString error;
        if (!MakeStarterStation(starter, report, error))
            MessageDlg(this, error, QMessageBox::Critical, QMessageBox::Ok);
    }
    FLog.SetLogSize(FConfig.Settings.LogSize);
    lTitle->setText(FConfig.Settings.Title);
    for (size_t i = 0; i < FChannelFrames.size(); ++i) {
        TChannelPanel* p = FChannelFrames[i];
        p->SendMessage(EngineCommandText(TCommandWord::SetUserPas, FStore.RegReadString(QStringLiteral("Channel") + QString::number(i), QString())));
        p->SendMessage(EngineCommandText(TCommandWord::Filters, (FConfig.Settings.Filters ? QStringLiteral("-1") : QStringLiteral("0"))));
    }
    if (needRestart) {
        FRestartNeeded = true;
        close();
    }
}

void TfIngest::ToggleLogPane()
{
    FShowLog = !FShowLog;
    ShowHideLog->setChecked(FShowLog);
    if (FSetup == TIngestSetup::Ok) {
        FConfig.Settings.ShowLogs = FShowLog;
        FConfig.Ini().WriteBool(QStringLiteral("Settings"), QStringLiteral("ShowLogs"), FShowLog);
        FConfig.Ini().SetWriteBom(true);
        FConfig.Ini().UpdateFile();
    }
    ApplyLogPane();
    ResumePreviews();
}

void TfIngest::ApplyLogPane()
{
    if (FShowLog) {
        mLog->show();
        const int total = Splitter2->height();
        if (total > 140) {
            // The remembered grid height, else three quarters for the grid.
            const int h = std::clamp(FGridHeight > 0 ? FGridHeight : total * 3 / 4, 100, total - 40);
            Splitter2->setSizes({h, total - h});
            FPaneSized = true;
        }  // else: not laid out yet; the first resize with a real size does it
    } else {
        FGridHeight = gpChannels->height();
        mLog->hide();
    }
    FClearLogsAction->setEnabled(FShowLog);
}

void TfIngest::ClearLogs()
{
    if (!FShowLog)
        return;
    if (MessageDlg(this, QStringLiteral("Are you sure?"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        FMemo->Clear();
}

void TfIngest::SaveLog()
{
    QString error;
    if (!FLog.Save(LogFileName(), &error))
        MessageDlg(this, error, QMessageBox::Critical, QMessageBox::Ok);
}

bool TfIngest::AlwaysOnTop() const { return sbAlwaysOnTop->isChecked(); }

void TfIngest::ToggleAlwaysOnTop()
{
    const bool onTop = !sbAlwaysOnTop->isChecked();
    sbAlwaysOnTop->setChecked(onTop);
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible)
        show();
}

bool TfIngest::IsBorderLess() const { return acBorderLess->isChecked(); }

void TfIngest::ToggleBorderLess()
{
    // acBorderLess has flipped itself already when triggered from the menu or button.
    const bool on = acBorderLess->isChecked();
    if (!FClientServer)
        SuspendPreviews();
    setUpdatesEnabled(false);
    menuBar()->setVisible(!on);
    const bool visible = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, on);
    for (TChannelPanel* p : FChannelFrames)
        p->BorderLess(on);
    setUpdatesEnabled(true);
    if (visible)
        show();
    if (!FClientServer)
        ResumePreviews();
}

void TfIngest::ShowAbout() { FAbout->DoActive(); }

void TfIngest::OpenLoggedFile(int line, int column)
{
    const QTextBlock block = mLog->document()->findBlockByNumber(line);
    if (!block.isValid())
        return;
    int channel = -1;
    const QString text = block.text();
    const QString fileName = TLogMemo::FileAt(text, column, &channel);
    if (fileName.isEmpty())
        return;
    const qsizetype start = text.indexOf(fileName, text.indexOf(QStringLiteral(" : ")));
    QTextCursor c(block);
    c.setPosition(block.position() + int(start));
    c.setPosition(block.position() + int(start + fileName.size()), QTextCursor::KeepAnchor);
    mLog->setTextCursor(c);
    if (!FPlayer || channel < 0 || channel >= int(FChannelFrames.size()))
        return;
    if (!QFileInfo::exists(NativePath(fileName)))
        return;
    TChannelPanel* p = FChannelFrames[size_t(channel)];
    FPlayer->Open(p->MailboxName(), p->RecLogFN(), fileName);
}

void TfIngest::FitClock()
{
    // The clock cell's four lines at their design sizes scaled to the cell (between half and
    // twice). A line too wide for the cell even at half its size goes (a long title); when the
    // others do not fit at half their size, the least needed go: product name, date, then title.
    // The time always stays, smaller if it must.
    if (!gpDateTime || !lKeloCo)
        return;
    struct TLine {
        QLabel* Label;
        int Size;
    };
    const TLine all[] = {{lTime, 26}, {lTitle, 22}, {lDate, 16}, {lKeloCo, 13}};
    const int h = gpDateTime->height() - 4, w = gpDateTime->width() - 4;
    if (h <= 0 || w <= 0)
        return;
    const auto face = [](const TLine& line, double scale) {
        QFont f = line.Label->font();
        f.setPixelSize(std::max(6, int(line.Size * scale)));
        return f;
    };
    std::vector<TLine> lines;
    for (const TLine& line : all)
        if (line.Label == lTime || QFontMetrics(face(line, 0.5)).horizontalAdvance(line.Label->text()) <= w)
            lines.push_back(line);
    const auto fits = [&](double scale, size_t count) {
        int total = 0, widest = 0;
        for (size_t i = 0; i < count; ++i) {
            const QFontMetrics m(face(lines[i], scale));
            total += m.height();
            widest = std::max(widest, int(m.horizontalAdvance(lines[i].Label->text())));
        }
        return total <= h && widest <= w;
    };
    // The most lines that fit whole.
    size_t count = lines.size();
    double scale = 2.0;
    for (; count >= 1; --count) {
        const double least = count > 1 ? 0.5 : 0.2;
        scale = 2.0;
        while (scale > least && !fits(scale, count))
            scale -= 0.1;
        if (fits(scale, count))
            break;
    }
    count = std::max<size_t>(count, 1);
    // Each row gets the height of its face: the rows together fit the cell, so none overlaps.
    auto* grid = static_cast<QGridLayout*>(gpDateTime->layout());
    for (const TLine& line : all) {
        const auto at = std::find_if(lines.begin(), lines.end(), [&](const TLine& l) { return l.Label == line.Label; });
        const bool shown = at != lines.end() && size_t(at - lines.begin()) < count;
        const QFont f = face(line, scale);
        line.Label->setFont(f);
        line.Label->setVisible(shown);
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(line.Label), &row, &column, &rowSpan, &columnSpan);
        grid->setRowStretch(row, shown ? QFontMetrics(f).height() : 0);
    }
}

bool TfIngest::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == gpDateTime && event->type() == QEvent::Resize)
        FitClock();
    if (watched == mLog->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QTextCursor c = mLog->cursorForPosition(me->position().toPoint());
        OpenLoggedFile(c.blockNumber(), c.positionInBlock());
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfIngest::PanelsPreview(bool show)
{
    for (TChannelPanel* p : FChannelFrames)
        p->PVW(show);
    if (FPlayer)
        FPlayer->PreviewEnable(show, show);
}

void TfIngest::SuspendPreviews() { PanelsPreview(false); }

void TfIngest::ResumePreviews()
{
    if (!FClosed)
        PanelsPreview(true);
}

void TfIngest::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (FShownOnce && !FClientServer && !FClosed) {
        if (!FResumeTimer.isActive())
            SuspendPreviews();
        FResumeTimer.start();
    }
}

void TfIngest::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (FShownOnce && FShowLog && !FPaneSized) {
        centralWidget()->layout()->activate();
        ApplyLogPane();
    }
    UpdateStatusLabels();
    if (FShownOnce && !FClientServer && !FClosed) {
        if (!FResumeTimer.isActive())
            SuspendPreviews();
        FResumeTimer.start();
    }
}

void TfIngest::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !FClientServer && windowState() != FLastState) {
        FLastState = windowState();
        ResumePreviews();
    }
}

void TfIngest::UpdateStatusLabels()
{
    // Clock and title in the status bar show only while their text fits.
    if (gpDateTime)
        return;
    for (QLabel* l : {lTime, lTitle}) {
        const int w = l->fontMetrics().horizontalAdvance(l->text());
        const bool fits = w < l->parentWidget()->width();
        if (fits != l->isVisibleTo(l->parentWidget()))
            l->setVisible(fits);
    }
}

void TfIngest::RestoreFormPlacement()
{
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
    int w = width(), h = height();
    if (!FStore.ValueExists(kFormName + QStringLiteral(".Width"))) {
        // First start: room for every cell to show a usable panel (picture, controls and times),
        // within the screen's available area (less the window's title bar).
        constexpr int kCellWidth = 440, kCellHeight = 300, kChrome = 80, kTitleBar = 32;
        const int gridHeight = FPlan.Rows * kCellHeight;
        // At least three quarters of the screen: a console is the operator's main window.
        const int wantW = std::max(FPlan.Columns * kCellWidth + 8, screen.width() * 3 / 4);
        const int wantH = std::max((FShowLog ? gridHeight * 4 / 3 : gridHeight) + kChrome, (screen.height() - kTitleBar) * 3 / 4);
        resize(std::clamp(wantW, minimumWidth(), std::max(screen.width(), minimumWidth())),
               std::clamp(wantH, minimumHeight(), std::max(screen.height() - kTitleBar, minimumHeight())));
        w = width();
        h = height();
    } else if (kFormTag == 15) {
        w = FStore.RegReadInteger(kFormName + QStringLiteral(".Width"), w);
        h = FStore.RegReadInteger(kFormName + QStringLiteral(".Height"), h);
        resize(std::max(w, minimumWidth()), std::max(h, minimumHeight()));
        w = width();
        h = height();
    }
    int top = FStore.RegReadInteger(kFormName + QStringLiteral(".Top"), (screen.height() - h) / 2);
    top = std::max(top, 0);
    if (top > screen.height())
        top = screen.height() - h;
    int left = FStore.RegReadInteger(kFormName + QStringLiteral(".Left"), (screen.width() - w) / 2);
    left = std::max(left, 0);
    if (left > screen.width())
        left = screen.width() - w;
    move(left, top);
    switch (FStore.RegReadInteger(kFormName + QStringLiteral(".WindowState"), 0)) {
    case 0: setWindowState(Qt::WindowNoState); break;
    case 2: setWindowState(Qt::WindowMaximized); break;
    default: break;  // minimised or unknown: as designed
    }
}

void TfIngest::SaveFormPlacement()
{
    const Qt::WindowStates st = windowState();
    if (!(st & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
        FStore.RegWriteInteger(kFormName + QStringLiteral(".Width"), width());
        FStore.RegWriteInteger(kFormName + QStringLiteral(".Height"), height());
        FStore.RegWriteInteger(kFormName + QStringLiteral(".Top"), y());
        FStore.RegWriteInteger(kFormName + QStringLiteral(".Left"), x());
    }
    const int state = (st & Qt::WindowMinimized) ? 1 : (st & (Qt::WindowMaximized | Qt::WindowFullScreen)) ? 2 : 0;
    FStore.RegWriteInteger(kFormName + QStringLiteral(".WindowState"), state);
}

void TfIngest::CloseRecorders(std::function<void()> done)
{
    // Every engine finishes its file at the same time; those that do not end in time are ended.
    // The wait is a timer: previews, mailboxes and the window go on meanwhile.
    for (TChannelPanel* p : FChannelFrames)
        p->SendStopClose();
    auto deadline = std::make_shared<QDeadlineTimer>(FParts.StopCloseWaitMs);
    FEndTimer.disconnect();
    FEndTimer.setInterval(50);
    connect(&FEndTimer, &QTimer::timeout, this, [this, deadline, done = std::move(done)] {
        const bool anyRunning = std::any_of(FChannelFrames.begin(), FChannelFrames.end(), [](TChannelPanel* p) { return p->EngineRunning(); });
        if (anyRunning && !deadline->hasExpired())
            return;
        FEndTimer.stop();
        for (TChannelPanel* p : FChannelFrames) {
            p->StopClose();
            FLog.AddStopped(CurrentTime(), p->Tag());
        }
        done();
    });
    FEndTimer.start();
}

void TfIngest::closeEvent(QCloseEvent* event)
{
    if (FEndingEngines) {
        event->ignore();
        return;
    }
    if (FClosed) {
        event->accept();
        return;
    }
    if (FSetup != TIngestSetup::Ok) {
        FClosed = true;  // an inert window: nothing to ask, nothing to save
        FTimer.stop();
        event->accept();
        return;
    }
    bool closeRecorders = false;
    if (FRestartNeeded) {
        if (MessageDlg(this, QStringLiteral("Restart Ingest?"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
            FRestartNeeded = false;
            event->ignore();
            return;
        }
        closeRecorders = true;
    } else {
        if (MessageDlg(this, QStringLiteral("Are you sure to close Ingest?"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes) {
            event->ignore();
            return;
        }
        if (!FClientServer) {
            const auto answer = MessageDlg(this, QStringLiteral("Close All Recorders?"), QMessageBox::Warning,
                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            if (answer != QMessageBox::Yes && answer != QMessageBox::No) {
                event->ignore();
                return;
            }
            closeRecorders = answer == QMessageBox::Yes;
        }
    }
    FClosed = true;
    FTimer.stop();
    FResumeTimer.stop();
    FStore.RegWriteInteger(QStringLiteral("gpChannels"), FShowLog ? gpChannels->height() : FGridHeight);
    FStore.RegWriteBool(QStringLiteral("sbAlwaysOnTop"), AlwaysOnTop());
    SaveFormPlacement();
    if (!FClientServer && closeRecorders) {
        // The window closes once the engines are gone.
        FEndingEngines = true;
        event->ignore();
        CloseRecorders([this] {
            FEndingEngines = false;
            if (FRestartNeeded && FParts.Restart)
                FParts.Restart();
            FinishClose();
            close();
        });
        return;
    }
    FinishClose();
    event->accept();
}

void TfIngest::CloseQuietly()
{
    if (FClosed)
        return;
    FClosed = true;
    FTimer.stop();
    FResumeTimer.stop();
    if (FSetup == TIngestSetup::Ok) {
        FStore.RegWriteInteger(QStringLiteral("gpChannels"), FShowLog ? gpChannels->height() : FGridHeight);
        FStore.RegWriteBool(QStringLiteral("sbAlwaysOnTop"), AlwaysOnTop());
        SaveFormPlacement();
        FinishClose();
    }
    close();
}

void TfIngest::FinishClose()
{
    FLog.AddClosed(CurrentTime());
    FLog.Save(LogFileName());  // a failure here must not keep the console from closing
    if (!FClientServer)
        for (TChannelPanel* p : FChannelFrames)
            p->PVW(false);
    if (FPlayer)
        FPlayer->PreviewEnable(false, false);
}
