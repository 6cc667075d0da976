// Mailboxes across real processes: names held once, freed on kill, first lines, bursts, relay.
#include "mailslot_component.h"
#include "routines.h"
#include "test_station.h"
#include "test_util.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct Received {
    QString computer, user, text;
};

// A mailbox of the test process that keeps what it receives.
struct Inbox {
    explicit Inbox(const QString& name, const TMailSlotOptions& options = StationMailSlotOptions()) : slot(options)
    {
        slot.OnNewMessage = [this](TMailSlotComponent*, const QString& c, const QString& u, const QString& t) { messages.push_back({c, u, t}); };
        slot.SetMailBox(name);
        slot.SetActive(true);
    }
    bool WaitCount(size_t n)
    {
        return WaitFor([&] { return messages.size() >= n; });
    }
    TMailSlotComponent slot;
    std::vector<Received> messages;
};

class MailSlot : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        station.WriteKey();
    }
    TestStation station;
};

TEST_F(MailSlot, NameIsHeldOnceAndFreedWhenTheHolderIsKilled)
{
    Inbox first(QStringLiteral("Rec1"));
    ASSERT_TRUE(first.slot.Active());
    Inbox second(QStringLiteral("rec1"));  // names ignore letter case
    EXPECT_FALSE(second.slot.Active()) << "a held name cannot be created again";
    EXPECT_EQ(second.slot.MailBox(), QStringLiteral("rec1"));
    EXPECT_EQ(Ctl({"probe", "Rec1"}).exitCode, 0);
    const RunResult listen = Ctl({"listen", "REC1", "--timeout", "30"});
    EXPECT_EQ(listen.exitCode, 1);
    EXPECT_TRUE(listen.err.contains("held by another process")) << listen.err.toStdString();

    QProcess holder;
    ASSERT_TRUE(StartAndWait(holder, "ingest-ctl", {"listen", "Rec2"}, "listening on Rec2"));
    EXPECT_EQ(Ctl({"probe", "Rec2"}).out.trimmed(), QStringLiteral("held"));
    holder.kill();  // SIGKILL: no clean-up of its own
    holder.waitForFinished();
    const std::string left = MailBoxSocketPath(StationMailSlotOptions(), "Rec2");
    EXPECT_EQ(::access(left.c_str(), F_OK), 0) << "the killed holder's socket file stays behind";
    EXPECT_EQ(Ctl({"probe", "Rec2"}).out.trimmed(), QStringLiteral("free")) << "a socket without a holder is not held";
    Inbox after(QStringLiteral("Rec2"));
    EXPECT_TRUE(after.slot.Active()) << "the name is free the moment its holder ends";

    first.slot.SetActive(false);
    const RunResult probe = Ctl({"probe", "Rec1"});
    EXPECT_EQ(probe.exitCode, 1);
    EXPECT_EQ(probe.out.trimmed(), QStringLiteral("free"));
}

// Socket paths hold at most 107 bytes: a long name space is shortened the same way in every
// process (and two long ones stay apart); a runtime folder too long for any name fails clearly.
TEST_F(MailSlot, LongNameSpacesAreShortenedAndTooLongFoldersFailClearly)
{
    const std::string ns(150, 'n');
    TMailSlotOptions o = StationMailSlotOptions();
    o.StationNamespace = ns;
    o.RuntimeDir = StationRuntimeDir(ns, false);
    EXPECT_EQ(o.RuntimeDir, StationRuntimeDir(ns, false));
    EXPECT_NE(StationRuntimeDir(ns + "x", false), o.RuntimeDir);
    TMailSlot box(o);
    box.SetMailBox("Rec12345");
    box.SetActive(true);
    EXPECT_TRUE(box.Active()) << box.LastError();
    EXPECT_TRUE(MailBoxHeld(o, "rec12345"));
    box.SetActive(false);
    EXPECT_FALSE(MailBoxHeld(o, "Rec12345"));
    QDir(QString::fromStdString(o.RuntimeDir)).removeRecursively();

    TMailSlotOptions deep = StationMailSlotOptions();
    deep.RuntimeDir = station.Dir().toStdString() + std::string(120, 'd');
    TMailSlot lost(deep);
    lost.SetMailBox("Rec1");
    lost.SetActive(true);
    EXPECT_FALSE(lost.Active());
    EXPECT_FALSE(lost.HeldElsewhere());
    EXPECT_NE(lost.LastError().find("107 bytes"), std::string::npos) << lost.LastError();
}

