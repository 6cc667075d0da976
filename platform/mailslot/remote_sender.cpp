#include "remote_sender.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

bool SendUdp(in_addr_t address, uint16_t port, const std::string& bytes)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    const bool ok = ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == ssize_t(bytes.size());
    ::close(s);
    return ok;
}

struct TPending {
    uint16_t Port;
    std::string Bytes;
};

struct TEntry {
    bool HasAddress = false;
    in_addr_t Address = 0;
    int64_t ExpiresMs = 0;  // of the answer or of the failure
    bool Failed = false;
    bool Queueing = false;    // writes queue: first answer not in yet, or the queue is being sent
    bool Refreshing = false;  // an expired answer is being asked again (writes still go out)
    bool Reported = false;    // the failure was reported; again only after the name resolves
    std::deque<TPending> Pending;
};

}  // namespace

struct TRemoteSender::TState {
    TResolver Resolver;
    TReport Report;  // cleared when the worker is left behind
    std::mutex Lock;
    std::condition_variable Wake, Done;
    std::map<std::string, TEntry> Cache;  // upper-cased name -> entry
    std::deque<std::string> ToResolve;
    bool Stopping = false, Abandoned = false, Running = false;
    std::thread Worker;
    std::atomic<uint64_t> Dropped{0};

    void Run();
    // Lock held: no write waits for its name.
    bool Idle() const
    {
        if (!ToResolve.empty())
            return false;
        for (const auto& [key, e] : Cache)
            if (e.Queueing)
                return false;
        return true;
    }
    // Worker, Lock held (released while sending): sends the name's queue in order, then lets
    // writes go out directly again.
    void Flush(std::unique_lock<std::mutex>& lock, const std::string& key);
};

void TRemoteSender::TState::Run()
{
    std::unique_lock lock(Lock);
    for (;;) {
        Wake.wait(lock, [&] { return !ToResolve.empty() || Stopping; });
        if (ToResolve.empty() || Abandoned)
            break;
        const std::string key = ToResolve.front();
        ToResolve.pop_front();
        lock.unlock();
        const std::string answer = Resolver(key);
        lock.lock();
        if (Abandoned)
            break;
        TEntry& e = Cache[key];
        e.Refreshing = false;
        in_addr address{};
        if (!answer.empty() && ::inet_pton(AF_INET, answer.c_str(), &address) == 1) {
            e = {true, address.s_addr, NowMs() + kResolvedLifetimeMs, false, e.Queueing, false, false, std::move(e.Pending)};
            Flush(lock, key);
            Done.notify_all();
        } else if (e.HasAddress && !e.Queueing) {
            e.ExpiresMs = NowMs() + kUnresolvedLifetimeMs;  // keep the last answer, ask again later
        } else {
            e.Failed = true;
            e.Queueing = false;
            e.ExpiresMs = NowMs() + kUnresolvedLifetimeMs;
            Dropped += e.Pending.size();
            e.Pending.clear();
            if (!e.Reported && Report) {
                e.Reported = true;
                Report("Computer " + key + " cannot be found: messages to it are dropped.");
            }
            Done.notify_all();
        }
    }
    Running = false;
    Done.notify_all();
}

void TRemoteSender::TState::Flush(std::unique_lock<std::mutex>& lock, const std::string& key)
{
    for (;;) {
        TEntry& e = Cache[key];
        if (e.Pending.empty()) {
            e.Queueing = false;
            return;
        }
        std::deque<TPending> batch;
        batch.swap(e.Pending);
        const in_addr_t address = e.Address;
        lock.unlock();
        for (const TPending& p : batch)
            SendUdp(address, p.Port, p.Bytes);
        lock.lock();
    }
}

TRemoteSender::TRemoteSender(TResolver resolver, TReport report) : FState(std::make_shared<TState>())
{
    FState->Resolver = resolver ? std::move(resolver) : SystemResolve;
    FState->Report = std::move(report);
}

TRemoteSender::~TRemoteSender()
{
    std::unique_lock lock(FState->Lock);
    if (!FState->Worker.joinable())
        return;
    FState->Stopping = true;
    FState->Wake.notify_all();
    if (FState->Done.wait_for(lock, std::chrono::milliseconds(kFlushMs), [&] { return !FState->Running; })) {
        lock.unlock();
        FState->Worker.join();
        return;
    }
    // The resolver still blocks: shut down now and let it finish on its own.
    FState->Abandoned = true;
    FState->Report = nullptr;
    FState->Worker.detach();
}

bool TRemoteSender::Send(const std::string& name, uint16_t port, std::string bytes)
{
    const std::string key = Upper(name);
    std::unique_lock lock(FState->Lock);
    TEntry& e = FState->Cache[key];
    const int64_t now = NowMs();
    if (e.Failed && now < e.ExpiresMs) {
        ++FState->Dropped;
        return false;
    }
    if (e.HasAddress && !e.Queueing) {
        if (now >= e.ExpiresMs && !e.Refreshing) {
            e.Refreshing = true;
            FState->ToResolve.push_back(key);
            FState->Wake.notify_one();
        }
        const in_addr_t address = e.Address;
        lock.unlock();
        return SendUdp(address, port, bytes);
    }
    if (e.Pending.size() >= kMaxPending) {
        ++FState->Dropped;
        return false;
    }
    e.Pending.push_back({port, std::move(bytes)});
    if (!e.Queueing) {  // unknown, or a failure that expired: ask
        e.Queueing = true;
        e.Failed = false;
        FState->ToResolve.push_back(key);
        FState->Wake.notify_one();
    }
    if (!FState->Worker.joinable()) {
        FState->Running = true;
        FState->Worker = std::thread([state = FState] { state->Run(); });
    }
    return true;
}

bool TRemoteSender::Flush(int timeoutMs)
{
    std::unique_lock lock(FState->Lock);
    return FState->Done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FState->Idle(); });
}

uint64_t TRemoteSender::Dropped() const { return FState->Dropped.load(); }

std::string SystemResolve(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(list);
    return text;
}
