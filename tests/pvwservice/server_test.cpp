/*
 * Tests TPreviewServer, the TCP service from which remote consoles pull preview JPEGs. A client
 * sends "PVW\r\n", and the server answers with the held picture as bare bytes, but only if that
 * client has not yet received it. OfferPicture keeps a picture only while WantsPicture is true,
 * and the Request signal tells whether each request was answered. The tests run Qt's event loop
 * through WaitUntil, and also cover the client cap, the idle timeout, the host filter, leaving
 * clients, Close and a taken port.
 */
#include "event_wait.h"
#include "picture.h"
#include "preview_jpeg.h"
#include "preview_server.h"

#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the event loop for ms: for checks that something does not happen.
void Pause(int ms)
{
    // A condition that never holds makes WaitUntil run for the full ms.
    WaitUntil([] { return false; }, ms);
}

// A remote console's picture connection.
struct Client {
    QTcpSocket socket;
    QByteArray received;
    Client()
    {
        // Everything received is appended, so a test compares the concatenation of all pictures
        // sent.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    }
    void Ask() { socket.write("PVW\r\n"); }
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureCoreApp();
        // Records each handled request in order, true when a picture was sent.
        QObject::connect(&FServer, &TPreviewServer::Request, [this](bool answered) { FRequests.push_back(answered); });
        // Port 0 lets the system choose a free port, which Port() then gives.
        ASSERT_TRUE(FServer.Listen(0, QHostAddress::LocalHost)) << FServer.LastError().toStdString();
    }
    std::unique_ptr<Client> Connect()
    {
        auto c = std::make_unique<Client>();
        const int before = FServer.ClientCount();
        c->socket.connectToHost(QHostAddress::LocalHost, FServer.Port());
        // Waits until the server has taken in exactly this one new connection.
        EXPECT_TRUE(WaitUntil([&] { return FServer.ClientCount() == before + 1; }));
        return c;
    }
    // Asks and waits until the service has handled the request; true when it was answered.
    bool AskAndWait(Client& c)
    {
        const std::size_t before = FRequests.size();
        c.Ask();
        EXPECT_TRUE(WaitUntil([&] { return FRequests.size() == before + 1; }));
        // False both when the wait ran out and when the request went unanswered.
        return FRequests.size() == before + 1 && FRequests.back();
    }
    static QByteArray Jpeg(int width, int height)
    {
        const TestPicture p = Gradient(width, height);
        // Scale 2 gives quality 50.
        return EncodeJpeg(p.bytes.data(), width, height, p.stride, PreviewJpegQuality(2));
    }

    TPreviewServer FServer;
    std::vector<bool> FRequests;
};

TEST_F(ServerTest, AClientGetsOnePicturePerRequest)
{
    // With no client connected the server is not ready and keeps no offered picture.
    EXPECT_FALSE(FServer.Ready2SendImage());  // no picture is made for nobody
    EXPECT_FALSE(FServer.WantsPicture());
    FServer.OfferPicture(Jpeg(8, 8));
    EXPECT_TRUE(FServer.Picture().isEmpty());

    auto client = Connect();
    EXPECT_TRUE(FServer.Ready2SendImage());
    EXPECT_TRUE(FServer.WantsPicture());

    // Asked before any picture: nothing, and the request is not remembered.
    EXPECT_FALSE(AskAndWait(*client));
    const QByteArray jpeg = Jpeg(90, 72);
    ASSERT_FALSE(jpeg.isEmpty());
    FServer.OfferPicture(jpeg);
    // Once a picture is held, no new one is wanted until a client has taken it.
    EXPECT_FALSE(FServer.Ready2SendImage());
    EXPECT_FALSE(FServer.WantsPicture());
    FServer.OfferPicture(Jpeg(8, 8));  // not wanted: the held picture stays
    EXPECT_EQ(FServer.Picture(), jpeg);

    EXPECT_TRUE(AskAndWait(*client));
    ASSERT_TRUE(WaitUntil([&] { return client->received.size() >= jpeg.size(); }));
    EXPECT_EQ(client->received, jpeg);  // the bare JPEG file, no framing
    const QImage image = QImage::fromData(client->received, "JPG");
    EXPECT_EQ(image.size(), QSize(90, 72));
    EXPECT_EQ(FServer.Picture(), jpeg);  // kept for the other clients
    // After a client has taken the picture, the server wants the next one.
    EXPECT_TRUE(FServer.WantsPicture());

    // Asked again without a new picture: nothing more arrives.
    EXPECT_FALSE(AskAndWait(*client));
    const QByteArray next = Jpeg(45, 36);
    FServer.OfferPicture(next);
    EXPECT_TRUE(AskAndWait(*client));
    ASSERT_TRUE(WaitUntil([&] { return client->received.size() >= jpeg.size() + next.size(); }));
    // Both pictures arrive back to back, with nothing between them.
    EXPECT_EQ(client->received, jpeg + next);
}

