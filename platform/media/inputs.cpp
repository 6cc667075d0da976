/*
 * Opens the inputs a task reads: files and URLs through libavformat, or in-process frame and wave
 * adapters found by number in a process-wide registry. OpenInput parses the option text, picks the
 * kind from -f, configures it and applies -ss, -t and -re. Each Input then describes its streams
 * (codec parameters, time base, stream ref) for the decoding stage, and Read hands out one packet
 * per call. Adapter packets come from pool buffers or from memory the adapter lends, with pts
 * counted in frames or samples. Interrupt bounds each blocking libavformat call with a deadline
 * armed just before it and cleared just after.
 */
#include "inputs.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace ingest::media {

// ---- adapter registry -------------------------------------------------------------------------

namespace {

std::mutex g_registry_mutex;
std::map<int, Adapter*> g_registry;  // guarded by g_registry_mutex
// Ids start at 1 and only grow, so a number that once named an adapter is not given to a later
// one.
int g_next_id = 1;

}  // namespace

// The adapter's name, as OpenInput sees it, is this id written in decimal.
Adapter::Adapter()
{
    std::lock_guard lock(g_registry_mutex);
    id_ = g_next_id++;
    g_registry[id_] = this;
}

Adapter::~Adapter()
{
    std::lock_guard lock(g_registry_mutex);
    g_registry.erase(id_);
}

// Wakes every registered adapter, not only this one. Notify runs with the registry lock held, so a
// Notify that creates, destroys or looks up an adapter would deadlock on the non-recursive mutex.
void Adapter::Signal()
{
    std::lock_guard lock(g_registry_mutex);
    for (auto& [id, adapter] : g_registry)
        adapter->Notify();
}

// Only text that strtol consumes to its end counts: "12" finds id 12, while "" and "12a" give
// null. OpenInput turns that null into a "no adapter named" error.
Adapter* FindAdapter(const std::string& name)
{
    char* end = nullptr;
    long id = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end)
        return nullptr;
    std::lock_guard lock(g_registry_mutex);
    auto it = g_registry.find(static_cast<int>(id));
    return it == g_registry.end() ? nullptr : it->second;
}

// ---- interrupt --------------------------------------------------------------------------------

void Interrupt::Arm(int timeout_ms) { deadline_us = timeout_ms < 0 ? 0 : av_gettime_relative() + int64_t(timeout_ms) * 1000; }

// A nonzero result makes libavformat abandon the blocking call. Stop aborts unless finishing is
// set, so a stopped task can still complete its files; a deadline of 0 means none. Example:
// Arm(2000) at 10 s sets the deadline to 12 s, and any check after 12 s returns 1.
int Interrupt::Callback(void* self)
{
    auto* i = static_cast<Interrupt*>(self);
    if (i->stop && i->stop->load() && !i->finishing.load())
        return 1;
    int64_t d = i->deadline_us.load();
    return d != 0 && av_gettime_relative() > d;
}

namespace {

// Parsed as a duration, so "90", "1:30" and "00:01:30" all give 90000000 microseconds.
int64_t ParseTimeUs(const std::string& text, const char* option)
{
    int64_t us = 0;
    if (av_parse_time(&us, text.c_str(), 1) < 0)
        throw MediaError("Invalid duration for option " + std::string(option) + ": " + text);
    return us;
}

// For files this runs before Open, because Open seeks using seek_us.
void ApplyCommonInputOptions(Input& in)
{
    if (auto v = in.options.Value("ss"))
        in.seek_us = ParseTimeUs(*v, "ss");
    if (auto v = in.options.Value("t"))
        in.limit_us = ParseTimeUs(*v, "t");
    in.realtime = in.options.Flag("re");
}

// Example: 3723456789 us becomes 3723461789, printed as "01:02:03.461". Hours above 99 widen the
// first field.
std::string DurationText(int64_t us)
{
    us += 5000;  // round to the shown millisecond
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", int(us / 3600000000), int(us / 60000000 % 60), int(us / 1000000 % 60),
                  int(us / 1000 % 1000));
    return text;
}

// ---- files and URLs ---------------------------------------------------------------------------

