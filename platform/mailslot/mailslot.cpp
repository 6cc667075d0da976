#include "mailslot.h"

#include "frame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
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
        FOwner.FRelayHeld = false;
    }

private:
    void TryHoldRelay()
    {
        FLastRelayTry = NowMs();
        FRelay = HoldRelay(FOwner.FOptions.RelayPort);
        FOwner.FRelayHeld = bool(FRelay);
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
            const std::string_view bytes(buffer.data(), std::min(size_t(n), buffer.size()));
            std::optional<TMailFrame> frame;
            if (size_t(n) <= buffer.size())
                frame = DecodeMailFrame(bytes);
            if (!frame) {
                ++FOwner.FDropped;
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
    UniqueFd FStop;   // written by the owner to end the reader thread
    UniqueFd FRelay;  // reader thread (first attempt on the owner's thread before Start)
    bool FRelayWanted = false;
    bool FAnyHost = true;
    std::set<uint32_t> FAllowed;  // IPv4 addresses (network order) allowed to use the relay
    int64_t FLastRelayTry = 0;
    std::map<std::string, int64_t> FStalledUntil;  // reader thread: forward targets timed out
    std::thread FThread;
};

TMailSlot::TMailSlot(TMailSlotOptions options)
    : FOptions(std::move(options)), FHostsUpper(UpperKeys(FOptions.Hosts)), FComputer(MailSlotComputerName()), FUserName(MailSlotUserName()),
      FEventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), FRemote(FOptions.Resolver, [this](const std::string& text) {
          {
              std::lock_guard guard(FLock);
              FWarnings.push_back(text);
          }
          const uint64_t one = 1;
          [[maybe_unused]] const ssize_t n = ::write(FEventFd, &one, sizeof one);
      })
{}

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
    if (FOptions.RemoteReceive) {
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
    const std::string bytes = EncodeMailFrame({mailBox, FUserName, FComputer, text});
    if (pc.empty() || pc == "." || AsciiUpper(pc) == AsciiUpper(FComputer)) {
        const std::optional<TLocalAddress> to = LocalAddress(FOptions.StationNamespace, mailBox);
        return to && SendLocal(*to, bytes, FStalledUntil);
    }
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
