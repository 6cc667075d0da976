#pragma once
// Datagrams to other computers' relays by computer name, without ever waiting for the name
// resolver on the caller's thread.
//
// Names are resolved on a worker thread and cached: an answer for kResolvedLifetimeMs, a
// failure for kUnresolvedLifetimeMs. A write to a name whose answer is not in yet waits in that
// name's queue and is sent by the worker, in order, when the answer arrives. An expired answer
// is still used while the worker asks again, so a known computer never queues.
//
// Drop policy: a name's queue holds at most kMaxPending messages; a write beyond that is refused
// (the queue keeps the oldest, so what arrives is a gap-free beginning) and counted. When a name
// does not resolve, its queued messages and every write to it until the failure expires are
// dropped and counted, and the failure is reported once (until the name resolves again).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TRemoteSender {
public:
    // Name -> numeric IPv4 address, empty when the name does not resolve. Runs on the worker
    // thread and may block.
    using TResolver = std::function<std::string(const std::string& name)>;
    // Worker thread: the text of a failure to report, once per name.
    using TReport = std::function<void(const std::string& text)>;

    static constexpr int64_t kResolvedLifetimeMs = 5 * 60 * 1000;
    static constexpr int64_t kUnresolvedLifetimeMs = 30 * 1000;
    static constexpr size_t kMaxPending = 1000;  // per name
    static constexpr int kFlushMs = 1000;        // longest wait at destruction for queued writes

    TRemoteSender(TResolver resolver, TReport report);
    // Waits up to kFlushMs for queued writes (so that a short-lived sender still delivers),
    // then leaves a resolver that still blocks behind.
    ~TRemoteSender();
    TRemoteSender(const TRemoteSender&) = delete;
    TRemoteSender& operator=(const TRemoteSender&) = delete;

    // Sends bytes to name:port now, or queues them until name resolves. Never waits for the
    // resolver. False when the bytes are dropped (the name did not resolve, or its queue is
    // full) or the send fails.
    bool Send(const std::string& name, uint16_t port, std::string bytes);

    // Waits up to timeoutMs until no write waits for its name; true when none does. For
    // short-lived senders (a command-line tool), never for an engine.
    bool Flush(int timeoutMs);

    // Messages dropped because their computer's name did not resolve or its queue was full.
    uint64_t Dropped() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;  // shared with the worker, which may outlive this object
};

// The system resolver: the first IPv4 address of name, empty when there is none.
std::string SystemResolve(const std::string& name);
