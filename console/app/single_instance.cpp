#include "single_instance.h"

#include "station.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QPointer>
#include <QTimer>
#include <unistd.h>

namespace {
constexpr qsizetype kMaxPacket = 64 * 1024;

// Complete packet: "\0" alone (no arguments) or arguments ending in "\0\0".
bool Complete(const QByteArray& b) { return b == QByteArray(1, '\0') || b.endsWith(QByteArray(2, '\0')); }

QStringList Unpack(const QByteArray& b)
{
    // "a\0b\0\0" splits into a, b and two empty tails.
    QList<QByteArray> parts = b.split('\0');
    parts.resize(std::max<qsizetype>(parts.size() - 2, 0));
    QStringList out;
    for (const QByteArray& p : parts)
        out << QString::fromUtf8(p);
    return out;
}
}  // namespace

QString TSingleInstance::ServerName()
{
    QString ns = StationNamespace();
    for (QChar& c : ns)
        if (!c.isLetterOrNumber() && c != u'_' && c != u'-' && c != u'.')
            c = u'_';
    return QStringLiteral("ingest-console.%1.%2").arg(::getuid()).arg(ns);
}

bool TSingleInstance::HandOver(const QStringList& arguments, int timeoutMs)
{
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (arguments.isEmpty())
        return true;  // a console runs; nothing to hand over
    QByteArray packet;
    for (const QString& a : arguments) {
        packet += a.toUtf8();
        packet += '\0';
    }
    packet += '\0';
    socket.write(packet);
    const QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesAvailable() < 1 && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            break;
    }
    return socket.bytesAvailable() >= 1 && socket.read(1) == "1";
}

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent)
{
    FServer.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    connect(&FServer, &QLocalServer::newConnection, this, [this] { Accept(); });
}

TSingleInstance::~TSingleInstance() { Release(); }

bool TSingleInstance::Listen() { return FServer.listen(ServerName()); }

void TSingleInstance::Release()
{
    if (FServer.isListening())
        FServer.close();
}

void TSingleInstance::Accept()
{
    while (QLocalSocket* s = FServer.nextPendingConnection()) {
        QPointer<QLocalSocket> socket(s);
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        // A client that never finishes its packet is dropped.
        QTimer::singleShot(5000, s, [socket] {
            if (socket)
                socket->abort();
        });
        connect(s, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            if (!socket)
                return;
            *buffer += socket->readAll();
            if (buffer->size() > kMaxPacket) {
                socket->abort();
                return;
            }
            if (!Complete(*buffer))
                return;
            const QStringList args = Unpack(*buffer);
            const bool taken = !args.isEmpty() && OnArguments && OnArguments(args);
            socket->write(taken ? "1" : "0");
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

qint64 StartConsoleAgain(TSingleInstance& instance, const QString& program, const QStringList& arguments)
{
    instance.Release();
    qint64 pid = -1;
    if (!QProcess::startDetached(program, arguments, QString(), &pid))
        return -1;
    return pid;
}