TEST_F(MailSlot, OnlyTheFirstLineArrivesWithTheSendersComputerAndUser)
{
    Inbox inbox(QStringLiteral("Ch1"));
    ASSERT_TRUE(inbox.slot.Active());
    EXPECT_EQ(Ctl({"send", "Ch1", "Error:SetOutput bad\r\n-f mpegts -c:v mpeg2video"}).exitCode, 0);
    TMailSlotComponent sender;
    EXPECT_TRUE(sender.SendMessage(".", "ch1", "Only\nfirst"));
    EXPECT_TRUE(sender.SendMessage(ComputerName(), "Ch1", "Grüße:密码?"));  // own name is local too
    ASSERT_TRUE(inbox.WaitCount(3));
    EXPECT_EQ(inbox.messages[0].text, QStringLiteral("Error:SetOutput bad"));
    EXPECT_EQ(inbox.messages[1].text, QStringLiteral("Only"));
    EXPECT_EQ(inbox.messages[2].text, QStringLiteral("Grüße:密码?"));
    EXPECT_EQ(inbox.messages[0].computer, ComputerName());
    EXPECT_EQ(inbox.messages[0].user, QString::fromStdString(MailSlotUserName()));

    // Nobody holds the name: nothing happens (the tool says so, the component does not).
    EXPECT_FALSE(sender.SendMessage(".", "Rec77", "Close"));
    const RunResult send = Ctl({"send", "Rec77", "Close"});
    EXPECT_EQ(send.exitCode, 1);
}

TEST_F(MailSlot, SendToAnEngineMailboxTakesOnlyTheEnginesCommands)
{
    Inbox engine(QStringLiteral("Rec5"));
    ASSERT_TRUE(engine.slot.Active());
    struct Case {
        const char* text;
        int exitCode;
        const char* error;  // part of the refusal
    };
    const Case cases[] = {
        {"StartStop:-25", 0, ""},
        {"StartStop: 0x10 ", 0, ""},  // hexadecimal and spaces, as the engine reads them
        {"StartStop:", 0, ""},        // nothing: stops a recording
        {"Buf.Pos:soon", 0, ""},      // a lenient number reads as 0
        {"Filters:TRUE", 0, ""},
        {"PGMFilter:hue:0.5", 0, ""},
        {"SetTimings:1:20:3:Mo 08:00-09:00", 0, ""},
        {"Halt\nFoo", 0, ""},  // only the first line travels, and is checked
        {"Foo", 2, "knows no command \"Foo\""},
        {"startstop:0", 2, "knows no command"},  // words are exact
        {"PauseRec", 2, "PauseRec takes a whole number"},
        {"StartStop:12abc", 2, "StartStop takes a whole number or nothing"},
        {"RecMode:1.5", 2, "RecMode takes a whole number"},
        {"EatBuffer:99999999999999999999", 2, "EatBuffer takes a whole number"},
        {"Filters:maybe", 2, "Filters takes a flag"},
    };
    int delivered = 0;
    for (const Case& c : cases) {
        const RunResult r = Ctl({"send", "Rec5", c.text});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.text << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.error))) << c.text << ": " << r.err.toStdString();
        delivered += c.exitCode == 0;
    }
    // Any other mailbox takes any text; --force sends an unknown word to an engine anyway.
    EXPECT_EQ(Ctl({"send", "--force", "rec5", "Foo:1"}).exitCode, 0);
    ASSERT_TRUE(engine.WaitCount(size_t(delivered) + 1));
    EXPECT_EQ(engine.messages.front().text, QStringLiteral("StartStop:-25"));
    EXPECT_EQ(engine.messages[size_t(delivered) - 1].text, QStringLiteral("Halt"));
    EXPECT_EQ(engine.messages.back().text, QStringLiteral("Foo:1"));
    for (const Received& m : engine.messages)
        EXPECT_FALSE(m.text.startsWith(QStringLiteral("StartStop:12abc"))) << "a refused command never travels";

    const RunResult list = Ctl({"commands"});
    EXPECT_EQ(list.exitCode, 0);
    for (const char* line : {"StartStop:FRAMES", "PGMFilter:NAME:VALUE", "Halt "})
        EXPECT_TRUE(list.out.contains(QLatin1String(line))) << list.out.toStdString();
    // The reports the other way, with the names listen --fields gives their fields.
    const RunResult reports = Ctl({"reports"});
    EXPECT_EQ(reports.exitCode, 0);
    for (const char* line : {"\nLog        file,time,length ", "\nimgWH      width,height,- ", "(none)     text,-,- "})
        EXPECT_TRUE(reports.out.contains(QLatin1String(line))) << reports.out.toStdString();
}