class FileInput : public Input {
public:
    // Each read gets its own time-out window; a negative timeout_ms_ arms no deadline, because Arm
    // stores 0.
    int Read(AVPacket* packet) override
    {
        interrupt_->Arm(timeout_ms_);
        int ret = av_read_frame(ctx_.get(), packet);
        interrupt_->Disarm();
        return ret;
    }

    // Steps run in this order: resolve -f, gather demuxer options, open, reject leftover options,
    // probe the streams, seek, describe the streams, fill the summary.
    void Open(Interrupt& interrupt, int timeout_ms)
    {
        interrupt_ = &interrupt;
        timeout_ms_ = timeout_ms;
        const AVInputFormat* fmt = nullptr;
        if (auto f = options.Value("f")) {
            fmt = av_find_input_format(f->c_str());
            if (!fmt)
                throw MediaError("Unknown input format: '" + *f + "'");
        }
        // A copy, so the leftover check below sees only what the demuxer did not consume.
        Dict fopts = options.format;
        // Raw demuxers take their geometry from the program options, as `ffmpeg` passes them.
        auto pass = [&](const char* program, const char* key) {
            if (!fmt || !fmt->priv_class)
                return;
            auto v = options.Value(program);
            const AVClass* cls = fmt->priv_class;
            if (v && av_opt_find(&cls, key, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
                fopts.Set(key, *v);
        };
        pass("ar", "sample_rate");
        pass("ac", "channels");
        pass("s", "video_size");
        pass("r", "framerate");
        pass("pix_fmt", "pixel_format");

        AVFormatContext* raw = avformat_alloc_context();
        if (!raw)
            throw MediaError("Out of memory");
        // Installed before opening so that opening a network URL can also be interrupted.
        raw->interrupt_callback = interrupt.Cb();
        interrupt.Arm(timeout_ms);
        int ret = avformat_open_input(&raw, name.c_str(), fmt, fopts.Addr());
        interrupt.Disarm();
        if (ret < 0)
            throw MediaError(name + ": " + AvErrorText(ret));
        // The context is owned here only on success: a failed avformat_open_input frees it itself.
        ctx_.reset(raw);
        // avformat_open_input leaves unconsumed entries in the dictionary; the first one is
        // reported as an unknown option.
        if (auto left = fopts.FirstKey(); !left.empty())
            throw MediaError("Option " + left + " not found.");
        interrupt.Arm(timeout_ms);
        ret = avformat_find_stream_info(ctx_.get(), nullptr);
        interrupt.Disarm();
        if (ret < 0)
            throw MediaError(name + ": could not find codec parameters: " + AvErrorText(ret));

        // start_time is in AV_TIME_BASE (microseconds), and with stream index -1 so is the seek
        // target. With max equal to ts, the seek lands at or before the target. A failed seek only
        // warns, and reading starts from the beginning.
        start_us = ctx_->start_time == AV_NOPTS_VALUE ? 0 : ctx_->start_time;
        if (seek_us > 0) {
            int64_t ts = start_us + seek_us;
            interrupt.Arm(timeout_ms);
            ret = avformat_seek_file(ctx_.get(), -1, INT64_MIN, ts, ts, 0);
            interrupt.Disarm();
            if (ret < 0)
                av_log(nullptr, AV_LOG_WARNING, "%s: could not seek to position %.3f\n", name.c_str(), seek_us / 1e6);
        }
        // Per-type counters give each stream its index within its type next to its absolute index.
        // For example, streams video, audio, video get v 0 (0), a 0 (1), v 1 (2).
        int counts[5] = {};
        for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
            AVStream* st = ctx_->streams[i];
            InputStreamDesc d;
            d.par.reset(avcodec_parameters_alloc());
            avcodec_parameters_copy(d.par.get(), st->codecpar);
            d.time_base = st->time_base;
            d.frame_rate = av_guess_frame_rate(ctx_.get(), st, nullptr);
            char type = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO      ? 'v'
                        : st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO    ? 'a'
                        : st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE ? 's'
                                                                            : 'd';
            d.ref = {type, counts[type == 'v' ? 0 : type == 'a' ? 1 : type == 's' ? 2 : 3]++, int(i)};
            streams.push_back(std::move(d));
        }
        FillInfo();
    }

private:
    // file_size is set only for regular files, so URLs keep the default. Durations use -1 when
    // unknown and frame rate 0 when no guess is made; pix_fmt is set only for video.
    void FillInfo()
    {
        // The summary is the demuxer's own dump, caught from the log.
        info.file_info = CaptureDump();
        struct stat sb {};
        if (stat(name.c_str(), &sb) == 0 && S_ISREG(sb.st_mode))
            info.file_size = sb.st_size;
        info.duration_us = ctx_->duration == AV_NOPTS_VALUE ? -1 : ctx_->duration;
        for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
            AVStream* st = ctx_->streams[i];
            StreamInfo s;
            const AVCodecParameters* p = st->codecpar;
            s.type = p->codec_type == AVMEDIA_TYPE_VIDEO   ? StreamInfo::Type::kVideo
                     : p->codec_type == AVMEDIA_TYPE_AUDIO ? StreamInfo::Type::kAudio
                                                           : StreamInfo::Type::kOther;
            s.codec = avcodec_get_name(p->codec_id);
            if (st->duration != AV_NOPTS_VALUE)
                s.duration_us = av_rescale_q(st->duration, st->time_base, kMicroseconds);
            AVRational fr = av_guess_frame_rate(ctx_.get(), st, nullptr);
            s.frame_rate = fr.num && fr.den ? av_q2d(fr) : 0;
            s.bit_rate = p->bit_rate;
            s.width = p->width;
            s.height = p->height;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO)
                s.pix_fmt = p->format;
            s.sample_rate = p->sample_rate;
            s.channels = p->ch_layout.nb_channels;
            info.streams.push_back(s);
        }
    }

    std::string CaptureDump();

    InputFormatPtr ctx_;
    Interrupt* interrupt_ = nullptr;
    int timeout_ms_ = -1;
};

