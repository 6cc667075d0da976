#include "clip_growing.h"

#include "av_util.h"
#include "station.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cmath>

extern "C" {
#include <libavutil/timecode.h>
}

using namespace ingest::media;

QString GrowingFile(const QByteArray& listText, const std::vector<TTimeIndexEntry>& entries)
{
    const QList<QByteArray> lines = listText.split('\n');
    QString last;
    for (const QByteArray& raw : lines) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.lastIndexOf(u'=');
        last = eq < 0 ? line : line.left(eq);
    }
    if (last.isEmpty())
        return {};
    const QString native = NativePath(last);
    for (const TTimeIndexEntry& e : entries)
        if (e.Path == last || NativePath(e.Path) == native)
            return {};
    return QFileInfo(native).isFile() ? native : QString();
}

bool GrowingEntry(const QString& path, const TTimeIndexEntry* previous, TTimeIndexEntry* entry, QString* why)
{
    AVFormatContext* raw = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&raw, name.constData(), nullptr, nullptr) < 0) {
        *why = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    InputFormatPtr format(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) {
        *why = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    const int v = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0) {
        *why = QStringLiteral("%1 holds no pictures").arg(path);
        return false;
    }
    const AVStream* video = raw->streams[v];
    AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        *why = QStringLiteral("%1 has no frame rate").arg(path);
        return false;
    }
    // The timecode, where the muxers keep it: a stream's tags (the picture's, MP4's tmcd track) or
    // the file's.
    QString timecode;
    for (unsigned i = 0; i < raw->nb_streams && timecode.isEmpty(); ++i)
        if (const AVDictionaryEntry* t = av_dict_get(raw->streams[i]->metadata, "timecode", nullptr, 0))
            timecode = QString::fromLatin1(t->value);
    if (timecode.isEmpty())
        if (const AVDictionaryEntry* t = av_dict_get(raw->metadata, "timecode", nullptr, 0))
            timecode = QString::fromLatin1(t->value);

    // Whole GOPs written so far: the packets before the last key frame.
    PacketPtr pkt(av_packet_alloc());
    qint64 packets = 0, beforeLastKey = 0;
    while (av_read_frame(raw, pkt.get()) >= 0) {
        if (pkt->stream_index == v) {
            if (pkt->flags & AV_PKT_FLAG_KEY)
                beforeLastKey = packets;
            ++packets;
        }
        av_packet_unref(pkt.get());
    }
    if (beforeLastKey <= 0) {
        *why = QStringLiteral("%1 is still being recorded and holds no whole GOP yet").arg(path);
        return false;
    }

    // The first frame's time of day from the timecode, on the day before the last write.
    // The time of day counts in the station's local time: the finished files' UTC offset, else
    // this computer's at the last write.
    qint64 fromTimecode = -1;
    const QDateTime written = QFileInfo(path).lastModified();
    const int offsetSec = previous ? previous->UtcOffsetSec : written.offsetFromUtc();
    AVTimecode tc{};
    const QByteArray tcText = timecode.toLatin1();
    if (!timecode.isEmpty() && av_timecode_init_from_string(&tc, rate, tcText.constData(), nullptr) >= 0) {
        const qint64 dayMs = qint64(std::llround(double(tc.start) * rate.den * 1000.0 / rate.num));
        const QDateTime local = written.toOffsetFromUtc(offsetSec);
        QDateTime start(local.date(), QTime(0, 0).addMSecs(int(dayMs)), Qt::OffsetFromUTC, offsetSec);
        if (start > local.addSecs(60))
            start = start.addDays(-1);
        fromTimecode = start.toMSecsSinceEpoch();
    }
    // The timecode tells the time of day only: it agrees with the end of the last finished file
    // when their times of day are within a second.
    auto agrees = [&] {
        const qint64 apart = ((fromTimecode - previous->EndMs()) % 86400000 + 86400000) % 86400000;
        return apart < 1000 || apart > 86400000 - 1000;
    };
    qint64 startMs = -1;
    if (previous && (fromTimecode < 0 || agrees()))
        startMs = previous->EndMs();  // the cut after the last finished file
    else
        startMs = fromTimecode;
    if (startMs < 0) {
        *why = QStringLiteral("cannot tell when %1 started (it has no timecode and no finished file before it)").arg(path);
        return false;
    }
    entry->StartMs = startMs;
    entry->UtcOffsetSec = offsetSec;
    entry->Timecode = timecode;
    entry->Frames = beforeLastKey;
    entry->RateNum = rate.num;
    entry->RateDen = rate.den;
    entry->Path = path;
    if (entry->Timecode.isEmpty()) {
        // A file without a timecode of its own: the time of day of its start.
        AVTimecode day{};
        av_timecode_init(&day, rate, 0, 0, nullptr);
        day.flags |= AV_TIMECODE_FLAG_24HOURSMAX;
        const qint64 local = startMs + qint64(offsetSec) * 1000;
        const qint64 dayMs = ((local % 86400000) + 86400000) % 86400000;
        char text[AV_TIMECODE_STR_SIZE];
        av_timecode_make_string(&day, text, int(std::llround(double(dayMs) * rate.num / (1000.0 * rate.den))));
        entry->Timecode = QString::fromLatin1(text);
    }
    return true;
}
