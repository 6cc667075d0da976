// What the stages of a running task share (internal): the task as the owner built it, the
// state of its outputs, decoders and inputs, and the runner that drives one task on the worker.
// The stages live in files of their own: encoder_demux.cpp (reading the inputs),
// encoder_decode.cpp, encoder_filter.cpp, encoder_encode.cpp and encoder_mux.cpp (outputs);
// encoder.cpp wires them and runs the loop.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

#include "av_util.h"
#include "inputs.h"
#include "media.h"
#include "options.h"
#include "wake.h"

namespace ingest::media {

struct OutputSpec {
    std::string name;
    std::string options_text;
    OptionSet options;
    MemoryAccessAdapter* memory = nullptr;
    std::string private_data;
};

struct Encoder::Task {
    std::vector<std::unique_ptr<Input>> inputs;
    std::vector<OutputSpec> outputs;
    Interrupt interrupt;
};

// One stream of one output.
struct OutStream {
    AVMediaType type = AVMEDIA_TYPE_VIDEO;
    StreamRef ref;                      // as specifiers of the output see it
    int input = -1, input_stream = -1;  // source stream, or -1 when fed by -filter_complex
    int complex_out = -1;               // index into the complex graph's open outputs
    bool copy = false;
    const AVCodec* codec = nullptr;
    CodecContextPtr enc;
    Dict enc_opts;
    AVStream* st = nullptr;
    AVFilterContext* sink = nullptr;
    bool initialized = false;  // encoder open / header given
    bool finished = false;
    int64_t frames = 0;
    int64_t max_frames = -1;
    AVRational frame_rate{0, 1};  // -r
    AVRational aspect{0, 1};      // -aspect
    int top = -1;                 // -top
    double qscale = -1;           // -q / -qscale
    std::vector<uint16_t> intra, inter;
    std::string tag;
    int64_t last_pts_us = 0;
    // Constant frame rate for -r, as `ffmpeg` 5.1 does it: each picture lasts at most one output
    // frame and gaps are filled with the next picture (or the previous one for long gaps).
    int64_t sync_opts = 0;
    FramePtr last_frame;
    int last_nb0[3] = {0, 0, 0};
    std::vector<uint8_t> pack;  // packed picture for frame output adapters
};

struct OutFile {
    OutputSpec* def = nullptr;
    const AVOutputFormat* fmt = nullptr;
    OutputFormatPtr oc;
    FrameOutputAdapter* frame_out = nullptr;
    WaveOutputAdapter* wave_out = nullptr;
    std::vector<OutStream> streams;
    bool header_written = false;
    bool memory_open = false;
    bool io_ready = false;  // the output's I/O is open: the header may be written
    // Packets before the header (encoders still opening), in their source time base: the muxer
    // fixes the streams' time bases only when it writes the header.
    std::vector<std::pair<PacketPtr, AVRational>> queued;
    Dict format_opts;
    // What the owner's header hook gave for the file (asked once: see HeaderMetadata).
    std::optional<std::vector<std::pair<std::string, std::string>>> header_metadata;
};

// A decoded input stream: decoder and the filter source it feeds.
struct Source {
    int input = 0, stream = 0;
    CodecContextPtr dec;
    AVFilterContext* src = nullptr;
    int64_t offset = 0;  // subtracted from timestamps (stream time base)
    int64_t next_pts = AV_NOPTS_VALUE;
    std::vector<std::pair<AVFilterContext*, int>> pads;  // consumers' pads to feed
    bool closed = false;
};

struct InputState {
    bool ended = false;
    bool blocked = false;
    int64_t last_us = 0;     // timestamp of the last packet read
    int64_t wall_start = 0;  // -re
    PacketPtr pending;       // read but not yet due (-re)
    bool has_pending = false;
};

// Output helpers the owner also uses to check an output before the task runs.
const AVCodec* FindEncoder(const std::string& name, AVMediaType type);
const AVOutputFormat* GuessOutputFormat(const std::string& f, const std::string& name);

// Runs one task on the worker thread.
struct TaskRunner {
    Encoder& owner;
    Encoder::Task& task;
    int index;
    std::atomic<bool>& stop;
    int threads;

    GraphPtr graph;
    std::vector<Source> sources;
    std::vector<OutFile> files;
    std::vector<InputState> inputs;
    FramePtr frame{av_frame_alloc()};
    PacketPtr packet{av_packet_alloc()};
    PacketPtr out_packet{av_packet_alloc()};
    int64_t total_us = -1;
    int64_t position_us = 0;
    int64_t next_progress = 0;
    int64_t next_preview = 0;
    OutStream* preview_stream = nullptr;
    SwsPtr preview_sws;
    std::vector<uint8_t> preview_rgb;
    std::vector<std::unique_ptr<WakeLink>> wake_links;  // the input adapters wake this task

    TaskRunner(Encoder& o, Encoder::Task& t, int i, std::atomic<bool>& s, int th) : owner(o), task(t), index(i), stop(s), threads(th) {}

    // A stopped task still completes its files, but a stuck network output must not hold the
    // stop forever: without a write time-out of its own it gets 5 s per write once stopped.
    int owner_write_timeout = -1;
    int WriteTimeout() const { return owner_write_timeout >= 0 ? owner_write_timeout : stop ? 5000 : -1; }

    // Scheduler (encoder.cpp).
    void Setup();
    void Run();
    bool AllFinished() const;
    void Progress(bool force);

    // Reading the inputs (encoder_demux.cpp).
    bool Step();
    void Unblock();
    int64_t WaitTime() const;
    void HandlePacket(int in_index, AVPacket* p);
    void EndInput(int in_index);

    // Decoding (encoder_decode.cpp).
    void OpenSource(Source& s, int vol);
    void PushFrames(Source& s);
    void CloseSource(Source& s);

    // Filtering (encoder_filter.cpp).
    std::string FilterComplexText() const;
    int VolumeOption() const;
    std::pair<int, int> ResolveComplexInput(const std::string& label, AVMediaType type, const std::map<std::pair<int, int>, bool>& claimed);
    AVFilterContext* Append(AVFilterContext* last, int pad, const char* filter, const std::string& args, const std::string& name);
    std::string PixFmtList(OutFile& of, OutStream& os);
    void BuildTail(OutFile& of, OutStream& os, AVFilterContext* last, int pad);
    void PullSinks(bool drain);
    void ApplyCommands();
    void Preview(const AVFrame* f);

    // Encoding (encoder_encode.cpp).
    void OpenEncoder(OutFile& of, OutStream& os, const AVFrame* first);
    void Encode(OutFile& of, OutStream& os, AVFrame* f);
    void ConstantRate(OutFile& of, OutStream& os, AVFrame* f);
    void SendFrame(OutFile& of, OutStream& os, AVFrame* f);
    void Deliver(OutFile& of, OutStream& os, AVFrame* f);
    void FinishStream(OutFile& of, OutStream& os);

    // Outputs (encoder_mux.cpp).
    void AddStream(OutFile& of, AVMediaType type, int input, int stream, int complex_out);
    void SelectStreams(OutFile& of, std::vector<AVFilterInOut*>& complex_outs, std::vector<bool>& used);
    void OpenOutput(OutFile& of);
    void MaybeWriteHeader(OutFile& of);
    const std::vector<std::pair<std::string, std::string>>& HeaderMetadata(OutFile& of, AVRational rate);
    void WritePacket(OutFile& of, AVPacket* p, AVRational tb);
    std::string Close(bool ok);
};

}  // namespace ingest::media
