#pragma once
// The console side of the remote preview: JPEG pictures fetched over TCP from the picture
// service of an engine on another computer (port RemotePort + n).
//
// Step() is the panel's preview request step, run once per status poll: connect when not
// connected; show a received picture; ask again ("PVW" CR LF) a second after the last request.
// The service sends a bare JPEG file with no length; a picture larger than one network read
// arrives in pieces, so the pieces are gathered until the JPEG end marker (FF D9) closes the
// picture. A connection that ends or fails is closed and OnLost is raised (the panel then counts
// down and asks the engine again for its process id and meters).
//
// Interface thread only.

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <functional>

class TPictureClient : public QObject {
    Q_OBJECT
public:
    // Bytes gathered for one picture at most; a longer reply is dropped.
    static constexpr qsizetype kMaxPicture = 32 * 1024 * 1024;
    enum { Waiting = 0, Received = 1, MayRequest = 2 };

    explicit TPictureClient(QObject* parent = nullptr);

    // The engine's computer (a name or an address) and port; takes effect at the next connect.
    void SetTarget(const QString& host, quint16 port);
    const QString& Host() const { return FHost; }
    quint16 Port() const { return FPort; }

    void Step();
    // Closes the connection (a click on the picture); the next Step connects again.
    void Close();
    bool Connected() const { return FSocket.state() == QAbstractSocket::ConnectedState; }

    int PVW_Request = MayRequest;
    // The last picture shown (null before the first).
    const QImage& Picture() const { return FPicture; }
    quint64 Pictures() const { return FPictures; }  // pictures shown so far
    quint64 Dropped() const { return FDropped; }    // replies that were not a picture

    std::function<void()> OnLost;        // the connection ended or failed
    std::function<void()> OnNewPicture;  // Picture() changed

private:
    void ReadyRead();
    void Lost();

    QTcpSocket FSocket;
    QString FHost;
    quint16 FPort = 0;
    QByteArray MS_PVW;  // bytes of the picture being received
    QElapsedTimer LastPVW;
    QImage FPicture;
    quint64 FPictures = 0, FDropped = 0;
    bool FLosing = false;
};
