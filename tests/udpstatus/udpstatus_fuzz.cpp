// The status datagram on arbitrary file names: always valid JSON that gives the name back, and
// the monitoring setting parser never crashes.
#include "udpstatus.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Valid UTF-8 only: a lone surrogate cannot be sent as UTF-8 anyway.
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = UDPStatus(2, name, FileNamePart(name));
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8(), &error).object();
    if (error.error != QJsonParseError::NoError || o.value("TimeCode").toString() != name || o.value("FileName").toString() != FileNamePart(name) ||
        o.value("CaptureState").toInt() != 2)
        std::abort();
    QString group;
    quint16 port = 0;
    if (ParseUdpMonitoring(name, 7, group, port) && port == 0)
        std::abort();
    return 0;
}
