#include "timeindex.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kDayMs = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
qint64 DaysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(qint64 z, qint64& y, int& m, int& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

int DaysInMonth(qint64 y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Reads exactly n digits at text[pos]; advances pos.
bool Digits(QByteArrayView text, qsizetype& pos, int n, int& value)
{
    if (pos + n > text.size())
        return false;
    value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return true;
}

bool Char(QByteArrayView text, qsizetype& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

// A positive decimal integer of at most 18 digits.
bool PositiveInteger(QByteArrayView text, qint64& value)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value > 0;
}

bool ValidTimecode(QByteArrayView text)
{
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';'))
        return false;
    qsizetype pos = 0, framePos = 9;
    int h = 0, m = 0, s = 0, f = 0;
    return Digits(text, pos, 2, h) && Char(text, pos, ':') && Digits(text, pos, 2, m) && Char(text, pos, ':') && Digits(text, pos, 2, s) &&
           Digits(text, framePos, 2, f) && h < 24 && m < 60 && s < 60;
}

bool ParseLine(QByteArrayView line, TTimeIndexEntry& e)
{
    QByteArrayView fields[5];
    qsizetype start = 0;
    for (int i = 0; i < 4; ++i) {
        const qsizetype tab = line.indexOf('\t', start);
        if (tab < 0)
            return false;
        fields[i] = line.sliced(start, tab - start);
        start = tab + 1;
    }
    fields[4] = line.sliced(start);  // the path: everything after the fourth TAB
    if (!ParseTimeIndexTime(fields[0], e.StartMs, e.UtcOffsetSec) || !ValidTimecode(fields[1]) || !PositiveInteger(fields[2], e.Frames))
        return false;
    const qsizetype slash = fields[3].indexOf('/');
    qint64 num = 0, den = 0;
    if (slash < 0 || !PositiveInteger(fields[3].first(slash), num) || !PositiveInteger(fields[3].sliced(slash + 1), den) || num > 1000000 ||
        den > 1000000)
        return false;
    if (fields[4].isEmpty() || fields[4][0] != '/' || fields[4].contains('\t'))
        return false;
    e.Timecode = QString::fromLatin1(fields[1]);
    e.RateNum = int(num);
    e.RateDen = int(den);
    e.Path = QString::fromUtf8(fields[4]);
    return true;
}

}  // namespace

qint64 TTimeIndexEntry::FrameTimeMs(qint64 k) const
{
    if (RateNum <= 0 || RateDen <= 0)
        return StartMs;
    const qint64 scaled = k * RateDen * 1000;  // k frames in 1/num ms
    return StartMs + (scaled + RateNum / 2) / RateNum;
}

bool ParseTimeIndexTime(QByteArrayView text, qint64& ms, int& utcOffsetSec)
{
    qsizetype pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!Digits(text, pos, 4, y) || !Char(text, pos, '-') || !Digits(text, pos, 2, mo) || !Char(text, pos, '-') || !Digits(text, pos, 2, d))
        return false;
    if (!Char(text, pos, 'T') && !Char(text, pos, ' '))
        return false;
    if (!Digits(text, pos, 2, h) || !Char(text, pos, ':') || !Digits(text, pos, 2, mi) || !Char(text, pos, ':') || !Digits(text, pos, 2, s))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59)
        return false;
    int frac = 0;
    if (Char(text, pos, '.')) {
        int n = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && n < 3) {
            frac = frac * 10 + (text[pos++] - '0');
            ++n;
        }
        if (n == 0)
            return false;
        for (; n < 3; ++n)
            frac *= 10;
    }
    int offset = 0;
    if (Char(text, pos, 'Z')) {
        offset = 0;
    } else {
        const bool plus = pos < text.size() && text[pos] == '+';
        if (!Char(text, pos, '+') && !Char(text, pos, '-'))
            return false;
        int oh = 0, om = 0;
        if (!Digits(text, pos, 2, oh) || !Char(text, pos, ':') || !Digits(text, pos, 2, om) || oh > 18 || om > 59)
            return false;
        offset = (oh * 3600 + om * 60) * (plus ? 1 : -1);
    }
    if (pos != text.size())
        return false;
    const qint64 local = DaysFromCivil(y, mo, d) * kDayMs + ((h * 60 + mi) * 60 + s) * 1000LL + frac;
    ms = local - offset * 1000LL;
    utcOffsetSec = offset;
    return true;
}

QByteArray FormatTimeIndexTime(qint64 ms, int utcOffsetSec)
{
    const qint64 local = ms + utcOffsetSec * 1000LL;
    qint64 days = local / kDayMs;
    qint64 inDay = local % kDayMs;
    if (inDay < 0) {
        inDay += kDayMs;
        --days;
    }
    qint64 y = 0;
    int m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    const int off = utcOffsetSec < 0 ? -utcOffsetSec : utcOffsetSec;
    char buffer[48];
    const int n =
        std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", static_cast<long long>(y), m, d, int(inDay / 3600000),
                      int(inDay / 60000 % 60), int(inDay / 1000 % 60), int(inDay % 1000), utcOffsetSec < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    return QByteArray(buffer, n);
}