// Per thread, so a dump on one worker never collects log lines written by another thread.
thread_local std::string* t_capture = nullptr;

// t_capture points at the local text only while av_dump_format runs. A Duration line is appended
// when the dump printed none.
std::string FileInput::CaptureDump()
{
    // av_dump_format writes through av_log; the encoder's log callback appends to t_capture.
    std::string text;
    t_capture = &text;
    av_dump_format(ctx_.get(), 0, name.c_str(), 0);
    t_capture = nullptr;
    if (ctx_->duration != AV_NOPTS_VALUE && text.find("Duration") == std::string::npos)
        text += "  Duration: " + DurationText(ctx_->duration) + "\n";
    return text;
}

// ---- adapters ---------------------------------------------------------------------------------

// Hands a pool buffer filled by an adapter to the packet (the packet owns it from here).
void FillPacket(AVPacket* packet, AVBufferRef* buf, int size, int64_t pts, int64_t duration)
{
    // The packet takes over the caller's buffer reference. pts equals dts because raw frames need
    // no reordering; each adapter input has just stream 0, and every packet is marked as a key
    // frame.
    packet->buf = buf;
    packet->data = buf->data;
    packet->size = size;
    packet->pts = packet->dts = pts;
    packet->duration = duration;
    packet->stream_index = 0;
    packet->flags |= AV_PKT_FLAG_KEY;
}

// An adapter's answer other than data: "not yet" (also 0 bytes) or the end.
int NoData(AVBufferRef* buf, int n)
{
    // A buffer not handed to a packet is released here; unref of a null buffer does nothing.
    // kTryAgain or 0 means "try again" (EAGAIN); any other result at or below zero ends the input.
    av_buffer_unref(&buf);
    return n == kTryAgain || n == 0 ? AVERROR(EAGAIN) : AVERROR_EOF;
}

// Accepts forms like "25", "30000/1001" or an abbreviation such as "ntsc".
AVRational ParseRate(const std::string& text)
{
    AVRational r{0, 1};
    if (av_parse_video_rate(&r, text.c_str()) < 0)
        throw MediaError("Invalid frame rate: " + text);
    return r;
}

