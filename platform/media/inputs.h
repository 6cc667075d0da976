// Inputs of a task (internal): files and URLs through a demuxer, and the frame and wave input
// adapters. Every input hands out packets with codec parameters, as a demuxer does.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "av_util.h"
#include "media.h"
#include "options.h"

namespace ingest::media {

// What FFmpeg's interrupt callback asks: stop requested, or a blocking call took too long.
struct Interrupt {
    std::atomic<bool>* stop = nullptr;
    std::atomic<int64_t> deadline_us{0};  // av_gettime_relative() limit, 0 = none
    std::atomic<bool> finishing{false};   // writing trailers: a stop no longer interrupts

    void Arm(int timeout_ms);  // before a blocking call; -1 = no limit
    void Disarm() { deadline_us = 0; }
    static int Callback(void* self);
    AVIOInterruptCB Cb() { return {&Interrupt::Callback, this}; }
};

struct InputStreamDesc {
    struct ParFree {
        void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
    };
    std::unique_ptr<AVCodecParameters, ParFree> par;
    AVRational time_base{1, 25};
    AVRational frame_rate{0, 1};
    StreamRef ref;
};

class Input {
public:
    virtual ~Input() = default;
    // On the worker before reading (adapters ask their header here).
    virtual void Prepare() {}
    // 0: a packet; AVERROR(EAGAIN): nothing yet; AVERROR_EOF: the end; other < 0: an error.
    virtual int Read(AVPacket* packet) = 0;
    // The input adapter read, whose notifications wake the task; nullptr for files and URLs.
    virtual Adapter* SourceAdapter() { return nullptr; }

    std::string name;
    OptionSet options;
    std::vector<InputStreamDesc> streams;
    int64_t start_us = 0;   // timestamp of the input's start (subtracted from every packet)
    int64_t seek_us = 0;    // -ss: frames before it are dropped
    int64_t limit_us = -1;  // -t: duration read, -1 all
    bool realtime = false;  // -re
    InputInfo info;
};

// Opens a file, URL or input adapter; throws MediaError with a clear text.
std::unique_ptr<Input> OpenInput(const std::string& name, const std::string& options_text, Interrupt& interrupt, int timeout_ms);

// Looks up an adapter by its name (decimal Id); nullptr when there is none.
Adapter* FindAdapter(const std::string& name);

}  // namespace ingest::media
