/*
 * Lists the capture cards, opens one, and turns its arrivals into FrameInfo and AudioInfo handed
 * to the engine's callbacks. The TDeckLink constructor installs a Router for discovery
 * notifications and waits up to two seconds for the first scan. It then copies the announced cards
 * into FDevices, which Init and GetDevicesList use from then on. Init opens one card through a
 * TDeckLinkHandler and copies its modes. Start checks the indices, may open a TDeckLinkPreview,
 * and starts streams whose arrivals reach FrameArrived on the capture thread. FAnnouncedLock
 * guards the state shared with the notification thread: FAnnounced, FDiscoveryDone and
 * FRunningDevice.
 */
#include "decklink.h"

#include "capture_station.h"
#include "station.h"

#include <chrono>
#include <cstring>

namespace {

QString ResultText(const char* call, capture::Result r)
{
    // The result prints as eight zero-padded hex digits: a result of 1 gives "00000001".
    return QString::fromLatin1(call) + QStringLiteral(" failed - result = ") + QString::asprintf("%08x", static_cast<unsigned>(r));
}

// Text between `from` and `to` (the first `to` after `from`); empty when either is missing.
QString Between(const QString& text, const QString& from, const QString& to)
{
    // `from` is the first occurrence, and `to` is searched only after it.
    const int a = text.indexOf(from);
    if (a < 0)
        return QString();
    const int start = a + from.size();
    const int b = text.indexOf(to, start);
    return b < 0 ? QString() : text.mid(start, b - start);
}

void ConfigureOnce()
{
    // Applied once per process, however many TDeckLink objects are made or on whatever threads
    // they are made.
    static std::once_flag once;
    std::call_once(once, [] { ApplyStationCaptureSettings(nullptr); });
}

}  // namespace

// For a mode text such as "48000 Hz, 2 Ch, 16 bit": channels come from between "Hz," and " Ch" ("
// 2" → 2), frequency from before " Hz," (48000), and bits from between "ch," and " bit" of the
// lower-cased text (" 16" → 16). Any missing or non-numeric part gives 0.
int AudioModeChannels(const QString& mode) { return Between(mode, QStringLiteral("Hz,"), QStringLiteral(" Ch")).trimmed().toInt(); }

int AudioModeFrequency(const QString& mode)
{
    const int end = mode.indexOf(QStringLiteral(" Hz,"));
    return end < 0 ? 0 : mode.left(end).trimmed().toInt();
}

int AudioModeBitPerSample(const QString& mode) { return Between(mode.toLower(), QStringLiteral("ch,"), QStringLiteral(" bit")).trimmed().toInt(); }

// ---------------------------------------------------------------------------------------------
// The wrapper around one card's input.

class TDeckLinkHandler final : public capture::InputCallback {
public:
    using FrameHandler = std::function<void(const capture::VideoInputFrame*, const capture::AudioInputPacket*, qint64)>;

    explicit TDeckLinkHandler(std::shared_ptr<capture::Device> device) : FDevice(std::move(device)) {}
    ~TDeckLinkHandler() override { StopCapture(); }

    // Main thread. False with `error` when the card has no usable input.
    bool Open(QString* error)
    {
        // Status is queried only when the attributes were read. A failure of either is reported
        // under the name QueryStatus.
        capture::Result r = FDevice->QueryAttributes(&FAttributes);
        if (!capture::Failed(r))
            r = FDevice->QueryStatus(&FStatus);
        if (capture::Failed(r)) {
            *error = ResultText("QueryStatus", r);
            return false;
        }
        r = FDevice->QueryInput(&FInput);
        // An output-only card opens with FInput null. SupportsCapture is then false, and Start
        // refuses the card.
        if (r == capture::kResultNoInterface && !FAttributes.supportsCapture)
            return true;  // an output-only card: opened, but it offers no modes and no capture
        if (capture::Failed(r)) {
            *error = ResultText("QueryInput", r);
            return false;
        }
        std::unique_ptr<capture::DisplayModeIterator> it;
        r = FInput->GetDisplayModeIterator(&it);
        if (capture::Failed(r)) {
            *error = ResultText("GetDisplayModeIterator", r);
            return false;
        }
        capture::DisplayMode mode;
        // Every mode is kept in the card's order, so an index from GetModesList is an index into
        // m_modeList.
        while (it->Next(&mode))
            FModes.push_back(mode);
        return true;
    }
    const std::vector<capture::DisplayMode>& Modes() const { return FModes; }
    bool SupportsCapture() const { return FInput && FAttributes.supportsCapture; }
    bool SupportsBypass() const { return FAttributes.supportsBypass; }
    bool IsAvailable() const { return FStatus && !FStatus->InputBusy(); }

