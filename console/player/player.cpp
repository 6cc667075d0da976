#include "player.h"

#include "filenames.h"

#include "channel_drag.h"

#include "capture_station.h"
#include "goto_time.h"
#include "messages.h"
#include "mlconfig.h"
#include "mlplaylist.h"
#include "preview_surface.h"
#include "profiles.h"
#include "station.h"
#include "styles.h"
#include "timecode.h"
#include "timecode_display.h"
#include "trackbar.h"

#include <QDragEnterEvent>
#include <QScopeGuard>
#include <climits>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The black picture area; shows the last picture the player painted into its preview surface.
class TPictureArea : public QWidget {
public:
    explicit TPictureArea(QWidget* parent) : QWidget(parent)
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
    }
    QImage Picture;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!Picture.isNull())
            painter.drawImage(rect(), Picture);
    }
};

QToolButton* Glyph(QWidget* parent, const QString& name, const QString& caption, const QString& symbol, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setProperty("caption", caption);  // the symbol font's character it stands for
    b->setText(symbol);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    return b;
}

const QString kPlayCaption = QStringLiteral("4");
const QString kPauseCaption = QStringLiteral(";");
const QString kPlaySymbol = QString(QChar(0x25B6));
const QString kPauseSymbol = QStringLiteral("\u25AE\u25AE");

QString LineName(const QString& line)
{
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? line : line.left(eq);
}

}  // namespace

QString PlayerTitleText(const QString& fileName)
{
    QStringList parts = QString(fileName).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
    while (parts.size() > 2)
        parts.removeFirst();
    return parts.join(u'\n');
}

int PlayerTickFrequency(qint64 d)
{
    if (d < 10000)
        return 1000;
    if (d < 60000)
        return 10000;
    if (d < 600000)
        return 60000;
    return 3600000;
}

QString NextRecordedFile(const QStringList& lines, const QString& fileName)
{
    // The list holds names as the engine writes them ("D:\\Rec\\a.ts"); the player may hold the
    // same file by its native path (a dropped file): the file counts, not the spelling.
    const QString native = NativePath(fileName);
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QString name = LineName(lines[i]);
        if (name == fileName || NativePath(name) == native)
            return LineName(lines[i + 1]);
    }
    return {};
}

std::vector<TPlayerChannel> StationPlayerChannels(int count)
{
    std::vector<TPlayerChannel> channels;
    for (int n = 0; n < count; ++n) {
        const QString file = AppDir() + QStringLiteral("Channels/Rec%1.ini").arg(n);
        if (!QFileInfo::exists(file))
            continue;
        const IniFile ini(file);
        TProfile profile;
        profile.Recorder = QStringLiteral("Rec%1").arg(n);
        LoadProfile(ini, ini.ReadString(QStringLiteral("Settings"), QStringLiteral("ActiveProfile"), QString()), profile);
        // One entry per destination of every encoder: a file dropped from any of them chains on
        // through that destination's own list.
        const QString channel = QStringLiteral("Ch%1").arg(n);
        bool any = false;
        for (const TEncoder& e : profile.Encoder)
            for (const TDestination& d : e.Destinations) {
                channels.push_back({channel, SafeFileName(profile.Recorder + u'-' + e.Title + u'-' + d.Title) + QStringLiteral(".log"), {d.Root}});
                any = true;
            }
        if (!any)
            channels.push_back({channel, QString(), {}});
    }
    return channels;
}

const TPlayerChannel* MatchDroppedFile(const std::vector<TPlayerChannel>& channels, const QString& path)
{
    for (const TPlayerChannel& c : channels)
        for (const QString& root : c.Roots) {
            QString folder = NativePath(root);
            if (folder.isEmpty())
                continue;
            if (!folder.endsWith(u'/'))
                folder += u'/';
            if (path.startsWith(folder))
                return &c;
        }
    return nullptr;
}

