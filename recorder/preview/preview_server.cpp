#include "preview_server.h"

#include "inifile.h"
#include "station.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <algorithm>

namespace {
const QByteArray kRequest = QByteArrayLiteral("PVW");  // not a link word: the picture service's request
// A client that leaves this much of earlier pictures unread gets no more, so a stuck client
// cannot grow the engine's memory a picture a second.
constexpr qint64 kMaxUnsentBytes = 16 * 1024 * 1024;

// The console computers the station's settings name: TConfig.ini [MailSlot] RemoteHosts, each an
// address, a name of [MailSlotHosts] (name=address), or a name the resolver knows; and every
// computer of the station's own table [MailSlotHosts] (name=address[:port]).
QList<QHostAddress> StationConsoleHosts()
{
    const IniFile ini(ConfigFileName());
    QList<QHostAddress> hosts;
    for (const QString& name : ini.ReadSection(QStringLiteral("MailSlotHosts"))) {
        QString value = ini.ReadString(QStringLiteral("MailSlotHosts"), name, QString()).trimmed();
        if (value.count(u':') == 1)
            value = value.section(u':', 0, 0);  // an IPv4 address with the relay's port
        const QHostAddress address(value);
        if (!address.isNull())
            hosts << address;
    }
    for (const QString& entry : ini.ReadString(QStringLiteral("MailSlot"), QStringLiteral("RemoteHosts"), QString()).split(u',')) {
        const QString name = entry.trimmed();
        if (name.isEmpty())
            continue;
        const QString mapped = ini.ReadString(QStringLiteral("MailSlotHosts"), name, QString()).trimmed();
        const QHostAddress address(mapped.isEmpty() ? name : mapped);
        if (!address.isNull()) {
            hosts << address;
            continue;
        }
        for (const QHostAddress& a : QHostInfo::fromName(mapped.isEmpty() ? name : mapped).addresses())
            hosts << a;
    }
    return hosts;
}

// The same address whatever its form (an IPv4 peer of a dual-stack socket is ::ffff:a.b.c.d).
bool SameHost(const QHostAddress& a, const QHostAddress& b) { return a.isEqual(b, QHostAddress::TolerantConversion); }

}  // namespace

TPreviewServer::TPreviewServer(QObject* parent) : QObject(parent)
{
    FServer.setProxy(QNetworkProxy::NoProxy);  // the service listens on this computer itself
    FServer.setMaxPendingConnections(kMaxClients);
    connect(&FServer, &QTcpServer::newConnection, this, &TPreviewServer::NewConnections);
    FIdleTimer.setInterval(1000);
    connect(&FIdleTimer, &QTimer::timeout, this, &TPreviewServer::DropIdle);
    FClock.start();
}

TPreviewServer::~TPreviewServer() { Close(); }

bool TPreviewServer::Listen(quint16 port, const QHostAddress& address)
{
    Close();
    FAllowed = StationConsoleHosts();
    return FServer.listen(address, port);
}

bool TPreviewServer::Allows(const QHostAddress& address) const
{
    if (address.isLoopback())
        return true;
    for (const QHostAddress& a : FAllowed)
        if (SameHost(a, address))
            return true;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())  // this computer's own
        if (SameHost(a, address))
            return true;
    return false;
}

void TPreviewServer::Close()
{
    FServer.close();
    FIdleTimer.stop();
    // Detach first: abort() would otherwise call back into ClientGone while the list changes.
    std::vector<TClient> clients;
    clients.swap(FClients);
    for (const TClient& c : clients) {
        c.Socket->disconnect(this);
        c.Socket->abort();
        c.Socket->deleteLater();
    }
    FPicture.clear();
    FReady2SendImage = false;
}

void TPreviewServer::OfferPicture(const QByteArray& jpeg)
{
    if (!WantsPicture() || jpeg.isEmpty())
        return;
    FPicture = jpeg;
    ++FGeneration;
    FReady2SendImage = false;
}

TPreviewServer::TClient* TPreviewServer::Find(QTcpSocket* socket)
{
    const auto it = std::find_if(FClients.begin(), FClients.end(), [socket](const TClient& c) { return c.Socket == socket; });
    return it == FClients.end() ? nullptr : &*it;
}

void TPreviewServer::NewConnections()
{
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        socket->setParent(this);
        if (FClients.size() >= std::size_t(kMaxClients) || !Allows(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        FClients.push_back({socket, 0, FClock.elapsed()});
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
    // Full: further connections wait in the system's queue until a client leaves.
    if (FClients.size() >= std::size_t(kMaxClients))
        FServer.pauseAccepting();
    if (!FIdleTimer.isActive() && !FClients.empty())
        FIdleTimer.start();
}

void TPreviewServer::ClientRead(QTcpSocket* socket)
{
    TClient* c = Find(socket);
    const QByteArray bytes = socket->readAll();
    if (!c || !bytes.contains(kRequest))
        return;
    c->LastAskMs = FClock.elapsed();
    const bool answer = !FPicture.isEmpty() && c->Sent != FGeneration && socket->bytesToWrite() <= kMaxUnsentBytes;
    if (answer) {
        socket->write(FPicture);
        c->Sent = FGeneration;
        FReady2SendImage = true;  // it went out: the next one may be made
    }
    emit Request(answer);
}

void TPreviewServer::DropIdle()
{
    const qint64 now = FClock.elapsed();
    std::vector<QTcpSocket*> idle;
    for (const TClient& c : FClients)
        if (now - c.LastAskMs > FIdleMs)
            idle.push_back(c.Socket);
    for (QTcpSocket* socket : idle) {
        socket->disconnect(this);
        socket->abort();
        ClientGone(socket);
    }
    if (FClients.empty())
        FIdleTimer.stop();
}

void TPreviewServer::ClientGone(QTcpSocket* socket)
{
    const auto it = std::find_if(FClients.begin(), FClients.end(), [socket](const TClient& c) { return c.Socket == socket; });
    if (it == FClients.end())
        return;
    FClients.erase(it);
    socket->deleteLater();
    if (FServer.isListening() && FClients.size() < std::size_t(kMaxClients))
        FServer.resumeAccepting();
}