    // Main thread. `handler` runs on the capture thread until StopCapture.
    bool StartCapture(const capture::DisplayMode& mode, capture::PixelFormat format, int rate, int sampleType, int channels,
                      capture::ScreenPreviewCallback* preview, FrameHandler handler, QString* error)
    {
        // The handler is set before SetCallback so that the first arrival finds it. FIndex
        // restarts at 0 on each start.
        FHandler = std::move(handler);
        FIndex = 0;
        // A null preview is also passed on, clearing any earlier one. A failure of either call is
        // reported as SetCallback.
        capture::Result r = FInput->SetScreenPreviewCallback(preview);
        if (!capture::Failed(r))
            r = FInput->SetCallback(this);
        if (capture::Failed(r)) {
            *error = ResultText("SetCallback", r);
            return false;
        }
        r = FInput->EnableVideoInput(mode.code, format);
        if (capture::Failed(r)) {
            *error = r == capture::kResultBusy ? QStringLiteral("Device is busy") : ResultText("EnableVideoInput", r);
            return false;
        }
        r = FInput->EnableAudioInput(static_cast<std::uint32_t>(rate), static_cast<std::uint32_t>(sampleType), channels);
        if (capture::Failed(r)) {
            // On failure, what was enabled is disabled again in reverse order. The callbacks are
            // cleared by StopCapture when the handler is destroyed, which Start does after any
            // failure.
            FInput->DisableVideoInput();
            *error = ResultText("EnableAudioInput", r);
            return false;
        }
        r = FInput->StartStreams();
        if (capture::Failed(r)) {
            FInput->DisableAudioInput();
            FInput->DisableVideoInput();
            *error = ResultText("StartStreams", r);
            return false;
        }
        FCapturing = true;
        return true;
    }

    // Main thread. When it returns, no arrival runs any more.
    void StopCapture()
    {
        // An output-only card has no input, so there is nothing to stop.
        if (!FInput)
            return;
        if (FCapturing) {
            // Streams stop before the callbacks are cleared, so no arrival reaches a cleared
            // handler.
            FInput->StopStreams();
            FInput->DisableAudioInput();
            FInput->DisableVideoInput();
            FCapturing = false;
        }
        FInput->SetScreenPreviewCallback(nullptr);
        FInput->SetCallback(nullptr);
    }

    // Capture thread.
    void VideoInputFrameArrived(const capture::VideoInputFrame* frame, const capture::AudioInputPacket* packet) override
    {
        // FIndex is only touched on the capture thread while streaming, so it needs no lock.
        FHandler(frame, packet, FIndex++);
    }

private:
    const std::shared_ptr<capture::Device> FDevice;
    std::shared_ptr<capture::Input> FInput;
    std::shared_ptr<capture::Status> FStatus;
    capture::Attributes FAttributes;
    std::vector<capture::DisplayMode> FModes;
    bool FCapturing = false;
    FrameHandler FHandler;  // set while no stream runs
    qint64 FIndex = 0;      // capture thread while streaming
};

// Paints the card's picture into a preview surface (the stand-in for a window handle).
class TDeckLinkPreview final : public capture::ScreenPreviewCallback {
public:
    bool Open(quint64 handle)
    {
        std::string error;
        // The surface is looked up in the station's namespace by the handle from the command line.
        FSurface = ingest::PreviewSurface::Open(StationNamespace().toStdString(), handle, &error);
        // Succeeds only when the surface opened and the helper took it. Otherwise Start reports
        // "Can not Preview!" and captures without painting.
        return FSurface && !capture::Failed(FHelper.Initialize(FSurface.get()));
    }
    // Capture thread.
    void DrawFrame(const capture::VideoInputFrame& frame) override
    {
        // The helper holds the frame only for the paint, so it keeps no pointer past the arrival.
        FHelper.SetFrame(&frame);
        FHelper.Paint();
        FHelper.SetFrame(nullptr);
    }

private:
    std::unique_ptr<ingest::PreviewSurface> FSurface;
    capture::ScreenPreviewHelper FHelper;
};

