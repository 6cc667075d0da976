// Outputs: stream selection (-map or the best streams), muxers, memory access adapters and
// output adapters, headers, packets and trailers.
#include "encoder_task.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace ingest::media {

namespace {

// av_parse_video_rate accepts "25", "30000/1001" and named rates.
AVRational ParseRateText(const std::string& text)
{
    AVRational r{0, 1};
    if (av_parse_video_rate(&r, text.c_str()) < 0)
        throw MediaError("Invalid frame rate value: " + text);
    return r;
}

// Parses 64 comma-separated integers in 1..255. strtol skips leading spaces, so "8, 16, …" is
// accepted. Any other count, a value out of range or a non-number throws.
std::vector<uint16_t> ParseMatrix(const std::string& text)
{
    std::vector<uint16_t> m;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p || v < 1 || v > 255)
            throw MediaError("Invalid quantisation matrix: " + text);
        m.push_back(uint16_t(v));
        p = end;
        if (*p == ',')
            ++p;
    }
    if (m.size() != 64)
        throw MediaError("A quantisation matrix needs 64 values: " + text);
    return m;
}

// The avio buffer size for memory access adapters.
constexpr size_t kMemoryBufferSize = 64 * 1024;

int MemoryRead(void* opaque, uint8_t* buf, int size)
{
    auto* a = static_cast<MemoryAccessAdapter*>(opaque);
    if (!a->on_read)
        return AVERROR(ENOSYS);
    int n = a->on_read(buf, size);
    // The adapter's 0 is taken as end of file, kTryAgain as EAGAIN, and any other negative value
    // as EIO.
    if (n == 0)
        return AVERROR_EOF;
    return n < 0 ? (n == kTryAgain ? AVERROR(EAGAIN) : AVERROR(EIO)) : n;
}

int MemoryWrite(void* opaque, uint8_t* buf, int size)
{
    auto* a = static_cast<MemoryAccessAdapter*>(opaque);
    if (!a->on_write)
        return AVERROR(ENOSYS);
    int n = a->on_write(buf, size);
    if (n == kTryAgain)
        return AVERROR(EAGAIN);
    if (n < 0)  // the system's own reason ("No space left on device") reaches the operator
        return n == -1 ? AVERROR(EIO) : AVERROR(-n);
    if (n != size)
        return AVERROR(EIO);  // a short write loses bytes: the file is broken
    return n;
}

int64_t MemorySeek(void* opaque, int64_t offset, int whence)
{
    auto* a = static_cast<MemoryAccessAdapter*>(opaque);
    if (!a->on_seek)
        return AVERROR(ENOSYS);
    // AVSEEK_FORCE is stripped. AVSEEK_SIZE becomes the adapter's size query, and SEEK_SET,
    // SEEK_CUR and SEEK_END pass through unchanged.
    whence &= ~AVSEEK_FORCE;
    int origin = whence == AVSEEK_SIZE ? MemoryAccessAdapter::kSeekSize : whence;
    int64_t r = a->on_seek(offset, origin);
    return r < 0 ? AVERROR(EIO) : r;
}

}  // namespace

// Looks up an encoder name such as "libx264" first, then a codec name such as "h264", which takes
// that codec's default encoder. The encoder's media type must match the stream's.
const AVCodec* FindEncoder(const std::string& name, AVMediaType type)
{
    const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
    if (!c) {
        if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(name.c_str()))
            c = avcodec_find_encoder(d->id);
    }
    if (!c)
        throw MediaError("Unknown encoder '" + name + "'");
    if (c->type != type)
        throw MediaError("Invalid encoder type '" + name + "'");
    return c;
}

// The muxer named by -f, else guessed from the name's extension.
const AVOutputFormat* GuessOutputFormat(const std::string& f, const std::string& name)
{
    const AVOutputFormat* fmt = av_guess_format(f.empty() ? nullptr : f.c_str(), name.c_str(), nullptr);
    if (!fmt)
        throw MediaError(f.empty() ? "Unable to choose an output format for '" + name + "'; use a standard extension or give -f"
                                   : "Requested output format '" + f + "' is not a suitable output format");
    return fmt;
}

