#include "routines.h"

#include <QFile>
#include <QLocale>
#include <QUuid>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <locale>
#include <unistd.h>

#ifndef INGEST_VERSION
#define INGEST_VERSION "0.0.0.0"
#endif

namespace {

// The version stamp every program of this system carries, found by FileVersionText in the file's
// bytes: the marker, the version, then a NUL.
[[gnu::used]] constexpr char kVersionStamp[] = "\x01"
                                               "StringFileInfo\\040904E4\\FileVersion=" INGEST_VERSION;

// The marker is stored shifted by one so the search pattern does not match itself in the file.
QByteArray VersionMarker()
{
    QByteArray shifted("\x02TusjohGjmfJogp]151:15F5]GjmfWfstjpo>");
    for (char& c : shifted)
        c = char(c - 1);
    return shifted;
}

std::atomic<int>& OffsetSeconds()
{
    static std::atomic<int> offset = [] {
        const char* env = std::getenv("INGEST_TIME_OFFSET");
        return env ? std::atoi(env) : 0;
    }();
    return offset;
}

}  // namespace

QString PadZeros(const QString& text, int width)
{
    QString out = text;
    while (out.size() < width)
        out.prepend(u'0');
    return out;
}

QString NewGuidText(const QString& drop, bool upper)
{
    QString text = QUuid::createUuid().toString(QUuid::WithBraces);
    if (upper)
        text = text.toUpper();
    for (QChar c : drop)
        text.remove(c);
    return text;
}

QString ComputerName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(name);
}

QString BuildVersionText() { return QStringLiteral(INGEST_VERSION); }

QString FileVersionText(const QString& fileName)
{
    const QString none = QStringLiteral("No version information found");
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return none;
    const QByteArray marker = VersionMarker();
    // Read in blocks with an overlap so a marker across a block border is still found.
    constexpr qint64 kBlock = 1 << 20;
    QByteArray carry;
    while (!f.atEnd()) {
        QByteArray block = carry + f.read(kBlock);
        const qsizetype at = block.indexOf(marker);
        if (at >= 0) {
            qsizetype end = block.indexOf('\0', at + marker.size());
            if (end < 0) {
                block += f.read(64);
                end = block.indexOf('\0', at + marker.size());
            }
            if (end < 0)
                return none;
            const QByteArray version = block.mid(at + marker.size(), end - at - marker.size());
            return version.isEmpty() ? none : QString::fromLatin1(version);
        }
        carry = block.right(marker.size());
    }
    return none;
}

int TimeOffset() { return OffsetSeconds().load(std::memory_order_relaxed); }

void SetTimeOffset(int seconds) { OffsetSeconds().store(seconds, std::memory_order_relaxed); }

QDateTime CurrentTime() { return QDateTime::currentDateTime().addSecs(TimeOffset()); }

void FixNumberFormat()
{
    std::setlocale(LC_NUMERIC, "C");
    std::locale::global(std::locale(std::locale(), std::locale::classic(), std::locale::numeric));
    QLocale c(QLocale::C);
    c.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(c);
}
