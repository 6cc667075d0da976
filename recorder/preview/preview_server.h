#pragma once
// The picture service: remote consoles fetch the live preview as JPEG pictures over TCP.
//
// The service holds one JPEG slot. A connecting client makes the service ready for a picture;
// the engine offers each new preview picture, which is kept only while the service wants one.
// A client that sends "PVW" while the slot holds a picture gets the picture's bytes as they
// are (no length, header or terminator); the slot empties and the service wants the next
// picture. A request that finds the slot empty gets nothing and is not remembered: the client
// asks again. Client errors are ignored; a client that goes away is dropped.
//
// Threads: main thread only (the socket events, OfferPicture and the accessors).

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <vector>

class QTcpSocket;

class TPreviewServer : public QObject {
    Q_OBJECT
public:
    explicit TPreviewServer(QObject* parent = nullptr);
    ~TPreviewServer() override;

    // Listens on `port` (RemotePort + n) of `address` (the engine: loopback unless the station
    // accepts remote consoles). False when the port is taken or cannot be opened; LastError()
    // says why.
    bool Listen(quint16 port, const QHostAddress& address = QHostAddress::Any);
    // Stops listening, drops every client, empties the slot and stops wanting pictures.
    void Close();
    bool IsListening() const { return FServer.isListening(); }
    quint16 Port() const { return FServer.serverPort(); }
    QString LastError() const { return FServer.errorString(); }

    // A new JPEG picture may be produced (a client is connected and the last one was sent).
    bool Ready2SendImage() const { return FReady2SendImage; }
    // Ready2SendImage and the slot is empty: the next preview picture should be compressed.
    bool WantsPicture() const { return FReady2SendImage && FPicture.isEmpty(); }
    // Keeps `jpeg` when WantsPicture(), then stops wanting until it has been sent.
    void OfferPicture(const QByteArray& jpeg);
    // The picture held for the next request (empty when none).
    const QByteArray& Picture() const { return FPicture; }
    int ClientCount() const { return static_cast<int>(FClients.size()); }

signals:
    // A client connected (the engine's debug memo shows "connected").
    void ClientConnected();
    // A client asked for a picture; `answered`: it was sent the picture held.
    void Request(bool answered);

private:
    void NewConnections();
    void ClientRead(QTcpSocket* socket);
    void ClientGone(QTcpSocket* socket);

    QTcpServer FServer;
    std::vector<QTcpSocket*> FClients;  // children of this object
    QByteArray FPicture;                // MS_PVW: at most one JPEG picture
    bool FReady2SendImage = false;
};
