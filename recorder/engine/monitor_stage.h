#pragma once
// The monitor stage: the preview encoder, the motion analysis, the local audio monitor and the
// preview picture service. Its encoders read the rings at the preview position and never move
// a read position; the main thread starts and stops them.

#include "audiomonitor.h"
#include "input_stage.h"
#include "media.h"
#include "preview_painter.h"
#include "preview_server.h"

#include <atomic>
#include <vector>

class TMonitorStage {
public:
    explicit TMonitorStage(const TInputStage& input);
    ~TMonitorStage();
    TMonitorStage(const TMonitorStage&) = delete;
    TMonitorStage& operator=(const TMonitorStage&) = delete;

    // Main thread: sets the frame input of the preview (preview) or motion encoder (motion) to
    // the picture at the preview position.
    void ConnectFrameInput(ingest::media::FrameInputAdapter& adapter, bool motion);
    // Main thread: starts the motion analysis with the freeze filter given.
    void StartMotion(const QString& freezeFilter);
    void StopMotion();
    bool MotionRunning() const { return MotionEncoder.Working(); }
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
    // The ordered end of the stage: the encoders and the audio monitor stop.
    void Stop();

    std::atomic<bool> VideoFreezed{false};  // motion thread: the picture stands still
    TPreviewServer FServerSocket;           // preview picture service (main)
    TPreviewPainter FPainter;               // paints the panel's preview surface (main)

    // Adapters first, encoders after them: no encoder outlives an adapter it reads.
    ingest::media::FrameInputAdapter FIAMotion, FIAPVW;
    ingest::media::Encoder PVWEncoder, MotionEncoder;

private:
    int ReadPictureAtPreview(uint8_t* buffer, int size) const;  // preview and motion threads
    int AudioMonitorBlock(uint8_t* buffer, int capacity);       // audio monitor thread

    const TInputStage& FInput;
    TInputGeometry FHeaderGeometry[2];   // main sets before the preview (0) or motion (1) encoder starts
    int FMonitorChannels = 1;            // main sets before the audio monitor starts
    qint64 FMonitorPos = -1;             // audio monitor thread
    std::vector<uint8_t> FMonitorChunk;  // audio monitor thread
    TAudioMonitor FAudioMonitor;         // stops before the rings go away
};