TfrPlayer::TfrPlayer(QWidget* parent) : TPlayerPanel(parent)
{
    resize(456, 240);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto* top = new QHBoxLayout;
    lChannel = new QLabel(QStringLiteral("Player"), this);
    lChannel->setObjectName(QStringLiteral("lChannel"));
    lTitle = new QLabel(QStringLiteral("Dbl click on logs or\ndrop file from Explorer "), this);
    lTitle->setObjectName(QStringLiteral("lTitle"));
    top->addWidget(lChannel);
    top->addWidget(lTitle, 1);
    layout->addLayout(top);

    auto* middle = new QHBoxLayout;
    pgm = new TPictureArea(this);
    pgm->setObjectName(QStringLiteral("pgm"));
    pgm->setMinimumSize(160, 90);
    pgm->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    middle->addWidget(pgm, 3);
    gpTimes = new QWidget(this);
    gpTimes->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    gpTimes->setObjectName(QStringLiteral("gpTimes"));
    auto* times = new QGridLayout(gpTimes);
    times->setContentsMargins(0, 0, 0, 0);
    middle->addWidget(gpTimes, 2);
    layout->addLayout(middle, 1);

    tbPos = new TMyTrackBar(Qt::Horizontal, this);
    tbPos->setObjectName(QStringLiteral("tbPos"));
    tbPos->setMaximum(0);
    tbPos->SetThumbLength(12);
    layout->addWidget(tbPos);

    auto* buttons = new QHBoxLayout;
    sbPlayPause = Glyph(this, QStringLiteral("sbPlayPause"), kPlayCaption, kPlaySymbol, QString());
    sbPlayPause->setEnabled(false);
    sbStop = Glyph(this, QStringLiteral("sbStop"), QStringLiteral("<"), QString(QChar(0x25A0)), QStringLiteral("Stop"));
    sbStop->setEnabled(false);
    sbFilter = Glyph(this, QStringLiteral("sbFilter"), QString(QChar(0xBC)), QString(QChar(0x2699)), QStringLiteral("Filters"));
    sbGoTo = Glyph(this, QStringLiteral("sbGoTo"), QString(), QString(QChar(0x25F7)), QStringLiteral("Go to time"));
    buttons->addWidget(sbPlayPause);
    buttons->addWidget(sbStop);
    buttons->addWidget(sbGoTo);
    buttons->addStretch(1);
    buttons->addWidget(sbFilter);
    layout->addLayout(buttons);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    FPreviewTimer = new QTimer(this);
    FPreviewTimer->setInterval(40);

    connect(sbPlayPause, &QToolButton::clicked, this, [this] { sbPlayPauseClick(); });
    connect(sbStop, &QToolButton::clicked, this, [this] { sbStopClick(); });
    connect(sbFilter, &QToolButton::clicked, this, [this] { sbFilterClick(); });
    connect(sbGoTo, &QToolButton::clicked, this, [this] { sbGoToClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(FPreviewTimer, &QTimer::timeout, this, [this] { PaintPreview(); });
    tbPos->OnMouseDown = [this](QMouseEvent*) { tbPos->Tracking = true; };
    tbPos->OnMouseUp = [this](QMouseEvent*) { tbPos->Tracking = false; };
    connect(tbPos, &QSlider::valueChanged, this, [this](int v) {
        if (tbPos->Tracking && MLPlayer)
            MLPlayer->Seek(v);
    });
}

TfrPlayer::~TfrPlayer()
{
    if (MLPlayer)
        MLPlayer->Destroy();
}

void TfrPlayer::Init(TConsoleConfig& config)
{
    FConfig = &config;
    QString error;
    ApplyStationCaptureSettings(&error);  // the station's output cards (a bad setting falls back to the defaults)
    DeviceID = config.Player.DeviceID;
    VideoFormatID = config.Player.VideoFormatID;
    AudioFormatID = config.Player.AudioFormatID;
    auto* times = static_cast<QGridLayout*>(gpTimes->layout());
    lTime =
        CreateTimeCode(QStringLiteral("lTime") + QString::number(0), QStringLiteral("Elapsed"), QStringLiteral("DS-Digital"), gpTimes, 0, true, {});
    ltotalTime = CreateTimeCode(QStringLiteral("ltotalTime") + QString::number(0), QStringLiteral("Total Recorded"), QStringLiteral("DS-Digital"),
                                gpTimes, 0, false, {});
    for (TTimeCode* t : {lTime, ltotalTime})
        t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);  // the fonts follow the cell, not the other way
    times->addWidget(lTime, 0, 0);
    times->addWidget(ltotalTime, 1, 0);
    lTime->SetCaption(MsToTimecodeAt(0, FPS));
    ltotalTime->SetCaption(MsToDayTime(0));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, PanelColor());
    setPalette(p);
    slFiles.clear();
    setAcceptDrops(true);
    gpTimes->setVisible(width() > 400);
}

