#pragma once
// The status datagram: a one-line JSON text multicast every engine tick for outside monitoring
// tools. Nothing in the system itself receives it.

#include <QHostAddress>
#include <QString>
#include <QUdpSocket>

// {"CaptureState": 2,"TimeCode": "00:00:10.05", "FileName": "a.mp4"} - spaced exactly so, as
// the monitoring tools know it. Both texts are escaped as JSON requires (quote, backslash,
// control characters), so a Windows-style path or a quote in a name keeps the datagram valid.
QString UDPStatus(int captureState, const QString& timeCode, const QString& fileName);
// The text after the last "\" or "/" (the whole text when it has neither).
QString FileNamePart(const QString& text);
// `text` as the inside of a JSON string.
QString JsonEscaped(const QString& text);

// The setting UDPMonitoring "group:port" for channel n: group := the text before the first ":",
// port := the rest as an integer + n. False when the port is not a number or not a usable port
// (1..65535) after adding n; the group is checked by TStatusSender::Activate.
bool ParseUdpMonitoring(const QString& text, int n, QString& group, quint16& port);

// Multicasts datagrams to one group and port with TTL 1 (the local network only), with loopback
// delivery on, so a monitoring tool on this computer receives them too.
//
// Threads: one owner thread (the engine's main thread).
class TStatusSender {
public:
    // Sets up the socket for `group` (an IPv4 multicast address) and `port`. The datagrams leave
    // through `interfaceName` when given, else through the interface named by the environment
    // variable INGEST_MULTICAST_INTERFACE (tests use "lo"), else the system's choice. False when
    // the group is not an IPv4 multicast address, the port is 0, the interface is unknown or the
    // socket cannot be set up; the sender then stays inactive.
    bool Activate(const QString& group, quint16 port, const QString& interfaceName = QString());
    bool Active() const { return FActive; }
    // Sends `text` as UTF-8 when active. False when inactive or the system refused the datagram
    // (the next tick simply sends again).
    bool Send(const QString& text);
    QString LastError() const { return FLastError; }

private:
    QUdpSocket FSocket;
    QHostAddress FGroup;
    quint16 FPort = 0;
    bool FActive = false;
    QString FLastError;
};
