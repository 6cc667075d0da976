// Splitters and the password encoding on arbitrary text: no crash, and the password
// encoding always round-trips and never yields a character that breaks a message.
#include "protocol.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const TControlMessage c = SplitControlMessage(text);
    if (c.Command.size() + c.Param.size() + c.MoreParam.size() > text.size())
        std::abort();
    const TStatusMessage s = SplitStatusMessage(text);
    (void)s;
    QString rest = text;
    (void)Fetch(rest, QStringLiteral(":"));

    // Arbitrary UTF-16 units, lone surrogates included.
    QString units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units += QChar(char16_t(data[i] | data[i + 1] << 8));
    const QString wire = EncodePassword(units);
    if (DecodePassword(wire) != units || wire.contains(u':') || wire.contains(u'?') || wire.contains(u'\n') || wire.contains(u'\r') ||
        QString::fromUtf8(wire.toUtf8()) != wire)
        std::abort();
    return 0;
}
