#pragma once
// The channel editor's test conversion: one source file encoded with a format row of the table
// and the editor's parameter text, in the background. Its progress and its end reach the owner
// (interface) thread through an owner queue.
//
// Owner thread only; the encoder's worker thread only posts to the queue.

#include "media.h"
#include "owner_queue.h"

#include <QString>
#include <functional>

class TFileConvert {
public:
    // Owner thread: percent of the source done (only when the source's length is known).
    std::function<void(int percent)> OnProgress;
    // Owner thread: the conversion ended; error empty when every task finished.
    std::function<void(const QString& error)> OnEnd;

    // The output options of a format row for a source with `channels` audio channels: the row's
    // template with its first "AudioSplitterFilterComplex" replaced by "-map 0", expanded.
    static QString OutputOptions(int formatIdx, const QString& params, int channels);

    // Opens the source and starts converting it to target in the background. Empty when it
    // runs; else the text for the operator: the encoder's own error for a source it cannot
    // open, "Can not convert this file!" for an output it cannot set up, and a refusal when the
    // target is the source itself.
    QString Start(const QString& source, const QString& target, int formatIdx, const QString& params);
    // Stops and waits; a stopped conversion reports no end.
    void Stop();
    bool Working() const { return FEncoder.Working(); }

private:
    TOwnerQueue FQueue;  // declared before the encoder: destroyed after its worker
    ingest::media::Encoder FEncoder;
    QString FError;  // owner thread: the first task error of the current run
    int FRun = 0;    // owner thread: events of an older run are ignored
};
