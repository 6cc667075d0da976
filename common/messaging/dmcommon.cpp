#include "dmcommon.h"

#include "protocol.h"
#include "routines.h"

#include <QDebug>
#include <exception>

TDMCommon::TDMCommon() : TDMCommon(StationMailSlotOptions()) {}

TDMCommon::TDMCommon(const TMailSlotOptions& options) : MailSlot(options)
{
    MailSlot.SetMailBox(QStringLiteral("MailBox"));
    MailSlot.SetCheckInterval(10);
    MailSlot.OnNewMessage = [this](TMailSlotComponent* sender, const QString& computer, const QString& user, const QString& text) {
        MailSlotNewMessage(sender, computer, user, text);
    };
}

bool TDMCommon::Open(const QString& AClientPC, const QString& AIngest, const QString& AMailBox)
{
    ClientPC = AClientPC;
    Ingest = AIngest;
    MailSlot.SetMailBox(AMailBox);
    MailSlot.SetActive(true);
    return MailSlot.Active();
}

void TDMCommon::Close() { MailSlot.SetActive(false); }

void TDMCommon::SendMessage(bool New, int msgType, const QString& msg, const QString& StartTime, const QString& Duration)
{
    MailSlot.SendMessage(ClientPC, Ingest, ComposeStatusMessage(New, msgType, msg, StartTime, Duration));
}

QString TDMCommon::SenderText() const
{
    const TMailSlot::TSender& from = MailSlot.Slot().CurrentSender();
    if (!from.Local)
        return QStringLiteral("computer %1 (%2, key %3)")
            .arg(FSenderComputer, QString::fromStdString(from.Address), QString::fromStdString(from.KeyId));
    return QStringLiteral("uid %1 pid %2").arg(from.Uid).arg(from.Pid);
}

void TDMCommon::MailSlotNewMessage(TMailSlotComponent*, const QString& Computer, const QString&, const QString& Text)
{
    try {
        // Answers leave this computer only when the station takes messages from other computers:
        // then the computer named comes from a sender that is one of the station's users (the
        // kernel vouched for it) or from the station's relay. Otherwise the name is only text
        // and the answers stay here.
        FSenderComputer = Computer;
        const bool remote = MailSlot.Slot().Options().RemoteReceive && Computer != ComputerName() && Computer != QStringLiteral(".");
        ClientPC = remote ? Computer : QStringLiteral(".");
        const TControlMessage m = SplitControlMessage(Text);
        if (OnNewMessage)
            OnNewMessage(this, m.Command, m.Param, m.MoreParam);
    } catch (const std::exception& e) {
        ++FFailedMessages;
        qWarning().noquote() << "control message dropped:" << RedactSecrets(Text) << "-" << e.what();
    } catch (...) {
        ++FFailedMessages;
        qWarning().noquote() << "control message dropped:" << RedactSecrets(Text);
    }
}
