#include "single_instance.h"

#include "mailslot_component.h"
#include "station.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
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
    return QString::fromStdString(StationMailSlotOptions().RuntimeDir) + QStringLiteral("/console-") + QString::number(::geteuid());
}

bool TSingleInstance::HandOver(const QStringList& arguments, int timeoutMs)
{
    QLocalSocket socket;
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
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&FServer, &QLocalServer::newConnection, this, [this] { Accept(); });
}

TSingleInstance::~TSingleInstance() { Release(); }

bool TSingleInstance::Listen()
{
    FLastError.clear();
    FHeldElsewhere = false;
    std::string error;
    if (!PrepareRuntimeDir(StationMailSlotOptions(), &error)) {
        FLastError = QString::fromStdString(error);
        return false;
    }
    // The lock decides who holds the name; a socket file without a locked holder was left by a
    // console that was killed, and goes.
    const QString path = ServerName();
    const QByteArray lockPath = QFile::encodeName(path + QStringLiteral(".lock"));
    const int lock = ::open(lockPath.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        FLastError = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        FHeldElsewhere = errno == EWOULDBLOCK;
        FLastError = FHeldElsewhere ? QStringLiteral("another console holds %1").arg(path) : QString::fromLocal8Bit(std::strerror(errno));
        ::close(lock);
        return false;
    }
    QLocalServer::removeServer(path);
    if (!FServer.listen(path)) {
        FLastError = FServer.errorString();
        ::close(lock);
        return false;
    }
    FLockFd = lock;
    return true;
}

void TSingleInstance::Release()
{
    if (FServer.isListening())
        FServer.close();  // removes the socket file
    if (FLockFd >= 0)
        ::close(FLockFd);
    FLockFd = -1;
}

void TSingleInstance::Accept()
{
    while (QLocalSocket* s = FServer.nextPendingConnection()) {
        // Only this user (or root) hands a command line over, whatever the socket's mode says.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || (peer.uid != ::geteuid() && peer.uid != 0)) {
            ++FRefused;
            qWarning().noquote() << "console: refused a hand-over from uid" << peer.uid << "pid" << peer.pid;
            s->abort();
            s->deleteLater();
            continue;
        }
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
