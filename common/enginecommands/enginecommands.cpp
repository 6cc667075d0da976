#include "enginecommands.h"

#include "inifile.h"
#include "protocol.h"

QString EngineCommandSynopsis(const TEngineCommandInfo& info)
{
    const QString word = QString::fromLatin1(info.word);
    return *info.argument ? word + u':' + QString::fromLatin1(info.argument) : word;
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
    TEngineCommand c{&info, Param, MoreParam};
    const auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1 takes %2 (%3), not \"%4\"")
                         .arg(QLatin1String(info.word), QLatin1String(what), QLatin1String(info.argument), Param);
        return std::nullopt;
    };
    switch (info.kind) {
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