QByteArray FormatTimeIndexLine(const TTimeIndexEntry& e)
{
    const QByteArray path = e.Path.toUtf8();
    const QByteArray timecode = e.Timecode.toLatin1();
    if (e.Frames < 1 || e.RateNum <= 0 || e.RateDen <= 0 || !ValidTimecode(timecode) || path.isEmpty() || path.contains('\t') ||
        path.contains('\n') || path.contains('\r'))
        return {};
    QByteArray line = FormatTimeIndexTime(e.StartMs, e.UtcOffsetSec);
    line.reserve(line.size() + path.size() + 48);
    line += '\t';
    line += timecode;
    line += '\t';
    line += QByteArray::number(e.Frames);
    line += '\t';
    line += QByteArray::number(e.RateNum);
    line += '/';
    line += QByteArray::number(e.RateDen);
    line += '\t';
    line += path;
    line += '\n';
    return line;
}

TTimeIndex ParseTimeIndex(const QByteArray& text)
{
    TTimeIndex index;
    index.Entries.reserve(size_t(text.count('\n')) + 1);
    const QByteArrayView all(text);
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line[0] == '#')
            continue;
        TTimeIndexEntry e;
        if (ParseLine(line, e))
            index.Entries.push_back(std::move(e));
        else
            ++index.Skipped;
    }
    return index;
}

QString TimeIndexFileName(const QString& listFileName)
{
    if (listFileName.endsWith(QStringLiteral(".log")))
        return listFileName.chopped(4) + QStringLiteral(".index");
    return listFileName + QStringLiteral(".index");
}

std::vector<TTimeIndexFile> ReadChannelIndexes(const QString& station, int channel)
{
    std::vector<TTimeIndexFile> out;
    QDir logs(station + QStringLiteral("Logs"));
    const QStringList names = logs.entryList({QStringLiteral("Rec%1-*.index").arg(channel)}, QDir::Files | QDir::Readable | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        TTimeIndexFile f;
        f.FileName = logs.filePath(name);
        QFile file(f.FileName);
        if (!file.open(QIODevice::ReadOnly))
            f.Error = file.errorString();
        else
            f.Index = ParseTimeIndex(file.readAll());
        std::stable_sort(f.Index.Entries.begin(), f.Index.Entries.end(),
                         [](const TTimeIndexEntry& a, const TTimeIndexEntry& b) { return a.StartMs < b.StartMs; });
        out.push_back(std::move(f));
    }
    return out;
}

QString TimecodeAfter(const QString& timecode, qint64 frames, int rateNum, int rateDen)
{
    const QByteArray text = timecode.toLatin1();
    if (!ValidTimecode(text) || rateNum <= 0 || rateDen <= 0 || rateNum > 1000LL * rateDen)
        return {};
    const int fps = int((rateNum + rateDen / 2) / rateDen);
    const bool drop = text[8] == ';';
    if (fps <= 0 || (drop && fps % 30 != 0))
        return {};
    const int h = text.mid(0, 2).toInt(), m = text.mid(3, 2).toInt(), s = text.mid(6, 2).toInt(), f = text.mid(9, 2).toInt();
    if (f >= fps)
        return {};
    const qint64 dropped = drop ? fps / 15 : 0;  // labels skipped each minute but every tenth
    const qint64 minutes = h * 60 + m;
    const qint64 day = 24 * 3600LL * fps - (drop ? dropped * (24 * 60 - 24 * 6) : 0);
    qint64 fn = (((h * 60 + m) * 60 + s) * qint64(fps) + f - dropped * (minutes - minutes / 10) + frames) % day;
    if (fn < 0)
        fn += day;
    if (drop) {
        const qint64 tenMinutes = 600LL * fps - 9 * dropped, minute = 60LL * fps - dropped;
        const qint64 d = fn / tenMinutes, r = fn % tenMinutes;
        fn += 9 * dropped * d + (r >= dropped ? dropped * ((r - dropped) / minute) : 0);
    }
    char out[48];
    std::snprintf(out, sizeof out, "%02d:%02d:%02d%c%02d", int(fn / (3600LL * fps) % 24), int(fn / (60LL * fps) % 60), int(fn / fps % 60),
                  drop ? ';' : ':', int(fn % fps));
    return QString::fromLatin1(out);
}

TTimeIndexMatch FindInIndex(const std::vector<TTimeIndexEntry>& entries, qint64 timeMs)
{
    TTimeIndexMatch match;
    // The last entry that starts at or before the moment.
    const auto it = std::upper_bound(entries.begin(), entries.end(), timeMs, [](qint64 t, const TTimeIndexEntry& e) { return t < e.StartMs; });
    const int next = int(it - entries.begin());
    // Files of one destination do not overlap; a clock set back may make one, so the entry before
    // is tried too.
    for (int i = next - 1; i >= 0 && i >= next - 2; --i) {
        const TTimeIndexEntry& e = entries[size_t(i)];
        if (timeMs >= e.EndMs())
            continue;
        qint64 k = (timeMs - e.StartMs) * e.RateNum / (qint64(e.RateDen) * 1000);
        k = std::clamp<qint64>(k, 0, e.Frames - 1);
        while (k + 1 < e.Frames && e.FrameTimeMs(k + 1) <= timeMs)
            ++k;
        while (k > 0 && e.FrameTimeMs(k) > timeMs)
            --k;
        match.Found = true;
        match.Entry = i;
        match.Frame = k;
        match.OffsetMs = e.FrameTimeMs(k) - e.StartMs;
        return match;
    }
    match.Before = next - 1;
    match.After = next < int(entries.size()) ? next : -1;
    return match;
}
