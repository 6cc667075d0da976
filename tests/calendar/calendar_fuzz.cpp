// Persian date texts and both formatters on arbitrary text: no crash, no hang, and a date moved
// by any number of days comes back when moved back.
#include "calendar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QString> persian = PersianDateFromText(text);
    if (persian && !text.isEmpty() && persian->count(u'\\') != 2)
        std::abort();
    const QDateTime moment(QDate(2022, 8, 11), QTime(14, 5, 9));
    (void)FormatDateTime(text, moment);
    (void)FormatPersianDateTime(text, moment);

    if (size >= 8) {
        uint16_t day = 0;
        int32_t offset = 0;
        std::memcpy(&day, data, 2);
        std::memcpy(&offset, data + 2, 4);
        // Any real date of years 1200-1499 (day index within the year cut to a valid one).
        TPersianDate start{quint16(1200 + data[6] % 300), quint16(1 + data[7] % 12), 0};
        start.Day = quint16(1 + day % (start.Month <= 6 ? 31 : start.Month <= 11 ? 30 : IsPersianLeapYear(start.Year) ? 30 : 29));
        offset %= 400000;  // about 1100 years: the year stays within its 16 bits
        TPersianDate p = start;
        p.AddDays(offset);
        p.AddDays(-offset);
        if (!(p == start))
            std::abort();
    }
    return 0;
}
