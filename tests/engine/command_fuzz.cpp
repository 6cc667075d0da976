// Engine command messages on arbitrary text, split, looked up and converted exactly as the engine
// applies them: no crash, the word found is the word sent, and a strict number or flag is taken
// exactly when an independent reading of the text agrees, with the same value.
#include "enginecommands.h"
#include "protocol.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Whole number: white space around, a sign, then decimal digits or hexadecimal ones after "0x" or
// "$"; nullopt when anything else is there or the value does not fit.
std::optional<qint64> ReadWholeNumber(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        negative = t[i++] == u'-';
    unsigned base = 10;
    if (t.mid(i, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0) {
        base = 16;
        i += 2;
    } else if (i < t.size() && t[i] == u'$') {
        base = 16;
        ++i;
    }
    if (i == t.size())
        return std::nullopt;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        unsigned d = 0;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::nullopt;
        if (v > (uint64_t(INT64_MAX) - d) / base)
            return std::nullopt;
        v = v * base + d;
    }
    return negative ? -qint64(v) : qint64(v);
}

std::optional<bool> ReadFlag(const QString& text)
{
    if (const auto v = ReadWholeNumber(text))
        return *v != 0;
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("false"))
        return t == QLatin1String("true");
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks a known word to put in front (one value past the table: none), so the
    // conversions are reached at once rather than after the fuzzer has guessed a word.
    if (size == 0)
        return 0;
    const size_t pick = data[0] % (EngineCommands.size() + 1);
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (pick < EngineCommands.size())
        text.prepend(QLatin1String(EngineCommands[pick].word) + u':');
    const TControlMessage m = SplitControlMessage(text);
    const std::optional<TEngineCommand> c = ParseEngineCommand(text);
    const TEngineCommandInfo* info = FindEngineCommand(m.Command);
    if (!info) {
        if (c)
            std::abort();  // an unknown word is never taken
        return 0;
    }
    if (m.Command != QLatin1String(info->word))
        std::abort();
    bool expected = true;
    switch (info->kind) {
    case TArgumentKind::StrictInt: {
        const auto v = ReadWholeNumber(m.Param);
        expected = v.has_value();
        if (c && (!v || c->Number != *v || !c->HasNumber))
            std::abort();
        break;
    }
    case TArgumentKind::OptionalInt: {
        const bool empty = m.Param.trimmed().isEmpty();
        const auto v = ReadWholeNumber(m.Param);
        expected = empty || v.has_value();
        if (c && (c->HasNumber == empty || (!empty && (!v || c->Number != *v))))
            std::abort();
        break;
    }
    case TArgumentKind::LenientInt:
        if (!c || c->Number != ReadWholeNumber(m.Param).value_or(0))
            std::abort();
        break;
    case TArgumentKind::Flag: {
        const auto f = ReadFlag(m.Param);
        expected = f.has_value();
        if (c && (!f || c->Flag != *f))
            std::abort();
        break;
    }
    case TArgumentKind::None:
    case TArgumentKind::Text:
    case TArgumentKind::NameValue: break;
    }
    if (c.has_value() != expected)
        std::abort();
    if (c && (c->info != info || c->Param != m.Param || c->MoreParam != m.MoreParam))
        std::abort();
    return 0;
}