TEST_F(MailSlot, NameLongerThanEightCharactersIsRefusedAndTheOldNameStays)
{
    Inbox inbox(QStringLiteral("Rec1"));
    QStringList warnings;
    inbox.slot.OnWarning = [&](const QString& text) { warnings << text; };
    inbox.slot.SetMailBox(QStringLiteral("Rec123456"));
    EXPECT_EQ(warnings, QStringList{"MailBox name cannot be greater than 8 characters long."});
    EXPECT_EQ(inbox.slot.MailBox(), QStringLiteral("Rec1"));
    EXPECT_TRUE(inbox.slot.Active());
    EXPECT_EQ(Ctl({"probe", "Rec1"}).exitCode, 0);
    const RunResult probe = Ctl({"probe", "Rec123456"});
    EXPECT_EQ(probe.exitCode, 2);
    EXPECT_TRUE(probe.err.contains("MailBox name cannot be greater than 8 characters long.")) << probe.err.toStdString();

    // Eight characters (letters, not bytes) are fine; renaming an active mailbox moves it.
    inbox.slot.SetMailBox(QStringLiteral("Kanäle12"));
    EXPECT_EQ(warnings.size(), 1);
    EXPECT_TRUE(inbox.slot.Active());
    EXPECT_EQ(Ctl({"probe", "Rec1"}).exitCode, 1);
    EXPECT_EQ(Ctl({"probe", "Kanäle12"}).exitCode, 0);
    ASSERT_EQ(Ctl({"send", "Kanäle12", "hello"}).exitCode, 0);
    ASSERT_TRUE(inbox.WaitCount(1));
}

TEST_F(MailSlot, BurstOfAThousandArrivesCompleteAndInOrderWhileTheOwnerIsBusy)
{
    Inbox inbox(QStringLiteral("Ch9"));
    ASSERT_TRUE(inbox.slot.Active());
    QProcess sender;
    sender.start(TestBinDir() + "mailslot_test_peer", {"send", "Ch9", "1000"});
    // The owner's thread does not run its event loop until the sender has finished: the
    // mailbox must hold everything meanwhile.
    ASSERT_TRUE(sender.waitForFinished(60000));
    EXPECT_EQ(sender.exitCode(), 0) << "every message handed over";
    ASSERT_TRUE(inbox.WaitCount(1000)) << inbox.messages.size();
    ASSERT_EQ(inbox.messages.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(inbox.messages[size_t(i)].text, QStringLiteral("Burst:%1").arg(i + 1));
    EXPECT_EQ(inbox.slot.Slot().Dropped(), 0u);
}

TEST_F(MailSlot, HandlerThatClosesTheMailboxGetsNoMoreMessages)
{
    Inbox inbox(QStringLiteral("Ch2"));
    inbox.slot.OnNewMessage = [&](TMailSlotComponent* s, const QString& c, const QString& u, const QString& t) {
        inbox.messages.push_back({c, u, t});
        s->SetActive(false);
    };
    TMailSlotComponent sender;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sender.SendMessage(".", "Ch2", QString::number(i)));
    ASSERT_TRUE(inbox.WaitCount(1));
    WaitFor([] { return false; }, 300);  // let anything left over show up
    EXPECT_EQ(inbox.messages.size(), 1u);
    EXPECT_FALSE(sender.SendMessage(".", "Ch2", "late"));
}

