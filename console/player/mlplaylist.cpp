#include "mlplaylist.h"

#include "messages.h"
#include "renderers.h"
#include "station.h"
#include "virtual_cards.h"

namespace {

const QStringList& AudioFormatNames()
{
    static const QStringList names = {QStringLiteral("16 Ch, 48000 Hz, 16 bit"), QStringLiteral("8 Ch, 48000 Hz, 16 bit"),
                                      QStringLiteral("2 Ch, 48000 Hz, 16 bit")};
    return names;
}

TPlayoutFormat FormatAt(int index)
{
    const std::vector<capture::DisplayMode>& modes = capture::VirtualModeCatalogue();
    const capture::DisplayMode& m = modes.at(index >= 0 && index < int(modes.size()) ? std::size_t(index) : 0);
    TPlayoutFormat f;
    f.name = m.name;
    f.width = m.width;
    f.height = m.height;
    f.timeScale = m.timeScale;
    f.frameDuration = m.frameDuration;
    return f;
}

}  // namespace

TMLPlaylist::TMLPlaylist(QObject* owner) : QObject(owner)
{
    Timer.setInterval(33);
    connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    Timer.start();
}

TMLPlaylist::~TMLPlaylist() { Destroy(); }

QStringList TMLPlaylist::VideoFormats()
{
    QStringList names;
    for (const capture::DisplayMode& m : capture::VirtualModeCatalogue())
        names << QString::fromStdString(m.name);
    return names;
}

QStringList TMLPlaylist::AudioFormats() { return AudioFormatNames(); }

QStringList TMLPlaylist::Renderers(const QStringList& streams)
{
    QStringList names;
    for (const std::string& n : PlayoutCardNames())
        names << QString::fromStdString(n);
    return names + streams;
}

void TMLPlaylist::SetVideoFormat(int index) { FVideoFormat = index >= 0 && index < VideoFormats().size() ? index : 0; }

void TMLPlaylist::SetAudioFormat(int index) { FAudioFormat = index >= 0 && index < AudioFormats().size() ? index : 0; }

bool TMLPlaylist::Init(int DeviceID, int VideoFormatID, int AudioFormatID, quint64 RenderWindow)
{
    SetVideoFormat(VideoFormatID);
    SetAudioFormat(AudioFormatID);
    FRenderWindow = RenderWindow;
    RendererList = Renderers(FStreams);
    SetRenderer(DeviceID);
    return true;
}

bool TMLPlaylist::StartEngine(int rendererIndex, QString* error)
{
    Destroy();
    FPlayout = std::make_unique<TPlayout>();
    FPlayout->SetEventHandler([this](const TPlayoutEvent& e) { FEvents.Post([this, e] { OnEvent(e); }); });
    if (FRenderWindow != 0)
        FPlayout->AddRenderer(NewPreviewRenderer(StationNamespace().toStdString(), FRenderWindow, FPreviewVideo));
    const QByteArray soundDevice = qEnvironmentVariableIsSet("INGEST_AUDIO_DEVICE") ? qgetenv("INGEST_AUDIO_DEVICE") : "default";
    FPlayout->AddRenderer(NewMonitorSoundRenderer(soundDevice.toStdString(), FPreviewAudio));
    if (rendererIndex >= 0) {
        const QString name = RendererList.at(rendererIndex);
        if (name.contains(QLatin1String("://")))
            FPlayout->AddRenderer(NewNetworkRenderer(name.toStdString()));
        else
            FPlayout->AddRenderer(NewCardRenderer(name.toStdString()));
    }
    std::string why;
    if (FPlayout->Start(FormatAt(FVideoFormat), &why))
        return true;
    *error = QString::fromStdString(why);
    FPlayout.reset();
    return false;
}

bool TMLPlaylist::SetRenderer(int index)
{
    QString error;
    if (index < 0 || index >= RendererList.size())
        error = QStringLiteral("no output device number %1").arg(index);
    else if (StartEngine(index, &error))
        return true;
    MessageDlg(nullptr, QStringLiteral("Can not initiate output to Decklink: ") + error, QMessageBox::Critical, QMessageBox::Ok);
    // The picture area alone.
    QString ignored;
    if (!StartEngine(-1, &ignored))
        FPlayout.reset();
    return false;
}

