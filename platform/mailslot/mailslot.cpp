#include "mailslot.h"

#include "control_priority.h"
#include "process_identity.h"

#include "frame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
constexpr int kRefusedLogMs = 60000;        // refused senders are logged at most this often
constexpr int kMemberCacheMs = 10000;       // how long a sender's membership answer is kept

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

// "%XX" for every byte but ASCII letters, digits, "_" and "-", so that a name is one safe file
// name ("." and "/" included).
std::string EscapeFileName(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

uint64_t Fnv1a(std::string_view text)
{
    uint64_t h = 1469598103934665603ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string RuntimeDirOf(const TMailSlotOptions& o) { return o.RuntimeDir.empty() ? StationRuntimeDir(o.StationNamespace, false) : o.RuntimeDir; }

// Socket address of a mailbox in a runtime folder. Names match without regard to (ASCII) case,
// as mailbox names always have.
struct TLocalAddress {
    sockaddr_un Addr{};
    socklen_t Length = 0;
    std::string Key;  // the socket's path, also the key of maps
};

std::optional<TLocalAddress> LocalAddress(const std::string& runtimeDir, const std::string& mailBox)
{
    if (mailBox.empty() || runtimeDir.empty())
        return std::nullopt;
    TLocalAddress a;
    a.Key = runtimeDir + "/" + EscapeFileName(AsciiLower(mailBox));
    if (a.Key.size() + 1 > sizeof(a.Addr.sun_path))
        return std::nullopt;
    a.Addr.sun_family = AF_UNIX;
    std::memcpy(a.Addr.sun_path, a.Key.data(), a.Key.size());
    a.Length = socklen_t(offsetof(sockaddr_un, sun_path) + a.Key.size() + 1);
    return a;
}

// Whether a folder of the runtime path may hold the station's sockets: a real folder that no
// user outside the station could have made or can write to.
bool TrustedFolder(const std::string& dir, gid_t stationGroup, std::string* error)
{
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        *error = "runtime folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = "runtime folder " + dir + " is not a folder";
        return false;
    }
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
        *error = "runtime folder " + dir + " is writable by every user";
        return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0 && !(stationGroup != gid_t(-1) && st.st_gid == stationGroup)) {
        *error = "runtime folder " + dir + " belongs to user " + UserText(st.st_uid) + ", outside the station";
        return false;
    }
    return true;
}

// Creates dir (one level) when missing; EEXIST is fine.
bool MakeFolder(const std::string& dir, mode_t mode, std::string* error)
{
    if (::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST)
        return true;
    *error = "cannot create runtime folder " + dir + ": " + std::strerror(errno);
    return false;
}

// Takes the lock file at path (made 0660 for the station's users when missing) for the life of
// the returned descriptor. Invalid when another process holds it (heldElsewhere true) or on
// an error (error says which).
UniqueFd HoldLockFile(const std::string& path, bool* heldElsewhere, std::string* error)
{
    *heldElsewhere = false;
    UniqueFd lock(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660));
    if (!lock) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return lock;
    }
    struct stat st {};
    if (::fstat(lock.Get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0660) != 0660)
        ::fchmod(lock.Get(), 0660);  // every user of the station takes the same lock, whatever our umask
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        *heldElsewhere = errno == EWOULDBLOCK;
        *error = *heldElsewhere ? "held by another process" : "cannot lock " + path + ": " + std::strerror(errno);
        lock.Reset();
    }
    return lock;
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
// One mailbox of a station holds the relay: the one that holds the station's relay lock, a lock
// file in the station's runtime folder (only the station's users reach it). Only the lock holder
// binds the port, so a port that is taken while we hold the lock is someone else's: another
// station's or another program's, never a sibling's.

// The relay lock of a runtime folder: a name no mailbox has (mailbox names escape ".").
std::string RelayLockPath(const std::string& runtimeDir) { return runtimeDir + "/.relay.lock"; }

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

std::string StationRuntimeDir(const std::string& nameSpace, bool systemStation)
{
    std::string base;
    if (const char* env = std::getenv("INGEST_RUNTIME_DIR"); env && *env)
        base = env;
    else if (systemStation)
        base = "/run/ingest";
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        base = std::string(xdg) + "/ingest";
    else
        base = "/tmp/ingest-" + std::to_string(::geteuid());
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string leaf = EscapeFileName(nameSpace.empty() ? std::string("default") : nameSpace);
    // Socket paths hold at most 107 bytes: a long name space keeps its start and a hash.
    constexpr size_t kMaxLeaf = 40;
    if (leaf.size() > kMaxLeaf) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(nameSpace)));
        leaf = leaf.substr(0, kMaxLeaf - 17) + "~" + hash;
    }
    return base + "/" + leaf;
}

