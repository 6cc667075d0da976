/*
 * Text helpers for messages that use ':' and '?' as field separators. Fetch is the shared step: it
 * cuts the text before a delimiter and consumes it from the front of the caller's string. Control
 * and status messages are split with repeated Fetch calls, and ComposeStatusMessage builds the '?'
 * form that SplitStatusMessage reads. Passwords are escaped so separators and fragile characters
 * cannot split a message.
 */
#include "protocol.h"

QString Fetch(QString& text, const QString& delimiter)
{
    const qsizetype at = text.indexOf(delimiter);
    // A missing delimiter returns empty and leaves text unchanged. An empty delimiter would match
    // at 0 and is refused the same way. Fetch("a:b", ":") gives "a" and leaves "b".
    if (at < 0 || delimiter.isEmpty())
        return QString();
    const QString head = text.left(at);
    text.remove(0, at + delimiter.size());
    return head;
}

TControlMessage SplitControlMessage(const QString& text)
{
    const QString colon = QStringLiteral(":");
    TControlMessage m;
    QString rest = text;
    if (!rest.contains(colon)) {
        m.Command = rest;
        return m;
    }
    // "Start:5:x:y" gives Command "Start", Param "5", MoreParam "x:y"; "Go:1" gives Param "1" and
    // an empty MoreParam.
    m.Command = Fetch(rest, colon);
    if (rest.contains(colon))
        m.Param = Fetch(rest, colon);
    else
        m.Param = std::exchange(rest, QString());
    m.MoreParam = rest;
    return m;
}

QString ComposeStatusMessage(bool New, int msgType, const QString& msg, const QString& StartTime, const QString& Duration)
{
    const QChar q = u'?';
    return (New ? QStringLiteral("1") : QStringLiteral("0")) + q + QString::number(msgType) + q + msg + q + StartTime + q + Duration;
}

TStatusMessage SplitStatusMessage(const QString& text)
{
    const QString question = QStringLiteral("?");
    TStatusMessage m;
    QString rest = text;
    m.NewMsg = Fetch(rest, question) == QStringLiteral("1");
    bool ok = false;
    const int logType = Fetch(rest, question).toInt(&ok);
    m.LogType = ok ? logType : 0;
    // The command ends at the first ':' of the rest; without one it is empty and rest stays whole.
    m.command = Fetch(rest, QStringLiteral(":"));
    for (QString* param : {&m.param1, &m.param2, &m.param3})
        *param = rest.contains(question) ? Fetch(rest, question) : rest;
    return m;
}

namespace {

bool NeedsEscape(const QString& text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    // U+FEFF too: text layers drop it as a byte-order mark at the start of a text.
    if (c < 0x20 || c == 0x7F || c == 0xFEFF || c == u'%' || c == u':' || c == u'?')
        return true;
    if (QChar::isHighSurrogate(c))
        return !(i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()));
    if (QChar::isLowSurrogate(c))
        return !(i > 0 && QChar::isHighSurrogate(text[i - 1].unicode()));
    return false;
}

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

}  // namespace

QString EncodePassword(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (NeedsEscape(text, i))
            out += u'%' + QStringLiteral("%1").arg(text[i].unicode(), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += text[i];
    }
    return out;
}

QString DecodePassword(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Needs four characters after '%'. A short or non-hex sequence is copied as it stands, and
        // case of the digits does not matter.
        if (text[i] == u'%' && i + 4 < text.size()) {
            int value = 0;
            bool hex = true;
            for (int k = 1; k <= 4 && hex; ++k) {
                const int digit = HexValue(text[i + k]);
                hex = digit >= 0;
                value = value * 16 + digit;
            }
            if (hex) {
                out += QChar(char16_t(value));
                i += 4;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

QString RedactSecrets(const QString& text)
{
    static const QString word = QStringLiteral("UserPas:");
    const qsizetype at = text.indexOf(word, 0, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    // Everything after the first "UserPas:" is replaced, not just one field: "Login:UserPas:abc:x"
    // gives "Login:UserPas:***".
    return text.left(at + word.size()) + QStringLiteral("***");
}