// Routes the discovery's notifications (notification thread) to the component.
class TDeckLink::Router final : public capture::DeviceNotificationCallback {
public:
    explicit Router(TDeckLink* owner) : FOwner(owner) {}
    void DeviceArrived(const std::shared_ptr<capture::Device>& device) override
    {
        std::string name;
        if (capture::Failed(device->GetDisplayName(&name)))
            name = "DeckLink";
        std::lock_guard<std::mutex> lock(FOwner->FAnnouncedLock);
        // The same device object announced again is not added twice, so card indices stay stable.
        // Cards announced after the constructor's copy stay in FAnnounced only.
        for (const Card& c : FOwner->FAnnounced)
            if (c.device == device)
                return;  // back again: keeps its place
        FOwner->FAnnounced.push_back(Card{QString::fromStdString(name), device});
    }
    // Removal does not shorten any list; it only reports when the removed card is the running one.
    void DeviceRemoved(const std::shared_ptr<capture::Device>& device) override { FOwner->DeviceRemoved(device); }
    void DiscoveryDone() override
    {
        {
            std::lock_guard<std::mutex> lock(FOwner->FAnnouncedLock);
            // The flag is set under the lock before the notify, so the waiting predicate cannot
            // miss it.
            FOwner->FDiscoveryDone = true;
        }
        FOwner->FDiscoveryDoneCv.notify_all();
    }

private:
    TDeckLink* const FOwner;
};

// ---------------------------------------------------------------------------------------------

TDeckLink::TDeckLink()
{
    // Settings are applied before discovery creates any device.
    ConfigureOnce();
    FRouter = std::make_unique<Router>(this);
    FBMD_Discovery = capture::CreateDiscovery();
    // Without a discovery object or installed notifications there is no wait, and FDevices gets
    // whatever was announced by then.
    const bool installed = FBMD_Discovery && !capture::Failed(FBMD_Discovery->InstallDeviceNotifications(FRouter.get()));
    {
        // The card list is read once its first scan is done; the bound only guards against a
        // card layer that never says so.
        std::unique_lock<std::mutex> lock(FAnnouncedLock);
        if (installed)
            FDiscoveryDoneCv.wait_for(lock, std::chrono::seconds(2), [this] { return FDiscoveryDone; });
        FDevices = FAnnounced;
    }
    // The audio-mode and pixel-format lists are the same for every card.
    FAudioModes = DeckLinkAudioModes();
    FPixelFormats = DeckLinkPixelFormats();
}

TDeckLink::~TDeckLink()
{
    // Capture stops before the notifications are uninstalled.
    Deinit();
    if (FBMD_Discovery)
        FBMD_Discovery->UninstallDeviceNotifications();
}

void TDeckLink::Report(const QString& text)
{
    // FLastError keeps the latest report, including ones that do not stop capture, such as "Can
    // not Preview!".
    FLastError = text;
    if (FOnStatus)
        FOnStatus(this, text);
}

bool TDeckLink::Fail(const QString& text)
{
    Report(text);
    return false;
}

void TDeckLink::DeviceRemoved(const std::shared_ptr<capture::Device>& device)
{
    bool running;
    {
        std::lock_guard<std::mutex> lock(FAnnouncedLock);
        // Compared under the lock because Start and Deinit change FRunningDevice on the main
        // thread while this runs on the notification thread. The status callback itself runs
        // outside the lock.
        running = device == FRunningDevice;
    }
    if (running && FOnStatus) {
        std::string name;
        device->GetDisplayName(&name);
        FOnStatus(this, QStringLiteral("Capture card removed: ") + QString::fromStdString(name));
    }
}

