#include "mailslot.h"

#include "frame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kSendWaitMs = 1000;      // longest wait for a receiver whose queue is full
constexpr int kStalledMs = 5000;       // no waiting for that receiver again for this long
constexpr int kRelayRetryMs = 1000;    // how often a mailbox tries to take the relay over
constexpr int kRelayBuffer = 4 << 20;  // kernel buffer of the relay socket (bursts)
constexpr size_t kMaxDatagram = 256 * 1024;
constexpr int64_t kRejectReportMs = 60000;  // remote drops are reported at most this often

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : FFd(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : FFd(o.Release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept
    {
        Reset(o.Release());
        return *this;
    }
    ~UniqueFd() { Reset(); }
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }
    void Reset(int fd = -1)
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = fd;
    }
    explicit operator bool() const { return FFd >= 0; }

private:
    int FFd = -1;
};

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string AsciiLower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string AsciiUpper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// Characters (code points) of UTF-8 text; stray bytes count one each.
size_t Utf8Length(const std::string& s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Abstract-namespace address of a mailbox. Names match without regard to (ASCII) case, as
// mailbox names always have.
struct TLocalAddress {
    sockaddr_un Addr{};
    socklen_t Length = 0;
    std::string Key;  // the name bytes, for maps
};

std::optional<TLocalAddress> LocalAddress(const std::string& nameSpace, const std::string& mailBox)
{
    if (mailBox.empty() || mailBox.find('\0') != std::string::npos || nameSpace.find('\0') != std::string::npos)
        return std::nullopt;
    TLocalAddress a;
    a.Key = "ingest-mailslot/" + std::to_string(::geteuid()) + "/" + nameSpace + "/" + AsciiLower(mailBox);
    if (a.Key.size() + 1 > sizeof(a.Addr.sun_path))
        return std::nullopt;
    a.Addr.sun_family = AF_UNIX;
    std::memcpy(a.Addr.sun_path + 1, a.Key.data(), a.Key.size());  // sun_path[0] == 0: abstract
    a.Length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + a.Key.size());
    return a;
}

// Sends one datagram to a local mailbox. Waits up to kSendWaitMs when the receiver's queue is
// full, unless that receiver timed out recently (stalledUntil, per target).
bool SendLocal(const TLocalAddress& to, std::string_view bytes, std::map<std::string, int64_t>& stalledUntil)
{
    UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s)
        return false;
    const auto stalled = stalledUntil.find(to.Key);
    const bool wait = stalled == stalledUntil.end() || NowMs() >= stalled->second;
    if (wait) {
        const timeval tv{kSendWaitMs / 1000, (kSendWaitMs % 1000) * 1000};
        ::setsockopt(s.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    ssize_t n;
    do {
        n = ::sendto(s.Get(), bytes.data(), bytes.size(), wait ? 0 : MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to.Addr), to.Length);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        if (stalled != stalledUntil.end())
            stalledUntil.erase(stalled);
        return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        stalledUntil[to.Key] = NowMs() + kStalledMs;
    return false;  // ECONNREFUSED/ENOENT: nobody holds the name
}

// "host" or "host:port" -> host and port; nullopt for a bad port.
std::optional<std::pair<std::string, uint16_t>> SplitHostPort(const std::string& value, uint16_t defaultPort)
{
    const size_t colon = value.rfind(':');
    if (colon == std::string::npos)
        return std::pair{value, defaultPort};
    const std::string digits = value.substr(colon + 1);
    char* end = nullptr;
    const unsigned long p = std::strtoul(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || p == 0 || p > 65535)
        return std::nullopt;
    return std::pair{value.substr(0, colon), uint16_t(p)};
}

// "host" or "host:port" -> IPv4 addresses with port (host numeric or a name).
std::vector<sockaddr_in> ResolveHostPort(const std::string& value, uint16_t defaultPort)
{
    const auto hostPort = SplitHostPort(value, defaultPort);
    std::vector<sockaddr_in> out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (!hostPort || hostPort->first.empty() || ::getaddrinfo(hostPort->first.c_str(), nullptr, &hints, &list) != 0)
        return out;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        sockaddr_in a = *reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        a.sin_port = htons(hostPort->second);
        out.push_back(a);
    }
    ::freeaddrinfo(list);
    return out;
}

