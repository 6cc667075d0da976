#include "statusrecord.h"

#include "station.h"

#include <charconv>
#include <optional>

namespace {

// Appends value + terminator; false (and nothing appended) when out would grow beyond limit.
bool Append(TStatusText& out, qint64 value, char terminator, std::size_t limit)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    const std::size_t n = std::size_t(res.ptr - buf);
    if (out.Size + n + 1 > limit)
        return false;
    std::copy(buf, res.ptr, out.Bytes.data() + out.Size);
    out.Size += n;
    out.Bytes[out.Size++] = terminator;
    return true;
}

// The cut rule: the text before the first delimiter, removed with the delimiter; when the
// delimiter does not occur, nothing (and the text is left as it is).
std::optional<QByteArrayView> Cut(QByteArrayView& text, char delimiter)
{
    const qsizetype at = text.indexOf(delimiter);
    if (at < 0)
        return std::nullopt;
    const QByteArrayView part = text.first(at);
    text = text.sliced(at + 1);
    return part;
}

std::optional<qint64> ToInt64(QByteArrayView field)
{
    bool ok = false;
    const qint64 v = field.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional(v) : std::nullopt;
}

qint64 Int64Field(QByteArrayView& text)
{
    const auto f = Cut(text, ',');
    return f ? ToInt64(*f).value_or(0) : 0;
}

int IntField(QByteArrayView& text)
{
    const qint64 v = Int64Field(text);
    return v >= INT32_MIN && v <= INT32_MAX ? int(v) : 0;
}

}  // namespace

void ComposeStatusRecord(const TStatusRecord& r, TStatusText& out)
{
    // The six numbers always fit (at most 90 bytes); levels fill what is left but the room of
    // the last two fields.
    const std::size_t limit = out.Bytes.size() - 1 - 21;
    out.Size = 0;
    Append(out, r.CaptureState, ',', limit);
    Append(out, r.VideoFrameCount, ',', limit);
    Append(out, r.TotalFrameCount, ',', limit);
    Append(out, r.Delay, ',', limit);
    Append(out, r.Cpu, ',', limit);
    Append(out, r.Memory, ',', limit);
    for (const int level : r.Levels)
        if (!Append(out, level, '@', limit))
            break;
    out.Bytes[out.Size++] = ',';
    Append(out, r.DroppedFrames, ',', out.Bytes.size());
}

TStatusRecord ParseStatusRecord(QByteArrayView bytes)
{
    TStatusRecord r;
    QByteArrayView text = bytes;
    r.CaptureState = IntField(text);
    r.VideoFrameCount = Int64Field(text);
    r.TotalFrameCount = Int64Field(text);
    r.Delay = IntField(text);
    r.Cpu = IntField(text);
    r.Memory = IntField(text);
    if (auto levels = Cut(text, ',')) {
        while (const auto piece = Cut(*levels, '@')) {
            const auto v = ToInt64(*piece);
            if (!v || *v < INT32_MIN || *v > INT32_MAX)
                break;
            r.Levels.push_back(int(*v));
        }
    }
    r.DroppedFrames = Int64Field(text);
    return r;
}

QString StatusAreaName(int channel) { return QStringLiteral("Rec") + QString::number(channel); }

bool OpenStatusArea(TShareFileMap& area, int channel)
{
    return area.OpenSharedFileMappnig(StationNamespace().toStdString(), StatusAreaName(channel).toStdString(), StatusAreaSize);
}

bool CreateStatusArea(TShareFileMap& area, int channel)
{
    return area.CreateSharedFileMapping(StationNamespace().toStdString(), StatusAreaName(channel).toStdString(), StatusAreaSize);
}

void WriteStatus(const TShareFileMap& area, const TStatusRecord& record)
{
    TStatusText text;
    ComposeStatusRecord(record, text);
    area.WriteString2SharedMem(text.View());
}

TStatusRecord ReadStatus(const TShareFileMap& area)
{
    std::array<char, StatusAreaSize> buf{};
    const std::size_t n = area.ReadFromSharedMem(buf.data(), buf.size());
    return ParseStatusRecord(QByteArrayView(buf.data(), qsizetype(n)));
}
