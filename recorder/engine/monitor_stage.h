#pragma once
// The monitor stage: the preview encoder, the motion analysis, the local audio monitor and the
// preview picture service. Its encoders read the rings at the preview position and never move
// a read position; the main thread starts and stops them.

#include "audiomonitor.h"
#include "filters.h"
#include "input_stage.h"
#include "media.h"
#include "preview_painter.h"
#include "preview_server.h"
#include "report_sink.h"

#include <QByteArray>
#include <atomic>
#include <vector>

// How the preview looks: what the face knows of the recording and the settings (main thread).
struct TPreviewLook {
    TFilter filters;
    TFilterContext context;  // the frame rate and width are the input's
    bool timecode = false;   // burn the time code in
};

class TMonitorStage {
public:
    TMonitorStage(const TReportSink& sink, const TInputStage& input);
    ~TMonitorStage();
    TMonitorStage(const TMonitorStage&) = delete;
    TMonitorStage& operator=(const TMonitorStage&) = delete;

    // Main thread, at start-up: whether the engine makes the preview itself (not the card), at
    // which scale, and the channel (preview restarts of the channels are spread over ticks).
    void SetUp(bool enginePreview, int pvwScale, int channel);
    // Main thread: the panel's preview surface; handle 0 stops the preview.
    void ShowPreview(qint64 handle, int width, int height);
    qint64 PreviewHandle() const { return FHandle; }
    // Main thread: the preview starts again (new filters, a changed recording) a few ticks later.
    void RestartPreview() { FCountdown = FChannel + 2; }
    // Main thread, each heartbeat: (re)starts the preview when it is due.
    void PreviewTick(const TPreviewLook& look);
    // Main thread: the preview runs as asked (nothing is due).
    bool PreviewSettled() const { return FCountdown == 0; }

    // Main thread: starts the motion analysis with the freeze filter given.
    void StartMotion(const QString& freezeFilter);
    void StopMotion();
    bool MotionRunning() const { return MotionEncoder.Working(); }
    // Any thread: the motion analysis saw the picture stand still.
    bool Frozen() const { return VideoFreezed.load(); }
    void ResetFrozen() { VideoFreezed = false; }  // main, when the input opens
    // Any thread: a live filter command to the preview.
    void SendFilterCommand(const std::string& target, const std::string& command, const std::string& argument)
    {
        PVWEncoder.SendFilterCommand(target, command, argument);
    }
    // Input thread (the wiring): a new frame is in the rings.
    void VideoArrived()
    {
        FIAPVW.Notify();
        FIAMotion.Notify();
    }
    // Main thread: the audio monitor plays the sound at the preview position on device.
    bool StartAudioMonitor(const std::string& device, std::string* error);
    void StopAudioMonitor() { FAudioMonitor.Stop(); }
    bool AudioMonitorRunning() const { return FAudioMonitor.Running(); }

    // Main thread: the picture service listens on port (all addresses when remote, else the
    // loopback only), false with the system's reason in error; ClosePictures hands the port over.
    bool ListenPictures(quint16 port, bool remote, QString* error);
    void ClosePictures() { FServerSocket.Close(); }

    // The ordered end of the stage: the encoders and the audio monitor stop.
    void Stop();

private:
    // Main thread: sets the frame input of the preview (preview) or motion encoder (motion) to
    // the picture at the preview position.
    void ConnectFrameInput(ingest::media::FrameInputAdapter& adapter, bool motion);
    void StopPreview();
    void PictureArrived(const QByteArray& rgb, int width, int height, int stride);  // main
    int ReadPictureAtPreview(uint8_t* buffer, int size) const;                      // preview and motion threads
    int AudioMonitorBlock(uint8_t* buffer, int capacity);                           // audio monitor thread

    const TReportSink& FSink;
    const TInputStage& FInput;
    // Preview (main).
    bool FEnginePreview = false;
    int FScale = 1;
    int FChannel = 0;
    qint64 FHandle = 0;
    int FWidth = 0, FHeight = 0;
    int FCountdown = 0;  // heartbeats until the preview (re)starts; 1 retries, 0 runs

    std::atomic<bool> VideoFreezed{false};  // motion thread: the picture stands still
    TPreviewServer FServerSocket;           // preview picture service (main)
    TPreviewPainter FPainter;               // paints the panel's preview surface (main)

    TInputGeometry FHeaderGeometry[2];   // main sets before the preview (0) or motion (1) encoder starts
    int FMonitorChannels = 1;            // main sets before the audio monitor starts
    qint64 FMonitorPos = -1;             // audio monitor thread
    std::vector<uint8_t> FMonitorChunk;  // audio monitor thread
    TAudioMonitor FAudioMonitor;         // stops before the rings go away

    // Adapters first, encoders after them: no encoder outlives an adapter it reads.
    ingest::media::FrameInputAdapter FIAMotion, FIAPVW;
    ingest::media::Encoder PVWEncoder, MotionEncoder;
};