class FrameInput : public Input {
public:
    explicit FrameInput(FrameInputAdapter& a) : adapter_(a) {}

    // Defaults are yuv input, yuv420p, 25 fps and rawvideo, and -s is required. A codec option for
    // the video stream may name another video codec by its descriptor name, such as v210.
    void Configure()
    {
        auto type = options.Value("input_type").value_or("yuv");
        if (type != "yuv")
            throw MediaError("frameinput: unsupported input_type '" + type + "'");
        auto size = options.Value("s");
        if (!size || av_parse_video_size(&header_.width, &header_.height, size->c_str()) < 0)
            throw MediaError("frameinput: -s WxH is required");
        auto pf = options.Value("pix_fmt").value_or("yuv420p");
        header_.pix_fmt = av_get_pix_fmt(pf.c_str());
        if (header_.pix_fmt < 0)
            throw MediaError("Unknown pixel format: " + pf);
        rate_ = ParseRate(options.Value("r").value_or("25"));
        codec_ = AV_CODEC_ID_RAWVIDEO;
        if (auto c = StreamValue(options, "c", {'v', 0, 0})) {
            const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(c->c_str());
            if (!d || d->type != AVMEDIA_TYPE_VIDEO)
                throw MediaError("Unknown decoder '" + *c + "'");
            codec_ = d->id;
        }
        Describe();
    }

    // The header hook may change the geometry, so the stream is described again. The padding on
    // pool buffers leaves room that decoders are allowed to read past the data.
    void Prepare() override
    {
        if (adapter_.on_read_header && !adapter_.on_read_header(header_))
            throw MediaError("frameinput " + name + ": the read header callback failed");
        Describe();
        int bytes = header_.frame_bytes;
        if (bytes <= 0)
            bytes = PackedSize();
        if (bytes <= 0)
            throw MediaError("frameinput " + name + ": invalid frame size");
        frame_bytes_ = bytes;
        pool_.reset(av_buffer_pool_init(bytes + AV_INPUT_BUFFER_PADDING_SIZE, nullptr));
    }

    Adapter* SourceAdapter() override { return &adapter_; }

    // A lending hook takes precedence over a copying one. pts is the frame count in the time base
    // 1/rate, so every packet lasts exactly 1.
    int Read(AVPacket* packet) override
    {
        if (adapter_.on_lend_frame)
            return ReadLent(packet);
        if (!adapter_.on_read_frame)
            return AVERROR_EOF;
        AVBufferRef* buf = av_buffer_pool_get(pool_.get());
        if (!buf)
            return AVERROR(ENOMEM);
        // A count above frame_bytes_ is clamped to one frame by FillPacket's size.
        int n = adapter_.on_read_frame(buf->data, frame_bytes_);
        if (n <= 0)
            return NoData(buf, n);
        FillPacket(packet, buf, std::min(n, frame_bytes_), frame_index_++, 1);
        return 0;
    }

private:
    // The packet wraps the lent bytes (read-only: a filter that writes makes its own copy); the
    // holder goes when the last reference to the packet's buffer does.
    int ReadLent(AVPacket* packet)
    {
        LentFrame lent;
        const int n = adapter_.on_lend_frame(lent, frame_bytes_);
        if (n <= 0)
            return NoData(nullptr, n);
        // The lent data stays alive through this heap copy of the holder. The release callback
        // deletes the copy when the last buffer reference goes; if av_buffer_create fails, it is
        // deleted here instead.
        auto* holder = new std::shared_ptr<const void>(std::move(lent.holder));
        const auto release = [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<const void>*>(opaque); };
        AVBufferRef* buf = av_buffer_create(const_cast<uint8_t*>(lent.data), size_t(n), release, holder, AV_BUFFER_FLAG_READONLY);
        if (!buf) {
            delete holder;
            return AVERROR(ENOMEM);
        }
        FillPacket(packet, buf, std::min(n, frame_bytes_), frame_index_++, 1);
        return 0;
    }
    int PackedSize() const
    {
        // v210 stores rows in groups of 48 pixels, 128 bytes per group. For 1920x1080 that is
        // (1967/48)=40 groups, giving 5120 bytes per row and 5529600 bytes per frame. Other
        // formats are tightly packed with alignment 1, so yuv420p 1920x1080 gives 3110400 bytes.
        if (codec_ == AV_CODEC_ID_V210)
            return ((header_.width + 47) / 48) * 128 * header_.height;
        return av_image_get_buffer_size(AVPixelFormat(header_.pix_fmt), header_.width, header_.height, 1);
    }
    void Describe()
    {
        streams.clear();
        InputStreamDesc d;
        d.par.reset(avcodec_parameters_alloc());
        d.par->codec_type = AVMEDIA_TYPE_VIDEO;
        d.par->codec_id = codec_;
        d.par->width = header_.width;
        d.par->height = header_.height;
        // v210 is described by the planar format it decodes to.
        d.par->format = codec_ == AV_CODEC_ID_V210 ? AV_PIX_FMT_YUV422P10LE : header_.pix_fmt;
        d.par->sample_aspect_ratio = {0, 1};
        // The time base is the inverse of the rate, so the frame index can serve as pts; 25 fps
        // gives 1/25.
        d.time_base = av_inv_q(rate_);
        d.frame_rate = rate_;
        d.ref = {'v', 0, 0};
        streams.push_back(std::move(d));
    }

