#pragma once
// The timings text a console reads and writes in one piece ("GetTimings", "SetTimings"):
//     RecordMode "@" FreezeThreshold "@" FreezeDuration "@" schedule
// where the schedule string keeps its own "@"s. A schedule of ":" means none (the console
// sends it so that the message is never cut short).

#include <QString>

struct TTimings {
    int RecordMode = 0;
    int FreezeThreshold = 1;
    int FreezeDuration = 10;
    QString Scheduler;

    friend bool operator==(const TTimings&, const TTimings&) = default;
};

// Takes the fields of text into timings in order and stops at the first number that does not
// read (leading and trailing blanks allowed); the fields before it are taken, as a console
// that sent them expects. Returns how many fields were taken: 4 means all, schedule included.
int ReadTimings(const QString& text, TTimings& timings);

// The text ReadTimings reads back to the same values.
QString TimingsText(const TTimings& timings);