bool TDeckLink::Init(int AIndex)
{
    FDeviceName.clear();
    // Any running capture is stopped and the mode list emptied, so a failed Init leaves no card
    // open and no stale modes.
    Deinit();
    m_modeList.clear();
    if (AIndex < 0 || AIndex >= static_cast<int>(FDevices.size()))
        return Fail(QStringLiteral("Capture card %1 not found (%2 cards listed)").arg(AIndex).arg(FDevices.size()));
    auto handler = std::make_unique<TDeckLinkHandler>(FDevices[static_cast<std::size_t>(AIndex)].device);
    QString error;
    if (!handler->Open(&error))
        return Fail(QStringLiteral("Capture card \"%1\" cannot be opened: %2").arg(FDevices[static_cast<std::size_t>(AIndex)].name, error));
    m_modeList = handler->Modes();
    FDeckLinkHandler = std::move(handler);
    return true;
}

void TDeckLink::GetDevicesList(QStringList& sl) const
{
    sl.clear();
    for (const Card& c : FDevices)
        sl.append(c.name);
}

void TDeckLink::GetModesList(QStringList& slv, QStringList& sla, QStringList& slpf) const
{
    slv.clear();
    for (const capture::DisplayMode& m : m_modeList)
        slv.append(QString::fromStdString(m.name));
    sla = FAudioModes;
    slpf = FPixelFormats;
}

bool TDeckLink::Start(int ADeviceIndex, int AModeIndex, int APixelFormatIdx, int AAudioIndex, quint64 AHandle)
{
    if (!Init(ADeviceIndex))
        return false;
    // The indices are stored before the checks. The getters bound-check them against the lists
    // anyway.
    FDeviceIndex = ADeviceIndex;
    FModeIndex = AModeIndex;
    FAudioIndex = AAudioIndex;
    // Each refusal drops the handler, so a failed Start leaves no card open. FRunningDevice was
    // already cleared by Init's Deinit.
    if (!FDeckLinkHandler->SupportsCapture()) {
        FDeckLinkHandler.reset();
        return Fail(QStringLiteral("Device not support capture"));
    }
    if (!FDeckLinkHandler->IsAvailable()) {
        FDeckLinkHandler.reset();
        return Fail(QStringLiteral("Device is busy"));
    }
    if (AModeIndex < 0 || AModeIndex >= static_cast<int>(m_modeList.size())) {
        FDeckLinkHandler.reset();
        return Fail(QStringLiteral("Display mode %1 not found (%2 modes)").arg(AModeIndex).arg(m_modeList.size()));
    }
    if (AAudioIndex < 0 || AAudioIndex >= FAudioModes.size()) {
        FDeckLinkHandler.reset();
        return Fail(QStringLiteral("Audio mode %1 not found (%2 modes)").arg(AAudioIndex).arg(FAudioModes.size()));
    }
    FDeviceName = FDevices[static_cast<std::size_t>(ADeviceIndex)].name;
    FDeckLinkPreview.reset();
    if (AHandle != 0) {
        auto preview = std::make_unique<TDeckLinkPreview>();
        if (preview->Open(AHandle))
            FDeckLinkPreview = std::move(preview);
        else
            Report(QStringLiteral("Can not Preview!"));  // capture goes on without painting
    }
    // These audio values come from the chosen mode's text and are the values passed to
    // EnableAudioInput below.
    AudioInfo.ChannelCount = GetAudioChannel();
    AudioInfo.SampleRates = GetAudioFrequency();
    AudioInfo.SampleTypes = GetAudioBitPerSample();
    // Index 0 selects 8-bit YUV and index 1 selects 10-bit YUV. Any other index leaves 0.
    capture::PixelFormat format = 0;  // the input's own format
    if (APixelFormatIdx == 0)
        format = capture::kPixelFormat8BitYUV;
    else if (APixelFormatIdx == 1)
        format = capture::kPixelFormat10BitYUV;
    const capture::DisplayMode& mode = m_modeList[static_cast<std::size_t>(AModeIndex)];
    FrameInfo.TimeScale = mode.timeScale;
    FrameInfo.frameDuration = mode.frameDuration;
    QString error;
    if (!FDeckLinkHandler->StartCapture(
            mode, format, AudioInfo.SampleRates, AudioInfo.SampleTypes, AudioInfo.ChannelCount, FDeckLinkPreview.get(),
            [this](const capture::VideoInputFrame* f, const capture::AudioInputPacket* p, qint64 i) { FrameArrived(f, p, i); }, &error)) {
        FDeckLinkHandler.reset();
        FDeckLinkPreview.reset();
        return Fail(error);
    }
    std::lock_guard<std::mutex> lock(FAnnouncedLock);
    // The running device is recorded only once the streams run, so a removal before that point is
    // not reported.
    FRunningDevice = FDevices[static_cast<std::size_t>(ADeviceIndex)].device;
    return true;
}