// A computer name -> its relay addresses: the Hosts table first, then the system resolver.
std::vector<sockaddr_in> ResolveComputer(const std::map<std::string, std::string>& hostsUpper, const std::string& computer, uint16_t relayPort)
{
    const auto it = hostsUpper.find(AsciiUpper(computer));
    return ResolveHostPort(it != hostsUpper.end() ? it->second : computer, relayPort);
}

UniqueFd HoldRelay(uint16_t port)
{
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s)
        return s;
    // Bursts (the engine's start-up series) must fit while the forwarder catches up.
    if (::setsockopt(s.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &kRelayBuffer, sizeof kRelayBuffer) != 0)
        ::setsockopt(s.Get(), SOL_SOCKET, SO_RCVBUF, &kRelayBuffer, sizeof kRelayBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        s.Reset();  // held by another mailbox of this computer: try again later
    return s;
}

// ---- The station's relay --------------------------------------------------------------
// One mailbox of a station holds the relay: the one that holds the station's relay lock, an
// abstract name made from the station name space. Only the lock holder binds the port, so a
// port that is taken while we hold the lock is someone else's: another station's or another
// program's, never a sibling's.

UniqueFd HoldRelayLock(const std::string& nameSpace)
{
    const std::string name = "ingest-relay/" + nameSpace;
    sockaddr_un a{};
    if (name.size() + 1 > sizeof a.sun_path || nameSpace.find('\0') != std::string::npos)
        return {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s && ::bind(s.Get(), reinterpret_cast<const sockaddr*>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0)
        s.Reset();
    return s;
}

// The user id of the socket bound to UDP port (IPv4 or IPv6), as the kernel lists it.
std::optional<uid_t> UdpPortOwner(uint16_t port)
{
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
            char local[64] = {};
            unsigned uid = 0;
            if (std::sscanf(line.c_str(), "%*s %63s %*s %*s %*s %*s %*s %u", local, &uid) == 2 && std::string_view(local).ends_with(wanted))
                return uid_t(uid);
        }
    }
    return std::nullopt;
}

std::string UserNameOf(uid_t uid)
{
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string RelayPortTakenText(uint16_t port)
{
    const std::optional<uid_t> owner = UdpPortOwner(port);
    std::string who = "another program";
    if (owner && *owner == ::geteuid())
        who = "another station or program of this user";
    else if (owner)
        who = "a program of user " + UserNameOf(*owner);
    return "Relay port " + std::to_string(port) + " is held by " + who +
           ": this station receives no messages from other computers until it is free. Give each station on a computer its own "
           "[MailSlot] RelayPort in TConfig.ini.";
}

// ------------------------------------------------------------------------------------------

std::map<std::string, std::string> UpperKeys(const std::map<std::string, std::string>& hosts)
{
    std::map<std::string, std::string> out;
    for (const auto& [name, address] : hosts)
        out[AsciiUpper(name)] = address;
    return out;
}

}  // namespace

std::string MailSlotComputerName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string MailSlotUserName()
{
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    if (const char* user = ::getenv("USER"))
        return user;
    return std::to_string(::geteuid());
}

// The socket, the relay and the reader thread of one activation.
class TMailSlot::TReceiver {
public:
    TReceiver(TMailSlot& owner, UniqueFd socket, std::string ownKey) : FOwner(owner), FSocket(std::move(socket)), FOwnKey(std::move(ownKey)) {}

    // Owner's thread, before Start(): the relay settings and the first attempt to hold it.
    void SetRelay(std::set<uint32_t> allowed, bool anyHost)
    {
        FRelayWanted = true;
        FVerifier.emplace(*FOwner.FOptions.Key, FOwner.FOptions.StationNamespace);
        FAllowed = std::move(allowed);
        FAnyHost = anyHost;
        TryHoldRelay();
    }

    bool Start()
    {
        FStop.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!FStop)
            return false;
        FThread = std::thread([this] { Run(); });
        return true;
    }

    ~TReceiver()
    {
        if (FThread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(FStop.Get(), &one, sizeof one);
            FThread.join();
        }
        FRelay.Reset();  // the port before the lock: a sibling that takes the lock finds the port free
        FRelayLock.Reset();
        FOwner.FRelayHeld = false;
    }

