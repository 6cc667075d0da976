#pragma once
// The engine's capture component: lists the cards, opens one in a display mode, pixel format and
// audio mode, optionally paints the card's picture into a preview surface, and hands every video
// frame and audio packet to the engine.
//
// Threads: create, Init, Start, Deinit and the getters run on the engine's main thread. The
// events run on the card's capture thread (FOnStatus also on the main thread during Start, and on
// the API's notification thread when the running card leaves). FrameInfo and AudioInfo are reused
// for every arrival: a handler copies the bytes before it returns. Set the events before Start.
//
// Where a desktop program would show a message box ("Device not support capture",
// "Device is busy", "Can not Preview!"), the text goes to FOnStatus instead (the engine reports
// it as an error) and nothing waits for a click.

#include "capture_api.h"
#include "preview_helper.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct TFrameInfo {
    int BitPerPixel = 0;
    int Width = 0, Height = 0;
    qint64 FrameNumber = 0;  // arrivals since Start, dropped ones included
    const std::uint8_t* Packetdata = nullptr;
    int PacketSize = 0;  // bytes readable at Packetdata
    float FPS = 0;
    qint64 TimeScale = 0, frameDuration = 0;  // the running mode's exact rate
    // The timecode the card delivered with the frame, packed as hours << 24 | minutes << 16 |
    // seconds << 8 | frames, plus 1 << 32 for drop-frame; -1 when it came without one.
    qint64 SourceTimecode = -1;
};

struct TAudioInfo {
    int ChannelCount = 0, SampleRates = 0, SampleTypes = 0;
    int Size = 0;  // bytes at Packetdata
    qint64 FrameNumber = 0;
    const std::uint8_t* Packetdata = nullptr;  // 16-bit interleaved samples
};

class TDeckLink;
using TOnVideoArrived = std::function<void(TDeckLink* Sender, const TFrameInfo& AFrameInfo)>;
using TOnAudioArrived = std::function<void(TDeckLink* Sender, const TAudioInfo& AAudioInfo)>;
using TOnStatus = std::function<void(TDeckLink* Sender, const QString& Status)>;

// Values of an audio-mode text such as "48000 Hz,8 Ch,16 bit" (0 when absent).
int AudioModeChannels(const QString& mode);      // text between "Hz," and " Ch"
int AudioModeFrequency(const QString& mode);     // text before " Hz,"
int AudioModeBitPerSample(const QString& mode);  // lower-cased text between "ch," and " bit"

class TDeckLinkHandler;
class TDeckLinkPreview;

class TDeckLink {
public:
    // Configures the capture layer from the station (once per process), starts the discovery,
    // waits 100 ms and lists every card announced so far.
    TDeckLink();
    ~TDeckLink();
    TDeckLink(const TDeckLink&) = delete;
    TDeckLink& operator=(const TDeckLink&) = delete;

    // Opens the card at AIndex of the device list and reads its modes. False, with the reason
    // in LastError() and raised through FOnStatus, for an index outside the list or a card that
    // cannot be opened.
    bool Init(int AIndex);
    void GetDevicesList(QStringList& sl) const;
    void GetModesList(QStringList& slv, QStringList& sla, QStringList& slpf) const;
    // Starts the capture. AHandle names a preview surface of the station (0: no painting).
    // False when the capture did not start (reason in LastError(), raised through FOnStatus).
    bool Start(int ADeviceIndex, int AModeIndex, int APixelFormatIdx, int AAudioIndex, quint64 AHandle);
    int GetVideoWidth() const;
    int GetVideoHeigth() const;
    double GetVideoFPS() const;
    QString GetCurrentModeStr() const;
    int GetAudioChannel() const;
    int GetAudioFrequency() const;
    int GetAudioBitPerSample() const;
    bool SupportsCapture() const;
    bool SupportsBypass() const;
    // Stops the capture and frees the preview and the card.
    void Deinit();
    QString LastError() const { return FLastError; }
    // The modes of the card of the last Init, in list order (m_modeList).
    const std::vector<capture::DisplayMode>& Modes() const { return m_modeList; }

    void SetOnVideoArrived(TOnVideoArrived e) { FOnVideoArrived = std::move(e); }
    void SetOnAudioArrived(TOnAudioArrived e) { FOnAudioArrived = std::move(e); }
    void SetOnStatus(TOnStatus e) { FOnStatus = std::move(e); }

    // The frame handler: the card's wrapper calls it on the capture thread for every arrival
    // (either pointer may be null).
    void FrameArrived(const capture::VideoInputFrame* frame, const capture::AudioInputPacket* packet, qint64 frameIndex);

    TFrameInfo FrameInfo;  // capture thread
    TAudioInfo AudioInfo;  // capture thread (the three format fields are set by Start)

private:
    class Router;
    struct Card {
        QString name;
        std::shared_ptr<capture::Device> device;
    };
    void Report(const QString& text);
    bool Fail(const QString& text);
    void DeviceRemoved(const std::shared_ptr<capture::Device>& device);

    int FDeviceIndex = -1, FModeIndex = -1, FAudioIndex = -1;
    QString FDeviceName;
    std::vector<Card> FDevices;  // fixed after creation
    QStringList FAudioModes, FPixelFormats;
    std::unique_ptr<Router> FRouter;
    std::unique_ptr<capture::Discovery> FBMD_Discovery;
    std::unique_ptr<TDeckLinkHandler> FDeckLinkHandler;
    std::unique_ptr<TDeckLinkPreview> FDeckLinkPreview;
    TOnVideoArrived FOnVideoArrived;
    TOnAudioArrived FOnAudioArrived;
    TOnStatus FOnStatus;
    std::vector<capture::DisplayMode> m_modeList;
    QString FLastError;

    std::mutex FAnnouncedLock;  // notification thread and main thread
    std::condition_variable FDiscoveryDoneCv;
    bool FDiscoveryDone = false;  // under FAnnouncedLock
    std::vector<Card> FAnnounced;
    std::shared_ptr<capture::Device> FRunningDevice;  // under FAnnouncedLock

    // Capture thread: a frame shorter than PacketSize is copied here, the rest zero.
    std::vector<std::uint8_t> FPadded;
    std::size_t FPaddedFilled = 0;
};