// ref holds the type letter, the index among this file's streams of that type, and the overall
// index: audio added after two video streams gets {'a', 0, 2}. Complex outputs pass input and
// stream as -1.
void TaskRunner::AddStream(OutFile& of, AVMediaType type, int input, int stream, int complex_out)
{
    OutStream os;
    os.type = type;
    os.input = input;
    os.input_stream = stream;
    os.complex_out = complex_out;
    char t = type == AVMEDIA_TYPE_VIDEO ? 'v' : 'a';
    int ti = 0;
    for (const auto& o : of.streams)
        ti += o.ref.type == t;
    os.ref = {t, ti, int(of.streams.size())};
    of.streams.push_back(std::move(os));
}

void TaskRunner::SelectStreams(OutFile& of, std::vector<AVFilterInOut*>& complex_outs, std::vector<bool>& used)
{
    const OptionSet& o = of.def->options;
    const std::string f = o.Value("f").value_or("");
    // The output's format decides its kind. "rawyuv" and "waveoutput" need a registered adapter of
    // the matching class under the output's name, and anything else picks a muxer.
    Adapter* adapter = FindAdapter(of.def->name);
    if (f == "rawyuv") {
        of.frame_out = dynamic_cast<FrameOutputAdapter*>(adapter);
        if (!of.frame_out)
            throw MediaError("No frame output adapter named '" + of.def->name + "'");
    } else if (f == "waveoutput") {
        of.wave_out = dynamic_cast<WaveOutputAdapter*>(adapter);
        if (!of.wave_out)
            throw MediaError("No wave output adapter named '" + of.def->name + "'");
    } else {
        // A memory output's name identifies the adapter, so its format is guessed from
        // private_data.
        const std::string guess_name = of.def->memory ? of.def->private_data : of.def->name;
        of.fmt = GuessOutputFormat(f, guess_name);
    }
    auto default_codec = [&](AVMediaType t) {
        if (of.frame_out)
            return t == AVMEDIA_TYPE_VIDEO ? AV_CODEC_ID_RAWVIDEO : AV_CODEC_ID_NONE;
        if (of.wave_out)
            return t == AVMEDIA_TYPE_AUDIO ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_NONE;
        return av_guess_codec(of.fmt, nullptr, of.def->name.c_str(), nullptr, t);
    };

    const auto maps = o.Values("map");
    if (!maps.empty()) {
        for (const std::string& m : maps) {
            // Entries that are empty or start with '-' are skipped.
            if (m.empty() || m[0] == '-')
                continue;
            if (m[0] == '[') {
                // The label runs from after '[' up to ']', or to the end when ']' is missing.
                std::string label = m.substr(1, m.find(']') == std::string::npos ? std::string::npos : m.find(']') - 1);
                bool found = false;
                for (size_t k = 0; k < complex_outs.size(); ++k)
                    if (!used[k] && complex_outs[k]->name && label == complex_outs[k]->name) {
                        used[k] = true;
                        AddStream(of, avfilter_pad_get_type(complex_outs[k]->filter_ctx->output_pads, complex_outs[k]->pad_idx), -1, -1, int(k));
                        found = true;
                        break;
                    }
                if (!found)
                    throw MediaError("Output with label '" + label + "' does not exist in any defined filter graph, or was already used elsewhere.");
                continue;
            }
            char* end = nullptr;
            long file = std::strtol(m.c_str(), &end, 10);
            if (end == m.c_str() || file < 0 || size_t(file) >= task.inputs.size())
                throw MediaError("Invalid input file index in -map " + m);
            std::string specifier = *end == ':' ? std::string(end + 1) : std::string();
            // A trailing '?' makes a specifier that matches nothing acceptable.
            bool optional = !specifier.empty() && specifier.back() == '?';
            if (optional)
                specifier.pop_back();
            bool any = false;
            for (const auto& st : task.inputs[file]->streams) {
                if (!MatchStreamSpec(specifier, st.ref))
                    continue;
                AVMediaType t = st.par->codec_type;
                if ((t == AVMEDIA_TYPE_VIDEO && o.Flag("vn")) || (t == AVMEDIA_TYPE_AUDIO && o.Flag("an")))
                    continue;
                // Only video and audio streams are mapped. Others are skipped silently.
                if (t != AVMEDIA_TYPE_VIDEO && t != AVMEDIA_TYPE_AUDIO)
                    continue;
                AddStream(of, t, int(file), st.ref.index, -1);
                any = true;
            }
            if (!any && !optional)
                throw MediaError("Stream map '" + m + "' matches no streams.");
        }
    } else {
        // Unlabeled complex outputs go to the first output, as `ffmpeg` does.
        if (&of == &files[0])
            for (size_t k = 0; k < complex_outs.size(); ++k)
                if (!used[k] && !complex_outs[k]->name) {
                    used[k] = true;
                    AddStream(of, avfilter_pad_get_type(complex_outs[k]->filter_ctx->output_pads, complex_outs[k]->pad_idx), -1, -1, int(k));
                }
        // Best video (largest picture) and best audio (most channels) of all inputs.
        for (AVMediaType t : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
            if ((t == AVMEDIA_TYPE_VIDEO && o.Flag("vn")) || (t == AVMEDIA_TYPE_AUDIO && o.Flag("an")))
                continue;
            // A type is skipped when the output has no default codec for it and no -c for that
            // type, such as audio for the frame adapter.
            if (default_codec(t) == AV_CODEC_ID_NONE && !StreamValue(o, "c", {t == AVMEDIA_TYPE_VIDEO ? 'v' : 'a', 0, 0}))
                continue;
            int best_in = -1, best_st = -1;
            int64_t best = -1;
            for (size_t i = 0; i < task.inputs.size(); ++i)
                for (const auto& st : task.inputs[i]->streams) {
                    if (st.par->codec_type != t)
                        continue;
                    // Video streams without a known width do not compete.
                    if (t == AVMEDIA_TYPE_VIDEO && (st.par->width <= 0))
                        continue;
                    int64_t score = t == AVMEDIA_TYPE_VIDEO ? int64_t(st.par->width) * st.par->height : st.par->ch_layout.nb_channels;
                    // The comparison is strict, so on a tie the first stream in input order is
                    // kept.
                    if (score > best) {
                        best = score;
                        best_in = int(i);
                        best_st = st.ref.index;
                    }
                }
            if (best_in >= 0)
                AddStream(of, t, best_in, best_st, -1);
        }
    }

    // Per-stream program options.
    for (auto& os : of.streams) {
        auto c = StreamValue(o, "c", os.ref);
        if (c && *c == "copy") {
            // Complex outputs are already filtered, so they cannot be stream-copied.
            if (os.complex_out >= 0)
                throw MediaError("Filtering and streamcopy cannot be used together.");
            os.copy = true;
            continue;
        }
        if (c) {
            os.codec = FindEncoder(*c, os.type);
        } else {
            AVCodecID id = default_codec(os.type);
            // The wave adapter always gets 16-bit little-endian PCM when no -c is given.
            if (of.wave_out)
                id = AV_CODEC_ID_PCM_S16LE;
            os.codec = avcodec_find_encoder(id);
            if (!os.codec)
                throw MediaError(std::string("No encoder for ") + avcodec_get_name(id));
        }
        if (of.frame_out && os.codec->id != AV_CODEC_ID_RAWVIDEO)
            throw MediaError("The frame output adapter takes -c:v rawvideo only");
        if (of.wave_out && os.type != AVMEDIA_TYPE_AUDIO)
            throw MediaError("The wave output adapter takes a PCM codec");
        if (auto v = StreamValue(o, "r", os.ref))
            os.frame_rate = ParseRateText(*v);
        if (auto v = StreamValue(o, "aspect", os.ref)) {
            // The ratio is limited to 255 and must be positive.
            if (av_parse_ratio(&os.aspect, v->c_str(), 255, 0, nullptr) < 0 || os.aspect.num <= 0)
                throw MediaError("Invalid aspect ratio: " + *v);
        }
        if (auto v = StreamValue(o, "top", os.ref))
            os.top = std::atoi(v->c_str());
        if (auto v = StreamValue(o, "intra_matrix", os.ref))
            os.intra = ParseMatrix(*v);
        if (auto v = StreamValue(o, "inter_matrix", os.ref))
            os.inter = ParseMatrix(*v);
        if (auto v = StreamValue(o, "tag", os.ref))
            os.tag = *v;
        if (auto v = StreamValue(o, "frames", os.ref))
            os.max_frames = std::atoll(v->c_str());
        if (auto v = StreamValue(o, "q", os.ref))
            os.qscale = std::atof(v->c_str());
    }
}

