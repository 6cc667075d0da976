#pragma once
// The password prompt that both password dialogs show: "Enter PassWord", a field that hides what
// is typed, OK and Cancel.

#include <QString>

class QDialog;
class QLineEdit;

// Lays the prompt out in `dialog` (titled "PassWord") and returns its field "ePassWord".
QLineEdit* BuildPassWordPrompt(QDialog* dialog);
// Shows the prompt; true with the typed text on OK. The field is emptied before and after, so no
// password stays in the widget.
bool RunPassWordPrompt(QDialog* dialog, QLineEdit* field, QString& typed);