void TfrPlayer::Load()
{
    delete MLPlayer;
    MLPlayer = new TMLPlaylist(this);
    MLPlayer->SetStreams(Streams());
    std::string error;
    FSurface = ingest::PreviewSurface::Create(StationNamespace().toStdString(), ingest::PreviewSurface::NewHandle(), std::max(pgm->width(), 160),
                                              std::max(pgm->height(), 90), &error);
    MLPlayer->Init(DeviceID, VideoFormatID, AudioFormatID, FSurface ? FSurface->Handle() : 0);
    MLPlayer->OnPlayerPosition = [this](qint64 pos) { OnPlayerPosition(pos); };
    MLPlayer->OnPlayerOpen = [this](double fps, qint64 duration) { OnPlayerOpen(fps, duration); };
    MLPlayer->OnSwitch = [this] { OnPlayerSwitch(); };
    Loaded = true;
    if (FSurface)
        FPreviewTimer->start();
}

QStringList TfrPlayer::Streams() const
{
    if (!FConfig)
        return {};
    return FConfig->Ini().ReadString(QStringLiteral("Player"), QStringLiteral("Streams"), QString()).split(u',', Qt::SkipEmptyParts);
}

void TfrPlayer::PreviewEnable(bool audio, bool video)
{
    if (MLPlayer)
        MLPlayer->PreviewEnable(audio ? 1 : 0, video ? 1 : 0);
}

void TfrPlayer::LoadRecLog()
{
    slFiles.clear();
    if (RecLogFN.isEmpty())
        return;
    QFile f(AppDir() + QStringLiteral("Logs/") + RecLogFN);
    if (f.open(QIODevice::ReadOnly))
        slFiles = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : slFiles)
        if (line.endsWith(u'\r'))
            line.chop(1);
}

void TfrPlayer::Open(const QString& channel, const QString& recLogFN, const QString& fileName) { OpenAt(channel, recLogFN, fileName, 0); }

void TfrPlayer::OpenAt(const QString& channel, const QString& recLogFN, const QString& fileName, qint64 offsetMs)
{
    if (!Loaded)
        Load();
    if (!MLPlayer)
        return;
    RecLogFN = recLogFN;
    Channel = channel;
    lChannel->setText(Channel);
    FileName = fileName;
    LoadRecLog();
    lTitle->setText(PlayerTitleText(FileName));
    MLPlayer->PGMFile(NativePath(fileName), 0, 0, offsetMs, 0);
}

