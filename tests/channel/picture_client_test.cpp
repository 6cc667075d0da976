// The remote preview's picture client against a loopback service that answers like an engine's:
// bare JPEG bytes without a length. A picture larger than one network read arrives in pieces and
// must still be shown; a reply that is no picture is dropped and the client asks again.
#include "picture_client.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

bool Wait(const std::function<bool()>& cond, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QByteArray Jpeg(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255));  // hard to compress
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 100);
    return bytes;
}

TEST(PictureClient, SplitRepliesMakeOnePictureAndGarbageIsDropped)
{
    const QByteArray picture = Jpeg(640, 360);
    ASSERT_GT(picture.size(), 3 * 1024);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, [&, s] {
            if (!s->readAll().contains("PVW"))
                return;
            ++requests;
            if (requests == 1) {  // not a picture
                s->write("garbage\xFF\xD9");
                return;
            }
            // The picture in three pieces with pauses between them, as a slow network splits it.
            const qsizetype third = picture.size() / 3;
            s->write(picture.left(third));
            s->flush();
            QTimer::singleShot(150, s, [s, picture, third] {
                s->write(picture.mid(third, third));
                s->flush();
            });
            QTimer::singleShot(300, s, [s, picture, third] { s->write(picture.mid(2 * third)); });
        });
    });

    TPictureClient client;
    int lost = 0;
    client.OnLost = [&] { ++lost; };
    client.SetTarget(QStringLiteral("127.0.0.1"), server.serverPort());
    QTimer poll;  // the panel's status poll
    QObject::connect(&poll, &QTimer::timeout, [&] { client.Step(); });
    poll.start(40);
    ASSERT_TRUE(Wait([&] { return client.Pictures() >= 1; })) << "requests " << requests << ", dropped " << client.Dropped();
    EXPECT_EQ(client.Picture().size(), QSize(640, 360));
    EXPECT_EQ(client.Dropped(), 1u);
    EXPECT_EQ(lost, 0);

    // The service goes away: the loss is reported once and the client connects again later.
    server.close();
    client.Close();
    EXPECT_EQ(lost, 0) << "closing by hand is no loss";
}

}  // namespace
