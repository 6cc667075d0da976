#pragma once
// Mailboxes: one-way, connectionless, message-oriented boxes that a process holds under a short
// name and that any process on this computer, or on another computer through the relay, can
// write one-line texts to.
//
// A mailbox is a Unix datagram socket file in the station's runtime folder (StationRuntimeDir),
// named by the lower-cased mailbox name. The folder is 2770 with the station's group, so only
// the station's owner and operators reach it, and every receiver checks the kernel's view of
// each sender (SO_PASSCRED): a datagram whose user is neither the receiver's own, nor root, nor
// a member of the station group is dropped and counted. A name is held by one process at a time
// through a lock file beside its socket ("name.lock", locked for the holder's life): the lock
// goes with its process however it ends, so the next holder removes a socket left behind by a
// killed one and a name is never busy forever.
//
// Remote computers ("\\PC\mailslot\Name") are reached over UDP, in frames signed with the
// station key (signed_frame.h). Every active mailbox whose options enable remote reception
// tries to hold its station's relay: the station's relay port, taken by one mailbox of the
// station at a time (a lock file in the station's runtime folder decides which, so only the
// station's users can take it) and bound without SO_REUSEPORT, so no other program shares it.
// The holder checks each frame's signature, name space, time and nonce, and forwards what passes
// to the station's local mailboxes with the sender's address and key id (frame.h); when it
// ends, another mailbox of the station takes over within a second. A port held by another
// station or user is reported (RelayProblem()) and tried again every second.
//
// A computer's name becomes its relay address through the Hosts table, or else through the
// resolver on a worker thread with a cache (remote_sender.h): a write never waits for a name
// server.
//
// Threads: a TMailSlot belongs to its owner's thread; every method is called there. While
// active it runs one reader thread that drains the socket (and the relay) into a queue and
// makes EventFd() readable; the owner's event loop watches that descriptor and calls
// Dispatch(), which raises OnNewMessage on the owner's thread, in arrival order.

#include "remote_sender.h"
#include "signed_frame.h"
#include "station_identity.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

inline constexpr uint16_t kDefaultRelayPort = 7138;
inline constexpr int kMaxMailBoxName = 8;  // characters

struct TMailSlotOptions {
    std::string StationNamespace;  // the station name space (INGEST_NAMESPACE)
    // Folder of the station's mailbox sockets; empty: StationRuntimeDir(StationNamespace, false).
    std::string RuntimeDir;
    // The station's operators' group (the group of the station folder); -1: none, so only the
    // receiver's own user and root may write to its mailboxes.
    gid_t StationGroup = gid_t(-1);
    bool RemoteReceive = false;              // hold the relay: accept messages from other computers
    uint16_t RelayPort = kDefaultRelayPort;  // UDP port of every computer's relay
    // Computers allowed to send to this computer (names or IPv4 addresses); empty: any.
    std::vector<std::string> RemoteHosts;
    // Addresses of computers by name, "address" or "address:port", before the system resolver.
    // Names match without regard to case.
    std::map<std::string, std::string> Hosts;
    // Name -> numeric IPv4 address for computers not in Hosts ("" when it does not resolve).
    // Runs on a worker thread and may block. Empty: the system resolver.
    TRemoteSender::TResolver Resolver;
    // The station key: signs frames to other computers and checks frames from them. Without
    // it nothing is sent to or received from other computers; KeyProblem then says why.
    std::optional<TStationKey> Key;
    std::string KeyProblem;
};

// The text that refuses remote reception without a key, or empty when options are sound.
std::string RemoteReceiveProblem(const TMailSlotOptions& options);

// This computer's name as mailbox messages carry it (the host name).
std::string MailSlotComputerName();
// The user name mailbox messages carry.
std::string MailSlotUserName();

// The runtime folder of a station (mailbox sockets, lock files): INGEST_RUNTIME_DIR when set,
// else /run/ingest for the system station, else $XDG_RUNTIME_DIR/ingest, else
// /tmp/ingest-<uid>; then the name space as one folder ("default" when empty). A name space too
// long for a socket address is shortened the same way in every process (its start, "~" and a
// hash). No trailing "/".
std::string StationRuntimeDir(const std::string& nameSpace, bool systemStation);
// Makes the station's runtime folder (options.RuntimeDir or the default) ready: creates it 2770
// with the station group, and refuses a folder that another user could have put there (a link,
// writable by others, or owned by a user outside the station). False with a reason in error.
bool PrepareRuntimeDir(const TMailSlotOptions& options, std::string* error);
// Whether a sender may write to a station's mailboxes: StationMember (station_identity.h).