// Graph sinks must be configured first, because adapter headers and audio encoders read their
// properties. Adapter outputs report stream headers through callbacks and are done at once. Muxed
// outputs get a format context, streams, copied or opened audio parameters, and I/O, and then try
// to write the header.
void TaskRunner::OpenOutput(OutFile& of)
{
    const OptionSet& o = of.def->options;
    if (of.frame_out || of.wave_out) {
        // Without a muxer, no format option can be used.
        if (auto left = o.format.FirstKey(); !left.empty())
            throw MediaError("Option " + left + " not found.");
        for (auto& os : of.streams) {
            if (os.copy)
                throw MediaError("Stream copy is not possible to an output adapter");
            if (of.frame_out) {
                VideoHeader h;
                h.width = av_buffersink_get_w(os.sink);
                h.height = av_buffersink_get_h(os.sink);
                h.pix_fmt = av_buffersink_get_format(os.sink);
                // Alignment 1, as in Deliver's copy.
                h.frame_bytes = av_image_get_buffer_size(AVPixelFormat(h.pix_fmt), h.width, h.height, 1);
                AVRational r = os.frame_rate.num ? os.frame_rate : av_buffersink_get_frame_rate(os.sink);
                h.rate_num = r.num;
                h.rate_den = r.den ? r.den : 1;
                os.pack.resize(size_t(std::max(h.frame_bytes, 0)));
                if (of.frame_out->on_write_header)
                    of.frame_out->on_write_header(h);
            } else {
                AudioHeader h;
                h.sample_rate = av_buffersink_get_sample_rate(os.sink);
                h.channels = av_buffersink_get_channels(os.sink);
                h.sample_fmt = av_buffersink_get_format(os.sink);
                // Deliver writes only plane 0, so planar audio would lose its other channels.
                if (av_sample_fmt_is_planar(AVSampleFormat(h.sample_fmt)))
                    throw MediaError("The wave output adapter needs a packed sample format");
                if (of.wave_out->on_write_header)
                    of.wave_out->on_write_header(h);
            }
            os.initialized = true;
        }
        // Adapter outputs have no header to wait for, so delivery can begin.
        of.header_written = true;
        return;
    }
    AVFormatContext* oc = nullptr;
    const std::string url = of.def->memory ? of.def->private_data : of.def->name;
    Check(avformat_alloc_output_context2(&oc, of.fmt, nullptr, url.c_str()), "Error creating output '" + url + "'");
    of.oc.reset(oc);
    // The task's interrupt callback lets blocking muxer I/O be aborted. Arm and Disarm give each
    // write a WriteTimeout.
    oc->interrupt_callback = task.interrupt.Cb();
    of.format_opts = o.format;
    for (const std::string& m : o.Values("metadata")) {
        auto eq = m.find('=');
        if (eq == std::string::npos)
            throw MediaError("Invalid metadata, expected key=value: " + m);
        // "key=" gives an empty value, which passes nullptr and removes the key.
        av_dict_set(&oc->metadata, m.substr(0, eq).c_str(), eq + 1 < m.size() ? m.substr(eq + 1).c_str() : nullptr, 0);
    }
    for (auto& os : of.streams) {
        os.st = avformat_new_stream(oc, nullptr);
        if (!os.st)
            throw MediaError("Out of memory");
        if (os.copy) {
            const InputStreamDesc& d = task.inputs[os.input]->streams[os.input_stream];
            Check(avcodec_parameters_copy(os.st->codecpar, d.par.get()), "avcodec_parameters_copy");
            // The tag is cleared so the muxer chooses a tag valid for its container.
            os.st->codecpar->codec_tag = 0;
            os.st->time_base = d.time_base;
            // Copied streams need no encoder, so they count as initialized at once.
            os.initialized = true;
        } else if (os.type == AVMEDIA_TYPE_AUDIO) {
            OpenEncoder(of, os, nullptr);  // audio encoders open at once: the sink needs their frame size
        }
    }
    // Codec options that fit no stream: an error when they are no encoding options at all.
    for (const auto& [key, value] : o.codec) {
        // The ":specifier" part is stripped so that "b:v" is checked as "b".
        std::string k = key.substr(0, key.find(':'));
        bool used = false;
        for (auto& os : of.streams)
            if (!os.copy && CodecOptionsFor(o, os.ref, os.codec, true).Has(k))
                used = true;
        if (!used) {
            const AVClass* cc = avcodec_get_class();
            const AVOption* opt = av_opt_find(&cc, k.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
            const AVClass* fc = avformat_get_class();
            // Unknown keys and keys that are also format options are not judged here.
            if (!opt || av_opt_find(&fc, k.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))
                continue;
            if (!(opt->flags & AV_OPT_FLAG_ENCODING_PARAM))
                throw MediaError("Codec AVOption " + k + " specified for output '" + url + "' is not an encoding option.");
            av_log(nullptr, AV_LOG_WARNING, "Codec AVOption %s specified for output '%s' has not been used for any stream.\n", k.c_str(),
                   url.c_str());
        }
    }
    // AVFMT_NOFILE muxers do their own I/O and get no pb.
    if (!(of.fmt->flags & AVFMT_NOFILE)) {
        if (of.def->memory) {
            MemoryAccessAdapter* m = of.def->memory;
            if (!m->on_open || !m->on_open(of.def->name, of.def->private_data, AVIO_FLAG_WRITE))
                throw MediaError("The memory access adapter could not open '" + of.def->private_data + "'");
            // Recorded so that Close calls on_close only after a successful open.
            of.memory_open = true;
            auto* buffer = static_cast<uint8_t*>(av_malloc(kMemoryBufferSize));
            // Write flag 1. The adapter is the opaque pointer for all three callbacks. On success
            // the context owns the buffer, which is why it is freed only on failure.
            oc->pb = avio_alloc_context(buffer, int(kMemoryBufferSize), 1, m, &MemoryRead, &MemoryWrite, &MemorySeek);
            if (!oc->pb) {
                av_free(buffer);
                throw MediaError("Out of memory");
            }
        } else {
            task.interrupt.Arm(WriteTimeout());
            int ret = avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, of.format_opts.Addr());
            task.interrupt.Disarm();
            if (ret < 0)
                throw MediaError(url + ": " + AvErrorText(ret));
        }
    }
    // The header may still wait for video encoders, which open on their first frame.
    of.io_ready = true;
    MaybeWriteHeader(of);
}

