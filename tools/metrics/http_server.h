#pragma once
// A small HTTP/1.1 server for monitoring endpoints: GET and HEAD only, one request per
// connection, bodies made by a handler. Plain sockets and poll(), no Qt networking, so the
// program that carries it stays light to start.
//
// Requests are read up to an 8 KiB head. A request line or header that is not HTTP gets 400, a
// method other than GET or HEAD 405, a head that does not end within 8 KiB 431; a client silent
// for 5 s is dropped. Every such fault ends one connection only, never the server.
//
// Threads: one owner thread runs everything, handler included.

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

class THttpServer {
public:
    // Called with the request's path (the target without its query).
    using THandler = std::function<THttpResponse(const QByteArray& path)>;

    THttpServer();
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Listens on "ADDRESS:PORT" (a name or IPv4 address, or an IPv6 address in brackets:
    // "[::1]:9731"); port 0 takes a free port. False with *error set when it cannot.
    bool Listen(const QString& addressPort, QString* error);
    // The address and port listened on ("127.0.0.1:9731").
    QString LocalAddress() const;

    // Serves until stopFd becomes readable (a signalfd, say). Calls tick about every tickMs.
    void Run(int stopFd, int tickMs, const std::function<void()>& tick);

    THandler Handler;
    // Requests refused as malformed (400, 405, 431) since the start.
    uint64_t Refused() const { return FRefused; }

private:
    struct TClient;
    void Accept();
    // Reads what arrived; false when the connection is done with.
    bool ReadFrom(TClient& c);
    bool WriteTo(TClient& c);
    void Respond(TClient& c, const THttpResponse& r, bool withBody);

    int FListenFd = -1;
    std::map<int, std::unique_ptr<TClient>> FClients;  // by socket
    uint64_t FRefused = 0;
};