// Another computer, played over loopback: its name resolves to 127.0.0.1 at the relay port.
TEST_F(MailSlot, RelayForwardsRemoteMessagesAndRefusesHostsNotAllowed)
{
    TMailSlotOptions o = StationMailSlotOptions();
    o.RelayPort = FreeUdpPort();
    o.Hosts = {{"FarPC", "127.0.0.1"}};
    TMailSlotComponent sender(o);

    TMailSlotOptions local = o;  // reception from other computers off (the default)
    Inbox ch4(QStringLiteral("Ch4"), local);
    EXPECT_FALSE(ch4.slot.Slot().RelayHeld());

    o.RemoteReceive = true;
    auto ch3 = std::make_unique<Inbox>(QStringLiteral("Ch3"), o);
    ASSERT_TRUE(ch3->slot.Slot().RelayHeld());
    EXPECT_TRUE(sender.SendMessage("farpc", "Ch3", "to the relay holder"));
    EXPECT_TRUE(sender.SendMessage("FARPC", "Ch4", "to another mailbox"));
    ASSERT_TRUE(ch3->WaitCount(1));
    ASSERT_TRUE(ch4.WaitCount(1));
    EXPECT_EQ(ch3->messages[0].text, QStringLiteral("to the relay holder"));
    EXPECT_EQ(ch4.messages[0].text, QStringLiteral("to another mailbox"));

    // The holder ends: another mailbox with remote reception takes the relay over.
    Inbox ch5(QStringLiteral("Ch5"), o);
    EXPECT_FALSE(ch5.slot.Slot().RelayHeld());
    ch3.reset();
    ASSERT_TRUE(WaitFor([&] { return ch5.slot.Slot().RelayHeld(); }));
    EXPECT_TRUE(sender.SendMessage("FarPC", "Ch5", "after take-over"));
    ASSERT_TRUE(ch5.WaitCount(1));
    ch5.slot.SetActive(false);

    // Allowed hosts by name (resolved through the hosts table) or by address.
    for (const char* allowed : {"farpc", "127.0.0.1"}) {
        o.RemoteHosts = {allowed};
        Inbox ch6(QStringLiteral("Ch6"), o);
        ASSERT_TRUE(ch6.slot.Slot().RelayHeld());
        EXPECT_TRUE(sender.SendMessage("FarPC", "Ch6", "allowed"));
        ASSERT_TRUE(ch6.WaitCount(1)) << allowed;
    }
    o.RemoteHosts = {"10.9.9.9"};  // addresses only: tests never ask a name server
    Inbox ch7(QStringLiteral("Ch7"), o);
    ASSERT_TRUE(ch7.slot.Slot().RelayHeld());
    EXPECT_TRUE(sender.SendMessage("FarPC", "Ch7", "not allowed"));
    ASSERT_TRUE(WaitFor([&] { return ch7.slot.Slot().RemoteRefused() == 1; }));
    WaitFor([] { return false; }, 200);
    EXPECT_TRUE(ch7.messages.empty());
}

