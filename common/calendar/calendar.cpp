#include "calendar.h"

#include "routines.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<int, 63> kLeapYears = {1197, 1201, 1205, 1210, 1214, 1218, 1222, 1226, 1230, 1234, 1238, 1243, 1247, 1251, 1255, 1259,
                                            1263, 1267, 1271, 1276, 1280, 1284, 1288, 1292, 1296, 1300, 1304, 1309, 1313, 1317, 1321, 1325,
                                            1329, 1333, 1337, 1342, 1346, 1350, 1354, 1358, 1362, 1366, 1370, 1375, 1379, 1383, 1387, 1391,
                                            1395, 1399, 1403, 1408, 1412, 1416, 1420, 1424, 1428, 1432, 1436, 1441, 1445, 1449, 1453};

constexpr TPersianDate kEpoch{1358, 10, 11};  // 1 January 1980

int YearLength(int year) { return IsPersianLeapYear(year) ? 366 : 365; }

int MonthLength(int year, int month)
{
    if (month >= 1 && month <= 6)
        return 31;
    if (month == 12)
        return IsPersianLeapYear(year) ? 30 : 29;
    return 30;  // 7-11, and any month outside 1-12
}

// Length of the month before (year, month); month 1 looks at month 12 of the year before.
int PreviousMonthLength(int year, int month) { return month == 1 ? MonthLength(year - 1, 12) : MonthLength(year, month - 1); }

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil); defined
// for any field values, so a malformed record gives a number, never a fault.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

QString Two(int value) { return QString::asprintf("%02d", value); }

QString PersianText(const TPersianDate& p, char separator)
{
    return QString::asprintf("%d%c%02d%c%02d", p.Year, separator, p.Month, separator, p.Day);
}

// The tokens of a date format with their values, longest first where one starts another. The
// Gregorian formatter scans for them; the Persian one replaces them one after another in this
// order.
struct DateToken {
    const char* token;
    QString value;
};

std::array<DateToken, 9> DateTokens(const QString& fullYear, int year, int month, int day, const QTime& time)
{
    return {{{"yyyy", fullYear},
             {"yy", Two(year % 100)},
             {"mm", Two(month)},
             {"m", QString::number(month)},
             {"dd", Two(day)},
             {"d", QString::number(day)},
             {"hh", Two(time.hour())},
             {"nn", Two(time.minute())},
             {"ss", Two(time.second())}}};
}

// A whole decimal number, optionally signed.
std::optional<int> Number(QStringView text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

bool IsPersianLeapYear(int year)
{
    if (year < 100)
        year += 1300;
    return std::binary_search(kLeapYears.begin(), kLeapYears.end(), year);
}

void TPersianDate::AddDays(int days)
{
    long long n = days;
    int y = Year, m = Month;
    long long d = Day;
    if (n > 0) {
        while (n > 365) {
            n -= YearLength(y);
            ++y;
        }
        while (n > MonthLength(y, m)) {
            n -= MonthLength(y, m);
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    } else if (n < 0) {
        while (-n > 365) {
            n += YearLength(y - 1);
            --y;
        }
        while (-n > PreviousMonthLength(y, m)) {
            n += PreviousMonthLength(y, m);
            if (--m < 1) {
                m = 12;
                --y;
            }
        }
    }
    // The steps above keep the day as it was, so it may now lie past the end of a shorter month
    // (stepping back from day 31, or onto day 30 of a common year's Esfand): such a day counts
    // on into the next month here, in either direction.
    if (days != 0) {
        d += n;
        while (d > MonthLength(y, m)) {
            d -= MonthLength(y, m);
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
        while (d < 1) {
            d += PreviousMonthLength(y, m);
            if (--m < 1) {
                m = 12;
                --y;
            }
        }
    }
    Year = quint16(y);
    Month = quint16(m);
    Day = quint16(d);
}

TGregorianDate TGregorianDate::FromDate(const QDate& date) { return {quint16(date.year()), quint16(date.month()), quint16(date.day())}; }

int TGregorianDate::DaysSince1980() const { return int(DaysFromCivil(Year, Month, Day) - DaysFromCivil(1980, 1, 1)); }

TPersianDate TGregorianDate::ToPersian() const
{
    TPersianDate p = kEpoch;
    p.AddDays(DaysSince1980());
    return p;
}

QString PersianDateText(const QDateTime& dateTime) { return PersianText(TGregorianDate::FromDate(dateTime.date()).ToPersian(), '/'); }

std::optional<QString> PersianDateFromText(const QString& gregorianText)
{
    if (gregorianText.isEmpty())
        return QString();
    QString text = gregorianText;
    if (text.contains(u'-'))
        text.replace(u'-', u'/');
    else
        text.replace(u'\\', u'/');
    const qsizetype first = text.indexOf(u'/');
    const qsizetype second = first < 0 ? -1 : text.indexOf(u'/', first + 1);
    if (second < 0)
        return std::nullopt;  // the parts cannot be split: no number
    const QStringView view(text);
    const auto year = Number(view.first(first));
    const auto month = Number(view.sliced(first + 1, second - first - 1));
    const auto day = Number(view.sliced(second + 1).first(std::min<qsizetype>(2, text.size() - second - 1)));
    if (!year || !month || !day || *year < 1 || *year > 65535 || !QDate(*year, *month, *day).isValid())
        return std::nullopt;
    const TGregorianDate g{quint16(*year), quint16(*month), quint16(*day)};
    return PersianText(g.ToPersian(), '\\');
}

QString TodayPersianText() { return PersianText(TGregorianDate::FromDate(CurrentTime().date()).ToPersian(), '\\'); }

QString FormatDateTime(const QString& format, const QDateTime& dateTime)
{
    const QDate date = dateTime.date();
    const auto tokens = DateTokens(QString::asprintf("%04d", date.year()), date.year(), date.month(), date.day(), dateTime.time());
    QString out;
    out.reserve(format.size() + 8);
    const QStringView f(format);
    for (qsizetype i = 0; i < f.size();) {
        const QStringView rest = f.sliced(i);
        const auto token = std::find_if(tokens.begin(), tokens.end(),
                                        [&](const DateToken& t) { return rest.startsWith(QLatin1String(t.token), Qt::CaseInsensitive); });
        if (token == tokens.end()) {
            out += f[i++];
        } else {
            out += token->value;
            i += qsizetype(std::strlen(token->token));
        }
    }
    return out;
}

QString FormatPersianDateTime(const QString& format, const QDateTime& dateTime)
{
    const TPersianDate p = TGregorianDate::FromDate(dateTime.date()).ToPersian();
    QString out = format;
    for (const DateToken& t : DateTokens(QString::number(p.Year), p.Year, p.Month, p.Day, dateTime.time()))
        out.replace(QLatin1String(t.token), t.value, Qt::CaseInsensitive);
    return out;
}

QString FormatDateTimeCal(const QString& format, const QDateTime& dateTime, bool persian)
{
    return persian ? FormatPersianDateTime(format, dateTime) : FormatDateTime(format, dateTime);
}
