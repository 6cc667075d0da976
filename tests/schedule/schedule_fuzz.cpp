// The schedule reader, match rule, conflict rule and sort on arbitrary text: no crash, no hang;
// what is written back reads back the same, and sorting keeps every entry.
#include "schedule.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first four bytes pick the moment (any second of about 136 years around 2022).
    uint32_t seconds = 0;
    if (size >= 4) {
        std::memcpy(&seconds, data, 4);
        data += 4;
        size -= 4;
    }
    const QDateTime moment = QDateTime(QDate(1954, 1, 1), QTime(0, 0)).addSecs(seconds);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    (void)InSchedule(text, moment);
    (void)HasConflict(text);
    (void)ScheduleTickAction(text, int(seconds % 4), moment);

    QList<TScheduleEntry> entries = ReadSchedule(text);
    if (ReadSchedule(ScheduleText(entries)) != entries)
        std::abort();
    QList<TScheduleEntry> sorted = entries;
    SortSchedule(sorted);
    if (sorted.size() != entries.size())
        std::abort();
    for (const TScheduleEntry& e : entries)
        if (sorted.count(e) != entries.count(e))
            std::abort();
    return 0;
}
