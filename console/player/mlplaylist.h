#pragma once
// TMLPlaylist: the player panel's playout component over the playout engine (platform/playout).
// It plays one file at a time to the panel's picture area (a preview surface) and to one
// renderer (an output card such as "Virtual Monitor 1", or a network stream), with its sound on
// the station's sound monitor device (INGEST_AUDIO_DEVICE, else "default"; a computer without
// sound plays in silence), lets the next file be queued behind it for a gapless switch, and tells
// the open file's rate and length, the position and each switch through its callbacks.
//
// Interface thread only: the engine's events are queued to this thread (TOwnerQueue) before any
// callback runs, and the position is polled every 33 ms on this thread's event loop.

#include "owner_queue.h"
#include "playout.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

class QWidget;

class TMLPlaylist : public QObject {
public:
    explicit TMLPlaylist(QObject* owner = nullptr);
    ~TMLPlaylist() override;

    // Renderers after the output cards (network stream URLs), before Init.
    void SetStreams(const QStringList& urls) { FStreams = urls; }
    // Sets the formats, the preview (surface handle of the station; 0: none) and the renderer
    // DeviceID of RendererList. A renderer that cannot start is reported ("Can not initiate
    // output to Decklink: ...") and playback goes to the preview only. Returns true.
    bool Init(int DeviceID, int VideoFormatID, int AudioFormatID, quint64 RenderWindow);
    // Format number `index` of VideoFormats() (an index outside the list keeps the first).
    void SetVideoFormat(int index);
    void SetAudioFormat(int index);
    // Selects entry `index` of RendererList and starts output to it; false after reporting.
    bool SetRenderer(int index);

    void PGMFile(const QString& FileName, int StartState = 0, int EndState = 0, qint64 MarkIn = 0, qint64 MarkOut = 0);
    void CUEFile(const QString& FileName, int StartState = 0, int EndState = 0, qint64 MarkIn = 0, qint64 MarkOut = 0);
    void PGM_CUE();
    void ClearPGM();
    void Play();
    void Resume() { Play(); }
    void Pause();
    void Stop();
    void Rewind();
    // APos in 0 … MediaDuration milliseconds.
    void Seek(qint64 APos);
    bool Playing() const;
    // Refreshes MediaPos and MediaDuration; false without an engine.
    bool GetState();
    void PreviewEnable(int AAudio, int AVideo);
    void Destroy();

    // The output formats and renderers offered (also what the output setup lists).
    static QStringList VideoFormats();
    static QStringList AudioFormats();
    static QStringList Renderers(const QStringList& streams = {});

    QStringList RendererList;
    qint64 MediaPos = 0;
    qint64 MediaDuration = 0;
    bool HasNextItem() const { return !FNextItem.isEmpty(); }

    std::function<void(double AFPS, qint64 Duration)> OnPlayerOpen;
    std::function<void(qint64 APos)> OnPlayerPosition;
    std::function<void()> OnSwitch;

private:
    void OnEvent(const TPlayoutEvent& e);
    bool StartEngine(int rendererIndex, QString* error);
    void TimerTimer();

    QStringList FStreams;
    int FVideoFormat = 0;
    int FAudioFormat = 0;
    quint64 FRenderWindow = 0;
    std::shared_ptr<std::atomic<bool>> FPreviewVideo = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> FPreviewAudio = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<TPlayout> FPlayout;
    QString FNextItem;  // m_pNextItem: the file queued to follow; empty when none
    TOwnerQueue FEvents;
    QTimer Timer;
};