private:
    void TryHoldRelay()
    {
        FLastRelayTry = NowMs();
        if (!FRelayLock)
            FRelayLock = HoldRelayLock(FOwner.FOptions.StationNamespace);
        if (!FRelayLock) {
            FOwner.SetRelayProblem({});  // another mailbox of the station holds the relay
            return;
        }
        FRelay = HoldRelay(FOwner.FOptions.RelayPort);
        FOwner.FRelayHeld = bool(FRelay);
        if (FRelay) {
            FOwner.SetRelayProblem({});
        } else {
            FRelayLock.Reset();  // let a sibling try too
            FOwner.SetRelayProblem(RelayPortTakenText(FOwner.FOptions.RelayPort));
        }
    }

    // Reader thread: counts a dropped relay datagram and tells the operator at most once a minute.
    void Reject(TFrameVerdict reason, const sockaddr_in& from)
    {
        ++FOwner.FRemoteRejected[size_t(reason)];
        const int64_t now = NowMs();
        if (FLastRejectReport && now - FLastRejectReport < kRejectReportMs)
            return;
        FLastRejectReport = now;
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        std::string text = "Messages from other computers dropped so far:";
        for (size_t i = 1; i < kFrameVerdicts; ++i)
            if (const uint64_t n = FOwner.FRemoteRejected[i].load())
                text += " " + std::to_string(n) + " " + FrameVerdictText(TFrameVerdict(i)) + ",";
        text.back() = ';';
        text += std::string(" the latest from ") + address + ".";
        FOwner.QueueWarning(text);
    }

    // Reader thread.
    void Run()
    {
        std::vector<char> buffer(kMaxDatagram);
        for (;;) {
            const bool retryRelay = FRelayWanted && !FRelay;
            pollfd fds[3] = {{FStop.Get(), POLLIN, 0}, {FSocket.Get(), POLLIN, 0}, {FRelay.Get(), POLLIN, 0}};
            int timeout = -1;
            if (retryRelay)
                timeout = int(std::max<int64_t>(0, FLastRelayTry + kRelayRetryMs - NowMs()));
            const int ready = ::poll(fds, FRelay ? 3 : 2, timeout);
            if (ready < 0 && errno != EINTR)
                return;  // cannot happen with valid descriptors; the owner's close still joins
            if (fds[0].revents)
                return;
            if (fds[1].revents)
                DrainMailBox(buffer);
            if (FRelay && fds[2].revents)
                DrainRelay(buffer);
            if (retryRelay && NowMs() >= FLastRelayTry + kRelayRetryMs)
                TryHoldRelay();
        }
    }

    void DrainMailBox(std::vector<char>& buffer)
    {
        for (;;) {
            const ssize_t n = ::recv(FSocket.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;  // EAGAIN: drained
            }
            std::optional<TMailFrame> frame;
            if (size_t(n) <= buffer.size())
                frame = DecodeMailFrame(std::string_view(buffer.data(), size_t(n)));
            if (!frame) {
                ++FOwner.FDropped;
                continue;
            }
            FOwner.Enqueue({std::move(frame->Computer), std::move(frame->UserName), std::move(frame->Text)});
        }
    }

    void DrainRelay(std::vector<char>& buffer)
    {
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n =
                ::recvfrom(FRelay.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (!FAnyHost && !FAllowed.count(from.sin_addr.s_addr)) {
                ++FOwner.FRemoteRefused;
                continue;
            }
            // Only frames signed with the station key, for this station, fresh and not seen before.
            std::string_view bytes;
            const TFrameVerdict verdict = size_t(n) <= buffer.size()
                                              ? FVerifier->Check(std::string_view(buffer.data(), size_t(n)), UnixTimeMs(), bytes)
                                              : TFrameVerdict::Malformed;
            if (verdict != TFrameVerdict::Accepted) {
                Reject(verdict, from);
                continue;
            }
            std::optional<TMailFrame> frame = DecodeMailFrame(bytes);
            if (!frame) {
                Reject(TFrameVerdict::Malformed, from);
                continue;
            }
            const std::optional<TLocalAddress> to = LocalAddress(FOwner.FOptions.StationNamespace, frame->MailBox);
            if (!to)
                continue;
            if (to->Key == FOwnKey)  // our own mailbox: this thread is its reader
                FOwner.Enqueue({std::move(frame->Computer), std::move(frame->UserName), std::move(frame->Text)});
            else
                SendLocal(*to, bytes, FStalledUntil);
        }
    }

    TMailSlot& FOwner;
    UniqueFd FSocket;  // the mailbox; read by the reader thread
    const std::string FOwnKey;
    UniqueFd FStop;                           // written by the owner to end the reader thread
    UniqueFd FRelay;                          // reader thread (first attempt on the owner's thread before Start)
    UniqueFd FRelayLock;                      // held with FRelay: this mailbox is its station's relay
    std::optional<TFrameVerifier> FVerifier;  // reader thread
    int64_t FLastRejectReport = 0;            // reader thread
    bool FRelayWanted = false;
    bool FAnyHost = true;
    std::set<uint32_t> FAllowed;  // IPv4 addresses (network order) allowed to use the relay
    int64_t FLastRelayTry = 0;
    std::map<std::string, int64_t> FStalledUntil;  // reader thread: forward targets timed out
    std::thread FThread;
};

