// The engine's end: open guard, the ClientPC rule, the error trap, passwords on the link.
#include "dmcommon.h"
#include "frame.h"
#include "signed_frame.h"
#include "station.h"
#include "protocol.h"
#include "routines.h"
#include "test_station.h"
#include "test_util.h"

#include <QProcess>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Control {
    QString command, param, moreParam;
};

class DMCommonTest : public ::testing::Test {
protected:
    // Runs before each test: EnsureApp comes first so the event loop that WaitFor drives exists,
    // then WriteKey gives the test a station key file before any mailbox or engine is opened.
    void SetUp() override
    {
        EnsureApp();
        station.WriteKey();
    }
    TestStation station;
};

// A UDP socket on loopback that plays a remote computer's relay of the same station (its key
// and name space).
class FakeRemoteRelay {
public:
    // FPort is declared before FSocket, so it is already 0 when BindLoopbackUdp receives it;
    // Port() then reads it back as the destination tests send to. Reordering the two fields would
    // hand over an uninitialised value.
    FakeRemoteRelay() : FSocket(BindLoopbackUdp(FPort)) {}
    ~FakeRemoteRelay() { ::close(FSocket); }
    uint16_t Port() const { return FPort; }
    // Runs the event loop (the engine end lives on it) until a datagram arrives.
    std::optional<TMailFrame> Receive()
    {
        // poll with a zero timeout only checks for data and never blocks, so WaitFor keeps the
        // event loop turning between checks; a blocking wait would stall the engine that answers
        // on this same thread.
        const bool arrived = WaitFor([this] {
            pollfd p{FSocket, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        });
        if (!arrived)
            return std::nullopt;
        // 65536 bytes is larger than any UDP datagram, so one recv always takes a whole frame.
        char buffer[65536];
        const ssize_t n = ::recv(FSocket, buffer, sizeof buffer, 0);
        std::string_view inner;
        // A failed read, or a frame the verifier does not accept at the current time, gives no
        // frame. Otherwise inner is the signed payload, which is then decoded.
        if (n <= 0 || FVerifier.Check(std::string_view(buffer, size_t(n)), UnixTimeMs(), inner) != TFrameVerdict::Accepted)
            return std::nullopt;
        return DecodeMailFrame(inner);
    }
    // Sends a mailbox frame signed as the station's computers sign them.
    void SendTo(uint16_t port, const std::string& frame) const
    {
        // Uses the same key and name space that FVerifier checks, so the relay under test accepts
        // these frames as coming from one of the station's computers.
        const std::string bytes = SignFrame(*ParseStationKey(TestStation::kTestKeyHex), StationNamespace().toStdString(), frame);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ::sendto(FSocket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

private:
    uint16_t FPort = 0;
    int FSocket;
    TFrameVerifier FVerifier{*ParseStationKey(TestStation::kTestKeyHex), StationNamespace().toStdString()};
};

TEST_F(DMCommonTest, SecondEngineForAChannelCannotOpenAndTheFirstGoesOn)
{
    TDMCommon first;
    std::vector<Control> got;
    first.OnNewMessage = [&](TDMCommon*, const QString& c, const QString& p, const QString& m) { got.push_back({c, p, m}); };
    ASSERT_TRUE(first.Open(".", "Ch3", "Rec3"));
    TDMCommon second;
    // Both refusals are needed: one from a second engine in this process and one from a separate
    // process, which must exit with 1.
    EXPECT_FALSE(second.Open(".", "Ch3", "Rec3"));
    const RunResult engine = RunProgram("mailslot_test_peer", {"engine", "Rec3", "Ch3"});
    EXPECT_EQ(engine.exitCode, 1) << "a second engine process gives up";
    ASSERT_EQ(Ctl({"send", "Rec3", "SetTimings:1@1@10@Mon 10:00:00-11:00:00"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return !got.empty(); }));
    EXPECT_EQ(got[0].command, QStringLiteral("SetTimings"));
    // Only param and moreParam joined by ":" are compared, because the text after the command
    // contains colons of its own and the test does not fix where it is split.
    EXPECT_EQ(got[0].param + ":" + got[0].moreParam, QStringLiteral("1@1@10@Mon 10:00:00-11:00:00"));
    first.Close();
    // Exit code 1 from probe means the name is free again once the first engine closes.
    EXPECT_EQ(Ctl({"probe", "Rec3"}).exitCode, 1);
}

// A control message from another computer, then one from this computer: the answers go
// there, then back to ".".
TEST_F(DMCommonTest, AnswersGoToTheComputerOfTheLatestControlMessage)
{
    FakeRemoteRelay remote;
    TMailSlotOptions o = StationMailSlotOptions();
    o.RemoteReceive = true;
    o.RelayPort = FreeUdpPort();
    // Maps ConsolePC to the fake relay's port, so answers meant for ConsolePC land in
    // remote.Receive.
    o.Hosts = {{"ConsolePC", "127.0.0.1:" + std::to_string(remote.Port())}};
    TDMCommon dm(o);
    // Echoes each command back; SendMessage(true, 0, ...) makes the answer text start with "1?0?",
    // as the expected strings show.
    dm.OnNewMessage = [](TDMCommon* s, const QString& c, const QString& p, const QString&) { s->SendMessage(true, 0, "Echo:" + c, p); };
    ASSERT_TRUE(dm.Open(".", "Ch3", "Rec3"));
    ASSERT_TRUE(dm.MailSlot.Slot().RelayHeld());
    EXPECT_EQ(dm.ClientPC, QStringLiteral("."));

    remote.SendTo(o.RelayPort, EncodeMailFrame({"Rec3", "operator", "ConsolePC", "Meter"}));
    const std::optional<TMailFrame> answer = remote.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(dm.ClientPC, QStringLiteral("ConsolePC"));
    EXPECT_EQ(answer->MailBox, "Ch3");
    EXPECT_EQ(answer->Text, "1?0?Echo:Meter??");
    // The answer names this computer as its sender, not ConsolePC.
    EXPECT_EQ(QString::fromStdString(answer->Computer), ComputerName());

    // A local mailbox named Ch3 plays the panel. After a control message from this computer,
    // ClientPC goes back to "." and the echo arrives here instead of at the remote relay.
    TMailSlotComponent localPanel;
    std::vector<QString> panel;
    localPanel.OnNewMessage = [&](TMailSlotComponent*, const QString&, const QString&, const QString& t) { panel.push_back(t); };
    localPanel.SetMailBox("Ch3");
    localPanel.SetActive(true);
    ASSERT_EQ(Ctl({"send", "Rec3", "ProcessID"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return !panel.empty(); }));
    EXPECT_EQ(dm.ClientPC, QStringLiteral("."));
    EXPECT_EQ(panel[0], QStringLiteral("1?0?Echo:ProcessID??"));
}

// Without reception from other computers a computer named in a message is only text: a local
// sender that names another computer cannot send the answers there, and the panel hears them.
TEST_F(DMCommonTest, AnswersStayHereWhenTheStationTakesNoRemoteMessages)
{
    TMailSlotOptions o = StationMailSlotOptions();
    o.RemoteReceive = false;
    TDMCommon dm(o);
    dm.OnNewMessage = [](TDMCommon* s, const QString& c, const QString& p, const QString&) { s->SendMessage(true, 0, "Echo:" + c, p); };
    ASSERT_TRUE(dm.Open(".", "Ch4", "Rec4"));
    TMailSlotComponent localPanel;
    std::vector<QString> panel;
    localPanel.OnNewMessage = [&](TMailSlotComponent*, const QString&, const QString&, const QString& t) { panel.push_back(t); };
    localPanel.SetMailBox("Ch4");
    localPanel.SetActive(true);

    // Writes straight to the engine's Unix socket, bypassing the component, so the frame can name
    // any computer. The size check keeps the path plus its terminating NUL, which memcpy copies,
    // inside sun_path.
    const std::string path = MailBoxSocketPath(o, "Rec4");
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof to.sun_path);
    std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string forged = EncodeMailFrame({"Rec4", "operator", "ForgedPC", "Meter"});
    ASSERT_EQ(::sendto(s, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), ssize_t(forged.size()));
    ::close(s);
    ASSERT_TRUE(WaitFor([&] { return !panel.empty(); }));
    EXPECT_EQ(panel[0], QStringLiteral("1?0?Echo:Meter??"));
    // ClientPC stays "." even though the frame named ForgedPC, because remote reception is off.
    EXPECT_EQ(dm.ClientPC, QStringLiteral("."));
}

TEST_F(DMCommonTest, FailingMessageIsDroppedAndTheNextOneIsHandled)
{
    TDMCommon dm;
    QStringList handled;
    // Throws only for RecMode with a parameter other than "1". The engine must trap the exception,
    // count it and go on with the next message.
    dm.OnNewMessage = [&](TDMCommon*, const QString& c, const QString& p, const QString&) {
        if (c == QStringLiteral("RecMode") && p != QStringLiteral("1"))
            throw std::invalid_argument("not an integer");
        handled << c + ":" + p;
    };
    ASSERT_TRUE(dm.Open(".", "Ch4", "Rec4"));
    TMailSlotComponent console;
    for (const char* text : {"RecMode:x", "RecMode:1", "Reload"})
        ASSERT_TRUE(console.SendMessage(".", "Rec4", text));
    ASSERT_TRUE(WaitFor([&] { return handled.size() == 2; }));
    // Reload has no parameter, so its entry ends in an empty part after the colon.
    EXPECT_EQ(handled, (QStringList{"RecMode:1", "Reload:"}));
    EXPECT_EQ(dm.FailedMessages(), 1u);
}

// "SetUserPas" and the "UserPas" answer carry any password intact between two processes.
TEST_F(DMCommonTest, PasswordSurvivesTheRoundTripThroughAnEngine)
{
    QProcess engine;
    // The engine runs in a separate process, so the password crosses a real process boundary in
    // both directions; StartAndWait holds until the engine prints "ready".
    ASSERT_TRUE(StartAndWait(engine, "mailslot_test_peer", {"engine", "Rec5", "Ch5"}, "ready", false));
    TMailSlotComponent panel;
    std::vector<QString> answers;
    panel.OnNewMessage = [&](TMailSlotComponent*, const QString&, const QString&, const QString& t) { answers.push_back(t); };
    panel.SetMailBox("Ch5");
    panel.SetActive(true);
    // These cover the separators ':' and '?', CR LF, non-ASCII text and '%'.
    const QString passwords[] = {
        QStringLiteral("a:b?c\r\nd"), QStringLiteral("Grüße ж 密码 100%"),
        QString::fromLatin1("\xC1\xE2\xF3\x90"),  // a scrambled printable-ASCII password
    };
    for (const QString& pw : passwords) {
        // Clearing the list on each round makes answers[0] the reply to this round's GetUserPas.
        answers.clear();
        ASSERT_TRUE(panel.SendMessage(".", "Rec5", "SetUserPas:" + EncodePassword(pw)));
        ASSERT_TRUE(panel.SendMessage(".", "Rec5", "GetUserPas"));
        ASSERT_TRUE(WaitFor([&] { return !answers.empty(); }));
        const TStatusMessage m = SplitStatusMessage(answers[0]);
        EXPECT_EQ(m.command, QStringLiteral("UserPas"));
        EXPECT_EQ(DecodePassword(m.param1), pw);
    }
    EXPECT_EQ(EncodePassword(passwords[2]), passwords[2]) << "unchanged on the wire";
    // Close makes the engine process end, which the 30-second wait confirms.
    panel.SendMessage(".", "Rec5", "Close");
    EXPECT_TRUE(engine.waitForFinished(30000));
}

}  // namespace