// Writes the header only once I/O is ready and every stream is initialized. Until then WritePacket
// queues packets.
void TaskRunner::MaybeWriteHeader(OutFile& of)
{
    if (of.header_written || !of.oc || !of.io_ready)
        return;
    for (auto& os : of.streams)
        if (!os.initialized)
            return;
    AVRational rate{0, 1};
    // The file's rate is the first video stream's: -r, else its sink's rate, else the copied
    // stream's avg_frame_rate.
    for (const auto& os : of.streams)
        if (os.type == AVMEDIA_TYPE_VIDEO && rate.num == 0)
            rate = os.frame_rate.num ? os.frame_rate : os.sink ? av_buffersink_get_frame_rate(os.sink) : os.st->avg_frame_rate;
    // The owner's keys overwrite equal -metadata keys.
    for (const auto& [key, value] : HeaderMetadata(of, rate))
        av_dict_set(&of.oc->metadata, key.c_str(), value.c_str(), 0);
    task.interrupt.Arm(WriteTimeout());
    int ret = avformat_write_header(of.oc.get(), of.format_opts.Addr());
    task.interrupt.Disarm();
    Check(ret, "Could not write header for output '" + of.def->name + "'");
    // Format options the muxer did not consume are reported as unknown.
    if (auto left = of.format_opts.FirstKey(); !left.empty())
        throw MediaError("Option " + left + " not found.");
    of.header_written = true;
    // Queued packets are written in arrival order, each rescaled from its own time base.
    for (auto& [p, tb] : of.queued)
        WritePacket(of, p.get(), tb);
    of.queued.clear();
}