// A name server that answers only when the test lets it: writes and local deliveries go on
// meanwhile, the computer's messages wait in order, and a name that does not resolve is
// reported once with its messages counted as dropped.
TEST_F(MailSlot, SlowNameServerStallsNoWriteAndQueuedMessagesArriveInOrder)
{
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<int> asked{0};

    TMailSlotOptions o = StationMailSlotOptions();
    o.RelayPort = FreeUdpPort();
    o.RemoteReceive = true;
    Inbox relay(QStringLiteral("Ch3"), o);
    ASSERT_TRUE(relay.slot.Slot().RelayHeld());
    Inbox local(QStringLiteral("Ch8"));

    o.RemoteReceive = false;
    o.Resolver = [&, answered](const std::string& name) -> std::string {
        ++asked;
        if (name == "SLOWPC") {
            answered.wait();
            return "127.0.0.1";
        }
        return {};  // NOWHERE
    };
    TMailSlotComponent sender(o);
    QStringList warnings;
    sender.OnWarning = [&](const QString& text) { warnings << text; };
    sender.SetMailBox(QStringLiteral("Snd"));
    sender.SetActive(true);
    struct Release {  // after the sender: its worker is let go before the sender ends
        explicit Release(std::promise<void>& p) : P(p) {}
        ~Release() { P.set_value(); }
        std::promise<void>& P;
    };
    auto release = std::make_unique<Release>(answer);

    const size_t limit = TRemoteSender::kMaxPending;
    for (size_t i = 0; i < limit; ++i)
        ASSERT_TRUE(sender.SendMessage("SlowPC", "Ch3", QString::number(i))) << i;
    EXPECT_FALSE(sender.SendMessage("slowpc", "Ch3", "beyond the queue")) << "refused, not blocking";
    EXPECT_EQ(sender.Slot().RemoteDropped(), 1u);
    EXPECT_TRUE(sender.SendMessage(".", "Ch8", "local while the name server hangs"));
    ASSERT_TRUE(local.WaitCount(1));
    EXPECT_TRUE(relay.messages.empty());

    release.reset();  // the name server answers
    ASSERT_TRUE(relay.WaitCount(limit)) << relay.messages.size();
    EXPECT_TRUE(sender.SendMessage("SLOWPC", "Ch3", "after the answer"));
    ASSERT_TRUE(relay.WaitCount(limit + 1));
    for (size_t i = 0; i < limit; ++i)
        ASSERT_EQ(relay.messages[i].text, QString::number(i));
    EXPECT_EQ(relay.messages[limit].text, QStringLiteral("after the answer"));
    EXPECT_EQ(asked.load(), 1) << "the answer is cached";

    EXPECT_TRUE(sender.SendMessage("Nowhere", "Ch3", "queued, then dropped"));
    ASSERT_TRUE(WaitFor([&] { return !warnings.isEmpty(); }));
    EXPECT_FALSE(sender.SendMessage("nowhere", "Ch3", "dropped at once"));
    EXPECT_FALSE(sender.SendMessage("NOWHERE", "Ch3", "dropped at once"));
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(warnings, QStringList{"Computer NOWHERE cannot be found: messages to it are dropped."});
    EXPECT_EQ(sender.Slot().RemoteDropped(), 4u);
    EXPECT_EQ(asked.load(), 2) << "the failure is cached too";
    EXPECT_EQ(relay.messages.size(), limit + 1);
}

}  // namespace

