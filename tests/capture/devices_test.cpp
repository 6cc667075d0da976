// The console's device lister: the list the channel editor shows, its errors and changes.
#include "capture_fixture.h"
#include "devices.h"

namespace {

TEST_F(CaptureTest, ListerFollowsArrivalsAndRemovals)
{
    // Each notification changes both the list and `changes`, and both are read only after
    // `Disable()` or through `count()`, so the callback's lock is enough to keep them consistent.
    TDeckLinkDeviceList list;
    std::mutex lock;  // the test thread and the notification thread
    std::vector<int> changes;
    // `count()` takes the same lock as the callback, so `WaitUntil` can poll while the
    // notification thread is still pushing changes.
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return changes.size();
    };
    // Change 0 is treated as an arrival and any other value as a removal; the lock covers the list
    // update too, so `changes` and the list advance together.
    TDeckLinkDeviceDiscovery discovery(nullptr, [&](QObject*, int change, const std::shared_ptr<capture::Device>& d) {
        std::lock_guard<std::mutex> g(lock);
        changes.push_back(change);
        if (change == 0)
            list.DeviceArrived(d);
        else
            list.DeviceRemoved(d);
    });
    ASSERT_TRUE(discovery.Enable());
    discovery.Disable();  // the notification thread has ended: the list is ours to read
    // Three arrivals and no removal: the two cards and the monitor were all present when
    // notifications were enabled.
    EXPECT_EQ(changes, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(list.Names(), (QStringList{"Virtual Card 1", "Virtual Card 2", "Virtual Monitor 1"}));
    ASSERT_TRUE(list.DeviceAt(0));
    // The first card's modes come back in the order the virtual card lists them.
    EXPECT_EQ(list.DeviceAt(0)->GetDisplayModeNames(), (QStringList{"Test 320x240 25", "Test 320x240 29.97", "HD 1080i 50"}));
    EXPECT_EQ(list.DeviceAt(0)->GetModelName(), QStringLiteral("Virtual Test Signal Card"));
    EXPECT_FALSE(list.DeviceAt(0)->SupportsFormatDetection());
    EXPECT_EQ(list.DeviceAt(2), nullptr) << "a Monitor is listed without a device object, so it offers no modes";
    // An index past the last entry gives a null device rather than failing.
    EXPECT_EQ(list.DeviceAt(3), nullptr);

    // Enabled again, the three are announced again (the list keeps one entry per card); then the
    // first card leaves and comes back at the end of the list.
    ASSERT_TRUE(discovery.Enable());
    // Seven changes are expected: the three from the first run, the three re-announced on this
    // `Enable()`, and this one removal.
    FControl.SetPresent(0, false);
    ASSERT_TRUE(WaitUntil([&] { return count() == 7; }));
    FControl.SetPresent(0, true);
    // The eighth change is the re-arrival; waiting for it before `Disable()` keeps it from being
    // lost.
    ASSERT_TRUE(WaitUntil([&] { return count() == 8; }));
    discovery.Disable();
    EXPECT_EQ(changes, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 0}));
    // The returning card is appended, not put back in its old place, and the repeated
    // announcements left no duplicate names.
    EXPECT_EQ(list.Names(), (QStringList{"Virtual Card 2", "Virtual Monitor 1", "Virtual Card 1"}));
}

// The discovery says when the cards present at installation were all announced, once, before
// any later arrival or removal: what the engine's card component waits for instead of guessing.
TEST_F(CaptureTest, DiscoveryDoneFollowsThePresentCardsOnce)
{
    // Events are kept as "+name", "-name" or "done", so one vector records both their kind and
    // their order; `Count()` shares the lock because the test polls it from its own thread.
    struct Told final : capture::DeviceNotificationCallback {
        std::mutex lock;
        std::vector<std::string> events;
        void Add(std::string e)
        {
            std::lock_guard<std::mutex> g(lock);
            events.push_back(std::move(e));
        }
        std::size_t Count()
        {
            std::lock_guard<std::mutex> g(lock);
            return events.size();
        }
        void DeviceArrived(const std::shared_ptr<capture::Device>& d) override
        {
            std::string name;
            d->GetDisplayName(&name);
            Add("+" + name);
        }
        void DeviceRemoved(const std::shared_ptr<capture::Device>& d) override
        {
            std::string name;
            d->GetDisplayName(&name);
            Add("-" + name);
        }
        void DiscoveryDone() override { Add("done"); }
    } told;
    // With card index 1 absent at installation, only two devices are present, so three events are
    // expected: two arrivals and "done".
    FControl.SetPresent(1, false);
    auto discovery = capture::CreateDiscovery();
    ASSERT_TRUE(discovery);
    ASSERT_FALSE(capture::Failed(discovery->InstallDeviceNotifications(&told)));
    ASSERT_TRUE(WaitUntil([&] { return told.Count() == 3; }));
    // Making the card present again yields a fourth event after "done", and "done" is not
    // repeated.
    FControl.SetPresent(1, true);
    ASSERT_TRUE(WaitUntil([&] { return told.Count() == 4; }));
    discovery->UninstallDeviceNotifications();
    EXPECT_EQ(told.events, (std::vector<std::string>{"+Virtual Card 1", "+Virtual Monitor 1", "done", "+Virtual Card 2"}));
}

