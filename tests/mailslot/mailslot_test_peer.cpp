// The other process of the mailbox tests.
//   mailslot_test_peer send NAME COUNT      writes "Burst:1" ... "Burst:COUNT" to mailbox NAME
//   mailslot_test_peer engine NAME CONSOLE  an engine end: holds NAME, answers every control
//       message to mailbox CONSOLE (of the computer that sent it) with "Echo:" + Command,
//       Param and MoreParam as the other fields; keeps a "SetUserPas" password and answers
//       "GetUserPas" with it; "Close" ends it. Prints "ready" once NAME is held.
//   mailslot_test_peer forge SOURCE ADDRESS PORT KEY NAMESPACE NAME TEXT SKEW REPEAT
//       a hostile or a faithful computer: sends TEXT for mailbox NAME from IPv4 SOURCE ("-": any)
//       to the relay at ADDRESS:PORT, signed with KEY (64 hex digits; "none": unsigned) for
//       NAMESPACE, its time SKEW ms off, the very same datagram REPEAT times.
#include "dmcommon.h"
#include "frame.h"
#include "signed_frame.h"
#include "mailslot_component.h"
#include "protocol.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Forge(const QStringList& a)
{
    const std::string inner = EncodeMailFrame({a[5].toStdString(), "forger", MailSlotComputerName(), a[6].toStdString()});
    std::string bytes = inner;
    if (a[3] != QStringLiteral("none")) {
        const std::optional<TStationKey> key = ParseStationKey(a[3].toStdString());
        if (!key)
            return 2;
        char nonce[16] = {};  // unique per run; the same for the REPEAT copies
        const int64_t now = UnixTimeMs();
        const pid_t pid = ::getpid();
        std::memcpy(nonce, &now, sizeof now);
        std::memcpy(nonce + sizeof now, &pid, sizeof pid);
        bytes = SignFrame(*key, a[4].toStdString(), now + a[7].toLongLong(), std::string_view(nonce, sizeof nonce), inner);
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    if (a[0] != QStringLiteral("-") &&
        (::inet_pton(AF_INET, a[0].toLatin1().constData(), &from.sin_addr) != 1 || ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0))
        return 1;
    to.sin_port = htons(uint16_t(a[2].toUInt()));
    if (::inet_pton(AF_INET, a[1].toLatin1().constData(), &to.sin_addr) != 1)
        return 2;
    for (int i = 0; i < a[8].toInt(); ++i)
        if (::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != ssize_t(bytes.size()))
            return 1;
    ::close(s);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 10 && args[0] == QStringLiteral("forge"))
        return Forge(args.mid(1));
    if (args.size() != 3 || args.contains(QStringLiteral("--help"))) {
        std::printf("usage: mailslot_test_peer send NAME COUNT | engine NAME CONSOLE\n");
        return args.contains(QStringLiteral("--help")) ? 0 : 2;
    }
    if (args[0] == QStringLiteral("send")) {
        TMailSlotComponent slot;
        const int count = args[2].toInt();
        int handed = 0;
        for (int i = 1; i <= count; ++i)
            handed += slot.SendMessage(QStringLiteral("."), args[1], QStringLiteral("Burst:%1").arg(i));
        return handed == count ? 0 : 1;
    }
    if (args[0] != QStringLiteral("engine"))
        return 2;
    TDMCommon dm;
    QString password;
    dm.OnNewMessage = [&](TDMCommon* sender, const QString& command, const QString& param, const QString& more) {
        if (command == QStringLiteral("Close"))
            QCoreApplication::quit();
        else if (command == QStringLiteral("SetUserPas"))
            password = DecodePassword(param);
        else if (command == QStringLiteral("GetUserPas"))
            sender->SendMessage(true, 0, QStringLiteral("UserPas:") + EncodePassword(password));
        else
            sender->SendMessage(true, 0, QStringLiteral("Echo:") + command, param, more);
    };
    if (!dm.Open(QStringLiteral("."), args[2], args[1]))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