TMailSlot::TMailSlot(TMailSlotOptions options)
    : FOptions(std::move(options)), FHostsUpper(UpperKeys(FOptions.Hosts)), FComputer(MailSlotComputerName()), FUserName(MailSlotUserName()),
      FEventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), FRemote(FOptions.Resolver, [this](const std::string& text) { QueueWarning(text); })
{}

void TMailSlot::QueueWarning(const std::string& text)
{
    {
        std::lock_guard guard(FLock);
        FWarnings.push_back(text);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FEventFd, &one, sizeof one);
}

void TMailSlot::SetRelayProblem(const std::string& text)
{
    {
        std::lock_guard guard(FRelayProblemLock);
        if (FRelayProblem == text)
            return;
        FRelayProblem = text;
    }
    if (!text.empty())
        QueueWarning(text);
}

std::string TMailSlot::RelayProblem() const
{
    std::lock_guard guard(FRelayProblemLock);
    return FRelayProblem;
}

uint64_t TMailSlot::RemoteRejected() const
{
    uint64_t sum = 0;
    for (const auto& n : FRemoteRejected)
        sum += n.load();
    return sum;
}

std::string RemoteReceiveProblem(const TMailSlotOptions& options)
{
    if (!options.RemoteReceive || options.Key)
        return {};
    return "RemoteReceive=1 needs the station key: " + options.KeyProblem + ". Make one with 'ingest-ctl key new'.";
}

TMailSlot::~TMailSlot()
{
    Close();
    if (FEventFd >= 0)
        ::close(FEventFd);
}

void TMailSlot::SetMailBox(const std::string& name)
{
    if (name == FMailBox)
        return;
    if (Utf8Length(name) > size_t(kMaxMailBoxName)) {
        if (OnWarning)
            OnWarning("MailBox name cannot be greater than 8 characters long.");
        return;
    }
    const bool wasActive = FActive;
    Close();
    FMailBox = name;
    if (wasActive)
        Open();
}

void TMailSlot::SetActive(bool value)
{
    if (value == FActive)
        return;
    if (value)
        Open();
    else
        Close();
}

void TMailSlot::SetCheckInterval(int milliseconds) { FCheckInterval = std::clamp(milliseconds, 1, 1000); }

void TMailSlot::Open()
{
    const std::optional<TLocalAddress> address = LocalAddress(FOptions.StationNamespace, FMailBox);
    if (!address || FEventFd < 0)
        return;
    UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s || ::bind(s.Get(), reinterpret_cast<const sockaddr*>(&address->Addr), address->Length) != 0)
        return;  // held by another process: stay inactive, quietly
    auto receiver = std::make_unique<TReceiver>(*this, std::move(s), address->Key);
    if (const std::string problem = RemoteReceiveProblem(FOptions); !problem.empty())
        QueueWarning(problem);  // closed: no relay without the key
    else if (FOptions.RemoteReceive) {
        std::set<uint32_t> allowed;
        for (const std::string& host : FOptions.RemoteHosts)
            for (const sockaddr_in& a : ResolveComputer(FHostsUpper, host, FOptions.RelayPort))
                allowed.insert(a.sin_addr.s_addr);
        receiver->SetRelay(std::move(allowed), FOptions.RemoteHosts.empty());
    }
    if (!receiver->Start())
        return;
    FReceiver = std::move(receiver);
    FActive = true;
}

