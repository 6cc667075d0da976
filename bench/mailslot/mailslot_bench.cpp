// Mailbox latency and burst rate between two processes on this computer.
//   mailslot_bench [--count N]
// A child process holds a mailbox on a Qt event loop (as the console and the engine do); the
// parent writes N messages one at a time, then N back to back. Each message carries its send
// time (CLOCK_MONOTONIC, shared by both processes); the child measures send -> handler.
// Then the extra cost of a frame to another computer: signing it on the sender and checking it
// on the relay, against building and parsing the same unsigned frame.
#include "frame.h"
#include "mailslot.h"
#include "mailslot_component.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double Percentile(std::vector<int64_t> v, double p)
{
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size())))]) / 1000.0;
}

int Receiver(int argc, char* argv[], int count, int readyFd)
{
    QCoreApplication app(argc, argv);
    TMailSlotComponent slot;
    std::vector<int64_t> latency, burst;
    latency.reserve(size_t(count));
    int64_t firstBurstSend = 0, lastBurstArrival = 0;
    slot.OnNewMessage = [&](TMailSlotComponent*, const QString&, const QString&, const QString& text) {
        const int64_t now = NowNs();
        const int64_t sent = text.mid(2).toLongLong();
        if (text.startsWith(u'L')) {
            latency.push_back(now - sent);
        } else {
            if (burst.empty())
                firstBurstSend = sent;
            burst.push_back(now - sent);
            lastBurstArrival = now;
        }
        if (int(latency.size()) == count && int(burst.size()) == count)
            QCoreApplication::quit();
    };
    slot.SetMailBox(QStringLiteral("Bench"));
    slot.SetActive(true);
    const char ready = slot.Active() ? 'r' : 'x';
    if (::write(readyFd, &ready, 1) != 1 || ready != 'r')
        return 1;
    app.exec();
    const double seconds = double(lastBurstArrival - firstBurstSend) / 1e9;
    std::printf("one-way latency, %d messages one at a time: p50 %.1f us, p99 %.1f us, max %.1f us\n", count, Percentile(latency, 0.50),
                Percentile(latency, 0.99), Percentile(latency, 1.0));
    std::printf("burst of %d messages: %.1f ms, %.0f messages/s (p99 latency in the burst %.1f us)\n", count, seconds * 1000, double(count) / seconds,
                Percentile(burst, 0.99));
    std::printf("dropped on receipt: %llu\n", static_cast<unsigned long long>(slot.Slot().Dropped()));
    return 0;
}

// What the station key adds to one frame between computers: the sender seals and signs, the
// relay checks (MAC, name space, time, nonce cache), opens and parses; without it both only
// build and parse.
void SigningCost(int count)
{
    const std::optional<TStationKey> key = ParseStationKey(NewStationKeyText());
    if (!key)
        return;
    TFrameVerifier verifier(*key, "bench");
    std::vector<int64_t> plain, sign;
    plain.reserve(size_t(count));
    sign.reserve(size_t(count));
    size_t accepted = 0;
    for (int i = 0; i < count; ++i) {
        const std::string text = "StartStop:" + std::to_string(i);
        int64_t t0 = NowNs();
        const std::string unsignedFrame = EncodeMailFrame({"Rec3", "operator", "pcA", text});
        accepted += DecodeMailFrame(unsignedFrame).has_value();
        int64_t t1 = NowNs();
        plain.push_back(t1 - t0);
        t0 = NowNs();
        const std::string signedFrame = SignFrame(*key, "bench", EncodeMailFrame({"Rec3", "operator", "pcA", text}));
        std::string_view inner;
        if (verifier.Check(signedFrame, UnixTimeMs(), inner) == TFrameVerdict::Accepted)
            accepted += DecodeMailFrame(inner).has_value();
        t1 = NowNs();
        sign.push_back(t1 - t0);
    }
    std::printf(
        "frame to another computer, %d frames: unsigned build+parse p50 %.1f us, p99 %.1f us; sealed and signed, sign+check+open+parse p50 %.1f us, "
        "p99 %.1f us; extra p99 %.1f us (goal < 50)%s\n",
        count, Percentile(plain, 0.50), Percentile(plain, 0.99), Percentile(sign, 0.50), Percentile(sign, 0.99),
        Percentile(sign, 0.99) - Percentile(plain, 0.99), accepted == size_t(2 * count) ? "" : " (SOME FRAMES REFUSED)");
}

}  // namespace

int main(int argc, char* argv[])
{
    int count = 10000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--count") && i + 1 < argc) {
            count = std::max(1, std::atoi(argv[++i]));
        } else {
            std::printf("usage: mailslot_bench [--count N]\n\n"
                        "Measures mailbox latency (p50/p99 over N messages, default 10000) and the\n"
                        "burst rate between two processes on this computer, then what signing adds to\n"
                        "a frame between computers (sign + check on N frames).\n");
            return std::strcmp(argv[i], "--help") ? 2 : 0;
        }
    }
    const std::string nameSpace = "bench" + std::to_string(::getpid());
    ::setenv("INGEST_NAMESPACE", nameSpace.c_str(), 1);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const int result = Receiver(argc, argv, count, pipeFds[1]);
        std::fflush(stdout);
        std::_Exit(result);
    }
    ::close(pipeFds[1]);
    char ready = 0;
    if (::read(pipeFds[0], &ready, 1) != 1 || ready != 'r') {
        std::fprintf(stderr, "mailslot_bench: the receiver could not hold its mailbox\n");
        return 1;
    }
    TMailSlotOptions options;
    options.StationNamespace = nameSpace;
    TMailSlot sender(options);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        failed += !sender.SendMessage(".", "Bench", "L:" + std::to_string(NowNs()));
        ::usleep(200);  // one at a time: the receiver is idle when the next one leaves
    }
    for (int i = 0; i < count; ++i)
        failed += !sender.SendMessage(".", "Bench", "B:" + std::to_string(NowNs()));
    int status = 0;
    ::waitpid(child, &status, 0);
    if (failed)
        std::printf("messages not handed over: %d\n", failed);
    SigningCost(count);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