// The owner's metadata for the file, asked once: when the file's first video encoder opens (an
// encoder that keeps a timecode of its own, as MPEG-2 does in its GOP headers, starts from it) or,
// for a file without pictures, just before the header. The file's first frames have been read by
// then. rate: the file's video rate (0/1: none).
const std::vector<std::pair<std::string, std::string>>& TaskRunner::HeaderMetadata(OutFile& of, AVRational rate)
{
    // emplace marks the result as asked even when it stays empty, so the callback runs at most
    // once per file. Only memory outputs with on_header are asked.
    if (!of.header_metadata) {
        of.header_metadata.emplace();
        if (of.def->memory && of.def->memory->on_header)
            of.def->memory->on_header(rate.num, rate.den ? rate.den : 1, *of.header_metadata);
    }
    return *of.header_metadata;
}

// Writes a packet whose timestamps are in `tb`.
void TaskRunner::WritePacket(OutFile& of, AVPacket* p, AVRational tb)
{
    if (!of.header_written) {
        // The packet's content moves into a clone, leaving the caller's packet empty and reusable.
        of.queued.emplace_back(PacketPtr(av_packet_clone(p)), tb);
        av_packet_unref(p);
        return;
    }
    // The muxer stream's time base is final only after avformat_write_header, so it is read here.
    av_packet_rescale_ts(p, tb, of.oc->streams[p->stream_index]->time_base);
    task.interrupt.Arm(WriteTimeout());
    int ret = av_interleaved_write_frame(of.oc.get(), p);
    task.interrupt.Disarm();
    if (ret < 0)
        throw MediaError("Error writing to '" + of.def->name + "': " + AvErrorText(ret));
}