bool PrepareRuntimeDir(const TMailSlotOptions& options, std::string* error)
{
    std::string ignored;
    if (!error)
        error = &ignored;
    const std::string dir = RuntimeDirOf(options);
    const size_t slash = dir.rfind('/');
    const std::string base = slash == 0 || slash == std::string::npos ? std::string("/") : dir.substr(0, slash);
    // The base of a user's own station is private; a shared base (/run/ingest, a test's folder)
    // only lets users through to the station folders, which guard themselves.
    const bool own =
        base.rfind("/tmp/ingest-", 0) == 0 || (std::getenv("XDG_RUNTIME_DIR") && base == std::string(std::getenv("XDG_RUNTIME_DIR")) + "/ingest");
    if (!MakeFolder(base, own ? 0700 : 0711, error) || !TrustedFolder(base, options.StationGroup, error))
        return false;
    if (!MakeFolder(dir, 0770, error) || !TrustedFolder(dir, options.StationGroup, error))
        return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid()) {
        // Ours: the station's group, inherited by every socket and lock file made inside.
        if (options.StationGroup != gid_t(-1) && st.st_gid != options.StationGroup) {
            [[maybe_unused]] const int rc = ::chown(dir.c_str(), uid_t(-1), options.StationGroup);
        }
        if ((st.st_mode & 07777) != 02770)
            ::chmod(dir.c_str(), 02770);
    }
    return true;
}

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
    TReceiver(TMailSlot& owner, UniqueFd socket, UniqueFd lock, std::string ownKey)
        : FOwner(owner), FSocket(std::move(socket)), FLockFile(std::move(lock)), FOwnKey(std::move(ownKey)), FName(owner.FMailBox)
    {}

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
        // The name is free again: the socket goes first, then the lock that guards it.
        FSocket.Reset();
        ::unlink(FOwnKey.c_str());
        FLockFile.Reset();
    }

