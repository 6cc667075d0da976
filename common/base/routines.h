#pragma once
// Small routines both programs share.

#include <QDateTime>
#include <QString>

// "0" put in front of text until its length is at least width.
QString PadZeros(const QString& text, int width);
// A new GUID in braced text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (lower-case hex),
// upper-cased when asked, with every character of drop removed.
QString NewGuidText(const QString& drop, bool upper);
// This computer's name, empty on failure.
QString ComputerName();
// The version a program file of this system carries ("0.1.0.0"), or
// "No version information found" when the file has none or cannot be read.
QString FileVersionText(const QString& fileName);
// The version of this build, as FileVersionText gives it for our own programs.
QString BuildVersionText();

// Seconds added to the clock wherever the current time is taken. Starts from the environment
// variable INGEST_TIME_OFFSET (integer seconds, for tests near clock marks), else 0.
int TimeOffset();
void SetTimeOffset(int seconds);
// The current local time: clock + TimeOffset().
QDateTime CurrentTime();

// Fixes "." as decimal separator and "," as thousands separator for the whole process
// (C library, C++ streams and Qt), whatever the user's locale. Call once at start-up, after the
// QCoreApplication exists (it sets the C locale from the environment).
void FixNumberFormat();
