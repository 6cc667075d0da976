/*
 * Builds the JSON status text, parses the "group:port" monitoring setting with a per-engine port
 * offset, and sends status datagrams to a multicast group. TStatusSender::Activate checks the
 * group, picks an interface from its argument or the INGEST_MULTICAST_INTERFACE variable, binds,
 * sets TTL and loopback, and reads the options back. Send works only after a successful Activate.
 * Each failure leaves a reason in FLastError.
 */
#include "udpstatus.h"

#include "inifile.h"
#include "protocol.h"

#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QVariant>

#include <algorithm>

QString JsonEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString UDPStatus(int captureState, const QString& timeCode, const QString& fileName)
{
    // CaptureState is written as a bare number; the other two values are escaped and quoted.
    return QStringLiteral("{\"CaptureState\": %1,\"TimeCode\": \"%2\", \"FileName\": \"%3\"}")
        .arg(QString::number(captureState), JsonEscaped(timeCode), JsonEscaped(fileName));
}

QString FileNamePart(const QString& text)
{
    // Cuts after whichever separator comes last, so "C:\rec/a.mxf" gives "a.mxf". With no
    // separator, the cut is -1 and mid(0) keeps the whole text.
    const qsizetype cut = std::max(text.lastIndexOf(u'\\'), text.lastIndexOf(u'/'));
    return text.mid(cut + 1);
}

bool ParseUdpMonitoring(const QString& text, int n, QString& group, quint16& port)
{
    QString rest = text;
    const QString head = Fetch(rest, QStringLiteral(":"));
    const std::optional<qint64> value = TextToInt64(rest);
    // The base port must lie in 0..65535 and base + n in 1..65535; base 5000 with n 2 gives 5002.
    // On failure, group and port are left untouched.
    if (!value || *value < 0 || *value > 65535)
        return false;
    const qint64 p = *value + n;
    if (p < 1 || p > 65535)
        return false;
    group = head;
    port = static_cast<quint16>(p);
    return true;
}

bool TStatusSender::Activate(const QString& group, quint16 port, const QString& interfaceName)
{
    // The sender is deactivated first, so any failure below leaves it inactive.
    FActive = false;
    FSocket.abort();
    QHostAddress address;
    if (!address.setAddress(group) || address.protocol() != QAbstractSocket::IPv4Protocol || !address.isMulticast() || port == 0) {
        FLastError = QStringLiteral("not an IPv4 multicast group and port: %1:%2").arg(group).arg(port);
        return false;
    }
    const QString name = !interfaceName.isEmpty() ? interfaceName : qEnvironmentVariable("INGEST_MULTICAST_INTERFACE");
    QNetworkInterface device;
    if (!name.isEmpty()) {
        device = QNetworkInterface::interfaceFromName(name);
        // A named interface that does not exist is an error, not a fallback to the default one.
        if (!device.isValid()) {
            FLastError = QStringLiteral("no network interface %1").arg(name);
            return false;
        }
    }
    // The options need a socket; a sender's local port does not matter. Multicast never goes
    // through a proxy (and asking the system for one starts a resolver thread).
    FSocket.setProxy(QNetworkProxy::NoProxy);
    if (!FSocket.bind(QHostAddress::AnyIPv4, 0)) {
        FLastError = FSocket.errorString();
        return false;
    }
    // TTL 1 keeps datagrams on the local network segment; loopback lets listeners on this computer
    // receive them too.
    FSocket.setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    FSocket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    if (device.isValid())
        FSocket.setMulticastInterface(device);
    // setSocketOption reports nothing, so the options are read back to see whether they took
    // effect.
    if (FSocket.socketOption(QAbstractSocket::MulticastTtlOption).toInt() != 1 ||
        (device.isValid() && FSocket.multicastInterface().index() != device.index())) {
        FLastError = QStringLiteral("cannot set up multicast on %1").arg(name.isEmpty() ? QStringLiteral("the default interface") : name);
        FSocket.abort();
        return false;
    }
    FGroup = address;
    FPort = port;
    FActive = true;
    FLastError.clear();
    return true;
}

bool TStatusSender::Send(const QString& text)
{
    if (!FActive)
        return false;
    const QByteArray bytes = text.toUtf8();
    // A short write or -1 counts as a failure.
    if (FSocket.writeDatagram(bytes, FGroup, FPort) != bytes.size()) {
        FLastError = FSocket.errorString();
        return false;
    }
    return true;
}