// Whether some process holds mailBox of the station. Asks without taking the name even for a
// moment (unlike activating a mailbox to see whether that fails), so it never keeps an engine
// that starts at the same time from its own mailbox.
bool MailBoxHeld(const TMailSlotOptions& options, const std::string& mailBox);
// The path of mailBox's socket, as /proc/net/unix lists it, so that monitoring can find the
// process that holds it; empty for a name no mailbox can have.
std::string MailBoxSocketPath(const TMailSlotOptions& options, const std::string& mailBox);

class TMailSlot {
public:
    // Called on the owner's thread, once per message, in arrival order.
    using TNewMessage = std::function<void(const std::string& Computer, const std::string& UserName, const std::string& Text)>;
    // Called on the owner's thread with a text for the operator (a warning message box).
    using TWarning = std::function<void(const std::string& Text)>;
    // Who sent the message being dispatched, as the kernel saw it (local messages), or the
    // relay's view (messages from other computers: Local false, the sender's address and the id
    // of the key that signed the frame; Uid and Pid are the relay's that handed it on, or -1
    // when this mailbox holds the relay).
    struct TSender {
        bool Local = true;
        int64_t Uid = -1, Pid = -1;
        std::string Address, KeyId;
    };

    explicit TMailSlot(TMailSlotOptions options = {});
    ~TMailSlot();
    TMailSlot(const TMailSlot&) = delete;
    TMailSlot& operator=(const TMailSlot&) = delete;

    const TMailSlotOptions& Options() const { return FOptions; }
    const std::string& MailBox() const { return FMailBox; }
    // A name longer than 8 characters is refused through OnWarning and the old name stays.
    // Renaming an active mailbox closes it and opens it under the new name.
    void SetMailBox(const std::string& name);

    bool Active() const { return FActive; }
    // True: holds the name and starts receiving; when the name is held elsewhere (or empty)
    // the mailbox stays inactive without any message (LastError() says why). False: stops and
    // releases the name.
    void SetActive(bool value);
    // Why the latest activation failed: "held by another process", or what is wrong with the
    // runtime folder or the name. Empty after a successful one.
    const std::string& LastError() const { return FLastError; }
    // Whether the latest activation failed only because another process holds the name.
    bool HeldElsewhere() const { return FHeldElsewhere; }

    // Kept for callers that set it (capped at 1000 ms); delivery is event-driven and never
    // waits for it.
    int CheckInterval() const { return FCheckInterval; }
    void SetCheckInterval(int milliseconds);

    // Writes one message (its first line) to mailbox name on computer pc ("." or this
    // computer's name: local). True when it was handed over: to the local holder, or as a
    // datagram to the remote relay, or queued for a computer whose name is being resolved. A
    // mailbox nobody holds makes it false and nothing else happens. Waits at most a second for
    // a local receiver whose queue is full, and does not wait again for that receiver for five
    // seconds after such a time-out. Never waits for the name resolver; a computer whose name
    // does not resolve is reported once through OnWarning (from Dispatch()) and its messages
    // are dropped and counted in RemoteDropped().
    bool SendMessage(const std::string& pc, const std::string& mailBox, const std::string& text);
    // The system's error number of the latest failed local write (EACCES: the sender is not one
    // of the station's users; ECONNREFUSED or ENOENT: nobody holds the name); 0 after success.
    int LastSendError() const { return FLastSendError; }

    // Readable while messages or warnings wait for Dispatch(). Valid for the object's whole life.
    int EventFd() const { return FEventFd; }
    // Raises OnWarning for every waiting warning, then OnNewMessage for every waiting message. Stops early when a handler deactivates or
    // renames the mailbox (the rest belongs to the closed one). A handler that throws loses
    // its message only. Handlers must not destroy the TMailSlot.
    void Dispatch();

