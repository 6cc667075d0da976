// The engine's picture service under many and greedy clients: a real engine, real sockets.
#include "engine_harness.h"
#include "preview_server.h"
#include "preview_surface.h"

#include <QDir>
#include <gtest/gtest.h>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <vector>

namespace {

int OpenDescriptors(qint64 pid) { return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System | QDir::NoDotAndDotDot).size()); }

// A picture client; counts the whole JPEG pictures it received.
struct PictureClient {
    QTcpSocket socket;
    QByteArray received;
    PictureClient()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    }
    int Pictures() const { return int(received.count(QByteArrayLiteral("\xFF\xD8\xFF"))); }
};

}  // namespace

TEST(EnginePictureService, ManyConnectionsStayWithinTheCapAndAGreedyClientStarvesNoConsole)
{
    EngineHarness h(5);
    const int port = FreePort();
    CardStation(h, QString(), QStringLiteral("Destinations=0\n"), QStringLiteral("PVWScale=2\n"));
    {
        QFile f(h.Station.Dir() + QStringLiteral("Channels/Rec5.ini"));
        f.open(QIODevice::ReadOnly);
        QString channel = QString::fromUtf8(f.readAll());
        channel.replace(QRegularExpression(QStringLiteral("RemotePort=\\d+")), QStringLiteral("RemotePort=%1").arg(port - 5));
        h.WriteChannel(channel.toUtf8());
    }
    const std::uint64_t handle = ingest::PreviewSurface::NewHandle();
    std::string error;
    auto surface = ingest::PreviewSurface::Create(h.Station.Namespace().toStdString(), handle, 80, 60, &error);
    ASSERT_TRUE(surface) << error;
    const qint64 pid = h.StartEngine().processId();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    h.Send(QStringLiteral("PVW:%1:80,60").arg(handle));
    ASSERT_TRUE(h.WaitFor([&] { return surface->Sequence() > 0; }, 30000)) << "the preview runs";

    // 400 connections: the engine holds at most the cap of them; the rest wait outside it.
    const int before = OpenDescriptors(pid);
    {
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (int i = 0; i < 400; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            crowd.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        }
        Pause(h, 2000);
        const int during = OpenDescriptors(pid);
        EXPECT_LE(during, before + TPreviewServer::kMaxClients) << "descriptors before " << before;
    }
    // The crowd left: its places are free again.
    Pause(h, 1000);

    // A greedy client asks fifty times a second; the console asks once a second and still gets
    // a picture about every second.
    PictureClient greedy, console;
    greedy.socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    console.socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    ASSERT_TRUE(h.WaitFor(
        [&] { return greedy.socket.state() == QAbstractSocket::ConnectedState && console.socket.state() == QAbstractSocket::ConnectedState; }));
    QTimer greedyAsks, consoleAsks;
    QObject::connect(&greedyAsks, &QTimer::timeout, [&] { greedy.socket.write("PVW\r\n"); });
    QObject::connect(&consoleAsks, &QTimer::timeout, [&] { console.socket.write("PVW\r\n"); });
    greedyAsks.start(20);
    consoleAsks.start(1000);
    EXPECT_TRUE(h.WaitFor([&] { return console.Pictures() >= 4; }, 30000))
        << "the console got " << console.Pictures() << " pictures, the greedy client " << greedy.Pictures();
    EXPECT_GE(greedy.Pictures(), 1);
}