namespace {

// Another station of this computer: its own folder, name space and settings.
struct OtherStation {
    QTemporaryDir dir;
    QString ns;
    void Write(const QString& config) const
    {
        QFile f(dir.path() + "/TConfig.ini");
        f.open(QIODevice::WriteOnly);
        f.write(config.toUtf8());
        QFile k(dir.path() + "/station.key");
        k.open(QIODevice::WriteOnly);
        k.write(QByteArray(TestStation::kTestKeyHex) + "\n");  // even the same key does not mix stations up
        k.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Runs f with INGEST_HOME and INGEST_NAMESPACE of this station for the programs it starts.
    template <class F> auto As(F f) const
    {
        const QByteArray home = qgetenv("INGEST_HOME"), oldNs = qgetenv("INGEST_NAMESPACE");
        qputenv("INGEST_HOME", dir.path().toUtf8());
        qputenv("INGEST_NAMESPACE", ns.toUtf8());
        auto result = f();
        qputenv("INGEST_HOME", home);
        qputenv("INGEST_NAMESPACE", oldNs);
        return result;
    }
};

}  // namespace

// Two stations on one computer, each with remote reception on its own relay port: a command
// for one never reaches the other (dropped and counted as for another station), and a third
// station configured with a port already held is told so.
TEST_F(MailSlot, TwoStationsOnOneComputerDoNotSeeEachOthersCommands)
{
    const uint16_t portA = FreeUdpPort(), portB = FreeUdpPort();
    station.WriteFile("TConfig.ini",
                      QStringLiteral("[MailSlot]\nRemoteReceive=1\nRelayPort=%1\n[MailSlotHosts]\nfar=127.0.0.1:%2\nself=127.0.0.1:%1\n")
                          .arg(portA)
                          .arg(portB)
                          .toUtf8());
    OtherStation b;
    b.ns = station.Namespace() + "b";
    b.Write(QStringLiteral("[MailSlot]\nRemoteReceive=1\nRelayPort=%1\n[MailSlotHosts]\nself=127.0.0.1:%1\n").arg(portB));

    QProcess listenA, listenB;
    ASSERT_TRUE(StartAndWait(listenA, "ingest-ctl", {"listen", "Rec1", "--count", "1", "--timeout", "60"}, "listening on Rec1"));
    ASSERT_TRUE(b.As([&] {
        return StartAndWait(listenB, "ingest-ctl", {"listen", "Rec1", "--count", "1", "--timeout", "60"}, "listening on Rec1");
    }));
    ASSERT_EQ(Ctl({"send", "--force", "--pc", "far", "Rec1", "FromA"}).exitCode, 0);  // to B's relay port
    ASSERT_EQ(b.As([] { return Ctl({"send", "--force", "--pc", "self", "Rec1", "ToB"}); }).exitCode, 0);
    ASSERT_EQ(Ctl({"send", "--force", "--pc", "self", "Rec1", "ToA"}).exitCode, 0);
    ASSERT_TRUE(listenA.waitForFinished(60000));
    ASSERT_TRUE(listenB.waitForFinished(60000));
    const QString me = QString::fromStdString(MailSlotComputerName());
    EXPECT_EQ(QString::fromUtf8(listenA.readAllStandardOutput()), me + "\tToA\n");
    EXPECT_EQ(QString::fromUtf8(listenB.readAllStandardOutput()), me + "\tToB\n");
    EXPECT_TRUE(listenB.readAllStandardError().contains("relay dropped 1 message(s): for another station"));

    // A third station that names A's port: A's relay stays A's, and the third station says why
    // it hears nothing from other computers.
    OtherStation c;
    c.ns = station.Namespace() + "c";
    c.Write(QStringLiteral("[MailSlot]\nRemoteReceive=1\nRelayPort=%1\n").arg(portA));
    QProcess holdA, listenC;
    ASSERT_TRUE(StartAndWait(holdA, "ingest-ctl", {"listen", "Rec2", "--timeout", "60"}, "listening on Rec2"));
    ASSERT_TRUE(c.As([&] { return StartAndWait(listenC, "ingest-ctl", {"listen", "Rec1", "--timeout", "60"}, "listening on Rec1"); }));
    listenC.setReadChannel(QProcess::StandardError);
    QByteArray err = listenC.readAllStandardError();
    const QDeadlineTimer deadline(30000);
    while (!err.contains("held by another station") && !deadline.hasExpired()) {
        listenC.waitForReadyRead(1000);
        err += listenC.readAllStandardError();
    }
    EXPECT_TRUE(err.contains(QStringLiteral("Relay port %1 is held by another station or program of this user").arg(portA).toUtf8()))
        << err.toStdString();
    listenC.terminate();
    holdA.terminate();
    listenC.waitForFinished();
    holdA.waitForFinished();
}

// The station key is the station's secret: a key file other users may read is not used, and
// what ingest-ctl key new writes is the station's only.
TEST_F(MailSlot, StationKeyFileMustBeTheStationsOwn)
{
    const QString key = station.Dir() + "station.key";
    EXPECT_TRUE(StationMailSlotOptions().Key.has_value());
    QFile::setPermissions(key, QFile::permissions(key) | QFileDevice::ReadOther);
    const TMailSlotOptions open = StationMailSlotOptions();
    EXPECT_FALSE(open.Key.has_value());
    EXPECT_EQ(open.KeyProblem, "key file " + key.toStdString() + " may be read by any user; make it the station's only (chmod 0640)");

    EXPECT_EQ(Ctl({"key", "new"}).exitCode, 1) << "an existing key is replaced only on purpose";
    const RunResult made = Ctl({"key", "new", "--force"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_EQ(QFile::permissions(key) & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther), QFileDevice::Permissions());
    const TMailSlotOptions fresh = StationMailSlotOptions();
    ASSERT_TRUE(fresh.Key.has_value()) << fresh.KeyProblem;
    EXPECT_EQ(Ctl({"key", "id"}).out.trimmed().toStdString(), fresh.Key->Id);
    EXPECT_TRUE(made.out.contains(QString::fromStdString(fresh.Key->Id)));
}
