#pragma once
// The one-line texts between the console and the engines, and the cut rule every text split
// of the system uses.
//
// Control message (console -> engine): Command [":" Param [":" MoreParam]].
// Status message (engine -> console): New "?" msgType "?" msg "?" StartTime "?" Duration,
// where msg is usually a word, ":" and the first argument.

#include <QString>

// The part of text before the first delimiter; that part and the delimiter are removed from
// text. When the delimiter does not occur: an empty string, and text stays unchanged.
QString Fetch(QString& text, const QString& delimiter);

struct TControlMessage {
    QString Command;    // before the first ":"; the whole text when it has none
    QString Param;      // between the first and second ":"; all after the first when no second
    QString MoreParam;  // everything after the second ":" (may hold more ":")
};
TControlMessage SplitControlMessage(const QString& text);

// The status line: "1"/"0", msgType, msg, StartTime, Duration joined by "?".
QString ComposeStatusMessage(bool New, int msgType, const QString& msg, const QString& StartTime = QString(), const QString& Duration = QString());

struct TStatusMessage {
    bool NewMsg = false;  // the first field is exactly "1"
    int LogType = 0;      // the second field; 0 when it is not a number
    QString command;      // the word before ":"; empty when the rest has no ":"
    // Taken in turn: up to the next "?", or the whole rest when no "?" is left (so a missing
    // parameter repeats the one before).
    QString param1, param2, param3;
};
TStatusMessage SplitStatusMessage(const QString& text);

// A channel password text on the link ("SetUserPas", "UserPas"). Every character that would
// break the message or not survive UTF-8 ("%", ":", "?", control characters, lone UTF-16
// surrogates, U+FEFF) becomes "%"
// and four hex digits of its UTF-16 unit. The scrambled form of a printable-ASCII password
// has none of them, so it travels unchanged, as it always has.
QString EncodePassword(const QString& text);
// Reverses EncodePassword; a "%" not followed by four hex digits stays as it is.
QString DecodePassword(const QString& text);

// text with the argument of every password message ("SetUserPas:...", "UserPas:..."; any
// letter case) replaced by "***", for logs, the journal and displays. Everything before the
// word stays, the rest of the text after it goes.
QString RedactSecrets(const QString& text);