    FrameInputAdapter& adapter_;
    VideoHeader header_;
    AVRational rate_{25, 1};
    AVCodecID codec_ = AV_CODEC_ID_RAWVIDEO;
    int frame_bytes_ = 0;
    int64_t frame_index_ = 0;
    BufferPoolPtr pool_;
};

// Only interleaved formats map to a codec; planar ones return NONE, which Describe rejects.
AVCodecID PcmCodec(AVSampleFormat fmt)
{
    switch (fmt) {
    case AV_SAMPLE_FMT_U8: return AV_CODEC_ID_PCM_U8;
    case AV_SAMPLE_FMT_S16: return AV_CODEC_ID_PCM_S16LE;
    case AV_SAMPLE_FMT_S32: return AV_CODEC_ID_PCM_S32LE;
    case AV_SAMPLE_FMT_FLT: return AV_CODEC_ID_PCM_F32LE;
    case AV_SAMPLE_FMT_DBL: return AV_CODEC_ID_PCM_F64LE;
    default: return AV_CODEC_ID_NONE;
    }
}

class WaveInput : public Input {
public:
    explicit WaveInput(WaveInputAdapter& a) : adapter_(a) {}

    // Defaults are 48000 Hz, 2 channels and s16. atoi gives 0 for bad text, which Describe rejects
    // as an invalid rate or channel count.
    void Configure()
    {
        header_.sample_rate = std::atoi(options.Value("ar").value_or("48000").c_str());
        header_.channels = std::atoi(options.Value("ac").value_or("2").c_str());
        auto sf = options.Value("sample_fmt").value_or("s16");
        header_.sample_fmt = av_get_sample_fmt(sf.c_str());
        if (header_.sample_fmt < 0)
            throw MediaError("Unknown sample format: " + sf);
        Describe();
    }

    void Prepare() override
    {
        if (adapter_.on_read_header && !adapter_.on_read_header(header_))
            throw MediaError("waveinput " + name + ": the read header callback failed");
        Describe();
        // One sample frame covers all channels, so 2-channel s16 gives 4 bytes. The default block
        // is 1/25 s, for example 48000/25*4 = 7680 bytes. A block size from the header is rounded
        // down to whole frames, so 1000 with 6-byte frames becomes 996.
        frame_bytes_ = header_.channels * av_get_bytes_per_sample(AVSampleFormat(header_.sample_fmt));
        int block = header_.block_bytes > 0 ? header_.block_bytes : header_.sample_rate / 25 * frame_bytes_;
        block -= block % frame_bytes_;
        if (block <= 0)
            throw MediaError("waveinput " + name + ": invalid block size");
        block_bytes_ = block;
        pool_.reset(av_buffer_pool_init(block + AV_INPUT_BUFFER_PADDING_SIZE, nullptr));
    }

    Adapter* SourceAdapter() override { return &adapter_; }

