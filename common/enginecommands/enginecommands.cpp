/*
 * Turns the command and report tables into wire texts and back. The console builds the texts it
 * sends with EngineCommandText; the engine passes a received message to ParseEngineCommand, which
 * splits it, finds the entry with FindEngineCommand (a linear, case-sensitive search) and leaves
 * the argument check to ConvertEngineCommand. That check follows the entry's kind and is made
 * nowhere else. TUnknownWords counts words that match no entry: the receiver calls Add for each
 * one and polls Due for a log line, which comes at most once per interval.
 */
#include "enginecommands.h"

#include "inifile.h"
#include "protocol.h"

QString EngineCommandSynopsis(const TEngineCommandInfo& info)
{
    const QString word = QString::fromLatin1(info.word);
    // A non-empty argument text adds it after a colon: StartStop shows as "StartStop:FRAMES", Cut
    // as "Cut" alone.
    return *info.argument ? word + u':' + QString::fromLatin1(info.argument) : word;
}

QString EngineCommandText(TCommandWord word) { return QString::fromLatin1(EngineCommand(word).word); }

// The colon is written even when the argument is empty, which gives "WORD:".
QString EngineCommandText(TCommandWord word, const QString& argument) { return EngineCommandText(word) + u':' + argument; }

const TEngineReportInfo* FindEngineReport(const QString& word)
{
    // The Notice entry has an empty word, so an empty text finds the notice.
    for (const TEngineReportInfo& r : EngineReports)
        if (word == QLatin1String(r.word))
            return &r;
    return nullptr;
}

QString EngineReportMessage(TReportWord word, const QString& argument)
{
    // A notice has no word, so its message is the argument alone; any other report gives
    // "WORD:argument".
    if (word == TReportWord::Notice)
        return argument;
    return QLatin1String(EngineReport(word).word) + u':' + argument;
}

const TEngineCommandInfo* FindEngineCommand(const QString& word)
{
    for (const TEngineCommandInfo& c : EngineCommands)
        if (word == QLatin1String(c.word))
            return &c;
    return nullptr;
}

namespace {

// Numbers, or "true"/"false" in any letter case.
std::optional<bool> TextToFlag(const QString& text)
{
    // A number takes precedence: "0" is false, while "2" and "-1" are true. Only text that is not
    // a number is compared, trimmed, with true and false.
    if (const auto v = TextToInt64(text))
        return *v != 0;
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

}  // namespace

std::optional<TEngineCommand> ConvertEngineCommand(const TEngineCommandInfo& info, const QString& Param, const QString& MoreParam, QString* error)
{
    // The parts are kept as received whatever the kind, so Text and NameValue handlers read Param
    // directly.
    TEngineCommand c{&info, Param, MoreParam};
    // The reason is set only when a pointer was given. For "RecMode:x" it reads: RecMode takes a
    // whole number (MODE), not "x".
    const auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1 takes %2 (%3), not \"%4\"")
                         .arg(QLatin1String(info.word), QLatin1String(what), QLatin1String(info.argument), Param);
        return std::nullopt;
    };
    switch (info.kind) {
    // A blank OptionalInt leaves HasNumber false and Number 0. Any other text is parsed strictly:
    // "StartStop:-25" gives Number -25 with HasNumber true.
    case TArgumentKind::OptionalInt:
        if (Param.trimmed().isEmpty())
            break;
        [[fallthrough]];
    case TArgumentKind::StrictInt:
        if (const auto v = TextToInt64(Param)) {
            c.Number = *v;
            c.HasNumber = true;
        } else {
            return fail(info.kind == TArgumentKind::OptionalInt ? "a whole number or nothing" : "a whole number");
        }
        break;
    // This never fails, and HasNumber stays false: "Buf.Pos:abc" gives 0.
    case TArgumentKind::LenientInt: c.Number = TextToInt64(Param).value_or(0); break;
    case TArgumentKind::Flag:
        if (const auto v = TextToFlag(Param))
            c.Flag = *v;
        else
            return fail("a flag: a number, true or false");
        break;
    case TArgumentKind::None:
    case TArgumentKind::Text:
    case TArgumentKind::NameValue: break;
    }
    return c;
}

std::optional<TEngineCommand> ParseEngineCommand(const QString& text, QString* error)
{
    const TControlMessage m = SplitControlMessage(text);
    const TEngineCommandInfo* info = FindEngineCommand(m.Command);
    if (!info) {
        if (error)
            *error = QStringLiteral("the engine knows no command \"%1\"").arg(m.Command);
        return std::nullopt;
    }
    return ConvertEngineCommand(*info, m.Param, m.MoreParam, error);
}

void TUnknownWords::Add(const QString& word)
{
    // Every call is counted, repeats of one word included; only the most recent word is kept.
    ++FTotal;
    // A line of the log, not a copy of whatever arrived.
    FLastWord = word.left(40);
    // Non-printable characters become "?" so that control bytes cannot break the log line.
    for (QChar& c : FLastWord)
        if (!c.isPrint())
            c = u'?';
}

QString TUnknownWords::Due(qint64 nowMs)
{
    // With FLastLogMs at -1, the first word logs at once. Example: words arrive at 0 and 30000 ms;
    // Due(0) reports 1, Due(30000) is empty, and Due(60000) reports 1 fresh and 2 since the start.
    if (FTotal == FLogged || (FLastLogMs >= 0 && nowMs - FLastLogMs < kLogIntervalMs))
        return QString();
    const qint64 fresh = FTotal - FLogged;
    FLogged = FTotal;
    FLastLogMs = nowMs;
    return QStringLiteral("%1 message(s) with an unknown command word (the last \"%2\"), %3 since the start").arg(fresh).arg(FLastWord).arg(FTotal);
}
