#pragma once
// The capture-card API: device discovery, display modes, video and audio input, frames and
// audio packets, status and screen preview. The engine's capture component and the console's
// device lister use only this interface; the backend behind it here is the virtual test-signal
// cards (virtual_cards.h). Real hardware backends can be added behind the same interface.
//
// Objects are shared through std::shared_ptr; a device object stays valid after its card has
// left (its calls then fail with kResultDeviceGone).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capture {

// Call results; negative values are failures (printed "%08x" in reports).
using Result = std::int32_t;
constexpr Result kResultOk = 0;
constexpr Result kResultFail = static_cast<Result>(0x80004005u);
constexpr Result kResultNoInterface = static_cast<Result>(0x80004002u);
constexpr Result kResultInvalidArg = static_cast<Result>(0x80070057u);
constexpr Result kResultBusy = static_cast<Result>(0x800700AAu);
constexpr Result kResultDeviceGone = static_cast<Result>(0x8007048Fu);
constexpr Result kResultWrongState = static_cast<Result>(0x8000000Eu);
inline bool Failed(Result r) { return r < 0; }

constexpr std::uint32_t FourCC(char a, char b, char c, char d)
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) | (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) | static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

// Pixel formats of captured frames.
using PixelFormat = std::uint32_t;
constexpr PixelFormat kPixelFormat8BitYUV = FourCC('2', 'v', 'u', 'y');   // UYVY, 2 bytes a pixel
constexpr PixelFormat kPixelFormat10BitYUV = FourCC('v', '2', '1', '0');  // v210, 128 bytes per 48 pixels
constexpr PixelFormat kPixelFormat8BitARGB = 32;                          // A, R, G, B bytes
constexpr PixelFormat kPixelFormat8BitBGRA = FourCC('B', 'G', 'R', 'A');
constexpr PixelFormat kPixelFormat10BitRGB = FourCC('r', '2', '1', '0');
// Row bytes of a frame of `width` pixels in `format` (0 for an unknown format).
int RowBytesFor(PixelFormat format, int width);

// Frame flags.
constexpr std::uint32_t kFrameFlagNoInputSource = 1u << 31;   // no signal at the input
constexpr std::uint32_t kFrameFlagSynthetic = 1u << 28;       // picture made by the card itself
constexpr std::uint32_t kFrameFlagGenlockMissing = 1u << 12;  // picture without reference lock

// Audio input: 48 kHz, 16-bit interleaved samples, 2, 8 or 16 channels.
constexpr std::uint32_t kAudioSampleRate48kHz = 48000;
constexpr std::uint32_t kAudioSampleType16bit = 16;

// A display mode: its code is what EnableVideoInput takes.
struct DisplayMode {
    std::string name;
    std::uint32_t code = 0;
    int width = 0, height = 0;
    std::int64_t timeScale = 0, frameDuration = 0;  // rate = timeScale / frameDuration

    Result GetFrameRate(std::int64_t* duration, std::int64_t* scale) const
    {
        *duration = frameDuration;
        *scale = timeScale;
        return kResultOk;
    }
};

// The modes of an input, always in the same order. Next returns false after the last one.
class DisplayModeIterator {
public:
    explicit DisplayModeIterator(std::vector<DisplayMode> modes) : FModes(std::move(modes)) {}
    bool Next(DisplayMode* mode)
    {
        if (FNext >= FModes.size())
            return false;
        *mode = FModes[FNext++];
        return true;
    }

private:
    std::vector<DisplayMode> FModes;
    std::size_t FNext = 0;
};

// A timecode a card delivers with a picture (RP 188 or VITC on real cards).
struct Timecode {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool dropFrame = false;
};

// One captured picture; valid only during the callback that hands it over.
class VideoInputFrame {
public:
    virtual ~VideoInputFrame() = default;
    // The timecode delivered with the picture; false when it came without one.
    virtual bool GetTimecode(Timecode* timecode) const
    {
        (void)timecode;
        return false;
    }
    virtual std::uint32_t GetFlags() const = 0;
    // The frame's time and duration counted in units of 1/`timeScale` seconds.
    virtual Result GetStreamTime(std::int64_t* time, std::int64_t* duration, std::int64_t timeScale) const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetRowBytes() const = 0;
    virtual PixelFormat GetPixelFormat() const = 0;
    // GetRowBytes() × GetHeight() bytes.
    virtual const std::uint8_t* GetBytes() const = 0;
};

// One packet of audio: GetSampleFrameCount() frames of interleaved 16-bit samples.
class AudioInputPacket {
public:
    virtual ~AudioInputPacket() = default;
    virtual int GetSampleFrameCount() const = 0;
    virtual const std::uint8_t* GetBytes() const = 0;
};

