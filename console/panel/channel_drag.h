#pragma once
// A channel's picture dragged onto the player: the file the channel records (as a file URL, for
// any drop target) and the channel with its recorded-file list, in a format of the console's own,
// so the player follows the channel's files on from there.

#include <QMimeData>
#include <QStringList>
#include <QUrl>

inline const QString kChannelDragFormat = QStringLiteral("application/x-kelo-ingest-channel");

// The drag data of channel `channel` (its panel's mailbox name), recorded-file list `recLogFN`,
// playing on from `file`. The caller owns the result (QDrag takes it).
inline QMimeData* NewChannelDrag(const QString& channel, const QString& recLogFN, const QString& file)
{
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file)});
    data->setData(kChannelDragFormat, QStringList{channel, recLogFN, file}.join(u'\n').toUtf8());
    return data;
}

// The channel, list and file of drag data made by NewChannelDrag; false for other data.
inline bool ReadChannelDrag(const QMimeData& data, QString* channel, QString* recLogFN, QString* file)
{
    if (!data.hasFormat(kChannelDragFormat))
        return false;
    const QStringList parts = QString::fromUtf8(data.data(kChannelDragFormat)).split(u'\n');
    if (parts.size() != 3 || parts[2].isEmpty())
        return false;
    *channel = parts[0];
    *recLogFN = parts[1];
    *file = parts[2];
    return true;
}
