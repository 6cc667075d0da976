/*
 * Tests for the status datagram and the settings of the UDP status sender. The checks cover the
 * exact text UDPStatus builds, whether that text parses as JSON for awkward file names, where
 * FileNamePart cuts a path, and how ParseUdpMonitoring splits a group from a port. They also check
 * that TStatusSender refuses groups that are not multicast. The last test sends real datagrams to
 * a listener joined on the loopback interface, so it needs an interface named "lo" on the machine
 * running it.
 */
#include "event_wait.h"
#include "test_station.h"
#include "udpstatus.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace {

// The whole text is compared, so a change in spacing or key order in UDPStatus fails here, not
// only a change in the values.
TEST(UDPStatus, KeepsItsSpacingByteForByte)
{
    EXPECT_EQ(UDPStatus(2, "00:01:02.03", "Rec1-2024.mp4"), QString(R"({"CaptureState": 2,"TimeCode": "00:01:02.03", "FileName": "Rec1-2024.mp4"})"));
    EXPECT_EQ(UDPStatus(0, "", ""), QString(R"({"CaptureState": 0,"TimeCode": "", "FileName": ""})"));
}

TEST(UDPStatus, IsValidJsonWhateverTheNames)
{
    // Each name has something a JSON writer must escape or keep: quotes, backslashes (one of them
    // at the very end), control bytes, non-Latin letters and JSON punctuation. Each must come back
    // unchanged after parsing.
    const QString names[] = {
        "plain.mp4",
        R"(c:\rec\2024\01\02\news "late".mp4)",
        R"(\\server\share\a.ts)",
        "tab\there, new\nline, cr\r, bell\x07, esc\x1b",
        QString::fromUtf8("خبر ۱۴۰۳.mp4"),
        "slash/ and } { ] [ , :",
        "ends with backslash\\",
    };
    for (const QString& name : names) {
        const QString text = UDPStatus(3, R"(01;02:03:04)", name);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
        const QJsonObject o = doc.object();
        EXPECT_EQ(o.value("CaptureState").toInt(-1), 3);
        EXPECT_EQ(o.value("TimeCode").toString(), "01;02:03:04");
        EXPECT_EQ(o.value("FileName").toString(), name);
        // Exactly three keys, so no part of a name may end up as a key of its own.
        EXPECT_EQ(o.keys().size(), 3);
    }
    EXPECT_EQ(JsonEscaped("a\"b\\c\x01"), QString(R"(a\"b\\c\u0001)"));
}

TEST(UDPStatus, FileNamePartIsAfterTheLastSeparator)
{
    // Both separators count, even mixed in one path. A path that ends in a separator gives an
    // empty name, and so does an empty path.
    const std::pair<QString, QString> cases[] = {
        {R"(c:\rec\a.mp4)", "a.mp4"}, {"/srv/rec/b.ts", "b.ts"}, {R"(d:\x/y\c.mxf)", "c.mxf"}, {"name.mp4", "name.mp4"}, {R"(c:\rec\)", ""}, {"", ""},
    };
    for (const auto& [path, part] : cases)
        EXPECT_EQ(FileNamePart(path), part) << path.toStdString();
}

TEST(ParseUdpMonitoring, SplitsGroupAndPortForTheChannel)
{
    struct Case {
        QString text;
        int n;
        bool ok;
        QString group;
        quint16 port;
    };
    const Case cases[] = {
        {"239.1.2.3:5000", 3, true, "239.1.2.3", 5003},
        {"239.1.2.3:5000:7", 0, false, "", 0},  // the rest after the first ":" is the port
        {"239.1.2.3:$10", 1, true, "239.1.2.3", 17},
        {":5000", 0, true, "", 5000},  // an empty group is refused by the sender
        {"5000", 0, true, "", 5000},   // no ":": no group, the whole text is the port
        {"239.1.2.3:", 0, false, "", 0},
        {"239.1.2.3:port", 0, false, "", 0},
        {"239.1.2.3:65535", 1, false, "", 0},
        {"239.1.2.3:65534", 1, true, "239.1.2.3", 65535},
        {"239.1.2.3:0", 0, false, "", 0},
        {"239.1.2.3:-5", 9, false, "", 0},
        {"", 0, false, "", 0},
    };
    for (const Case& c : cases) {
        // Both outputs start with values the parser would never produce, so a successful parse
        // must set them. They are only checked when the parse succeeds.
        QString group = "unchanged";
        quint16 port = 1;
        EXPECT_EQ(ParseUdpMonitoring(c.text, c.n, group, port), c.ok) << c.text.toStdString();
        if (c.ok) {
            EXPECT_EQ(group, c.group) << c.text.toStdString();
            EXPECT_EQ(port, c.port) << c.text.toStdString();
        }
    }
}

