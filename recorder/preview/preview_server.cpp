#include "preview_server.h"

#include <QNetworkProxy>
#include <QTcpSocket>

#include <algorithm>

namespace {
const QByteArray kRequest = QByteArrayLiteral("PVW");
// A client that leaves this much of earlier pictures unread gets no more, so a stuck client
// cannot grow the engine's memory a picture a second.
constexpr qint64 kMaxUnsentBytes = 16 * 1024 * 1024;
}  // namespace

TPreviewServer::TPreviewServer(QObject* parent) : QObject(parent)
{
    FServer.setProxy(QNetworkProxy::NoProxy);  // the service listens on this computer itself
    connect(&FServer, &QTcpServer::newConnection, this, &TPreviewServer::NewConnections);
}

TPreviewServer::~TPreviewServer() { Close(); }

bool TPreviewServer::Listen(quint16 port, const QHostAddress& address)
{
    Close();
    return FServer.listen(address, port);
}

void TPreviewServer::Close()
{
    FServer.close();
    // Detach first: abort() would otherwise call back into ClientGone while the list changes.
    std::vector<QTcpSocket*> clients;
    clients.swap(FClients);
    for (QTcpSocket* socket : clients) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    FPicture.clear();
    FReady2SendImage = false;
}

void TPreviewServer::OfferPicture(const QByteArray& jpeg)
{
    if (!WantsPicture() || jpeg.isEmpty())
        return;
    FPicture = jpeg;
    FReady2SendImage = false;
}

void TPreviewServer::NewConnections()
{
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        socket->setParent(this);
        FClients.push_back(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ClientRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { ClientGone(socket); });
        // Errors are not reported: a failing client is dropped.
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            if (socket->state() != QAbstractSocket::ConnectedState)
                ClientGone(socket);
        });
        FReady2SendImage = true;
        emit ClientConnected();
    }
}

void TPreviewServer::ClientRead(QTcpSocket* socket)
{
    const QByteArray bytes = socket->readAll();
    if (!bytes.contains(kRequest))
        return;
    const bool answer = !FPicture.isEmpty() && socket->bytesToWrite() <= kMaxUnsentBytes;
    if (answer) {
        socket->write(FPicture);
        FPicture.clear();
        FReady2SendImage = true;
    }
    emit Request(answer);
}

void TPreviewServer::ClientGone(QTcpSocket* socket)
{
    const auto it = std::find(FClients.begin(), FClients.end(), socket);
    if (it == FClients.end())
        return;
    FClients.erase(it);
    socket->deleteLater();
}