private:
    void TryHoldRelay()
    {
        FLastRelayTry = NowMs();
        if (!FRelayLock) {
            bool held = false;
            std::string error;
            FRelayLock = HoldLockFile(RelayLockPath(FOwner.FRuntimeDir), &held, &error);
        }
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
        TakeControlPriority();
        std::vector<char> buffer(kMaxDatagram);
        for (;;) {
            const bool retryRelay = FRelayWanted && !FRelay;
            pollfd fds[3] = {{FStop.Get(), POLLIN, 0}, {FSocket.Get(), POLLIN, 0}, {FRelay.Get(), POLLIN, 0}};
            int timeout = -1;
            if (retryRelay)
                timeout = int(std::max<int64_t>(0, FLastRelayTry + kRelayRetryMs - NowMs()));
            if (FRefusedSinceLog > 0) {
                const int logIn = int(std::max<int64_t>(0, FNextRefusedLog - NowMs()));
                timeout = timeout < 0 ? logIn : std::min(timeout, logIn);
            }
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
            if (FRefusedSinceLog > 0 && NowMs() >= FNextRefusedLog)
                LogRefused();
        }
    }

    // Whether the kernel's view of a sender lets it write to this station's mailboxes. Answers
    // are kept a few seconds: the user database is not read for every datagram.
    bool Allowed(const ucred& cred)
    {
        const uint64_t key = (uint64_t(cred.uid) << 32) | cred.gid;
        const int64_t now = NowMs();
        const auto it = FMembers.find(key);
        if (it != FMembers.end() && now < it->second.second)
            return it->second.first;
        if (FMembers.size() > 1024)
            FMembers.clear();
        const bool member = StationMember(cred.uid, cred.gid, FOwner.FOptions.StationGroup);
        FMembers[key] = {member, now + kMemberCacheMs};
        return member;
    }

    void Refuse(const ucred& cred)
    {
        ++FOwner.FRefused;
        ++FRefusedSinceLog;
        FLastRefused = cred;
        if (NowMs() >= FNextRefusedLog)
            LogRefused();
    }

    void LogRefused()
    {
        FOwner.Notice("mailbox " + FName + ": refused " + std::to_string(FRefusedSinceLog) +
                      " message(s) from outside the station (latest from uid " + std::to_string(FLastRefused.uid) + ", pid " +
                      std::to_string(FLastRefused.pid) + ")");
        FRefusedSinceLog = 0;
        FNextRefusedLog = NowMs() + kRefusedLogMs;
    }

    void DrainMailBox(std::vector<char>& buffer)
    {
        for (;;) {
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            iovec iov{buffer.data(), buffer.size()};
            msghdr header{};
            header.msg_iov = &iov;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(FSocket.Get(), &header, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;  // EAGAIN: drained
            }
            // The kernel fills in every sender's credentials (SO_PASSCRED is on before bind).
            ucred cred{0, uid_t(-1), gid_t(-1)};
            bool known = false;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                    known = true;
                }
            if (!known || !Allowed(cred)) {
                Refuse(cred);
                continue;
            }
            // A frame from another computer that the station's relay (one of its users) hands on
            // comes with what the relay checked: the sender is that computer, not the relay.
            TSender sender{true, int64_t(cred.uid), int64_t(cred.pid), {}, {}};
            std::string_view bytes;
            if (size_t(n) <= buffer.size())
                bytes = std::string_view(buffer.data(), size_t(n));
            if (std::optional<TRelayedFrame> relayed = DecodeRelayedFrame(bytes)) {
                sender.Local = false;
                sender.Address = std::move(relayed->Address);
                sender.KeyId = std::move(relayed->KeyId);
                bytes = relayed->Frame;
            }
            std::optional<TMailFrame> frame;
            if (!bytes.empty())
                frame = DecodeMailFrame(bytes);
            if (!frame) {
                ++FOwner.FDropped;
                continue;
            }
            FOwner.Enqueue({std::move(frame->Computer), std::move(frame->UserName), std::move(frame->Text), std::move(sender)});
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
            const std::optional<TLocalAddress> to = LocalAddress(FOwner.FRuntimeDir, frame->MailBox);
            if (!to)
                continue;
            char address[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
            if (to->Key == FOwnKey)  // our own mailbox: this thread is its reader
                FOwner.Enqueue({std::move(frame->Computer),
                                std::move(frame->UserName),
                                std::move(frame->Text),
                                {false, -1, -1, address, FOwner.FOptions.Key->Id}});
            else
                SendLocal(*to, EncodeRelayedFrame(address, FOwner.FOptions.Key->Id, bytes), FStalledUntil);
        }
    }

    TMailSlot& FOwner;
    UniqueFd FSocket;                         // the mailbox; read by the reader thread
    UniqueFd FLockFile;                       // locked while we hold the name
    const std::string FOwnKey;                // the socket's path
    const std::string FName;                  // the mailbox name, for the log
    UniqueFd FStop;                           // written by the owner to end the reader thread
    UniqueFd FRelay;                          // reader thread (first attempt on the owner's thread before Start)
    UniqueFd FRelayLock;                      // held with FRelay: this mailbox is its station's relay
    std::optional<TFrameVerifier> FVerifier;  // reader thread
    int64_t FLastRejectReport = 0;            // reader thread
    bool FRelayWanted = false;
    bool FAnyHost = true;
    std::set<uint32_t> FAllowed;  // IPv4 addresses (network order) allowed to use the relay
    int64_t FLastRelayTry = 0;
    std::map<std::string, int64_t> FStalledUntil;           // reader thread: forward targets timed out
    std::map<uint64_t, std::pair<bool, int64_t>> FMembers;  // reader thread: uid/gid -> member, until
    uint64_t FRefusedSinceLog = 0;                          // reader thread
    int64_t FNextRefusedLog = 0;                            // reader thread
    ucred FLastRefused{};                                   // reader thread
    std::thread FThread;
};