// Called on the card's capture thread for every arrival. Either argument may be null: a null
// frame with a packet is a dropped picture.
class InputCallback {
public:
    virtual ~InputCallback() = default;
    virtual void VideoInputFrameArrived(const VideoInputFrame* frame, const AudioInputPacket* packet) = 0;
    // The input's signal changed to another mode (the virtual cards never change).
    virtual void VideoInputFormatChanged(const DisplayMode&) {}
};

// Called on the capture thread with every picture, before the input callback.
class ScreenPreviewCallback {
public:
    virtual ~ScreenPreviewCallback() = default;
    virtual void DrawFrame(const VideoInputFrame& frame) = 0;
};

// Capture of one card. Calls are made from one controlling thread; the callbacks come on the
// card's capture thread, from StartStreams until StopStreams returns.
class Input {
public:
    virtual ~Input() = default;
    virtual Result GetDisplayModeIterator(std::unique_ptr<DisplayModeIterator>* iterator) = 0;
    // Callbacks are not owned and must outlive the streams; null removes them.
    virtual Result SetScreenPreviewCallback(ScreenPreviewCallback* callback) = 0;
    virtual Result SetCallback(InputCallback* callback) = 0;
    // `format` 0 keeps the input's default format (8-bit ARGB here).
    virtual Result EnableVideoInput(std::uint32_t modeCode, PixelFormat format) = 0;
    virtual Result DisableVideoInput() = 0;
    virtual Result EnableAudioInput(std::uint32_t sampleRate, std::uint32_t sampleType, int channels) = 0;
    virtual Result DisableAudioInput() = 0;
    virtual Result StartStreams() = 0;
    // Stops delivery; when it returns no callback runs any more.
    virtual Result StopStreams() = 0;
};

struct Attributes {
    bool supportsCapture = false;
    bool supportsInputFormatDetection = false;
    bool supportsBypass = false;
    int maxAudioChannels = 0;
};

class Status {
public:
    virtual ~Status() = default;
    // True while another capture (in any process) holds the card's input.
    virtual bool InputBusy() const = 0;
    // True while the input sees a signal.
    virtual bool SignalPresent() const = 0;
};

// Picture output of one card. Calls are made from one controlling thread. The card shows one
// picture per frame period of the enabled mode, from its own clock, out of a short queue that
// DisplayVideoFrame fills: a caller that keeps the queue full is paced by the card. When the queue
// runs empty the card shows its last picture again.
class Output {
public:
    virtual ~Output() = default;
    virtual Result GetDisplayModeIterator(std::unique_ptr<DisplayModeIterator>* iterator) = 0;
    // kResultBusy while another output (in any process) holds the card.
    virtual Result EnableVideoOutput(std::uint32_t modeCode, PixelFormat format) = 0;
    // Waits until the queued pictures were shown, then gives the card up.
    virtual Result DisableVideoOutput() = 0;
    // Copies one picture of the mode's size (`rowBytes` apart) into the queue; blocks while the
    // queue is full. The card's clock starts with the first picture.
    virtual Result DisplayVideoFrame(const std::uint8_t* bytes, int rowBytes) = 0;
};

class Device {
public:
    virtual ~Device() = default;
    virtual Result GetDisplayName(std::string* name) const = 0;
    virtual Result GetModelName(std::string* name) const = 0;
    // kResultNoInterface when the card has no such part (an output-only card has no input).
    virtual Result QueryInput(std::shared_ptr<Input>* input) = 0;
    // kResultNoInterface for a card without picture output.
    virtual Result QueryOutput(std::shared_ptr<Output>*) { return kResultNoInterface; }
    virtual Result QueryAttributes(Attributes* attributes) const = 0;
    virtual Result QueryStatus(std::shared_ptr<Status>* status) = 0;
};

// Told of cards on the API's notification thread (never on the caller's thread).
class DeviceNotificationCallback {
public:
    virtual ~DeviceNotificationCallback() = default;
    virtual void DeviceArrived(const std::shared_ptr<Device>& device) = 0;
    virtual void DeviceRemoved(const std::shared_ptr<Device>& device) = 0;
    // Once per installation, after the cards present at its start were announced: the list is
    // complete, a caller waiting for it may go on.
    virtual void DiscoveryDone() {}
};

class Discovery {
public:
    virtual ~Discovery() = default;
    // Announces every present card to `callback` (in the order of the cards), tells it
    // DiscoveryDone, then each arrival and removal. The virtual cards return after DiscoveryDone;
    // a layer that scans in the background may return at once. One callback at a time.
    virtual Result InstallDeviceNotifications(DeviceNotificationCallback* callback) = 0;
    // When it returns, no notification runs any more.
    virtual Result UninstallDeviceNotifications() = 0;
};

// A new discovery object of the configured backend (ConfigureVirtualCards); null when none.
std::unique_ptr<Discovery> CreateDiscovery();

}  // namespace capture
