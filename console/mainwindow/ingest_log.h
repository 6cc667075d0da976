#pragma once
// The console's operations log: the list LogLines (kept to LogSize + 1 lines, saved to
// Logs/Ingest.log) and the memo lines shown to the operator (newest on top).
//
// Interface thread only.

#include <QDateTime>
#include <QString>
#include <QStringList>

class QPlainTextEdit;

// Time text of log entries: "yyyy/mm/dd-hh:nn:ss" (Gregorian).
QString LogTimeText(const QDateTime& time);

class TIngestLog {
public:
    explicit TIngestLog(int logSize = 10000) : FLogSize(logSize) {}

    int LogSize() const { return FLogSize; }
    void SetLogSize(int logSize) { FLogSize = logSize; }
    const QStringList& Lines() const { return FLines; }

    // Reads an existing log file (UTF-8; a missing file leaves the list as it is).
    void Load(const QString& fileName);
    // Adds a line as it stands (start and end entries).
    void Add(const QString& line) { FLines << line; }
    // Adds a line after dropping the oldest ones, so the list holds at most LogSize + 1 lines.
    void AddTrimmed(const QString& line);
    // The entry forms.
    void AddStarted(const QDateTime& time);
    void AddClosed(const QDateTime& time);
    void AddStopped(const QDateTime& time, int channel);
    void AddChannelEvent(const QString& timeCode, int channel, const QString& fileName, const QString& duration);

    // Saves the list atomically in UTF-8, creating the folder when missing. False with the reason
    // in *error on failure (the old file then stays).
    bool Save(const QString& fileName, QString* error = nullptr) const;

private:
    int FLogSize;
    QStringList FLines;
};

// The log memo's lines: "n : FileName<TAB><TAB>TimeCode", completed later by "<TAB>Duration".
// The newest line is on top; the memo keeps at most MemoCap lines (the oldest go), so a console
// that runs for months does not grow without bound.
class TLogMemo {
public:
    static constexpr int kDefaultCap = 100000;

    explicit TLogMemo(QPlainTextEdit* memo, int cap = kDefaultCap) : FMemo(memo), FCap(cap) {}

    // A new line on top.
    void AddNew(int channel, const QString& fileName, const QString& timeCode);
    // Appends TAB + duration to the newest line of this channel and file; false when none.
    bool Complete(int channel, const QString& fileName, const QString& duration);
    // Empties the memo.
    void Clear();
    int LineCount() const;
    QString Line(int i) const;  // 0 = top (newest)

    // The file name of the line under a position of the memo text (the text after the nearest
    // " : " left of the position, up to the next tab); the channel number in *channel. Empty
    // when the line carries none.
    static QString FileAt(const QString& line, int column, int* channel);

private:
    static QString Key(int channel, const QString& fileName);

    QPlainTextEdit* FMemo;
    int FCap;
};
