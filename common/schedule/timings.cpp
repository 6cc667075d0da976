/*
 * Reads and writes the timings text: three numbers, each cut off at "@" by Fetch, then the
 * remaining text as the schedule.
 */
#include "timings.h"

#include "protocol.h"

int ReadTimings(const QString& text, TTimings& timings)
{
    QString rest = text;
    int* const numbers[] = {&timings.RecordMode, &timings.FreezeThreshold, &timings.FreezeDuration};
    int taken = 0;
    for (int* number : numbers) {
        bool ok = false;
        // A number without a following "@" comes back empty and fails, so "1@5@7" yields 2.
        const int value = Fetch(rest, QStringLiteral("@")).trimmed().toInt(&ok);
        if (!ok)
            return taken;
        *number = value;
        ++taken;
    }
    timings.Scheduler = rest == QLatin1String(":") ? QString() : rest;
    return taken + 1;
}

QString TimingsText(const TTimings& timings)
{
    return QStringLiteral("%1@%2@%3@").arg(timings.RecordMode).arg(timings.FreezeThreshold).arg(timings.FreezeDuration) + timings.Scheduler;
}