void TfrPlayer::GoToTime(const QString& channel, qint64 ms)
{
    bool ok = false;
    const int n = channel.mid(2).toInt(&ok);
    if (!channel.startsWith(QLatin1String("Ch")) || !ok) {
        ShowMessage(this, QStringLiteral("Choose a channel to go to."));
        return;
    }
    // The list the player chains through: the channel's first destination's.
    QString recLogFN;
    for (const TPlayerChannel& c : StationPlayerChannels(FConfig ? std::max(FConfig->Settings.Channels, n + 1) : n + 1))
        if (c.Channel == channel)
            recLogFN = c.RecLogFN;
    const TPlayerTimeTarget target = FindPlayerTime(n, recLogFN, ms);
    if (!target.Error.isEmpty()) {
        ShowMessage(this, target.Error);
        return;
    }
    OpenAt(channel, target.RecLogFN, target.Path, target.OffsetMs);
}

void TfrPlayer::sbGoToClick()
{
    QStringList channels;
    for (const TPlayerChannel& c : StationPlayerChannels(FConfig ? FConfig->Settings.Channels : 0))
        channels << c.Channel;
    if (!FGoToDialog)
        FGoToDialog = new TfGoToTime(window());
    // A moment a minute ago: close to what an operator looks for, and already in a finished file
    // more often than now.
    FGoToDialog->Init(channels, Channel, QDateTime::currentDateTime().addSecs(-60));
    if (FGoToDialog->exec() != QDialog::Accepted)
        return;
    GoToTime(FGoToDialog->Channel(), FGoToDialog->Moment().toMSecsSinceEpoch());
}

void TfrPlayer::DropFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const QString path = paths.first();  // kept as dropped: the file system tells case apart
    const std::vector<TPlayerChannel> channels = StationPlayerChannels(FConfig ? FConfig->Settings.Channels : 0);
    if (const TPlayerChannel* c = MatchDroppedFile(channels, path))
        Open(c->Channel, c->RecLogFN, path);
    else
        Open(QString(), QString(), path);
}

void TfrPlayer::ShowTotal()
{
    if (ltotalTime)
        ltotalTime->SetCaption(MsToDayTime(OldFileDuration + Duration));
}

void TfrPlayer::SetPlaying(bool playing)
{
    sbPlayPause->setProperty("caption", playing ? kPauseCaption : kPlayCaption);
    sbPlayPause->setText(playing ? kPauseSymbol : kPlaySymbol);
}

void TfrPlayer::OnPlayerOpen(double AFPS, qint64 ADuration)
{
    FPS = AFPS;
    Duration = ADuration;
    OldFileDuration = 0;
    tbPos->setMaximum(int(std::min<qint64>(Duration, INT_MAX)));
    tbPos->setTickInterval(PlayerTickFrequency(Duration));
    tbPos->setTickPosition(QSlider::TicksBelow);
    ShowTotal();
    SetPlaying(true);
    sbStop->setEnabled(true);
    sbPlayPause->setEnabled(true);
    NextFileLoaded = false;
    LastWriteDT = QFileInfo(NativePath(FileName)).lastModified();
    Timer1->start();
    // An item that ends within the timer's first period (a short file, or one opened near its
    // end by "Go to time") gets its successor queued now, or the chain would stop with it.
    QTimer::singleShot(0, this, [this] { Timer1Timer(); });
}

void TfrPlayer::OnPlayerPosition(qint64 APos)
{
    if (lTime)
        lTime->SetCaption(MsToTimecodeAt(APos, FPS));
    if (!tbPos->Tracking) {
        const QSignalBlocker block(tbPos);
        tbPos->setValue(int(std::min<qint64>(APos, INT_MAX)));
    }
}

void TfrPlayer::OnPlayerSwitch()
{
    lTitle->setText(PlayerTitleText(FileName));
    OldFileDuration += Duration;
    Duration = MLPlayer->MediaDuration;
    tbPos->setMaximum(int(std::min<qint64>(Duration, INT_MAX)));
    tbPos->setTickInterval(PlayerTickFrequency(Duration));
    ShowTotal();
    NextFileLoaded = false;
}

void TfrPlayer::sbPlayPauseClick()
{
    if (!MLPlayer)
        return;
    if (MLPlayer->Playing()) {
        MLPlayer->Pause();
        SetPlaying(false);
    } else {
        MLPlayer->Play();
        SetPlaying(true);
    }
}