int TDeckLink::GetVideoWidth() const
{
    return FModeIndex >= 0 && FModeIndex < static_cast<int>(m_modeList.size()) ? m_modeList[static_cast<std::size_t>(FModeIndex)].width : 0;
}

int TDeckLink::GetVideoHeigth() const
{
    return FModeIndex >= 0 && FModeIndex < static_cast<int>(m_modeList.size()) ? m_modeList[static_cast<std::size_t>(FModeIndex)].height : 0;
}

double TDeckLink::GetVideoFPS() const
{
    if (FModeIndex < 0 || FModeIndex >= static_cast<int>(m_modeList.size()))
        return 0;
    const capture::DisplayMode& m = m_modeList[static_cast<std::size_t>(FModeIndex)];
    // With time scale 30000 and duration 1001 the result is about 29.97. A zero duration gives 0.
    return m.frameDuration > 0 ? static_cast<double>(m.timeScale) / static_cast<double>(m.frameDuration) : 0;
}

QString TDeckLink::GetCurrentModeStr() const
{
    if (FModeIndex < 0 || FModeIndex >= static_cast<int>(m_modeList.size()))
        return QString();
    return QString::fromStdString(m_modeList[static_cast<std::size_t>(FModeIndex)].name).toLower();
}

int TDeckLink::GetAudioChannel() const
{
    return FAudioIndex >= 0 && FAudioIndex < FAudioModes.size() ? AudioModeChannels(FAudioModes[FAudioIndex]) : 0;
}

int TDeckLink::GetAudioFrequency() const
{
    return FAudioIndex >= 0 && FAudioIndex < FAudioModes.size() ? AudioModeFrequency(FAudioModes[FAudioIndex]) : 0;
}

int TDeckLink::GetAudioBitPerSample() const
{
    return FAudioIndex >= 0 && FAudioIndex < FAudioModes.size() ? AudioModeBitPerSample(FAudioModes[FAudioIndex]) : 0;
}

bool TDeckLink::SupportsCapture() const { return FDeckLinkHandler && FDeckLinkHandler->SupportsCapture(); }

bool TDeckLink::SupportsBypass() const { return FDeckLinkHandler && FDeckLinkHandler->SupportsBypass(); }

void TDeckLink::Deinit()
{
    FDeckLinkHandler.reset();  // stops the streams first: no arrival uses the preview after this
    FDeckLinkPreview.reset();
    std::lock_guard<std::mutex> lock(FAnnouncedLock);
    FRunningDevice.reset();
}

