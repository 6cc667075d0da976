/*
 * Turns the stages' reports and debug lines into work for the main thread and output. TReportSink
 * builds each message on the calling thread and posts the report call through the owner queue.
 * TDebugLog writes time-stamped lines to standard error and to its file, but only after Open.
 */
#include "report_sink.h"

#include "calendar.h"
#include "routines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

void TDebugLog::Open(const QString& fileName)
{
    std::lock_guard lock(FLock);
    FFileName = fileName;
    // The log file's folder is created here, so Add can open the file later without checking for
    // it.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    FActive = true;
}

void TDebugLog::Add(const QString& line)
{
    if (!FActive)
        return;
    // The text is built before the lock is taken; the lock only orders the writes. The file is
    // opened again for each line, in append mode.
    const QByteArray text = (QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz ")) + line).toUtf8() + '\n';
    std::lock_guard lock(FLock);
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    QFile f(FFileName);
    if (f.open(QIODevice::Append))
        f.write(text);
}

TReportSink::TReportSink(TOwnerQueue& mainCalls, TDebugLog& log, TReportCall report) : FMainCalls(mainCalls), FLog(log), FReport(std::move(report)) {}

void TReportSink::Report(bool New, TMsgType msgType, TReportWord word, const QString& argument, const QString& StartTime,
                         const QString& Duration) const
{
    const QString msg = EngineReportMessage(word, argument);
    // The message text is captured by value, but the posted lambda holds this, so the sink must
    // outlive every call still in the queue.
    FMainCalls.Post([this, New, msgType, msg, StartTime, Duration] { FReport(New, msgType, msg, StartTime, Duration); });
}

QString TReportSink::TimeStamp() const { return FormatDateTimeCal(QStringLiteral("yyyy\\mm\\dd-hh:nn:ss"), CurrentTime(), FPersianCalendar.load()); }