TMailSlot::TMailSlot(TMailSlotOptions options)
    : FOptions(std::move(options)), FRuntimeDir(RuntimeDirOf(FOptions)), FHostsUpper(UpperKeys(FOptions.Hosts)), FComputer(MailSlotComputerName()),
      FUserName(MailSlotUserName()), FEventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      FRemote(FOptions.Resolver, [this](const std::string& text) { QueueWarning(text); })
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
    FLastError.clear();
    FHeldElsewhere = false;
    if (FEventFd < 0) {
        FLastError = "no event descriptor";
        return;
    }
    TMailSlotOptions where = FOptions;
    where.RuntimeDir = FRuntimeDir;
    if (!PrepareRuntimeDir(where, &FLastError))
        return;
    const std::optional<TLocalAddress> address = LocalAddress(FRuntimeDir, FMailBox);
    if (!address) {
        FLastError = "mailbox \"" + FMailBox + "\" has no socket name in " + FRuntimeDir + " (empty, or the path is longer than 107 bytes)";
        return;
    }
    // The lock decides who holds the name; a socket file without a locked holder is stale.
    UniqueFd lock = HoldLockFile(address->Key + ".lock", &FHeldElsewhere, &FLastError);
    if (!lock)
        return;
    ::unlink(address->Key.c_str());  // left behind by a holder that was killed
    UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    if (!s || ::setsockopt(s.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(s.Get(), reinterpret_cast<const sockaddr*>(&address->Addr), address->Length) != 0) {
        FLastError = "cannot create mailbox socket " + address->Key + ": " + std::strerror(errno);
        return;
    }
    // Writable by the station's group (the folder's, set-group-id): operators and engines.
    ::chmod(address->Key.c_str(), 0660);
    auto receiver = std::make_unique<TReceiver>(*this, std::move(s), std::move(lock), address->Key);
    if (const std::string problem = RemoteReceiveProblem(FOptions); !problem.empty())
        QueueWarning(problem);  // closed: no relay without the key
    else if (FOptions.RemoteReceive) {
        std::set<uint32_t> allowed;
        for (const std::string& host : FOptions.RemoteHosts)
            for (const sockaddr_in& a : ResolveComputer(FHostsUpper, host, FOptions.RelayPort))
                allowed.insert(a.sin_addr.s_addr);
        receiver->SetRelay(std::move(allowed), FOptions.RemoteHosts.empty());
    }
    if (!receiver->Start()) {
        FLastError = "cannot start the mailbox reader";
        return;
    }
    FReceiver = std::move(receiver);
    FActive = true;
}

void TMailSlot::Notice(std::string text)
{
    {
        std::lock_guard guard(FLock);
        FNotices.push_back(std::move(text));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FEventFd, &one, sizeof one);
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
    std::vector<std::string> warnings, notices;
    {
        std::lock_guard guard(FLock);
        batch.swap(FQueue);
        warnings.swap(FWarnings);
        notices.swap(FNotices);
    }
    if (OnWarning)
        for (const std::string& w : warnings)
            OnWarning(w);
    if (OnNotice)
        for (const std::string& w : notices)
            OnNotice(w);
    const uint64_t generation = FGeneration;
    for (const TMessage& m : batch) {
        if (!FActive || FGeneration != generation)
            return;  // closed by a handler: the rest belonged to the old mailbox
        if (!OnNewMessage)
            continue;
        FCurrentSender = m.Sender;
        try {
            OnNewMessage(m.Computer, m.UserName, m.Text);
        } catch (...) {
            // One failing message must not stop the receiver; the handler reports its own errors.
        }
        FCurrentSender = {};
    }
}

bool MailBoxHeld(const TMailSlotOptions& options, const std::string& mailBox)
{
    const std::optional<TLocalAddress> a = LocalAddress(RuntimeDirOf(options), mailBox);
    if (!a)
        return false;
    // Connecting a datagram socket only names its peer: it succeeds exactly when a live socket
    // is bound there (a file left by a killed holder refuses).
    UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return s && ::connect(s.Get(), reinterpret_cast<const sockaddr*>(&a->Addr), a->Length) == 0;
}

std::string MailBoxSocketPath(const TMailSlotOptions& options, const std::string& mailBox)
{
    const std::optional<TLocalAddress> a = LocalAddress(RuntimeDirOf(options), mailBox);
    return a ? a->Key : std::string();
}

bool TMailSlot::SendMessage(const std::string& pc, const std::string& mailBox, const std::string& text)
{
    std::string bytes = EncodeMailFrame({mailBox, FUserName, FComputer, text});
    if (pc.empty() || pc == "." || AsciiUpper(pc) == AsciiUpper(FComputer)) {
        const std::optional<TLocalAddress> to = LocalAddress(FRuntimeDir, mailBox);
        FLastSendError = 0;
        if (to && SendLocal(*to, bytes, FStalledUntil))
            return true;
        FLastSendError = to ? errno : ENAMETOOLONG;
        return false;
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
