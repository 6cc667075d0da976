#pragma once
// Persian (solar hijri) calendar and the date-time formatters both programs share.
// Pure functions of their arguments (TodayPersianText reads the clock); safe on any thread.

#include <QDateTime>
#include <QString>

#include <optional>

// A Persian date; months 1-12, Farvardin = 1.
struct TPersianDate {
    quint16 Year = 0;
    quint16 Month = 0;
    quint16 Day = 0;

    // Moves the date by days (negative: backwards) through the Persian calendar: months 1-6 have
    // 31 days, 7-11 have 30, month 12 has 29, or 30 in a leap year. A record whose month lies
    // outside 1-12 is moved as if that month had 30 days; it never faults. The year is not
    // checked for leaving its 16 bits (thousands of years away from any date in use).
    void AddDays(int days);

    friend bool operator==(const TPersianDate&, const TPersianDate&) = default;
};

// A Gregorian date.
struct TGregorianDate {
    quint16 Year = 0;
    quint16 Month = 0;
    quint16 Day = 0;

    // The fields of a QDate (cut to 16 bits: meant for valid dates of years 1-65535).
    static TGregorianDate FromDate(const QDate& date);
    // Whole days from 1 January 1980 to this date, negative before it.
    int DaysSince1980() const;
    // The Persian date: 1358/10/11 (1 January 1980) moved by DaysSince1980() days.
    TPersianDate ToPersian() const;
};

// True for the leap years of the table of years 1197-1453; a year below 100 is taken as
// year + 1300. Every other year is common.
bool IsPersianLeapYear(int year);

// The Persian date of the value's date part as "1401/05/20".
QString PersianDateText(const QDateTime& dateTime);

// The Persian date of a Gregorian date text "yyyy/mm/dd" (or with "-" or "\" between the parts)
// as "1401\05\20". The day is the first two characters after the second separator, so a time
// may follow. An empty text gives an empty text. A text whose year, month or day is not a
// number, or that names no valid Gregorian date, gives std::nullopt.
std::optional<QString> PersianDateFromText(const QString& gregorianText);

// Today's Persian date (from CurrentTime()) as "1401\05\20".
QString TodayPersianText();

// The Gregorian formatter: the case-insensitive tokens "yyyy" (four-digit year), "yy" (year
// modulo 100, two digits), "mm"/"m" (month, two digits/plain), "dd"/"d" (day), "hh" (hour 0-23),
// "nn" (minute), "ss" (second), each two digits; every other character is copied, so "/" and
// ":" stay "/" and ":", and "mm" is always the month.
QString FormatDateTime(const QString& format, const QDateTime& dateTime);

// The Persian formatter: replaces, in this order and ignoring case, every "yyyy", "yy", "mm",
// "m", "dd", "d" by the Persian year, year modulo 100, month and day, then every "hh", "nn",
// "ss" by hour, minute and second. Every other character is copied. Because of the order, any
// single "m" or "d" left over is replaced too, also inside literal words.
QString FormatPersianDateTime(const QString& format, const QDateTime& dateTime);

// FormatPersianDateTime when persian is set, else FormatDateTime.
QString FormatDateTimeCal(const QString& format, const QDateTime& dateTime, bool persian);
