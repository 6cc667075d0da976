#pragma once
// The monitoring endpoints' HTTP server, over GNU libmicrohttpd: GET and HEAD, one request per
// connection (every answer closes it), bodies made by a handler.
//
// libmicrohttpd runs every connection from one event loop, so a slow client holds up nobody; on
// top of it this server keeps a deadline per connection from its accept (then the connection is
// cut, answered or not), a limit of connections per client address and in all, and a limit on
// the request head (a longer head gets 431; a head that is not HTTP gets 400; a method other than
// GET or HEAD 405). Every such fault ends one connection only, never the server.
//
// Threads: one owner thread runs everything, handler included; the handler must not block (serve
// a snapshot that a worker refreshes: TMetricsSampler).

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

struct THttpResponse {
    int Status = 200;
    QByteArray ContentType = "text/plain; charset=utf-8";
    QByteArray Body;
};

struct THttpLimits {
    int DeadlineMs = 2000;     // from accept to the last byte of the answer
    int PerAddress = 8;        // connections open at once from one client address
    int Total = 64;            // connections open at once
    int HeadBytes = 8 * 1024;  // request line and headers
};

class THttpServer {
public:
    // Called with the request's path (the target without its query).
    using THandler = std::function<THttpResponse(const QByteArray& path)>;

    explicit THttpServer(const THttpLimits& limits = {});
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Listens on "ADDRESS:PORT" (a name or IPv4 address, or an IPv6 address in brackets:
    // "[::1]:9731"); port 0 takes a free port. False with *error set when it cannot.
    bool Listen(const QString& addressPort, QString* error);
    // The address and port listened on ("127.0.0.1:9731").
    QString LocalAddress() const;

    // Serves until stopFd becomes readable (a signalfd, say).
    void Run(int stopFd);

    THandler Handler;
    // Connections cut at their deadline since the start.
    uint64_t CutOff() const { return FCutOff; }

private:
    struct TDaemon;
    bool Start(QString* error);
    const THttpLimits FLimits;
    int FListenFd = -1;
    std::unique_ptr<TDaemon> FDaemon;   // the library's server, once it runs
    std::map<int, long long> FStarted;  // open connections by socket: when accepted (ms)
    uint64_t FCutOff = 0;

    friend struct THttpCallbacks;
};
