/*
 * Wraps libmicrohttpd in an epoll daemon that only does work when Run calls it. Listen resolves
 * ADDRESS:PORT, binds the first address that accepts a nonblocking listening socket, and hands it
 * to Start, which configures the daemon with the connection, per-address, head-size and timeout
 * limits. Run waits on a stop descriptor and the daemon's epoll descriptor, then lets MHD_run
 * accept, read and answer. Both callbacks receive the server as cls: Answer turns each request
 * into a THttpResponse through Handler, and Notify records each connection's accept time in
 * FStarted, which Run scans to cut connections past DeadlineMs.
 */
#include "http_server.h"

#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Monotonic milliseconds since the first call in this process; the function-local static starts
// the timer once, so only differences between calls mean anything.
long long NowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// An accept time no real connection gets, so Run's deadline scan skips a connection it has already
// shut down and does not count it in FCutOff a second time.
constexpr long long kCut = LLONG_MAX / 2;  // a connection already cut waits here for its close

}  // namespace

// Sole owner of the MHD_Daemon; being non-copyable, it stops the daemon once, when FDaemon is
// reset or destroyed.
struct THttpServer::TDaemon {
    explicit TDaemon(MHD_Daemon* d) : Daemon(d) {}
    ~TDaemon() { MHD_stop_daemon(Daemon); }  // closes the listening socket it was given too
    TDaemon(const TDaemon&) = delete;
    TDaemon& operator=(const TDaemon&) = delete;
    MHD_Daemon* const Daemon;
};

// The library's callbacks, run on the thread inside Run.
struct THttpCallbacks {
    // Picks the answer in this order: a target not starting with '/' gets 400, a method other than
    // GET or HEAD gets 405, otherwise Handler's result, or 404 when no Handler is set. MUST_COPY
    // has the library copy the body, so r may go out of scope after the call. Returning MHD_NO
    // when no response can be built makes the library drop the connection. Every answer carries
    // "Connection: close", which keeps it to one request per connection.
    static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*, const char*, size_t*, void**)
    {
        auto* server = static_cast<THttpServer*>(cls);
        THttpResponse r;
        const bool known = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 || std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (url[0] != '/')
            r = {400, "text/plain; charset=utf-8", "the target is not a path\n"};
        else if (!known)
            r = {405, "text/plain; charset=utf-8", "only GET and HEAD\n"};
        else if (server->Handler)
            r = server->Handler(QByteArray(url));
        else
            r = {404, "text/plain; charset=utf-8", "not found\n"};
        MHD_Response* response = MHD_create_response_from_buffer(size_t(r.Body.size()), r.Body.data(), MHD_RESPMEM_MUST_COPY);
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.ContentType.constData());
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        // A 405 answer names the methods that are allowed, as HTTP requires.
        if (r.Status == 405)
            MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        const MHD_Result queued = MHD_queue_response(connection, unsigned(r.Status), response);
        // Queuing takes its own reference to the response, so releasing ours here does not cut the
        // answer short.
        MHD_destroy_response(response);
        return queued;
    }

    // Keys FStarted by socket descriptor: STARTED stores the accept time, and any other
    // notification removes the entry, so Run only scans connections that are still open. A
    // descriptor reused by a later connection overwrites the old entry. When the descriptor cannot
    // be queried, nothing is recorded.
    static void Notify(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
    {
        auto* server = static_cast<THttpServer*>(cls);
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info)
            return;
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            server->FStarted[info->connect_fd] = NowMs();
        else
            server->FStarted.erase(info->connect_fd);
    }
};

THttpServer::THttpServer(const THttpLimits& limits) : FLimits(limits) {}

// Once the daemon exists, stopping it also closes the listening socket. The socket is closed by
// hand only when Listen bound it but Start failed.
THttpServer::~THttpServer()
{
    if (FDaemon)
        FDaemon.reset();
    else if (FListenFd >= 0)
        ::close(FListenFd);
}

// Splits at the last colon so that an IPv6 host keeps its inner colons, then strips the brackets.
// For example, "[::1]:9731" gives host "::1" and port 9731, while "9731" (no colon) is rejected.
// Each getaddrinfo result is tried in order. The first socket that binds and listens is kept and
// passed to Start; otherwise the error of the last failed bind or listen is reported.
bool THttpServer::Listen(const QString& addressPort, QString* error)
{
    const qsizetype colon = addressPort.lastIndexOf(u':');
    QString host = colon < 0 ? QString() : addressPort.left(colon);
    const QString port = colon < 0 ? QString() : addressPort.mid(colon + 1);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool portOk = false;
    const int portNumber = port.toInt(&portOk);
    // toInt accepts a sign, so "-1" parses and is only rejected by the range check; port 0 passes
    // and lets the kernel choose a port.
    if (host.isEmpty() || !portOk || portNumber < 0 || portNumber > 65535) {
        *error = QStringLiteral("\"%1\" is not ADDRESS:PORT (e.g. 127.0.0.1:9731)").arg(addressPort);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray hostBytes = host.toUtf8();
    const QByteArray portBytes = QByteArray::number(portNumber);
    if (const int rc = ::getaddrinfo(hostBytes.constData(), portBytes.constData(), &hints, &found); rc != 0) {
        *error = QStringLiteral("cannot resolve %1: %2").arg(host, QString::fromLocal8Bit(::gai_strerror(rc)));
        return false;
    }
    // Frees the getaddrinfo results on every way out, including the return through Start.
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
    QString why;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // The socket is nonblocking because the daemon's event loop accepts from it; CLOEXEC keeps
        // it out of any child process.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
            FListenFd = fd;
            return Start(error);
        }
        why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
    }
    *error = QStringLiteral("cannot listen on %1: %2").arg(addressPort, why);
    return false;
}

