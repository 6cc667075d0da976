// The timings text on arbitrary input: no crash; whatever was taken writes back to a text that
// reads back the same values in full.
#include "timings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    TTimings read;
    const int taken = ReadTimings(text, read);
    if (taken < 0 || taken > 4)
        std::abort();
    TTimings again{-7, -7, -7, QStringLiteral("x")};
    if (ReadTimings(TimingsText(read), again) != 4 || !(again == read))
        std::abort();
    return 0;
}