void TfrPlayer::sbStopClick()
{
    if (!MLPlayer || !AskYesNo(this, QStringLiteral("Are you sure?")))
        return;
    MLPlayer->ClearPGM();
    SetPlaying(false);
    sbPlayPause->setEnabled(false);
    sbStop->setEnabled(false);
    tbPos->setMaximum(0);
    NextFileLoaded = false;
}

void TfrPlayer::sbFilterClick()
{
    if (!FConfigDialog)
        FConfigDialog = new TfMLConfig(window(), Streams());
    FConfigDialog->Init();
    if (!FConfigDialog->DoActive(DeviceID, VideoFormatID, AudioFormatID) || !FConfig)
        return;
    FConfig->Player.DeviceID = DeviceID;
    FConfig->Player.VideoFormatID = VideoFormatID;
    FConfig->Player.AudioFormatID = AudioFormatID;
    FConfig->Save();
}

void TfrPlayer::Timer1Timer()
{
    if (!MLPlayer || !MLPlayer->Playing())
        return;
    Timer1->stop();
    const auto restart = qScopeGuard([this] { Timer1->start(); });
    if (tbPos->maximum() <= 0 || tbPos->value() < tbPos->maximum() - 5000 || NextFileLoaded || MLPlayer->HasNextItem())
        return;
    // A file that is gone (moved, deleted) counts as no longer growing: the chain goes on.
    const QFileInfo info(NativePath(FileName));
    const QDateTime written = info.exists() ? info.lastModified() : QDateTime();
    if (written.isValid() && LastWriteDT.isValid() && written > LastWriteDT) {
        Duration = std::max(Duration + LastWriteDT.msecsTo(written), MLPlayer->MediaDuration);
        tbPos->setMaximum(int(std::min<qint64>(Duration, INT_MAX)));
        ShowTotal();
        LastWriteDT = written;
        return;
    }
    QString next = NextRecordedFile(slFiles, FileName);
    if (next.isEmpty()) {
        LoadRecLog();  // the list may have grown since
        next = NextRecordedFile(slFiles, FileName);
    }
    // A listed file that is gone is passed over: the chain goes on with the one after it.
    while (!next.isEmpty() && !QFileInfo::exists(NativePath(next)))
        next = NextRecordedFile(slFiles, next);
    if (next.isEmpty())
        return;
    FileName = next;
    MLPlayer->CUEFile(NativePath(FileName), 0, 0);
    LastWriteDT = QFileInfo(NativePath(FileName)).lastModified();
    NextFileLoaded = true;
}

void TfrPlayer::PaintPreview()
{
    if (!FSurface)
        return;
    static thread_local std::vector<std::uint8_t> pixels;
    const std::uint64_t sequence = FSurface->Read(pixels);
    if (sequence == FPreviewSequence)
        return;
    FPreviewSequence = sequence;
    static_cast<TPictureArea*>(pgm)->Picture =
        QImage(pixels.data(), FSurface->Width(), FSurface->Height(), FSurface->Stride(), QImage::Format_RGB32).copy();
    pgm->update();
}

void TfrPlayer::resizeEvent(QResizeEvent* event)
{
    TPlayerPanel::resizeEvent(event);
    gpTimes->setVisible(width() > 400);
}

void TfrPlayer::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() || event->mimeData()->hasFormat(kChannelDragFormat))
        event->acceptProposedAction();
}

void TfrPlayer::dropEvent(QDropEvent* event)
{
    // A channel's picture: its file being recorded, followed on through its recorded-file list.
    QString channel, recLogFN, file;
    if (ReadChannelDrag(*event->mimeData(), &channel, &recLogFN, &file)) {
        Open(channel, recLogFN, file);
        event->acceptProposedAction();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    DropFiles(paths);
    event->acceptProposedAction();
}