    // pts counts samples in the time base 1/sample_rate, and duration is the block's sample count.
    // For example, 7680 bytes at 4 bytes per frame gives 1920 samples, and the next pts is 1920
    // higher.
    int Read(AVPacket* packet) override
    {
        if (!adapter_.on_read_wave)
            return AVERROR_EOF;
        AVBufferRef* buf = av_buffer_pool_get(pool_.get());
        if (!buf)
            return AVERROR(ENOMEM);
        int n = adapter_.on_read_wave(buf->data, block_bytes_);
        if (n > block_bytes_)
            n = block_bytes_;
        // A trailing partial frame is cut off, with one warning per input. A result shorter than
        // one frame becomes 0 and is answered as "try again".
        if (n > 0 && n % frame_bytes_) {
            if (!warned_)
                av_log(nullptr, AV_LOG_WARNING, "waveinput %s: partial sample frame dropped\n", name.c_str());
            warned_ = true;
            n -= n % frame_bytes_;
        }
        if (n <= 0)
            return NoData(buf, n);
        FillPacket(packet, buf, n, samples_, n / frame_bytes_);
        samples_ += n / frame_bytes_;
        return 0;
    }

private:
    void Describe()
    {
        streams.clear();
        InputStreamDesc d;
        d.par.reset(avcodec_parameters_alloc());
        d.par->codec_type = AVMEDIA_TYPE_AUDIO;
        d.par->codec_id = PcmCodec(AVSampleFormat(header_.sample_fmt));
        if (d.par->codec_id == AV_CODEC_ID_NONE)
            throw MediaError("waveinput: unsupported sample format");
        d.par->format = header_.sample_fmt;
        d.par->sample_rate = header_.sample_rate;
        if (header_.channels <= 0 || header_.sample_rate <= 0)
            throw MediaError("waveinput: invalid sample rate or channel count");
        av_channel_layout_default(&d.par->ch_layout, header_.channels);
        d.time_base = {1, header_.sample_rate};
        d.ref = {'a', 0, 0};
        streams.push_back(std::move(d));
    }

    WaveInputAdapter& adapter_;
    AudioHeader header_;
    int frame_bytes_ = 0;
    int block_bytes_ = 0;
    int64_t samples_ = 0;
    bool warned_ = false;
    BufferPoolPtr pool_;
};

}  // namespace

// The log callback's target; null outside a dump.
std::string* CaptureTarget() { return t_capture; }

// For frameinput and waveinput the name is an adapter's registry id, and dynamic_cast rejects an
// adapter of the other kind. Adapter inputs have no demuxer to consume format options, so any
// given one is an error. Files take the common options before Open, which seeks with them.
std::unique_ptr<Input> OpenInput(const std::string& name, const std::string& options_text, Interrupt& interrupt, int timeout_ms)
{
    OptionSet options = ParseOptionText(options_text, true);
    const std::string f = options.Value("f").value_or("");
    std::unique_ptr<Input> in;
    if (f == "frameinput" || f == "waveinput") {
        Adapter* a = FindAdapter(name);
        if (f == "frameinput") {
            auto* fa = dynamic_cast<FrameInputAdapter*>(a);
            if (!fa)
                throw MediaError("No frame input adapter named '" + name + "'");
            auto p = std::make_unique<FrameInput>(*fa);
            p->name = name;
            p->options = std::move(options);
            p->Configure();
            in = std::move(p);
        } else {
            auto* wa = dynamic_cast<WaveInputAdapter*>(a);
            if (!wa)
                throw MediaError("No wave input adapter named '" + name + "'");
            auto p = std::make_unique<WaveInput>(*wa);
            p->name = name;
            p->options = std::move(options);
            p->Configure();
            in = std::move(p);
        }
        if (auto left = in->options.format.FirstKey(); !left.empty())
            throw MediaError("Option " + left + " not found.");
        ApplyCommonInputOptions(*in);
        return in;
    }
    auto p = std::make_unique<FileInput>();
    p->name = name;
    p->options = std::move(options);
    ApplyCommonInputOptions(*p);
    p->Open(interrupt, timeout_ms);
    return p;
}

}  // namespace ingest::media
