#include "http_server.h"

#include <QElapsedTimer>
#include <QList>
#include <cctype>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxHead = 8192;
constexpr qint64 kIdleMs = 5000;
constexpr std::size_t kMaxClients = 64;

qint64 NowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

bool IsToken(const QByteArray& s)
{
    if (s.isEmpty())
        return false;
    for (const char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c)))
            return false;
    return true;
}

// The path of a well-formed request head, or the status to refuse it with.
struct TParsed {
    int Refusal = 0;
    bool Head = false;
    QByteArray Path;
};

TParsed ParseHead(const QByteArray& head)
{
    TParsed p;
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    const QList<QByteArray> parts = lines.value(0).split(' ');
    if (parts.size() != 3 || !IsToken(parts[0]) || !parts[1].startsWith('/') || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
        p.Refusal = 400;
        return p;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0 || !IsToken(lines[i].left(colon))) {
            p.Refusal = 400;
            return p;
        }
    }
    for (const char c : parts[1])
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            p.Refusal = 400;
            return p;
        }
    if (parts[0] != "GET" && parts[0] != "HEAD") {
        p.Refusal = 405;
        return p;
    }
    p.Head = parts[0] == "HEAD";
    const qsizetype query = parts[1].indexOf('?');
    p.Path = query < 0 ? parts[1] : parts[1].left(query);
    return p;
}

}  // namespace

struct THttpServer::TClient {
    int Fd = -1;
    QByteArray In;
    QByteArray Out;
    qsizetype Sent = 0;
    bool Answered = false;
    qint64 LastMs = 0;
};

THttpServer::THttpServer() = default;

THttpServer::~THttpServer()
{
    for (auto& [fd, c] : FClients)
        ::close(fd);
    if (FListenFd >= 0)
        ::close(FListenFd);
}

bool THttpServer::Listen(const QString& addressPort, QString* error)
{
    const qsizetype colon = addressPort.lastIndexOf(u':');
    QString host = colon < 0 ? QString() : addressPort.left(colon);
    const QString port = colon < 0 ? QString() : addressPort.mid(colon + 1);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool portOk = false;
    const int portNumber = port.toInt(&portOk);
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
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
    QString why;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 64) == 0) {
            FListenFd = fd;
            return true;
        }
        why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
    }
    *error = QStringLiteral("cannot listen on %1: %2").arg(addressPort, why);
    return false;
}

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

void THttpServer::Accept()
{
    for (;;) {
        const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (FClients.size() >= kMaxClients) {
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<TClient>();
        c->Fd = fd;
        c->LastMs = NowMs();
        FClients.emplace(fd, std::move(c));
    }
}

void THttpServer::Respond(TClient& c, const THttpResponse& r, bool withBody)
{
    c.Out = "HTTP/1.1 " + QByteArray::number(r.Status) + ' ' + Reason(r.Status) + "\r\nContent-Type: " + r.ContentType +
            "\r\nContent-Length: " + QByteArray::number(r.Body.size()) + (r.Status == 405 ? "\r\nAllow: GET, HEAD" : "") +
            "\r\nConnection: close\r\n\r\n";
    if (withBody)
        c.Out += r.Body;
    c.Answered = true;
}

bool THttpServer::ReadFrom(TClient& c)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(c.Fd, buffer, sizeof buffer, 0);
        if (n == 0)  // the client closed its side: keep it only while an answer is still going out
            return c.Answered && c.Sent < c.Out.size();
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.LastMs = NowMs();
        if (c.Answered)
            continue;  // a body or a second request: not read
        c.In.append(buffer, n);
        qsizetype end = c.In.indexOf("\r\n\r\n");
        if (end < 0)
            end = c.In.indexOf("\n\n");
        if (end < 0 && c.In.size() > kMaxHead) {
            ++FRefused;
            Respond(c, {431, "text/plain; charset=utf-8", "request head too large\n"}, true);
            return true;
        }
        if (end < 0)
            continue;
        const TParsed p = ParseHead(c.In.left(end));
        if (p.Refusal) {
            ++FRefused;
            Respond(c, {p.Refusal, "text/plain; charset=utf-8", QByteArray(Reason(p.Refusal)).toLower() + '\n'}, true);
        } else {
            Respond(c, Handler ? Handler(p.Path) : THttpResponse{404, "text/plain; charset=utf-8", "not found\n"}, !p.Head);
        }
    }
}

bool THttpServer::WriteTo(TClient& c)
{
    while (c.Sent < c.Out.size()) {
        const ssize_t n = ::send(c.Fd, c.Out.constData() + c.Sent, size_t(c.Out.size() - c.Sent), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.Sent += n;
        c.LastMs = NowMs();
    }
    // All sent: end our side and read what the client still sends until it closes, so that
    // closing with unread bytes never resets the connection before the client has the answer.
    ::shutdown(c.Fd, SHUT_WR);
    return true;
}

void THttpServer::Run(int stopFd, int tickMs, const std::function<void()>& tick)
{
    qint64 nextTick = NowMs();
    std::vector<pollfd> fds;
    for (;;) {
        const qint64 now = NowMs();
        if (now >= nextTick) {
            if (tick)
                tick();
            nextTick = now + tickMs;
        }
        // Silent clients go.
        for (auto it = FClients.begin(); it != FClients.end();) {
            if (now - it->second->LastMs > kIdleMs) {
                ::close(it->first);
                it = FClients.erase(it);
            } else {
                ++it;
            }
        }
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({FListenFd, POLLIN, 0});
        for (const auto& [fd, c] : FClients)
            fds.push_back({fd, short(c->Answered && c->Sent < c->Out.size() ? POLLOUT : POLLIN), 0});
        const int rc = ::poll(fds.data(), fds.size(), int(std::max<qint64>(1, nextTick - NowMs())));
        if (rc < 0 && errno != EINTR)
            return;
        if (rc <= 0)
            continue;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN)
            Accept();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const auto it = FClients.find(fds[i].fd);
            if (it == FClients.end())
                continue;
            TClient& c = *it->second;
            bool keep = true;
            if (fds[i].revents & (POLLERR | POLLNVAL))
                keep = false;
            else if (!c.Answered || c.Sent == c.Out.size())
                keep = ReadFrom(c);
            if (keep && c.Answered && c.Sent < c.Out.size())
                keep = WriteTo(c);
            if (!keep) {
                ::close(it->first);
                FClients.erase(it);
            }
        }
    }
}
