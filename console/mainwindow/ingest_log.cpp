#include "ingest_log.h"

#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>

QString LogTimeText(const QDateTime& time) { return time.toString(QStringLiteral("yyyy/MM/dd-HH:mm:ss")); }

void TIngestLog::Load(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decode(f.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    FLines << lines;
}

void TIngestLog::AddTrimmed(const QString& line)
{
    const qsizetype keep = std::max(FLogSize, 0);
    if (FLines.size() > keep)
        FLines.remove(0, FLines.size() - keep);
    FLines << line;
}

void TIngestLog::AddStarted(const QDateTime& time) { Add(LogTimeText(time) + QStringLiteral("\t\tIngest started")); }

void TIngestLog::AddClosed(const QDateTime& time) { Add(LogTimeText(time) + QStringLiteral("\t\tIngest Closed")); }

void TIngestLog::AddStopped(const QDateTime& time, int channel)
{
    Add(LogTimeText(time) + u'\t' + QString::number(channel) + QStringLiteral("\tStopped"));
}

void TIngestLog::AddChannelEvent(const QString& timeCode, int channel, const QString& fileName, const QString& duration)
{
    AddTrimmed(timeCode + u'\t' + QString::number(channel) + u'\t' + fileName + QStringLiteral("\t\t") + duration);
}

bool TIngestLog::Save(const QString& fileName, QString* error) const
{
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Can not create ") + folder;
        return false;
    }
    QByteArray bytes;
    for (const QString& line : FLines) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    return WriteFileAtomic(fileName, bytes, error);
}

QString TLogMemo::Key(int channel, const QString& fileName)
{
    return QString::number(channel) + QStringLiteral(" : ") + fileName + QStringLiteral("\t\t");
}

void TLogMemo::AddNew(int channel, const QString& fileName, const QString& timeCode)
{
    QTextDocument* doc = FMemo->document();
    QTextCursor c(doc);
    c.movePosition(QTextCursor::Start);
    const bool empty = doc->isEmpty();
    c.insertText(Key(channel, fileName) + timeCode);
    if (!empty)
        c.insertBlock();
    // Drop the oldest lines beyond the cap.
    const int excess = doc->blockCount() - FCap;
    if (excess > 0) {
        QTextCursor tail(doc->findBlockByNumber(FCap - 1));
        tail.movePosition(QTextCursor::EndOfBlock);
        tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        tail.removeSelectedText();
    }
}

bool TLogMemo::Complete(int channel, const QString& fileName, const QString& duration)
{
    const QString key = Key(channel, fileName);
    for (QTextBlock b = FMemo->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().startsWith(key)) {
            QTextCursor c(b);
            c.movePosition(QTextCursor::EndOfBlock);
            c.insertText(u'\t' + duration);
            return true;
        }
    }
    return false;
}

void TLogMemo::Clear() { FMemo->clear(); }

int TLogMemo::LineCount() const { return FMemo->document()->isEmpty() ? 0 : FMemo->document()->blockCount(); }

QString TLogMemo::Line(int i) const { return FMemo->document()->findBlockByNumber(i).text(); }

QString TLogMemo::FileAt(const QString& line, int column, int* channel)
{
    const QString sep = QStringLiteral(" : ");
    const qsizetype first = line.indexOf(sep);
    if (first < 0)
        return QString();
    bool ok = false;
    const int n = line.left(first).trimmed().toInt(&ok);
    if (!ok)
        return QString();
    // Search left of the caret for " : ", but never left of the first one.
    column = std::clamp(column, 0, int(line.size()));
    qsizetype start = line.lastIndexOf(sep, std::max<qsizetype>(column - 1, 0));
    if (start < first)
        start = first;
    start += sep.size();
    qsizetype end = line.indexOf(u'\t', std::max<qsizetype>(column, start));
    if (end < 0)
        end = line.size();
    if (channel)
        *channel = n;
    return line.mid(start, end - start);
}
