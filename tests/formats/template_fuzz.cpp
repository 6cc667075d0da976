// Template expansion on arbitrary templates and parameter texts: always ends, never crashes.
#include "formats.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int channels = data[0] % 20;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype cut = text.indexOf(u'\n');
    const QString templ = cut < 0 ? text : text.left(cut);
    const QString params = cut < 0 ? QString() : text.mid(cut + 1);
    (void)ExpandTemplate(templ, params, channels);
    return 0;
}