void TDeckLink::FrameArrived(const capture::VideoInputFrame* frame, const capture::AudioInputPacket* packet, qint64 frameIndex)
{
    // Texts raised per frame are built once, so an arrival allocates nothing.
    static const QString kNoInput = QStringLiteral("No Input Source");
    // Static, so a status raised per frame allocates no text.
    static const QString kVirtual = QStringLiteral("Virtual source");
    static const QString kDrop = QStringLiteral("Drop frame");
    static const QString kAudioSize = QStringLiteral("AudioInfo.Size");

    // Without a frame, or without a video callback, the arrival is reported as "Drop frame".
    if (frame && FOnVideoArrived) {
        const std::uint32_t flags = frame->GetFlags();
        if (FOnStatus && (flags & capture::kFrameFlagNoInputSource))
            FOnStatus(this, kNoInput);
        // A frame without an input source raises both texts.
        if (FOnStatus && (flags & (capture::kFrameFlagNoInputSource | capture::kFrameFlagSynthetic | capture::kFrameFlagGenlockMissing)))
            FOnStatus(this, kVirtual);
        // Read in microseconds: in milliseconds a 30000/1001 frame lasts 33 and would give 30.30.
        std::int64_t time = 0, duration = 0;
        // FPS changes only with a positive time and duration: a duration of 33367 µs gives about
        // 29.97.
        if (!capture::Failed(frame->GetStreamTime(&time, &duration, 1000000)) && time > 0 && duration > 0)
            FrameInfo.FPS = static_cast<float>(1e6 / static_cast<double>(duration));
        FrameInfo.Width = frame->GetWidth();
        FrameInfo.Height = frame->GetHeight();
        const capture::PixelFormat format = frame->GetPixelFormat();
        switch (format) {
        case capture::kPixelFormat8BitARGB:
        case capture::kPixelFormat8BitBGRA:
        case capture::kPixelFormat10BitRGB: FrameInfo.BitPerPixel = 32; break;
        case capture::kPixelFormat8BitYUV: FrameInfo.BitPerPixel = 16; break;
        case capture::kPixelFormat10BitYUV: FrameInfo.BitPerPixel = 20; break;
        // A format not listed here keeps the previous BitPerPixel.
        default: break;
        }
        // At 1920 × 1080 in 10-bit YUV the size is 1920 × 1080 × 20 / 8 = 5184000, plus 480000,
        // giving 5664000 bytes.
        const qint64 size = static_cast<qint64>(FrameInfo.Width) * FrameInfo.Height * FrameInfo.BitPerPixel / 8 +
                            (format == capture::kPixelFormat10BitYUV ? 480000 : 0);
        FrameInfo.PacketSize = static_cast<int>(std::max<qint64>(size, 0));
        // The engine reads PacketSize bytes. A frame that holds fewer (a 'v210' frame is 134400
        // bytes short at 1920 × 1080) is copied into a buffer whose rest stays zero.
        const std::size_t own = static_cast<std::size_t>(std::max(frame->GetRowBytes(), 0)) * static_cast<std::size_t>(std::max(FrameInfo.Height, 0));
        const std::size_t need = static_cast<std::size_t>(FrameInfo.PacketSize);
        // When the frame holds enough bytes, or has none, its own pointer is passed on and nothing
        // is copied.
        if (own >= need || !frame->GetBytes()) {
            FrameInfo.Packetdata = frame->GetBytes();
        } else {
            // FPaddedFilled is how much the previous frame wrote. Only the part between the new
            // and the old fill is zeroed again: a previous fill of 100 bytes and a new one of 80
            // re-zero bytes 80 to 99.
            if (FPadded.size() != need) {
                FPadded.assign(need, 0);  // only when the size changes
                FPaddedFilled = 0;
            }
            std::memcpy(FPadded.data(), frame->GetBytes(), own);
            if (FPaddedFilled > own)
                std::memset(FPadded.data() + own, 0, FPaddedFilled - own);
            FPaddedFilled = own;
            FrameInfo.Packetdata = FPadded.data();
        }
        FrameInfo.FrameNumber = frameIndex;
        capture::Timecode tc;
        // Hours go in bits 24–31, minutes in 16–23, seconds in 8–15 and frames in 0–7, with the
        // drop flag in bit 32. For example, 01:02:03:04 without drop gives 0x01020304. A frame
        // without a timecode gives -1.
        FrameInfo.SourceTimecode = frame->GetTimecode(&tc)
                                       ? (qint64(tc.hours & 0xFF) << 24 | qint64(tc.minutes & 0xFF) << 16 | qint64(tc.seconds & 0xFF) << 8 |
                                          qint64(tc.frames & 0xFF) | (qint64(tc.dropFrame) << 32))
                                       : -1;
        // FrameInfo is reused for every frame. Packetdata points into the frame or into FPadded,
        // which the next arrival overwrites.
        FOnVideoArrived(this, FrameInfo);
    } else if (FOnStatus) {
        FOnStatus(this, kDrop);
    }

    if (packet && FOnAudioArrived) {
        const int frames = packet->GetSampleFrameCount();
        // Two bytes are counted per sample per channel, whatever SampleTypes is: 1920 frames on 2
        // channels give 7680.
        AudioInfo.Size = frames * AudioInfo.ChannelCount * 2;
        // The listed counts pass silently. Any other count is reported with a null sender, but the
        // packet is still delivered.
        switch (frames) {
        case 1601:
        case 1602:
        case 1553:
        case 1554:
        case 960:
        case 1920: break;
        default:
            if (FOnStatus)
                FOnStatus(nullptr, kAudioSize);
        }
        AudioInfo.Packetdata = packet->GetBytes();
        AudioInfo.FrameNumber = frameIndex;
        FOnAudioArrived(this, AudioInfo);
    }
}
