#pragma once
// Writes a planned clip into one file with the FFmpeg libraries.
//
// Copy (the default): whole GOPs are copied as they are; a GOP the clip's first or last frame cuts
// is decoded and its frames inside the clip encoded again with the recording's own settings (same
// codec, size, pixel format, field order, bit rate). Sound is copied packet by packet, cut at the
// packet nearest each end of the pictures (within half an audio frame). Encode: every frame and
// every sound sample is decoded and encoded again, sound cut to the sample. Gaps (when allowed)
// become black pictures and silence, which takes the encode path.
//
// The file is written under a temporary name beside OUT and renamed when complete, so OUT is
// either the whole clip or absent. The clip's timecode metadata starts at the plan's timecode.

#include "clip_plan.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

struct TClipSettings {
    bool Encode = false;  // decode and encode every frame
    // With Encode: a recording's option text (as a format row expands it) whose codecs, codec
    // options and pixel format the clip takes (its size and rate stay the recording's); empty: the
    // recording's own settings.
    QString EncodeOptions;
    QString EncodeName;  // what the options are called, for messages
    // Called now and then with the frames written and the clip's frames.
    std::function<void(qint64 done, qint64 total)> Progress;
    const std::atomic<bool>* Stop = nullptr;  // set from elsewhere to give up (the file is removed)
};

struct TClipResult {
    bool Ok = false;
    QString Error;      // why the clip failed
    QStringList Notes;  // what else the operator should know (edges encoded, gaps filled)
    qint64 CopiedFrames = 0, EncodedFrames = 0, BlackFrames = 0;
    qint64 AudioSamples = 0;  // sound written, in samples (0 without sound)
    int SampleRate = 0;
};

// Keeps the FFmpeg libraries' own messages but errors off standard error (the command says what
// matters in its own words).
void QuietClipLibraries();

TClipResult WriteClip(const TClipPlan& plan, const QString& outPath, const TClipSettings& settings);
