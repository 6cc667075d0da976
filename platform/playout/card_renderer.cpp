/*
 * Drives a capture-API output card as a playout renderer that keeps the output's clock, and lists
 * the cards and display modes on offer. Each lookup runs a fresh discovery pass and keeps the
 * devices announced between installing and uninstalling notifications, then matches a card by
 * display name. CardRenderer::Open picks a display mode and enables 8-bit YUV output on it. Render
 * hands each picture to the card, and Close disables the output again.
 */
#include "renderers.h"

#include "capture_api.h"

#include <cmath>
#include <mutex>
#include <vector>

namespace {

// Collects the cards the capture API announces at installation.
class CardCollector final : public capture::DeviceNotificationCallback {
public:
    // Filled by DeviceArrived under FLock, and read by PresentCards only after notifications are
    // uninstalled.
    std::vector<std::shared_ptr<capture::Device>> devices;
    void DeviceArrived(const std::shared_ptr<capture::Device>& device) override
    {
        std::lock_guard<std::mutex> lock(FLock);
        devices.push_back(device);
    }
    // Removals are ignored: the list is a snapshot taken once per call and never kept.
    void DeviceRemoved(const std::shared_ptr<capture::Device>&) override {}

private:
    std::mutex FLock;
};

// Returns an empty list when no discovery object can be created.
std::vector<std::shared_ptr<capture::Device>> PresentCards()
{
    CardCollector collector;
    std::unique_ptr<capture::Discovery> discovery = capture::CreateDiscovery();
    if (!discovery)
        return {};
    discovery->InstallDeviceNotifications(&collector);
    discovery->UninstallDeviceNotifications();
    return collector.devices;
}

// Only the first present card with the name is tried. `result` stays kResultNoInterface when no
// card has that name, and otherwise holds QueryOutput's result; the output is returned only when
// that result is not a failure.
std::shared_ptr<capture::Output> OutputOf(const std::string& card, capture::Result* result)
{
    *result = capture::kResultNoInterface;
    for (const auto& device : PresentCards()) {
        std::string name;
        device->GetDisplayName(&name);
        if (name != card)
            continue;
        std::shared_ptr<capture::Output> output;
        *result = device->QueryOutput(&output);
        return capture::Failed(*result) ? nullptr : output;
    }
    return nullptr;
}

// Returns an empty list when the output gives no mode iterator.
std::vector<capture::DisplayMode> ModesOf(capture::Output& output)
{
    std::vector<capture::DisplayMode> modes;
    std::unique_ptr<capture::DisplayModeIterator> it;
    if (capture::Failed(output.GetDisplayModeIterator(&it)) || !it)
        return modes;
    // Each mode is copied into the list, so `m` can be reused for the next one.
    capture::DisplayMode m;
    while (it->Next(&m))
        modes.push_back(m);
    return modes;
}

// Copies the mode's name, size and rate; sampleRate keeps its default.
TPlayoutFormat FormatOf(const capture::DisplayMode& m)
{
    TPlayoutFormat f;
    f.name = m.name;
    f.width = m.width;
    f.height = m.height;
    f.timeScale = m.timeScale;
    f.frameDuration = m.frameDuration;
    return f;
}

class CardRenderer final : public TPlayoutRenderer {
public:
    explicit CardRenderer(std::string card) : FCard(std::move(card)) {}
    ~CardRenderer() override { Close(); }

    std::string Name() const override { return FCard; }
    bool Paces() const override { return true; }

    bool Open(const TPlayoutFormat& format, std::string* error) override
    {
        capture::Result r = capture::kResultOk;
        FOutput = OutputOf(FCard, &r);
        if (!FOutput) {
            *error = r == capture::kResultNoInterface ? FCard + " is not an output card of this station" : FCard + " is not present";
            return false;
        }
        // `mode` points into `modes`, which lives until Open returns, so the pointer is valid at
        // EnableVideoOutput.
        const capture::DisplayMode* mode = nullptr;
        const std::vector<capture::DisplayMode> modes = ModesOf(*FOutput);
        // The last matching mode wins. Any mode with the same name matches. Without a name, size
        // and rate must match, and the rates are compared by cross-multiplying with no floating
        // point: 30000/1001 against 60000/2002 gives 30000*2002 = 60000*1001 = 60060000, a match.
        for (const capture::DisplayMode& m : modes)
            if (m.name == format.name || (format.name.empty() && m.width == format.width && m.height == format.height &&
                                          m.timeScale * format.frameDuration == format.timeScale * m.frameDuration))
                mode = &m;
        if (!mode) {
            *error = FCard + " does not show \"" + format.name + "\"";
            // FOutput is dropped on each failure so that Close does not disable an output this
            // Open never enabled.
            FOutput.reset();
            return false;
        }
        r = FOutput->EnableVideoOutput(mode->code, capture::kPixelFormat8BitYUV);
        if (capture::Failed(r)) {
            *error = r == capture::kResultBusy ? FCard + " is busy: another player shows on it" : FCard + " cannot show \"" + format.name + "\"";
            FOutput.reset();
            return false;
        }
        return true;
    }

    bool Render(const TPlayoutPicture& picture, std::string* error) override
    {
        if (capture::Failed(FOutput->DisplayVideoFrame(picture.bytes, picture.rowBytes))) {
            *error = "the card took no picture";
            return false;
        }
        return true;
    }

    void Close() override
    {
        // Close also runs from the destructor; after a failed Open or an earlier Close, FOutput is
        // null and nothing is disabled twice.
        if (FOutput)
            FOutput->DisableVideoOutput();
        FOutput.reset();
    }

private:
    const std::string FCard;
    std::shared_ptr<capture::Output> FOutput;
};

}  // namespace

// Lists the present cards that give an output interface, in discovery order; a card whose
// QueryOutput fails is left out.
std::vector<std::string> PlayoutCardNames()
{
    std::vector<std::string> names;
    for (const auto& device : PresentCards()) {
        std::shared_ptr<capture::Output> output;
        if (capture::Failed(device->QueryOutput(&output)))
            continue;
        std::string name;
        device->GetDisplayName(&name);
        names.push_back(name);
    }
    return names;
}

// Empty when the card is absent or gives no output.
std::vector<TPlayoutFormat> PlayoutCardFormats(const std::string& card)
{
    std::vector<TPlayoutFormat> formats;
    capture::Result r = capture::kResultOk;
    if (auto output = OutputOf(card, &r))
        for (const capture::DisplayMode& m : ModesOf(*output))
            formats.push_back(FormatOf(m));
    return formats;
}

// Prefers a format with the same size and rate, then the first with the same rate, then the first
// format. Rates within 0.01 fps count as the same, so fps 29.97 matches 30000/1001, which is
// 29.97003.
TPlayoutFormat BestPlayoutFormat(const std::vector<TPlayoutFormat>& formats, int width, int height, double fps)
{
    const auto sameRate = [fps](const TPlayoutFormat& f) { return std::fabs(f.Rate() - fps) < 0.01; };
    for (const TPlayoutFormat& f : formats)
        if (f.width == width && f.height == height && sameRate(f))
            return f;
    for (const TPlayoutFormat& f : formats)
        if (sameRate(f))
            return f;
    return formats.front();
}

std::unique_ptr<TPlayoutRenderer> NewCardRenderer(const std::string& card) { return std::make_unique<CardRenderer>(card); }
