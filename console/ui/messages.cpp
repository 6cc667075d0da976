#include "messages.h"

#include <QApplication>
#include <QDebug>
#include <QWidget>

namespace {
TMessageAnswerer& Answerer()
{
    static TMessageAnswerer answerer;
    return answerer;
}
}  // namespace

QMessageBox::StandardButton MessageDlg(QWidget* parent, const QString& text, QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    if (Answerer())
        return Answerer()(TMessageRequest{icon, text, buttons});
    // The operator's journal (and scripts watching the program) see every box shown.
    qInfo().noquote() << "Message:" << text;
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowMessageLater(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    if (Answerer()) {
        Answerer()(TMessageRequest{icon, text, QMessageBox::Ok});
        return;
    }
    qInfo().noquote() << "Message:" << text;
    auto* box = new QMessageBox(icon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void ShowMessage(QWidget* parent, const QString& text) { MessageDlg(parent, text, QMessageBox::Information, QMessageBox::Ok); }

bool AskYesNo(QWidget* parent, const QString& text)
{
    return MessageDlg(parent, text, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

TMessageAnswerer SetMessageAnswerer(TMessageAnswerer answerer)
{
    TMessageAnswerer old = std::move(Answerer());
    Answerer() = std::move(answerer);
    return old;
}