// A device with the parts a test gives it.
class PartialDevice : public capture::Device {
public:
    // Each flag makes the matching query succeed when true and fail when false.
    bool status = true, input = true, attributes = true, named = true;
    capture::Result GetDisplayName(std::string* n) const override
    {
        *n = named ? "Partial" : "";
        return named ? capture::kResultOk : capture::kResultFail;
    }
    // The model name shares the same text and the same `named` flag, so one switch covers both
    // fallbacks.
    capture::Result GetModelName(std::string* n) const override { return GetDisplayName(n); }
    capture::Result QueryInput(std::shared_ptr<capture::Input>* i) override;
    capture::Result QueryAttributes(capture::Attributes* a) const override
    {
        *a = capture::Attributes{};
        // `*a` is reset even on failure; only the result reports the missing interface.
        return attributes ? capture::kResultOk : capture::kResultNoInterface;
    }
    capture::Result QueryStatus(std::shared_ptr<capture::Status>* s) override;
};

class NoStatus : public capture::Status {
    bool InputBusy() const override { return false; }
    bool SignalPresent() const override { return true; }
};

// Offers two modes, the second with an empty name, and refuses to enable video, audio or streams,
// so a wrapper can be initialised but never starts capturing.
class UnnamedModesInput : public capture::Input {
public:
    capture::Result GetDisplayModeIterator(std::unique_ptr<capture::DisplayModeIterator>* it) override
    {
        capture::DisplayMode named{"Named", 1, 320, 240, 25, 1}, unnamed{"", 2, 320, 240, 25, 1};
        *it = std::make_unique<capture::DisplayModeIterator>(std::vector<capture::DisplayMode>{named, unnamed});
        return capture::kResultOk;
    }
    capture::Result SetScreenPreviewCallback(capture::ScreenPreviewCallback*) override { return capture::kResultOk; }
    capture::Result SetCallback(capture::InputCallback*) override { return capture::kResultOk; }
    capture::Result EnableVideoInput(std::uint32_t, capture::PixelFormat) override { return capture::kResultFail; }
    capture::Result DisableVideoInput() override { return capture::kResultOk; }
    capture::Result EnableAudioInput(std::uint32_t, std::uint32_t, int) override { return capture::kResultFail; }
    capture::Result DisableAudioInput() override { return capture::kResultOk; }
    capture::Result StartStreams() override { return capture::kResultFail; }
    capture::Result StopStreams() override { return capture::kResultOk; }
};

capture::Result PartialDevice::QueryInput(std::shared_ptr<capture::Input>* i)
{
    if (!input)
        return capture::kResultNoInterface;
    *i = std::make_shared<UnnamedModesInput>();
    return capture::kResultOk;
}

capture::Result PartialDevice::QueryStatus(std::shared_ptr<capture::Status>* s)
{
    if (!status)
        return capture::kResultNoInterface;
    *s = std::make_shared<NoStatus>();
    return capture::kResultOk;
}

// Steps through the failure points in the order the wrapper hits them, turning off one part at a
// time.
TEST(DeckLinkInputDevice, ErrorTextsAndFallbackNames)
{
    QString error;
    auto device = std::make_shared<PartialDevice>();
    device->status = false;
    // A missing status interface makes `Create` itself fail, with a message that carries the
    // numeric result.
    EXPECT_FALSE(TDeckLinkInputDevice::Create(device, &error));
    EXPECT_EQ(error, QStringLiteral("Could not obtain the IDeckLinkStatus interface - result = 80004002"));

    device->status = true;
    device->input = false;
    // With status present, `Create` succeeds and the missing input surfaces only in `Init`, whose
    // error is just the interface name.
    auto wrapper = TDeckLinkInputDevice::Create(device, &error);
    ASSERT_TRUE(wrapper);
    EXPECT_FALSE(wrapper->Init(&error));
    EXPECT_EQ(error, QStringLiteral("IID_IDeckLinkInput"));

    device->input = true;
    device->attributes = false;
    EXPECT_FALSE(wrapper->Init(&error));
    EXPECT_EQ(error, QStringLiteral("IID_IDeckLinkAttributes"));

    device->attributes = true;
    device->named = false;
    // A failing name does not stop `Init`: both names fall back to "DeckLink", and the unnamed
    // mode is labelled "Unknown mode".
    ASSERT_TRUE(wrapper->Init(&error));
    EXPECT_EQ(wrapper->GetDeviceName(), QStringLiteral("DeckLink"));
    EXPECT_EQ(wrapper->GetModelName(), QStringLiteral("DeckLink"));
    EXPECT_EQ(wrapper->GetDisplayModeNames(), (QStringList{"Named", "Unknown mode"}));
    // Stopping a wrapper that never started is allowed and leaves it not capturing.
    wrapper->StopCapture();
    EXPECT_FALSE(wrapper->IsCapturing());
}

}  // namespace
