#include "picture_client.h"

TPictureClient::TPictureClient(QObject* parent) : QObject(parent)
{
    connect(&FSocket, &QTcpSocket::readyRead, this, &TPictureClient::ReadyRead);
    connect(&FSocket, &QTcpSocket::disconnected, this, &TPictureClient::Lost);
    connect(&FSocket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { Lost(); });
}

void TPictureClient::SetTarget(const QString& host, quint16 port)
{
    FHost = host;
    FPort = port;
}

void TPictureClient::Step()
{
    if (FHost.isEmpty() || FPort == 0)
        return;
    if (FSocket.state() == QAbstractSocket::UnconnectedState) {
        MS_PVW.clear();
        FSocket.connectToHost(FHost, FPort);
        PVW_Request = MayRequest;
        LastPVW.start();  // the first request goes a second after connecting
        return;
    }
    if (PVW_Request == Received) {
        QImage image;
        if (image.loadFromData(MS_PVW, "JPEG")) {
            FPicture = std::move(image);
            ++FPictures;
            if (OnNewPicture)
                OnNewPicture();
        } else {
            ++FDropped;
        }
        MS_PVW.clear();
        PVW_Request = MayRequest;
    }
    if (PVW_Request == Waiting && LastPVW.hasExpired(5000)) {
        MS_PVW.clear();  // no complete picture came: ask again
        ++FDropped;
        PVW_Request = MayRequest;
    }
    if (PVW_Request == MayRequest && Connected() && LastPVW.hasExpired(1000)) {
        PVW_Request = Waiting;
        LastPVW.start();
        MS_PVW.clear();
        FSocket.write("PVW\r\n");
    }
}

void TPictureClient::Close()
{
    FLosing = true;
    FSocket.abort();
    FLosing = false;
    MS_PVW.clear();
    PVW_Request = MayRequest;
}

void TPictureClient::ReadyRead()
{
    MS_PVW += FSocket.readAll();
    if (MS_PVW.size() > kMaxPicture) {
        MS_PVW.clear();
        ++FDropped;
        PVW_Request = MayRequest;
        return;
    }
    if (MS_PVW.size() >= 2 && !MS_PVW.startsWith("\xFF\xD8")) {
        MS_PVW.clear();  // not a JPEG picture: dropped, the next request follows as usual
        ++FDropped;
        PVW_Request = MayRequest;
        return;
    }
    if (MS_PVW.size() >= 4 && MS_PVW.endsWith("\xFF\xD9"))
        PVW_Request = Received;
}

void TPictureClient::Lost()
{
    if (FLosing)
        return;  // abort() below reports the end once more
    FLosing = true;
    FSocket.abort();
    MS_PVW.clear();
    PVW_Request = MayRequest;
    FLosing = false;
    if (OnLost)
        OnLost();
}
