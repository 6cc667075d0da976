/*
 * Walks each "name=size" line of a recorded-file list once and rebuilds the list from the lines it
 * keeps. It deletes a leftover temporary file beside a recording when no process holds it, and
 * keeps a "0" line untouched while its file is still being written. It drops lines whose file is
 * gone or empty, and gives "0" lines their size on disk. It returns the sum of the on-disk sizes
 * of the kept files.
 */
#include "list_mender.h"

#include "file_finisher.h"
#include "station.h"

#include <QFile>
#include <QFileInfo>

qint64 MendRecordedList(QStringList& lines, const std::function<void(const QString& name, qint64 size)>& mended)
{
    QStringList kept;
    qint64 total = 0;
    for (const QString& line : lines) {
        // A line without '=' gives eq -1, so the whole line becomes the name and also parses as
        // the size, which fails to 0.
        const qsizetype eq = line.lastIndexOf(u'=');
        const QString name = line.left(eq);
        const qint64 listed = line.mid(eq + 1).toLongLong();
        const QString native = NativePath(name);
        const std::string path = QFile::encodeName(native).toStdString();
        const std::string temporary = TFileFinisher::TemporaryName(path);
        if (QFileInfo::exists(QFile::decodeName(temporary.c_str())) && !RecordingLocked(temporary))
            QFile::remove(QFile::decodeName(temporary.c_str()));
        const QFileInfo info(native);
        const bool open = listed <= 0 && info.exists() && RecordingLocked(path);
        if (open) {
            kept << line;  // still written (a predecessor finishing its file): not ours to mend
            continue;
        }
        if (!info.exists() || info.size() == 0) {
            if (info.exists())
                QFile::remove(native);
            if (listed <= 0 && mended)
                mended(name, 0);
            continue;
        }
        // A positive listed size is kept as written, yet the total adds the size on disk: listed
        // 500 with 700 bytes on disk keeps "name=500" and adds 700.
        kept << name + u'=' + QString::number(listed > 0 ? listed : info.size());
        total += info.size();
        if (listed <= 0 && mended)
            mended(name, info.size());
    }
    lines = kept;
    return total;
}
