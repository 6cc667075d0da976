/*
 * Wraps capture-API cards so the channel editor can list them and their display modes. Create
 * keeps a card only if it has a status interface, and Init must run on the result before its mode
 * list and names are filled. The discovery passes arrivals (change 0) and removals (change 1) to
 * the owner's callback under its mutex. The list is fed on the editor's thread and keeps at most
 * one entry per card, in arrival order, so an index into Names matches the same index in DeviceAt.
 */
#include "devices.h"

namespace {
// Eight zero-padded hex digits, as the "%08x" in the header's error text; for example, 5 becomes
// "00000005".
QString ResultHex(capture::Result r) { return QString::asprintf("%08x", static_cast<unsigned>(r)); }
}  // namespace

std::unique_ptr<TDeckLinkInputDevice> TDeckLinkInputDevice::Create(std::shared_ptr<capture::Device> device, QString* error)
{
    std::unique_ptr<TDeckLinkInputDevice> d(new TDeckLinkInputDevice);
    // A null device is reported as kResultInvalidArg without any call into the API.
    const capture::Result r = device ? device->QueryStatus(&d->m_deckLinkStatus) : capture::kResultInvalidArg;
    // A successful result is not enough on its own: a null status pointer also fails.
    if (capture::Failed(r) || !d->m_deckLinkStatus) {
        if (error)
            *error = QStringLiteral("Could not obtain the IDeckLinkStatus interface - result = ") + ResultHex(r);
        return nullptr;
    }
    // The card is stored only after the status check passes, so a failed Create holds nothing.
    d->m_deckLink = std::move(device);
    return d;
}

// Stopping here clears the preview and input callbacks while the input is still held, because
// members are released only after this body runs.
TDeckLinkInputDevice::~TDeckLinkInputDevice() { StopCapture(); }

bool TDeckLinkInputDevice::Init(QString* error)
{
    // A missing input or missing attributes ends Init; a missing mode iterator does not, and the
    // mode list is then left empty.
    if (capture::Failed(m_deckLink->QueryInput(&m_deckLinkInput)) || !m_deckLinkInput) {
        if (error)
            *error = QStringLiteral("IID_IDeckLinkInput");
        return false;
    }
    capture::Attributes attributes;
    if (capture::Failed(m_deckLink->QueryAttributes(&attributes))) {
        if (error)
            *error = QStringLiteral("IID_IDeckLinkAttributes");
        return false;
    }
    m_supportsFormatDetection = attributes.supportsInputFormatDetection;
    // Cleared first so that calling Init again does not append the modes a second time.
    m_modeList.clear();
    std::unique_ptr<capture::DisplayModeIterator> it;
    if (!capture::Failed(m_deckLinkInput->GetDisplayModeIterator(&it)) && it) {
        capture::DisplayMode mode;
        while (it->Next(&mode))
            m_modeList.push_back(mode);
    }
    std::string text;
    m_displayName = !capture::Failed(m_deckLink->GetDisplayName(&text)) && !text.empty() ? QString::fromStdString(text) : QStringLiteral("DeckLink");
    // Reset so that a leftover display name cannot pass as the model name.
    text.clear();
    m_modelName = !capture::Failed(m_deckLink->GetModelName(&text)) && !text.empty() ? QString::fromStdString(text) : QStringLiteral("DeckLink");
    return true;
}

QStringList TDeckLinkInputDevice::GetDisplayModeNames() const
{
    QStringList names;
    for (const capture::DisplayMode& m : m_modeList)
        names.append(m.name.empty() ? QStringLiteral("Unknown mode") : QString::fromStdString(m.name));
    return names;
}

void TDeckLinkInputDevice::StopCapture()
{
    if (m_deckLinkInput) {
        // Streams are stopped only while capturing, but both callbacks are cleared in every case.
        if (m_currentlyCapturing)
            m_deckLinkInput->StopStreams();
        m_deckLinkInput->SetScreenPreviewCallback(nullptr);
        m_deckLinkInput->SetCallback(nullptr);
    }
    m_currentlyCapturing = false;
}

// ---------------------------------------------------------------------------------------------

TDeckLinkDeviceDiscovery::TDeckLinkDeviceDiscovery(QObject* owner, TDeviceChange onChange)
    : FOwner(owner), FOnChange(std::move(onChange)), m_deckLinkDiscovery(capture::CreateDiscovery())
{}

TDeckLinkDeviceDiscovery::~TDeckLinkDeviceDiscovery() { Disable(); }

// False when CreateDiscovery gave no object or the API refuses the install.
bool TDeckLinkDeviceDiscovery::Enable() { return m_deckLinkDiscovery && !capture::Failed(m_deckLinkDiscovery->InstallDeviceNotifications(this)); }

void TDeckLinkDeviceDiscovery::Disable()
{
    if (m_deckLinkDiscovery)
        m_deckLinkDiscovery->UninstallDeviceNotifications();
}

void TDeckLinkDeviceDiscovery::DeviceArrived(const std::shared_ptr<capture::Device>& device)
{
    // The lock keeps arrival and removal callbacks from running at the same time on the
    // notification thread.
    std::lock_guard<std::mutex> lock(FLock);
    if (FOnChange)
        FOnChange(FOwner, 0, device);
}

void TDeckLinkDeviceDiscovery::DeviceRemoved(const std::shared_ptr<capture::Device>& device)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (FOnChange)
        FOnChange(FOwner, 1, device);
}

// ---------------------------------------------------------------------------------------------

void TDeckLinkDeviceList::DeviceArrived(const std::shared_ptr<capture::Device>& device)
{
    for (const Entry& e : FEntries)
        if (e.card == device)
            return;  // announced again (discovery enabled once more)
    // The error text is not wanted here; a card without a status interface is simply not listed.
    auto wrapper = TDeckLinkInputDevice::Create(device, nullptr);
    if (!wrapper)
        return;
    std::string text;
    // The result is ignored: an empty name falls back to "DeckLink".
    device->GetDisplayName(&text);
    const QString name = text.empty() ? QStringLiteral("DeckLink") : QString::fromStdString(text);
    // "Monitor" cards are listed before Init and without a wrapper, so DeviceAt returns null for
    // them.
    if (name.contains(QStringLiteral("Monitor"))) {
        FEntries.push_back(Entry{name, device, nullptr});
        return;
    }
    if (!wrapper->Init(nullptr))
        return;
    // The listed name is the one Init read, which has the same "DeckLink" fallback.
    FEntries.push_back(Entry{wrapper->GetDeviceName(), device, std::move(wrapper)});
}

void TDeckLinkDeviceList::DeviceRemoved(const std::shared_ptr<capture::Device>& device)
{
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
        if (it->card == device) {
            if (it->device && it->device->IsCapturing())
                it->device->StopCapture();
            // Returns right after the erase because the iterator is no longer valid.
            FEntries.erase(it);
            return;
        }
}

QStringList TDeckLinkDeviceList::Names() const
{
    QStringList names;
    for (const Entry& e : FEntries)
        names.append(e.name);
    return names;
}

TDeckLinkInputDevice* TDeckLinkDeviceList::DeviceAt(int index) const
{
    return index >= 0 && index < Count() ? FEntries[static_cast<std::size_t>(index)].device.get() : nullptr;
}
