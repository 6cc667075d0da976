#pragma once
// The console's capture-device lister, for the channel editor: which cards exist and which
// display modes each one offers, in the order the engine uses for `DeckCard` and `DeckFormat`.
//
// Threads: TDeckLinkDeviceDiscovery forwards the API's notifications on the API's notification
// thread, under its lock; the owner posts them to its own thread. TDeckLinkInputDevice and
// TDeckLinkDeviceList belong to one thread (the editor's).

#include "capture_api.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One card, wrapped for listing.
class TDeckLinkInputDevice {
public:
    // Null with `error` "Could not obtain the IDeckLinkStatus interface - result = %08x" when the
    // card has no status interface.
    static std::unique_ptr<TDeckLinkInputDevice> Create(std::shared_ptr<capture::Device> device, QString* error);
    ~TDeckLinkInputDevice();

    // Reads the input, attributes, modes and names. False with `error` "IID_IDeckLinkInput" or
    // "IID_IDeckLinkAttributes" when the card lacks that part.
    bool Init(QString* error);
    // One name per mode in the card's order; "Unknown mode" for a mode without a name.
    QStringList GetDisplayModeNames() const;
    // Stops the streams, clears the preview and input callbacks; not capturing afterwards.
    void StopCapture();

    QString GetDeviceName() const { return m_displayName; }
    QString GetModelName() const { return m_modelName; }
    bool SupportsFormatDetection() const { return m_supportsFormatDetection; }
    bool IsCapturing() const { return m_currentlyCapturing; }
    // Whether a detected input mode is applied (format detection is not used by the lister).
    bool AppliesDetectedInputMode() const { return m_applyDetectedInputMode; }
    const std::shared_ptr<capture::Device>& DeckLink() const { return m_deckLink; }

private:
    TDeckLinkInputDevice() = default;
    std::shared_ptr<capture::Device> m_deckLink;
    std::shared_ptr<capture::Input> m_deckLinkInput;
    std::shared_ptr<capture::Status> m_deckLinkStatus;
    std::vector<capture::DisplayMode> m_modeList;
    QString m_displayName, m_modelName;
    bool m_supportsFormatDetection = false;
    bool m_currentlyCapturing = false;
    bool m_applyDetectedInputMode = false;
};

// The API's discovery for the console. Change 0 = arrived, 1 = removed.
class TDeckLinkDeviceDiscovery : private capture::DeviceNotificationCallback {
public:
    using TDeviceChange = std::function<void(QObject* owner, int change, const std::shared_ptr<capture::Device>& device)>;

    // Creates the API's discovery object; without one the object exists but Enable fails.
    TDeckLinkDeviceDiscovery(QObject* owner, TDeviceChange onChange);
    ~TDeckLinkDeviceDiscovery() override;
    TDeckLinkDeviceDiscovery(const TDeckLinkDeviceDiscovery&) = delete;
    TDeckLinkDeviceDiscovery& operator=(const TDeckLinkDeviceDiscovery&) = delete;

    // Installs the notifications; the present cards are announced before it returns. False when
    // there is no discovery object or the API refuses.
    bool Enable();
    // When it returns, no notification runs any more.
    void Disable();

private:
    void DeviceArrived(const std::shared_ptr<capture::Device>& device) override;
    void DeviceRemoved(const std::shared_ptr<capture::Device>& device) override;

    QObject* const FOwner;
    const TDeviceChange FOnChange;
    std::unique_ptr<capture::Discovery> m_deckLinkDiscovery;
    std::mutex FLock;
};

// The channel editor's card list, fed with the discovery's changes on the editor's thread.
// A card whose name contains "Monitor" is listed without a device object (it offers nothing to
// capture); a card whose Init fails is not listed.
class TDeckLinkDeviceList {
public:
    void DeviceArrived(const std::shared_ptr<capture::Device>& device);
    void DeviceRemoved(const std::shared_ptr<capture::Device>& device);

    QStringList Names() const;
    int Count() const { return static_cast<int>(FEntries.size()); }
    // The listed device at `index`, null for a "Monitor" entry or an index outside the list.
    TDeckLinkInputDevice* DeviceAt(int index) const;

private:
    struct Entry {
        QString name;
        std::shared_ptr<capture::Device> card;
        std::unique_ptr<TDeckLinkInputDevice> device;  // null for a "Monitor"
    };
    std::vector<Entry> FEntries;
};
