#include "fileconvert.h"

#include "formats.h"

#include <QFileInfo>

#include <string>

QString TFileConvert::OutputOptions(int formatIdx, const QString& params, int channels)
{
    QString templ = FormatValue(formatIdx);
    const QString splitter = QStringLiteral("AudioSplitterFilterComplex");
    const qsizetype at = templ.indexOf(splitter);
    if (at >= 0)
        templ.replace(at, splitter.size(), QStringLiteral("-map 0"));
    return ExpandTemplate(templ, params, channels);
}

QString TFileConvert::Start(const QString& source, const QString& target, int formatIdx, const QString& params)
{
    // Writing over the file being read would destroy the source.
    const QString existing = QFileInfo(target).canonicalFilePath();
    if (!existing.isEmpty() && existing == QFileInfo(source).canonicalFilePath())
        return QStringLiteral("The target is the source file: choose another name.");
    Stop();
    FEncoder.ClearTasks();
    const int task = FEncoder.AddTask(source.toStdString(), std::string());
    if (task < 0) {
        const std::string error = FEncoder.LastError();
        return error.empty() ? QStringLiteral("Can not open ") + source : QString::fromStdString(error);
    }
    int channels = 0;
    for (const ingest::media::StreamInfo& s : FEncoder.GetInputInfo(task, 0).streams)
        if (s.type == ingest::media::StreamInfo::Type::kAudio)
            channels += s.channels;
    const QString options = OutputOptions(formatIdx, params, channels);
    const QString cannot = QStringLiteral("Can not convert this file!");
    if (!FEncoder.AddOutput(task, target.toStdString(), options.toStdString()))
        return cannot;

    const int run = ++FRun;
    FError.clear();
    // Worker thread: hand everything to the owner, tagged with this run.
    FEncoder.on_progress = [this, run](int, int64_t position, int64_t total) {
        if (total > 0)
            FQueue.Post([this, run, percent = int(position * 100 / total)] {
                if (run == FRun && OnProgress)
                    OnProgress(percent);
            });
    };
    FEncoder.on_terminate = [this, run](int t, const std::string& error) {
        FQueue.Post([this, run, t, text = QString::fromStdString(error)] {
            if (run != FRun)
                return;
            if (t >= 0) {
                if (FError.isEmpty())
                    FError = text;
            } else if (OnEnd) {
                OnEnd(FError);
            }
        });
    };
    if (!FEncoder.Start())
        return cannot;
    return QString();
}

void TFileConvert::Stop()
{
    ++FRun;  // whatever the stopped run still posts is ignored
    FEncoder.Stop(true);
}