// Writes the trailers and closes outputs; returns the first error.
std::string TaskRunner::Close(bool ok)
{
    // One file's error does not stop the others from closing.
    std::string error;
    for (auto& of : files) {
        if (!of.oc)
            continue;
        // The trailer is written only for a successful run whose header went out.
        if (of.header_written && ok) {
            task.interrupt.Arm(WriteTimeout());
            int ret = av_write_trailer(of.oc.get());
            task.interrupt.Disarm();
            if (ret < 0 && error.empty())
                error = "Error writing the trailer of '" + of.def->name + "': " + AvErrorText(ret);
        }
        if (of.def->memory) {
            if (of.oc->pb) {
                avio_flush(of.oc->pb);
                // A pending write error is reported only when the run otherwise succeeded.
                if (of.oc->pb->error < 0 && error.empty() && ok)
                    error = "Error writing to '" + of.def->private_data + "': " + AvErrorText(of.oc->pb->error);
                // avio may replace the buffer it was given, so the current pb->buffer is freed
                // before the context.
                av_freep(&of.oc->pb->buffer);
                avio_context_free(&of.oc->pb);
            }
            if (of.memory_open && of.def->memory->on_close)
                of.def->memory->on_close();
        } else if (of.oc->pb && !(of.fmt->flags & AVFMT_NOFILE)) {
            avio_closep(&of.oc->pb);
        }
    }
    // Clearing files, sources and the graph releases the runner's encoders, sinks and filters.
    files.clear();
    sources.clear();
    graph.reset();
    return error;
}

}  // namespace ingest::media
