#pragma once
// The mailbox as both programs use it: a TMailSlot with the station's settings, delivering on
// the Qt event loop of the thread that created it (a QSocketNotifier on its event descriptor).
// The console's channel panels and the engine's TDMCommon build on it.
//
// Station settings (TConfig.ini):
//   [MailSlot]      RemoteReceive=1 accepts messages from other computers (default 0);
//                   RemoteHosts=name-or-address,... limits them to these hosts (default: any);
//                   RelayPort=7138 is the UDP port of the station's relay (each station on a
//                   computer needs its own);
//                   KeyFile=station.key names the station key (relative: in the station folder),
//                   which signs and checks every message between computers (ingest-ctl key new).
//   [MailSlotHosts] COMPUTER=address[:port] reaches a computer without the system resolver.
// Mailboxes live in the station's runtime folder (StationRuntimeDir: INGEST_RUNTIME_DIR, or
// /run/ingest for the system station /var/lib/ingest, or the user's runtime folder; then the
// name space INGEST_NAMESPACE). Only the station's users reach them: the user that runs the
// program, root, and the members of the group that owns the station folder.

#include "mailslot.h"

#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <optional>

// The mailbox settings of this station: name space, runtime folder, group, the TConfig.ini keys
// above and the key.
TMailSlotOptions StationMailSlotOptions();
// The station's operators' group: the group that owns the station folder (-1 when unknown).
gid_t StationGroup();

// The station's key file: [MailSlot] KeyFile of TConfig.ini, default "station.key" in the
// station folder.
QString StationKeyFileName();
// The key of a key file, or nothing with the reason in problem. A file that other users may
// read or write is refused: the key is the station's secret.
std::optional<TStationKey> LoadStationKey(const QString& fileName, std::string& problem);

class TMailSlotComponent {
public:
    // Called on the owner's thread for every message, in arrival order.
    using TNewMessage = std::function<void(TMailSlotComponent* Sender, const QString& Computer, const QString& UserName, const QString& Text)>;
    // Called on the owner's thread with a warning for the operator (a message box in the
    // console). Without a handler the text goes to the Qt log.
    using TWarning = std::function<void(const QString& Text)>;

    TMailSlotComponent();  // the station's settings
    explicit TMailSlotComponent(const TMailSlotOptions& options);
    TMailSlotComponent(const TMailSlotComponent&) = delete;
    TMailSlotComponent& operator=(const TMailSlotComponent&) = delete;

    QString MailBox() const;
    void SetMailBox(const QString& name);
    bool Active() const { return FSlot.Active(); }
    void SetActive(bool value);
    int CheckInterval() const { return FSlot.CheckInterval(); }
    void SetCheckInterval(int milliseconds) { FSlot.SetCheckInterval(milliseconds); }
    // One message (its first line) to mailbox MailBox on computer PC ("." for this one).
    // True when handed over; nobody holding the name gives false and nothing else.
    bool SendMessage(const QString& PC, const QString& MailBox, const QString& Text);

    // Counters and relay state, for status displays and tools.
    const TMailSlot& Slot() const { return FSlot; }

    TNewMessage OnNewMessage;
    TWarning OnWarning;

private:
    TMailSlot FSlot;
    QSocketNotifier FNotifier;  // on FSlot.EventFd(), enabled while active
};
