// The other process of the mailbox tests.
//   mailslot_test_peer send NAME COUNT      writes "Burst:1" ... "Burst:COUNT" to mailbox NAME
//   mailslot_test_peer engine NAME CONSOLE  an engine end: holds NAME, answers every control
//       message to mailbox CONSOLE (of the computer that sent it) with "Echo:" + Command,
//       Param and MoreParam as the other fields; keeps a "SetUserPas" password and answers
//       "GetUserPas" with it; "Close" ends it. Prints "ready" once NAME is held.
#include "dmcommon.h"
#include "mailslot_component.h"
#include "protocol.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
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
