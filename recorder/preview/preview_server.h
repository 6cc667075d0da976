#pragma once
// The picture service: remote consoles fetch the live preview as JPEG pictures over TCP.
//
// The service holds the newest JPEG picture. A connecting client makes the service ready for a
// picture; the engine offers each new preview picture, which is taken only while the service
// wants one. A client that sends "PVW" gets the held picture's bytes as they are (no length,
// header or terminator) when it has not had that picture yet; the picture stays for the other
// clients (no client can take another's), and once it has gone out the service wants the next.
// A request that finds no new picture gets nothing and is not remembered: the client asks again.
//
// Only the station's computers are served: this computer itself and the consoles that the
// station's settings name (TConfig.ini [MailSlot] RemoteHosts, resolved through [MailSlotHosts]);
// any other peer is dropped at once. At most kMaxClients are served at once (the service stops
// accepting while full, so more connections wait in the system's queue and use none of the
// engine's descriptors), and a client that has asked for nothing for kIdleMs is dropped. Client
// errors are ignored; a client that goes away is dropped.
//
// Threads: main thread only (the socket events, OfferPicture and the accessors).

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <vector>

class QTcpSocket;

class TPreviewServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClients = 8;
    static constexpr int kIdleMs = 10000;

    explicit TPreviewServer(QObject* parent = nullptr);
    ~TPreviewServer() override;

    // Listens on `port` (RemotePort + n) of `address` (the engine: loopback unless the station
    // accepts remote consoles), and takes the station's console computers from its settings.
    // False when the port is taken or cannot be opened; LastError() says why.
    bool Listen(quint16 port, const QHostAddress& address = QHostAddress::Any);
    // The other computers served besides this one (Listen sets the station's).
    void SetAllowedHosts(const QList<QHostAddress>& hosts) { FAllowed = hosts; }
    // How long a client may ask for nothing before it is dropped (kIdleMs unless a test sets it).
    void SetIdleTimeout(int ms) { FIdleMs = ms; }
    // Whether a peer at address is served: this computer or an allowed host.
    bool Allows(const QHostAddress& address) const;
    // Stops listening, drops every client, empties the slot and stops wanting pictures.
    void Close();
    bool IsListening() const { return FServer.isListening(); }
    quint16 Port() const { return FServer.serverPort(); }
    QString LastError() const { return FServer.errorString(); }

    // A new JPEG picture may be produced (a client is connected and the held one, if any, was sent).
    bool Ready2SendImage() const { return FReady2SendImage; }
    // Ready2SendImage: the next preview picture should be compressed.
    bool WantsPicture() const { return FReady2SendImage; }
    // Keeps `jpeg` as the newest picture when WantsPicture(), then stops wanting until it has
    // been sent to a client.
    void OfferPicture(const QByteArray& jpeg);
    // The newest picture (empty when none).
    const QByteArray& Picture() const { return FPicture; }
    int ClientCount() const { return static_cast<int>(FClients.size()); }

signals:
    // A client connected (the engine's debug memo shows "connected").
    void ClientConnected();
    // A client asked for a picture; `answered`: it was sent the picture held.
    void Request(bool answered);

private:
    struct TClient {
        QTcpSocket* Socket = nullptr;  // a child of this object
        quint64 Sent = 0;              // generation of the last picture it got
        qint64 LastAskMs = 0;          // FClock time of its last request (or its arrival)
    };
    void NewConnections();
    void ClientRead(QTcpSocket* socket);
    void ClientGone(QTcpSocket* socket);
    void DropIdle();
    TClient* Find(QTcpSocket* socket);

    QTcpServer FServer;
    std::vector<TClient> FClients;
    QList<QHostAddress> FAllowed;
    QByteArray FPicture;      // MS_PVW: the newest JPEG picture
    quint64 FGeneration = 0;  // counts the pictures taken
    bool FReady2SendImage = false;
    QTimer FIdleTimer;
    int FIdleMs = kIdleMs;
    QElapsedTimer FClock;
};