void TMLPlaylist::PGMFile(const QString& FileName, int, int, qint64 MarkIn, qint64 MarkOut)
{
    if (!FPlayout)
        return;
    FNextItem.clear();  // the new file is the only item: nothing queued stays behind it
    FPlayout->Open(FileName.toStdString(), MarkIn, MarkOut);
}

void TMLPlaylist::CUEFile(const QString& FileName, int, int, qint64 MarkIn, qint64 MarkOut)
{
    if (!FPlayout)
        return;
    FPlayout->Cue(FileName.toStdString(), MarkIn, MarkOut);  // replaces an item queued before
    FNextItem = FileName;
}

void TMLPlaylist::PGM_CUE()
{
    if (FPlayout)
        FPlayout->Next();
}

void TMLPlaylist::ClearPGM()
{
    if (!FPlayout)
        return;
    FPlayout->Clear();
    FNextItem.clear();
}

void TMLPlaylist::Play()
{
    if (FPlayout)
        FPlayout->Play();
}

void TMLPlaylist::Pause()
{
    if (FPlayout)
        FPlayout->Pause();
}

void TMLPlaylist::Stop()
{
    if (FPlayout)
        FPlayout->Pause();
}

void TMLPlaylist::Rewind()
{
    if (FPlayout)
        FPlayout->Seek(0);
}

void TMLPlaylist::Seek(qint64 APos)
{
    // A file of unknown length has no place to seek to.
    if (!FPlayout || MediaDuration <= 0)
        return;
    FPlayout->Seek(std::clamp<qint64>(APos, 0, MediaDuration));
}

bool TMLPlaylist::Playing() const { return FPlayout && FPlayout->Playing(); }

bool TMLPlaylist::GetState()
{
    if (!FPlayout)
        return false;
    if (!FPlayout->HasItem()) {
        MediaPos = 0;
        MediaDuration = 0;
        return true;
    }
    MediaPos = FPlayout->PositionMs();
    MediaDuration = FPlayout->DurationMs();
    return true;
}

void TMLPlaylist::PreviewEnable(int AAudio, int AVideo)
{
    FPreviewAudio->store(AAudio != 0);
    FPreviewVideo->store(AVideo != 0);
}

void TMLPlaylist::Destroy()
{
    if (FPlayout)
        FPlayout->Shutdown();
    FPlayout.reset();
    FNextItem.clear();
}

void TMLPlaylist::OnEvent(const TPlayoutEvent& e)
{
    switch (e.kind) {
    case TPlayoutEventKind::Opened:
        GetState();
        MediaDuration = e.durationMs;  // the engine's poll values may still be the previous item's
        if (OnPlayerOpen)
            OnPlayerOpen(e.fps, e.durationMs);
        break;
    case TPlayoutEventKind::Switch:
        if (FNextItem.isEmpty())
            break;
        FNextItem.clear();
        GetState();
        MediaDuration = e.durationMs;
        if (OnSwitch)
            OnSwitch();
        break;
    case TPlayoutEventKind::Error:
        if (e.renderer) {
            MessageDlg(nullptr, QStringLiteral("Can not initiate output to Decklink: ") + QString::fromStdString(e.text), QMessageBox::Critical,
                       QMessageBox::Ok);
            break;
        }
        if (!FNextItem.isEmpty() && QString::fromStdString(e.text).contains(FNextItem))
            FNextItem.clear();
        MessageDlg(nullptr, QStringLiteral("Can not Add Item to Player!") + u'\n' + QString::fromStdString(e.text), QMessageBox::Critical,
                   QMessageBox::Ok);
        break;
    case TPlayoutEventKind::Ended: break;
    }
}

void TMLPlaylist::TimerTimer()
{
    if (OnPlayerPosition && GetState())
        OnPlayerPosition(MediaPos);
}