TEST_F(ServerTest, AGreedyClientTakesNoPictureFromAnother)
{
    auto greedy = Connect();
    auto console = Connect();
    EXPECT_EQ(FServer.ClientCount(), 2);
    const QByteArray jpeg = Jpeg(32, 24);
    FServer.OfferPicture(jpeg);
    // Each client is tracked apart: after its first answer, greedy's requests go unanswered, yet
    // the console still gets the same picture.
    EXPECT_TRUE(AskAndWait(*greedy));
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(AskAndWait(*greedy));  // asks again and again: nothing new for it
    // Bytes without the request word are read and ignored.
    console->socket.write("hello\r\n");
    EXPECT_TRUE(AskAndWait(*console));  // the console still gets the newest picture
    EXPECT_FALSE(AskAndWait(*console));
    const QByteArray next = Jpeg(16, 12);
    FServer.OfferPicture(next);
    // A new picture goes once to each client.
    EXPECT_TRUE(AskAndWait(*greedy));
    EXPECT_TRUE(AskAndWait(*console));
    ASSERT_TRUE(
        WaitUntil([&] { return greedy->received.size() >= jpeg.size() + next.size() && console->received.size() >= jpeg.size() + next.size(); }));
    EXPECT_EQ(greedy->received, jpeg + next);
    EXPECT_EQ(console->received, jpeg + next);
}

TEST_F(ServerTest, ClientsBeyondTheCapWaitOutsideUntilOneLeaves)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < TPreviewServer::kMaxClients; ++i)
        clients.push_back(Connect());
    std::vector<std::unique_ptr<Client>> more;
    // Twenty connections beyond the cap, which the server leaves waiting rather than taking in.
    for (int i = 0; i < 20; ++i) {
        more.push_back(std::make_unique<Client>());
        more.back()->socket.connectToHost(QHostAddress::LocalHost, FServer.Port());
    }
    Pause(300);
    EXPECT_EQ(FServer.ClientCount(), TPreviewServer::kMaxClients);
    clients.front()->socket.abort();
    // After one client is reset, the count returns to the cap.
    EXPECT_TRUE(WaitUntil([&] { return FServer.ClientCount() == TPreviewServer::kMaxClients; }));  // one of the waiting took its place
    Pause(300);
    EXPECT_EQ(FServer.ClientCount(), TPreviewServer::kMaxClients);
}

TEST_F(ServerTest, IdleClientsAreDropped)
{
    // The asking client requests every 500 ms for three seconds. The idle one sends nothing and is
    // cut off after 1500 ms.
    FServer.SetIdleTimeout(1500);
    auto idle = Connect();
    auto asking = Connect();
    FServer.OfferPicture(Jpeg(8, 8));
    for (int i = 0; i < 6; ++i) {  // three seconds of a client that asks twice a second
        asking->Ask();
        Pause(500);
    }
    EXPECT_EQ(FServer.ClientCount(), 1);
    EXPECT_EQ(idle->socket.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(asking->socket.state(), QAbstractSocket::ConnectedState);
}

TEST(PreviewServer, OnlyTheStationsComputersAreServed)
{
    EnsureCoreApp();
    TPreviewServer server;
    // address, allowed hosts set, served
    const struct {
        const char* address;
        bool listed;
        bool served;
    } cases[] = {
        {"127.0.0.1", false, true}, {"::1", false, true},          {"127.0.0.9", false, true},
        {"10.9.9.9", false, false}, {"10.9.9.9", true, true},      {"::ffff:10.9.9.9", true, true},
        {"10.9.9.8", true, false},  {"2001:db8::1", false, false},
    };
    for (const auto& c : cases) {
        // The list is replaced in every case; an empty list leaves only loopback addresses served.
        // An IPv4-mapped IPv6 address matches its IPv4 entry, and a neighbouring address is not
        // let in.
        server.SetAllowedHosts(c.listed ? QList<QHostAddress>{QHostAddress(QStringLiteral("10.9.9.9"))} : QList<QHostAddress>{});
        EXPECT_EQ(server.Allows(QHostAddress(QString::fromLatin1(c.address))), c.served) << c.address << " listed " << c.listed;
    }
}

TEST_F(ServerTest, ClientsThatLeaveAreDropped)
{
    auto first = Connect();
    auto second = Connect();
    first->socket.disconnectFromHost();
    EXPECT_TRUE(WaitUntil([&] { return FServer.ClientCount() == 1; }));
    second->socket.abort();  // a reset, not a clean close
    EXPECT_TRUE(WaitUntil([&] { return FServer.ClientCount() == 0; }));
    // The service still serves a new client.
    auto third = Connect();
    FServer.OfferPicture(Jpeg(8, 8));
    EXPECT_TRUE(AskAndWait(*third));
}

TEST_F(ServerTest, CloseDropsClientsAndThePicture)
{
    auto client = Connect();
    FServer.OfferPicture(Jpeg(8, 8));
    // Close stops listening, drops every client and discards the held picture.
    FServer.Close();
    EXPECT_FALSE(FServer.IsListening());
    EXPECT_EQ(FServer.ClientCount(), 0);
    EXPECT_FALSE(FServer.Ready2SendImage());
    EXPECT_TRUE(FServer.Picture().isEmpty());
    EXPECT_TRUE(WaitUntil([&] { return client->socket.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(PreviewServer, ATakenPortIsReported)
{
    EnsureCoreApp();
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    TPreviewServer server;
    // Listening on a port another socket holds fails and leaves a message in LastError.
    EXPECT_FALSE(server.Listen(holder.serverPort(), QHostAddress::LocalHost));
    EXPECT_FALSE(server.IsListening());
    EXPECT_FALSE(server.LastError().isEmpty());
}

}  // namespace