// Reads the address back from the socket, so after port 0 it shows the port the kernel chose. An
// IPv6 address is bracketed and any other family is formatted as IPv4. It returns an empty string
// before a successful Listen.
QString THttpServer::LocalAddress() const
{
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (FListenFd < 0 || ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return QString();
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return QStringLiteral("[%1]:%2").arg(QLatin1String(text)).arg(ntohs(v6->sin6_port));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return QStringLiteral("%1:%2").arg(QLatin1String(text)).arg(ntohs(v4->sin_port));
}

// Each turn shuts down connections whose accept time plus DeadlineMs has passed, marks them kCut
// and counts them. It sets the poll wait to the nearest remaining deadline, capped at one second
// and by the library's own timeout. Example: DeadlineMs 2000, accepted at 10000, now 11400 gives
// left 600, so the wait is at most 600 ms; at 12000 left is 0 and the socket is shut down. Entries
// stay in FStarted until Notify removes them.
void THttpServer::Run(int stopFd)
{
    if (!FDaemon)
        return;
    // The daemon's epoll descriptor becomes readable when any of its sockets is; when the library
    // reports none, -1 is used, and poll ignores a negative descriptor.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(FDaemon->Daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const int events = info ? info->epoll_fd : -1;
    for (;;) {
        // Connections past their deadline are cut; the library sees the end and closes them.
        const long long now = NowMs();
        long long waitMs = 1000;
        for (auto& [fd, started] : FStarted) {
            if (started == kCut)
                continue;
            const long long left = started + FLimits.DeadlineMs - now;
            if (left <= 0) {
                ::shutdown(fd, SHUT_RDWR);
                started = kCut;
                ++FCutOff;
            } else {
                waitMs = std::min(waitMs, left);
            }
        }
        MHD_UNSIGNED_LONG_LONG due = 0;
        if (MHD_get_timeout(FDaemon->Daemon, &due) == MHD_YES)
            waitMs = std::min<long long>(waitMs, static_cast<long long>(due));
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {events, POLLIN, 0}};
        // The wait is clamped at 0 so that an already expired timeout polls without blocking.
        // MHD_run also runs when poll times out, so the library's own timeouts are handled.
        const int ready = ::poll(fds, 2, int(std::max(0LL, waitMs)));
        if (ready > 0 && (fds[0].revents & POLLIN))
            return;
        MHD_run(FDaemon->Daemon);
    }
}

bool THttpServer::Start(QString* error)
{
    // Rounds the deadline up to whole seconds for the library's idle timeout, so it is never
    // shorter than Run's cut: 2000 gives 2, and 2500 gives 3.
    const auto timeoutS = unsigned((FLimits.DeadlineMs + 999) / 1000);
    // Port 0 is ignored because the listening socket is supplied. Answer and Notify get this
    // server as cls, so the server must outlive the daemon, which the destructor ensures by
    // stopping the daemon first.
    MHD_Daemon* d = MHD_start_daemon(MHD_USE_EPOLL, 0, nullptr, nullptr, &THttpCallbacks::Answer, this,  //
                                     MHD_OPTION_LISTEN_SOCKET, FListenFd,                                //
                                     MHD_OPTION_CONNECTION_LIMIT, unsigned(FLimits.Total),               //
                                     MHD_OPTION_PER_IP_CONNECTION_LIMIT, unsigned(FLimits.PerAddress),   //
                                     MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(FLimits.HeadBytes),      //
                                     MHD_OPTION_CONNECTION_TIMEOUT, timeoutS,                            //
                                     MHD_OPTION_NOTIFY_CONNECTION, &THttpCallbacks::Notify, this,        //
                                     MHD_OPTION_END);
    if (!d) {
        *error = QStringLiteral("cannot start the HTTP server");
        return false;
    }
    // FDaemon is set only on success; Run and the destructor test it to tell whether the daemon
    // runs.
    FDaemon = std::make_unique<TDaemon>(d);
    return true;
}