void TMailSlot::Close()
{
    if (!FActive)
        return;
    FReceiver.reset();  // joins the reader thread, releases the name and the relay
    FActive = false;
    ++FGeneration;
    {
        std::lock_guard guard(FLock);
        FQueue.clear();
    }
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(FEventFd, &count, sizeof count);
}

void TMailSlot::Enqueue(TMessage message)
{
    bool wake;
    {
        std::lock_guard guard(FLock);
        if (FQueue.size() >= kMaxQueued) {
            ++FDropped;
            return;
        }
        wake = FQueue.empty();
        FQueue.push_back(std::move(message));
    }
    if (wake) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(FEventFd, &one, sizeof one);
    }
}

void TMailSlot::Dispatch()
{
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(FEventFd, &count, sizeof count);
    std::deque<TMessage> batch;
    std::vector<std::string> warnings;
    {
        std::lock_guard guard(FLock);
        batch.swap(FQueue);
        warnings.swap(FWarnings);
    }
    if (OnWarning)
        for (const std::string& w : warnings)
            OnWarning(w);
    const uint64_t generation = FGeneration;
    for (const TMessage& m : batch) {
        if (!FActive || FGeneration != generation)
            return;  // closed by a handler: the rest belonged to the old mailbox
        if (!OnNewMessage)
            continue;
        try {
            OnNewMessage(m.Computer, m.UserName, m.Text);
        } catch (...) {
            // One failing message must not stop the receiver; the handler reports its own errors.
        }
    }
}

bool MailBoxHeld(const std::string& nameSpace, const std::string& mailBox)
{
    const std::optional<TLocalAddress> a = LocalAddress(nameSpace, mailBox);
    if (!a)
        return false;
    // Connecting a datagram socket only names its peer: it succeeds exactly when the name is bound.
    UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return s && ::connect(s.Get(), reinterpret_cast<const sockaddr*>(&a->Addr), a->Length) == 0;
}

std::string MailBoxSocketPath(const std::string& nameSpace, const std::string& mailBox)
{
    const std::optional<TLocalAddress> a = LocalAddress(nameSpace, mailBox);
    return a ? "@" + a->Key : std::string();
}

bool TMailSlot::SendMessage(const std::string& pc, const std::string& mailBox, const std::string& text)
{
    std::string bytes = EncodeMailFrame({mailBox, FUserName, FComputer, text});
    if (pc.empty() || pc == "." || AsciiUpper(pc) == AsciiUpper(FComputer)) {
        const std::optional<TLocalAddress> to = LocalAddress(FOptions.StationNamespace, mailBox);
        return to && SendLocal(*to, bytes, FStalledUntil);
    }
    // Other computers take only frames signed with the station key.
    if (!FOptions.Key) {
        if (!std::exchange(FNoKeyReported, true))
            QueueWarning("Messages to other computers need the station key: " + FOptions.KeyProblem + ". Make one with 'ingest-ctl key new'.");
        return false;
    }
    bytes = SignFrame(*FOptions.Key, FOptions.StationNamespace, bytes);
    if (bytes.empty())
        return false;
    // A numeric address (the Hosts table's, or pc itself) goes out at once; a name through the
    // cache and the resolver's worker.
    const auto it = FHostsUpper.find(AsciiUpper(pc));
    const auto hostPort = SplitHostPort(it != FHostsUpper.end() ? it->second : pc, FOptions.RelayPort);
    if (!hostPort || hostPort->first.empty())
        return false;
    in_addr address{};
    if (::inet_pton(AF_INET, hostPort->first.c_str(), &address) != 1)
        return FRemote.Send(hostPort->first, hostPort->second, bytes);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    to.sin_port = htons(hostPort->second);
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return s && ::sendto(s.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == ssize_t(bytes.size());
}
