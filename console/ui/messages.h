#pragma once
// Every message box of the console goes through here: the texts stay in one place of each
// caller, and tests install an answerer instead of clicking.
//
// Interface thread only.

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

// What a box asks: the icon, the text, the buttons offered. Tests see exactly this.
struct TMessageRequest {
    QMessageBox::Icon Icon = QMessageBox::Information;
    QString Text;
    QMessageBox::StandardButtons Buttons = QMessageBox::Ok;
};

using TMessageAnswerer = std::function<QMessageBox::StandardButton(const TMessageRequest&)>;

// Shows a modal box and returns the button pressed (the answerer's answer when one is set).
QMessageBox::StandardButton MessageDlg(QWidget* parent, const QString& text, QMessageBox::Icon icon, QMessageBox::StandardButtons buttons);
// A box with OK that does not wait: the caller goes on at once (the answerer sees it too).
void ShowMessageLater(QWidget* parent, const QString& text, QMessageBox::Icon icon);
// An information box with OK.
void ShowMessage(QWidget* parent, const QString& text);
// A question with Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const QString& text);

// Replaces the boxes by a function (tests); an empty function shows real boxes again. Returns
// the answerer that was set before.
TMessageAnswerer SetMessageAnswerer(TMessageAnswerer answerer);
