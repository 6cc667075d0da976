// Helpers of the media tests: a scratch folder, raw test signals written once, runs of the
// media layer over adapters that read those files, and ffprobe/ffmpeg as references.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media.h"

namespace mt {

namespace fs = std::filesystem;

// A folder removed at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string operator/(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

// Runs a shell command; returns its standard output (stderr goes to the test log on failure).
std::string Run(const std::string& command, int* status = nullptr);

// Raw signals, generated once per process into a shared folder: moving pictures with a frame
// counter and a tone per channel. Returns the file names.
std::string RawVideo(int width, int height, const std::string& pix_fmt, const std::string& rate, int frames);
std::string RawAudio(int channels, int rate, double seconds);

// ffprobe's stream summary: one line per stream with the fields that give an encode its
// meaning, frames and samples counted.
std::string ProbeSummary(const std::string& file);
// The decoded frames' hashes (framemd5 without its header), empty on failure.
std::string FrameHashes(const std::string& file, const std::string& select = "");
// The same for any input arguments of `ffmpeg` ("-f rawvideo ... -i file").
std::string DecodedHashes(const std::string& input_args);
// Container duration in seconds (-1 when unknown).
double ProbeDuration(const std::string& file);

// A frame input adapter that serves a raw file, and a wave input adapter serving a PCM file
// in blocks whose sizes vary; both can be told to say "not yet" every n-th call.
class FileFrameInput {
public:
    FileFrameInput(const std::string& file, int frame_bytes, int try_again_every = 0);
    ~FileFrameInput();
    ingest::media::FrameInputAdapter adapter;
    std::atomic<int> frames{0};

private:
    FILE* f_;
    int frame_bytes_;
    int every_;
    int calls_ = 0;
};

class FileWaveInput {
public:
    FileWaveInput(const std::string& file, int frame_bytes, bool vary_blocks, int try_again_every = 0);
    ~FileWaveInput();
    ingest::media::WaveInputAdapter adapter;
    std::atomic<int64_t> bytes{0};

private:
    FILE* f_;
    int frame_bytes_;
    bool vary_;
    int every_;
    int calls_ = 0;
};

// Runs the encoder's tasks to their end (bounded by a generous time-out); returns the error
// of the first failing task, empty when all ended well.
std::string RunToEnd(ingest::media::Encoder& encoder, int timeout_seconds = 300);

}  // namespace mt
