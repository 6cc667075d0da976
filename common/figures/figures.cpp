/*
 * Publishes one channel's running figures as a small key=value text in the station's runtime
 * folder, and reads them back. The engine fills a TChannelFigures and calls WriteFigures, which
 * serialises it with FiguresText into a temporary file and renames that over the previous file. A
 * reader calls ReadFigures, which parses the text with ParseFigures. Destination values use keys
 * prefixed "d<index>.", and the "destinations" count must come before them, because parsing sizes
 * the list from that count and drops lines whose index lies outside it. FiguresText writes the
 * count first.
 */
#include "figures.h"

#include "mailslot.h"
#include "station.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <cstdio>

// The folder depends on the station's namespace and on whether it is the system station; channel 3
// gives ".../Rec3.figures".
QString FiguresFileName(int channel)
{
    const std::string dir = StationRuntimeDir(StationNamespace().toStdString(), IsSystemStation());
    return QString::fromStdString(dir) + QStringLiteral("/Rec%1.figures").arg(channel);
}

namespace {

// Keys never contain '=', so on reading the first '=' ends the key even when the value holds one.
QByteArray Line(const QByteArray& key, const QByteArray& value) { return key + '=' + value + '\n'; }
QByteArray Line(const QByteArray& key, qint64 value) { return Line(key, QByteArray::number(value)); }
// Titles and roots are one line each: line breaks would cut them, so they become spaces.
QByteArray Text(const QString& s)
{
    QByteArray v = s.toUtf8();
    v.replace('\n', ' ').replace('\r', ' ');
    return v;
}

}  // namespace

QByteArray FiguresText(const TChannelFigures& f)
{
    QByteArray t;
    t += Line("pid", f.Pid);
    t += Line("updated", f.UpdatedMs);
    t += Line("state", f.CaptureState);
    t += Line("state_since", f.StateSinceMs);
    t += Line("active_since", f.ActiveSinceMs);
    t += Line("last_drop", f.LastDropMs);
    // Written with three decimals: 29.97 becomes "29.970".
    t += Line("frame_rate", QByteArray::number(f.FrameRate, 'f', 3));
    t += Line("dropped", f.DroppedFrames);
    t += Line("unknown_commands", f.UnknownCommands);
    t += Line("timecode", Text(f.FileTimecode));
    // The count must precede the destination lines, since ParseFigures sizes the list when it
    // meets this key.
    t += Line("destinations", qint64(f.Destinations.size()));
    for (size_t k = 0; k < f.Destinations.size(); ++k) {
        const TDestinationFigures& d = f.Destinations[k];
        // The prefix is "d0.", "d1." and so on: the second destination's byte count is "d1.bytes".
        const QByteArray p = 'd' + QByteArray::number(qulonglong(k)) + '.';
        t += Line(p + "encoder", Text(d.Encoder));
        t += Line(p + "destination", Text(d.Destination));
        t += Line(p + "root", Text(d.Root));
        t += Line(p + "bytes", d.Bytes);
        t += Line(p + "last_write", d.LastWriteMs);
        t += Line(p + "write_errors", d.WriteErrors);
        t += Line(p + "last_error", d.LastErrorMs);
        t += Line(p + "refused_files", d.RefusedFiles);
        t += Line(p + "last_refused", d.LastRefusedMs);
        t += Line(p + "writing", d.Writing ? 1 : 0);
    }
    return t;
}

bool ParseFigures(const QByteArray& text, TChannelFigures& f)
{
    // The figures are reset so that keys absent from the text read as defaults, not as the values
    // of an earlier parse.
    f = TChannelFigures{};
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Lines with no '=' or an empty key are skipped, including the empty piece after the final
        // newline. Unknown keys are ignored, and values that do not parse as numbers read as 0.
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "pid")
            f.Pid = value.toLongLong();
        else if (key == "updated")
            f.UpdatedMs = value.toLongLong();
        else if (key == "state")
            f.CaptureState = value.toInt();
        else if (key == "state_since")
            f.StateSinceMs = value.toLongLong();
        else if (key == "active_since")
            f.ActiveSinceMs = value.toLongLong();
        else if (key == "last_drop")
            f.LastDropMs = value.toLongLong();
        else if (key == "unknown_commands")
            f.UnknownCommands = value.toLongLong();
        else if (key == "timecode")
            f.FileTimecode = QString::fromUtf8(value);
        else if (key == "frame_rate")
            f.FrameRate = value.toDouble();
        else if (key == "dropped")
            f.DroppedFrames = value.toLongLong();
        else if (key == "destinations")
            f.Destinations.resize(size_t(std::clamp(value.toInt(), 0, 256)));
        else if (key.startsWith('d') && key.contains('.')) {
            const qsizetype dot = key.indexOf('.');
            bool ok = false;
            // The index is the text between 'd' and the first '.', so "d12.root" gives 12. Lines
            // whose index is not below the count are dropped.
            const int k = key.mid(1, dot - 1).toInt(&ok);
            if (!ok || k < 0 || size_t(k) >= f.Destinations.size())
                continue;
            TDestinationFigures& d = f.Destinations[size_t(k)];
            const QByteArray name = key.mid(dot + 1);
            if (name == "encoder")
                d.Encoder = QString::fromUtf8(value);
            else if (name == "destination")
                d.Destination = QString::fromUtf8(value);
            else if (name == "root")
                d.Root = QString::fromUtf8(value);
            else if (name == "bytes")
                d.Bytes = value.toLongLong();
            else if (name == "last_write")
                d.LastWriteMs = value.toLongLong();
            else if (name == "write_errors")
                d.WriteErrors = value.toLongLong();
            else if (name == "last_error")
                d.LastErrorMs = value.toLongLong();
            else if (name == "last_refused")
                d.LastRefusedMs = value.toLongLong();
            else if (name == "refused_files")
                d.RefusedFiles = value.toLongLong();
            else if (name == "writing")
                d.Writing = value.toInt() != 0;
        }
    }
    // The result is success only when a positive pid was read. Without one it is false, though f
    // still holds whatever else was parsed.
    return f.Pid > 0;
}

bool WriteFigures(int channel, const TChannelFigures& f)
{
    // A temporary file renamed over the last one: readers see a whole file. No sync to disk:
    // these figures are worth nothing after a crash, and a sync each second would hold the
    // engine's heartbeat on a slow disk.
    // The runtime folder is made (with its mode and group) by the engine's mailbox, never here.
    const QString name = FiguresFileName(channel);
    // The temporary sits beside the target so the rename stays within one folder; on POSIX systems
    // rename replaces the target in one step.
    const QString temporary = name + QStringLiteral(".new");
    QFile file(temporary);
    const QByteArray text = FiguresText(f);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        // A failed open or a short write removes the partial temporary file and leaves the
        // previous figures file untouched.
        file.remove();
        return false;
    }
    file.close();
    return ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(name).constData()) == 0;
}

bool ReadFigures(int channel, TChannelFigures& f)
{
    QFile file(FiguresFileName(channel));
    // At most 64 KiB is read, so a longer text is parsed only up to that point. A file that cannot
    // be opened returns false with f unchanged, because the parse is never reached.
    return file.open(QIODevice::ReadOnly) && ParseFigures(file.read(64 * 1024), f);
}
