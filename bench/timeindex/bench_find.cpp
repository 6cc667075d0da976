// bench_find [CALLS]: `ingest-ctl find` over a year of 10-minute files (52,560 index lines), as an
// operator or a script calls it: each call a new process, timed from spawn to exit; and the same
// read, parse and search inside one process. Prints min / median / max in milliseconds.
#include "timeindex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// 365 × 24 × 6 = 52,560 ten-minute files.
constexpr qint64 kFiles = 365LL * 24 * 6;     // 52,560
constexpr qint64 kFileMs = 600000;            // 10 minutes
constexpr qint64 kYearStart = 1767222000000;  // 2026-01-01T00:00:00+01:00
// The UTC offset of every entry, in seconds (one hour).
constexpr int kOffset = 3600;

// Sorts the times and shows first, middle (element size/2) and last; of 50 calls the median is the
// 26th smallest.
QString Spread(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return QStringLiteral("%1 / %2 / %3").arg(ms.front(), 0, 'f', 1).arg(ms[ms.size() / 2], 0, 'f', 1).arg(ms.back(), 0, 'f', 1);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The call count comes from the first argument, at least 1, and defaults to 50.
    const int calls = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 50;
    // ingest-ctl is expected in the same folder as this program.
    const QString ctl = QCoreApplication::applicationDirPath() + QStringLiteral("/ingest-ctl");
    if (!QFileInfo(ctl).isExecutable()) {
        std::fprintf(stderr, "bench_find: %s is not built\n", qPrintable(ctl));
        return 1;
    }
    // A temporary station folder, removed with everything in it when this object goes away.
    QTemporaryDir station;
    QDir(station.path()).mkpath(QStringLiteral("Logs"));
    QByteArray text = QByteArray(kTimeIndexHeader) + '\n';
    for (qint64 i = 0; i < kFiles; ++i) {
        TTimeIndexEntry e;
        // Entry i starts i × 10 minutes after the first one, so the entries cover the year without
        // gaps.
        e.StartMs = kYearStart + i * kFileMs;
        e.UtcOffsetSec = kOffset;
        const QByteArray local = FormatTimeIndexTime(e.StartMs, kOffset);
        // The timecode is the eight characters from position 11 of the formatted local time,
        // followed by a frame field of ":00".
        e.Timecode = QString::fromLatin1(local.mid(11, 8) + ":00");
        e.Frames = 15000;
        // The path is built from slices of the same local time, with its colons turned into
        // dashes.
        e.Path = QStringLiteral("/srv/ingest/Recordings/Ch0/%1/%2/%3/%4.mp4")
                     .arg(QString::fromLatin1(local.left(4)), QString::fromLatin1(local.mid(5, 2)), QString::fromLatin1(local.mid(8, 2)),
                          QString::fromLatin1(local.mid(11, 8)).replace(u':', u'-'));
        text += FormatTimeIndexLine(e);
    }
    const QString indexFile = station.filePath(QStringLiteral("Logs/Rec0-Main-Local.index"));
    QFile out(indexFile);
    // A short write counts as a failure, as does a failed open.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) {
        std::fprintf(stderr, "bench_find: cannot write %s\n", qPrintable(indexFile));
        return 1;
    }
    out.close();

    // A fixed seed, so every run searches the same moments.
    QRandomGenerator random(42);
    // A moment spread evenly over the year that the index covers.
    const auto moment = [&] { return kYearStart + qint64(random.bounded(quint64(kFiles * kFileMs))); };

    // Inside one process: read the channel's indexes, parse, search.
    std::vector<double> inside;
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer t;
        t.start();
        // Reads every index of channel 0 in the station; the timing covers reading, parsing and
        // the search.
        const std::vector<TTimeIndexFile> files = ReadChannelIndexes(station.path() + u'/', 0);
        const TTimeIndexMatch m = FindInIndex(files.at(0).Index.Entries, moment());
        inside.push_back(double(t.nsecsElapsed()) / 1e6);
        // Checked after the time is taken, so the check itself is not timed.
        if (!m.Found || files[0].Index.Entries.size() != size_t(kFiles)) {
            std::fprintf(stderr, "bench_find: the index did not read back\n");
            return 1;
        }
    }

    // As a script calls it: a new ingest-ctl each time.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // INGEST_HOME makes each ingest-ctl use the temporary station as its station folder.
    env.insert(QStringLiteral("INGEST_HOME"), station.path());
    std::vector<double> processes;
    for (int i = 0; i < calls; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        const QString time = QString::fromLatin1(FormatTimeIndexTime(moment(), kOffset));
        QElapsedTimer t;
        t.start();
        p.start(ctl, {QStringLiteral("find"), QStringLiteral("0"), time});
        // Waits for up to 60 s; the time covers start, loading and exit.
        p.waitForFinished(60000);
        processes.push_back(double(t.nsecsElapsed()) / 1e6);
        // Any exit code other than 0 stops the benchmark and prints what ingest-ctl wrote to
        // standard error.
        if (p.exitCode() != 0) {
            std::fprintf(stderr, "bench_find: ingest-ctl find failed: %s\n", p.readAllStandardError().constData());
            return 1;
        }
    }
    std::printf("| ingest-ctl find, %lld index lines (%.1f MB), %d calls | min / median / max ms |\n", kFiles, text.size() / 1e6, calls);
    std::printf("|---|---|\n");
    std::printf("| read + parse + search, in one process | %s |\n", qPrintable(Spread(inside)));
    std::printf("| ingest-ctl find, a new process each call | %s |\n", qPrintable(Spread(processes)));
    return 0;
}