TEST(TStatusSender, RefusesWhatIsNotAMulticastGroup)
{
    EnsureCoreApp();
    // Refused groups: unicast addresses, an IPv6 group, an octet above 255, an empty text and a
    // plain word. After a refusal the sender stays inactive, Send fails and LastError holds a
    // reason.
    for (const QString group : {"10.1.2.3", "127.0.0.1", "ff02::1", "239.1.2.300", "", "not an address"}) {
        TStatusSender sender;
        EXPECT_FALSE(sender.Activate(group, 5000, "lo")) << group.toStdString();
        EXPECT_FALSE(sender.Active());
        EXPECT_FALSE(sender.Send("x"));
        EXPECT_FALSE(sender.LastError().isEmpty());
    }
    TStatusSender sender;
    // A valid group is still refused with port 0 or with an interface that does not exist.
    EXPECT_FALSE(sender.Activate("239.1.2.3", 0, "lo"));
    EXPECT_FALSE(sender.Activate("239.1.2.3", 5000, "no-such-interface"));
}

// A monitoring tool on this computer: joins the group on the loopback interface only.
TEST(TStatusSender, AListenerOnThisComputerReceivesTheDatagrams)
{
    EnsureCoreApp();
    const QNetworkInterface lo = QNetworkInterface::interfaceFromName("lo");
    ASSERT_TRUE(lo.isValid());
    // A random group in 239.255.x.y, with x and y from 1 to 254 (the upper bound is exclusive), so
    // runs at the same time rarely share a group.
    const QString group = QString("239.255.%1.%2").arg(QRandomGenerator::global()->bounded(1, 255)).arg(QRandomGenerator::global()->bounded(1, 255));
    QUdpSocket listener;
    listener.setProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system pick a free port. The sender is pointed at it through localPort()
    // below.
    ASSERT_TRUE(listener.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    ASSERT_TRUE(listener.joinMulticastGroup(QHostAddress(group), lo)) << listener.errorString().toStdString();
    QStringList received;
    // Each readyRead takes every pending datagram, so two datagrams that arrive together both
    // reach the list.
    QObject::connect(&listener, &QUdpSocket::readyRead, [&] {
        while (listener.hasPendingDatagrams())
            received << QString::fromUtf8(listener.receiveDatagram().data());
    });

    // The interface comes from the environment, as it does for an engine started by a test.
    qputenv("INGEST_MULTICAST_INTERFACE", "lo");
    TStatusSender sender;
    // No interface argument here, so the interface must come from the variable set above. That is
    // why the variable is only unset after Activate returns.
    const bool active = sender.Activate(group, listener.localPort());
    qunsetenv("INGEST_MULTICAST_INTERFACE");
    ASSERT_TRUE(active) << sender.LastError().toStdString();
    EXPECT_TRUE(sender.Active());

    const QString name = R"(news "late" \ final.mp4)";  // a Linux file name may hold a backslash
    const QString texts[] = {UDPStatus(2, "00:00:01.05", name), UDPStatus(0, "00:00:00.00", "")};
    for (const QString& t : texts)
        EXPECT_TRUE(sender.Send(t)) << sender.LastError().toStdString();
    // WaitUntil fails the test if both datagrams do not show up. After that, both texts must match
    // byte for byte, and decoding the first must give back the quotes and the backslash.
    ASSERT_TRUE(WaitUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received[0], texts[0]);
    EXPECT_EQ(received[1], texts[1]);
    const QJsonDocument doc = QJsonDocument::fromJson(received[0].toUtf8());
    EXPECT_EQ(doc.object().value("FileName").toString(), QString(R"(news "late" \ final.mp4)"));
}

}  // namespace