    // Whether this mailbox holds the computer's relay port now (any thread).
    bool RelayHeld() const { return FRelayHeld.load(); }
    // Relay datagrams refused because the sending host is not allowed (any thread).
    uint64_t RemoteRefused() const { return FRemoteRefused.load(); }
    // Relay datagrams dropped by the signature check, by reason (any thread).
    uint64_t RemoteRejected(TFrameVerdict reason) const { return FRemoteRejected[size_t(reason)].load(); }
    uint64_t RemoteRejected() const;  // all reasons
    // Why this mailbox cannot hold its station's relay (port held by another station or user),
    // or empty (any thread).
    std::string RelayProblem() const;
    // Messages lost on receipt: malformed or oversized datagrams, or the queue for the owner
    // beyond kMaxQueued (any thread).
    uint64_t Dropped() const { return FDropped.load(); }
    // Local messages dropped because their sender is outside the station (any thread). Logged
    // through OnNotice at most once a minute with the latest sender's user and process ids.
    uint64_t Refused() const { return FRefused.load(); }
    // The sender of the message OnNewMessage is handling now (owner's thread).
    const TSender& CurrentSender() const { return FCurrentSender; }

    // Waits up to timeoutMs until no message waits for its computer's name (true then). For
    // short-lived senders such as a command-line tool; an engine never waits.
    bool FlushRemote(int timeoutMs) { return FRemote.Flush(timeoutMs); }
    // Messages to other computers dropped: name not resolved, or too many waiting for it.
    uint64_t RemoteDropped() const { return FRemote.Dropped(); }

    static constexpr size_t kMaxQueued = 100000;

    TNewMessage OnNewMessage;  // owner's thread
    TWarning OnWarning;        // owner's thread
    TWarning OnNotice;         // owner's thread: texts for the log (refused senders)

private:
    struct TMessage {
        std::string Computer, UserName, Text;
        TSender Sender;
    };
    class TReceiver;

    void Open();
    void Close();
    // Reader thread: queues one message for the owner and wakes it.
    void Enqueue(TMessage message);
    // Any thread: a warning for the owner's next Dispatch().
    void QueueWarning(const std::string& text);
    // Reader thread (and the owner's before it starts): a new relay problem is reported once.
    void SetRelayProblem(const std::string& text);
    // Reader thread: queues a text for OnNotice and wakes the owner.
    void Notice(std::string text);

    const TMailSlotOptions FOptions;                       // fixed at construction
    const std::string FRuntimeDir;                         // where the mailbox sockets live
    const std::map<std::string, std::string> FHostsUpper;  // FOptions.Hosts, names upper-cased
    const std::string FComputer, FUserName;                // what our messages carry
    std::string FMailBox = "MailBox";                      // owner's thread
    bool FActive = false;                                  // owner's thread
    int FCheckInterval = 10;                               // owner's thread
    uint64_t FGeneration = 0;                              // owner's thread: bumped on every close
    int FEventFd = -1;                                     // eventfd, written by the reader, read by the owner
    std::unique_ptr<TReceiver> FReceiver;                  // owner's thread; its thread runs while active
    std::map<std::string, int64_t> FStalledUntil;          // owner's thread: send target -> ms deadline
    std::string FLastError;                                // owner's thread
    int FLastSendError = 0;                                // owner's thread
    bool FHeldElsewhere = false;                           // owner's thread
    TSender FCurrentSender;                                // owner's thread, during OnNewMessage

    std::mutex FLock;                    // guards FQueue, FWarnings and FNotices
    std::deque<TMessage> FQueue;         // reader thread -> owner
    std::vector<std::string> FWarnings;  // resolver worker -> owner
    std::vector<std::string> FNotices;   // reader thread -> owner

    mutable std::mutex FRelayProblemLock;
    std::string FRelayProblem;    // guarded by FRelayProblemLock
    bool FNoKeyReported = false;  // owner's thread

    std::atomic<bool> FRelayHeld{false};
    std::atomic<uint64_t> FRemoteRejected[kFrameVerdicts] = {};
    std::atomic<uint64_t> FRemoteRefused{0};
    std::atomic<uint64_t> FDropped{0};
    std::atomic<uint64_t> FRefused{0};
    TRemoteSender FRemote;  // last: its worker reports into the fields above
};
