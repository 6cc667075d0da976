#pragma once
// The engine's end of the link: its mailbox "Rec" + n, the console's address, and the split of
// every control message. Lives on the engine's main thread.

#include "mailslot_component.h"

#include <QString>
#include <atomic>
#include <functional>

class TDMCommon {
public:
    // Every decoded control message, on the main thread.
    using TOnNewMessage = std::function<void(TDMCommon* Sender, const QString& Command, const QString& Param, const QString& MoreParam)>;

    TDMCommon();  // the station's mailbox settings
    explicit TDMCommon(const TMailSlotOptions& options);

    // ClientPC := AClientPC, Ingest := AIngest, mailbox := AMailBox, activate. False when
    // another process holds AMailBox (the engine then gives up).
    bool Open(const QString& AClientPC, const QString& AIngest, const QString& AMailBox);
    void Close();
    // Composes the status line and writes it to mailbox Ingest on computer ClientPC.
    void SendMessage(bool New, int msgType, const QString& msg, const QString& StartTime = QString(), const QString& Duration = QString());
    // The mailbox's handler: answers go to the computer of the latest control message when the
    // station takes messages from other computers, else to this one; the message is split and
    // handed to OnNewMessage. Any failure drops this message only.
    void MailSlotNewMessage(TMailSlotComponent* Sender, const QString& Computer, const QString& UserName, const QString& Text);

    // Who sent the control message being handled, for the debug log: "uid U pid P" for a local
    // sender as the kernel saw it, "computer NAME" for one from another computer.
    QString SenderText() const;

    // Messages whose handling failed and was dropped.
    quint64 FailedMessages() const { return FFailedMessages; }

    TMailSlotComponent MailSlot;
    QString ClientPC = QStringLiteral(".");  // computer of the console: "." is this one
    QString Ingest;                          // the console's mailbox, "Ch" + n
    TOnNewMessage OnNewMessage;

private:
    quint64 FFailedMessages = 0;  // main thread
    QString FSenderComputer;      // main thread: computer of the message being handled
};
