#include "renderers.h"

#include "audiomonitor.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The output's sound to a local ALSA device. The device keeps a clock of its own that drifts
// from the engine's: the sound waits in a short ring between the two, and when the device falls
// behind the oldest sound makes way, so the delay never grows.
class SoundRenderer final : public TPlayoutRenderer {
public:
    SoundRenderer(std::string device, std::shared_ptr<std::atomic<bool>> enabled) : FDevice(std::move(device)), FEnabled(std::move(enabled)) {}
    ~SoundRenderer() override { Close(); }

    std::string Name() const override { return "sound device " + FDevice; }
    bool Optional() const override { return FEnabled != nullptr; }

    bool Open(const TPlayoutFormat& format, std::string* error) override
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FRing.assign(std::size_t(format.sampleRate / 4) * kPlayoutChannels, 0);  // a quarter second
            FHead = FCount = 0;
        }
        const int blockBytes = (format.SoundFrames(0) + 1) * kPlayoutChannels * int(sizeof(std::int16_t));
        return FMonitor.Start(
            FDevice, format.sampleRate, blockBytes, [this](std::uint8_t* buffer, int capacity) { return Take(buffer, capacity); }, error);
    }

    bool Render(const TPlayoutPicture& picture, std::string* error) override
    {
        if (!FMonitor.Running()) {
            *error = "the sound device stopped";
            return false;
        }
        if (FEnabled && !FEnabled->load())
            return true;  // muted: the device plays silence
        std::lock_guard<std::mutex> lock(FLock);
        const std::size_t size = FRing.size();
        const std::size_t samples = std::size_t(picture.soundFrames) * kPlayoutChannels;
        for (std::size_t i = 0; i < samples; ++i) {
            if (FCount == size) {  // the device is behind: drop the oldest
                FHead = (FHead + 1) % size;
                --FCount;
            }
            FRing[(FHead + FCount) % size] = picture.sound[i];
            ++FCount;
        }
        return true;
    }

    void Close() override { FMonitor.Stop(); }

private:
    // The device's thread: the sound waiting, whole sample frames, at most `capacity` bytes.
    int Take(std::uint8_t* buffer, int capacity)
    {
        std::lock_guard<std::mutex> lock(FLock);
        const std::size_t frames = std::min(FCount, std::size_t(capacity) / sizeof(std::int16_t)) / kPlayoutChannels;
        auto* out = reinterpret_cast<std::int16_t*>(buffer);
        for (std::size_t i = 0; i < frames * kPlayoutChannels; ++i)
            out[i] = FRing[(FHead + i) % FRing.size()];
        FHead = (FHead + frames * kPlayoutChannels) % std::max<std::size_t>(FRing.size(), 1);
        FCount -= frames * kPlayoutChannels;
        return int(frames * kPlayoutChannels * sizeof(std::int16_t));
    }

    const std::string FDevice;
    const std::shared_ptr<std::atomic<bool>> FEnabled;  // null: always on, and required
    TAudioMonitor FMonitor;
    std::mutex FLock;  // guards the ring
    std::vector<std::int16_t> FRing;
    std::size_t FHead = 0, FCount = 0;  // samples (not frames) from FHead
};

}  // namespace

std::unique_ptr<TPlayoutRenderer> NewSoundRenderer(const std::string& device) { return std::make_unique<SoundRenderer>(device, nullptr); }

std::unique_ptr<TPlayoutRenderer> NewMonitorSoundRenderer(const std::string& device, std::shared_ptr<std::atomic<bool>> enabled)
{
    return std::make_unique<SoundRenderer>(device, std::move(enabled));
}
