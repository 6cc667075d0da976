// Filtering: the complex graph's inputs, the simple chains' tails and sinks, filter commands,
// and the preview picture taken from the filtered video.
#include "encoder_task.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/channel_layout.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

namespace ingest::media {

namespace {

// The flag 1 parses a duration in microseconds: "1.5" gives 1500000, and "00:01:00" gives
// 60000000.
int64_t ParseDurationUs(const std::string& text)
{
    int64_t us = 0;
    if (av_parse_time(&us, text.c_str(), 1) < 0)
        throw MediaError("Invalid duration: " + text);
    return us;
}

}  // namespace

// When several inputs or outputs give -filter_complex, the last output wins over every input. The
// result is empty when none gives it.
std::string TaskRunner::FilterComplexText() const
{
    std::string text;
    for (const auto& in : task.inputs)
        if (auto v = in->options.Value("filter_complex"))
            text = *v;
    for (const auto& out : task.outputs)
        if (auto v = out.options.Value("filter_complex"))
            text = *v;
    return text;
}

int TaskRunner::VolumeOption() const
{
    // 256 is the default. The last input or output that sets -vol wins, and non-numeric text gives
    // 0.
    int vol = 256;
    for (const auto& in : task.inputs)
        if (auto v = in->options.Value("vol"))
            vol = std::atoi(v->c_str());
    for (const auto& out : task.outputs)
        if (auto v = out.options.Value("vol"))
            vol = std::atoi(v->c_str());
    return vol;
}

// Returns (input file, stream index) for a complex-graph input pad. An empty label takes the first
// stream of the pad's type, in input order, that is not in claimed. A label such as "0:v:1"
// selects file 0 and matches "v:1" against that file's streams. The labeled form does not consult
// claimed.
std::pair<int, int> TaskRunner::ResolveComplexInput(const std::string& label, AVMediaType type, const std::map<std::pair<int, int>, bool>& claimed)
{
    char want = type == AVMEDIA_TYPE_VIDEO ? 'v' : 'a';
    if (label.empty()) {
        for (size_t i = 0; i < task.inputs.size(); ++i)
            for (const auto& st : task.inputs[i]->streams)
                if (st.ref.type == want && !claimed.count({int(i), st.ref.index}))
                    return {int(i), st.ref.index};
        throw MediaError("Cannot find an unused input stream to feed the unlabeled filter input");
    }
    char* end = nullptr;
    long file = std::strtol(label.c_str(), &end, 10);
    // strtol in base 10 needs digits at the start, so a label such as "v" is rejected as a file
    // index.
    if (end == label.c_str() || file < 0 || size_t(file) >= task.inputs.size())
        throw MediaError("Invalid file index in filter input label '" + label + "'");
    std::string specifier = *end == ':' ? std::string(end + 1) : std::string();
    for (const auto& st : task.inputs[file]->streams)
        if (st.ref.type == want && MatchStreamSpec(specifier, st.ref))
            return {int(file), st.ref.index};
    throw MediaError("Stream specifier '" + specifier + "' in filtergraph description matches no streams");
}

// Creates the filter in the runner's graph and links output pad `pad` of last to its input 0. The
// new filter is returned so that callers chain from it with pad 0.
AVFilterContext* TaskRunner::Append(AVFilterContext* last, int pad, const char* filter, const std::string& args, const std::string& name)
{
    AVFilterContext* f = nullptr;
    Check(avfilter_graph_create_filter(&f, avfilter_get_by_name(filter), name.c_str(), args.c_str(), nullptr, graph.get()),
          std::string("Error creating filter ") + filter + "=" + args);
    Check(avfilter_link(last, unsigned(pad), f, 0), std::string("Error linking filter ") + filter);
    return f;
}

// Returns the pixel format text for the format filter. A -pix_fmt the codec does not list is
// replaced by the codec's closest format, with a warning. Without -pix_fmt it joins the codec's
// list with '|', such as "yuv420p|yuv422p", or returns "" when the codec publishes no list, so no
// format filter is added.
std::string TaskRunner::PixFmtList(OutFile& of, OutStream& os)
{
    auto pf = StreamValue(of.def->options, "pix_fmt", os.ref);
    const AVPixelFormat* list = os.codec->pix_fmts;
    if (pf) {
        AVPixelFormat want = av_get_pix_fmt(pf->c_str());
        if (want == AV_PIX_FMT_NONE)
            throw MediaError("Unknown pixel format requested: " + *pf);
        if (list) {
            bool ok = false;
            for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p)
                ok |= *p == want;
            if (!ok) {
                AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(list, want, 0, nullptr);
                av_log(nullptr, AV_LOG_WARNING, "Incompatible pixel format '%s' for codec '%s', auto-selecting format '%s'\n", pf->c_str(),
                       os.codec->name, av_get_pix_fmt_name(best));
                want = best;
            }
        }
        return av_get_pix_fmt_name(want);
    }
    if (!list)
        return {};
    std::string text;
    for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p)
        text += std::string(text.empty() ? "" : "|") + av_get_pix_fmt_name(*p);
    return text;
}

void TaskRunner::BuildTail(OutFile& of, OutStream& os, AVFilterContext* last, int pad)
{
    const OptionSet& o = of.def->options;
    // &of - files.data() is the file's position in files, so stream 1 of file 0 gets names
    // starting with "out_0_1".
    const std::string base = "out_" + std::to_string(&of - files.data()) + "_" + std::to_string(os.ref.index);
    if (os.type == AVMEDIA_TYPE_VIDEO) {
        if (auto s = StreamValue(o, "s", os.ref)) {
            int w = 0, h = 0;
            if (av_parse_video_size(&w, &h, s->c_str()) < 0)
                throw MediaError("Invalid frame size: " + *s);
            last = Append(last, pad, "scale", std::to_string(w) + ":" + std::to_string(h) + ":" + graph->scale_sws_opts, base + "_scale");
            // Filters added after the first are linked from their only output, pad 0.
            pad = 0;
        }
        if (auto list = PixFmtList(of, os); !list.empty()) {
            last = Append(last, pad, "format", "pix_fmts=" + list, base + "_format");
            pad = 0;
        }
        if (auto t = o.Value("t")) {
            // The -t duration is passed to trim in microseconds.
            last = Append(last, pad, "trim", "durationi=" + std::to_string(ParseDurationUs(*t)), base + "_trim");
            pad = 0;
        }
        // The sink is created without constraints. The format filter above restricts the
        // negotiation.
        Check(avfilter_graph_create_filter(&os.sink, avfilter_get_by_name("buffersink"), base.c_str(), nullptr, nullptr, graph.get()),
              "Error creating the video sink");
    } else {
        // Gathers the aformat constraints, joined by ':': for example
        // "sample_fmts=fltp:sample_rates=44100|48000:channel_layouts=stereo".
        std::string args;
        auto sf = StreamValue(o, "sample_fmt", os.ref);
        if (sf) {
            if (av_get_sample_fmt(sf->c_str()) == AV_SAMPLE_FMT_NONE)
                throw MediaError("Invalid sample format '" + *sf + "'");
            args = "sample_fmts=" + *sf;
        } else if (os.codec->sample_fmts) {
            args = "sample_fmts=";
            for (const AVSampleFormat* p = os.codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
                args += std::string(p == os.codec->sample_fmts ? "" : "|") + av_get_sample_fmt_name(*p);
        }
        auto add = [&](const std::string& part) { args += (args.empty() ? "" : ":") + part; };
        if (auto ar = StreamValue(o, "ar", os.ref)) {
            add("sample_rates=" + *ar);
        } else if (os.codec->supported_samplerates) {
            std::string r = "sample_rates=";
            // The codec's rate list ends with 0.
            for (const int* p = os.codec->supported_samplerates; *p; ++p)
                r += (p == os.codec->supported_samplerates ? "" : "|") + std::to_string(*p);
            add(r);
        }
        if (auto ac = StreamValue(o, "ac", os.ref)) {
            AVChannelLayout want{};
            // -ac N asks for the default layout of N channels, and its description (2 gives
            // "stereo") becomes the constraint.
            av_channel_layout_default(&want, std::atoi(ac->c_str()));
            char lt[128] = {};
            av_channel_layout_describe(&want, lt, sizeof lt);
            av_channel_layout_uninit(&want);
            add(std::string("channel_layouts=") + lt);
        } else if (os.codec->ch_layouts) {
            std::string l = "channel_layouts=";
            // The codec's layout list ends with an entry of zero channels.
            for (const AVChannelLayout* p = os.codec->ch_layouts; p->nb_channels; ++p) {
                char lt[128] = {};
                av_channel_layout_describe(p, lt, sizeof lt);
                l += std::string(p == os.codec->ch_layouts ? "" : "|") + lt;
            }
            add(l);
        }
        // aformat is added only when some constraint exists.
        if (!args.empty()) {
            last = Append(last, pad, "aformat", args, base + "_aformat");
            pad = 0;
        }
        if (auto t = o.Value("t")) {
            last = Append(last, pad, "atrim", "durationi=" + std::to_string(ParseDurationUs(*t)), base + "_trim");
            pad = 0;
        }
        Check(avfilter_graph_create_filter(&os.sink, avfilter_get_by_name("abuffersink"), base.c_str(), nullptr, nullptr, graph.get()),
              "Error creating the audio sink");
    }
    Check(avfilter_link(last, unsigned(pad), os.sink, 0), "Error linking the output sink");
}

// Pulls every frame the graph has ready; with `drain`, waits for the end of every sink.
void TaskRunner::PullSinks(bool drain)
{
    // Streams without a sink, or that are already finished, are skipped.
    for (auto& of : files)
        for (auto& os : of.streams) {
            if (!os.sink || os.finished)
                continue;
            for (;;) {
                // Without drain, AV_BUFFERSINK_FLAG_NO_REQUEST takes only frames already buffered
                // and does not make the graph produce more.
                int ret = av_buffersink_get_frame_flags(os.sink, frame.get(), drain ? 0 : AV_BUFFERSINK_FLAG_NO_REQUEST);
                if (ret == AVERROR(EAGAIN))
                    break;
                // The end of a sink flushes and finishes its stream.
                if (ret == AVERROR_EOF) {
                    FinishStream(of, os);
                    break;
                }
                Check(ret, "Error while filtering");
                Deliver(of, os, frame.get());
                // The runner's single frame is reused for every pull, so it is emptied after each
                // delivery.
                av_frame_unref(frame.get());
                // Delivery can finish the stream (-frames). Pulling then stops.
                if (os.finished)
                    break;
            }
        }
}

void TaskRunner::ApplyCommands()
{
    std::vector<std::string> cmds;
    {
        std::lock_guard lock(owner.command_mutex_);
        // Swapping holds the lock only briefly and leaves the owner's list empty for new commands.
        cmds.swap(owner.commands_);
    }
    // Commands come in triples of target, command and argument. Leftovers short of a full triple
    // are discarded with the swapped list.
    for (size_t i = 0; i + 2 < cmds.size(); i += 3) {
        char res[256] = {};
        int ret = avfilter_graph_send_command(graph.get(), cmds[i].c_str(), cmds[i + 1].c_str(), cmds[i + 2].c_str(), res, sizeof res, 0);
        // A failed command is only logged and does not stop encoding.
        if (ret < 0)
            av_log(nullptr, AV_LOG_ERROR, "Filter command %s %s %s failed: %s\n", cmds[i].c_str(), cmds[i + 1].c_str(), cmds[i + 2].c_str(),
                   AvErrorText(ret).c_str());
    }
}

// Converts a video frame to tightly packed RGB24 for the owner's callback, at most once per
// preview_interval_ms (at least 1 ms).
void TaskRunner::Preview(const AVFrame* f)
{
    if (!owner.preview_on_ || !owner.on_preview)
        return;
    const int64_t now = av_gettime_relative();
    if (now < next_preview)
        return;
    next_preview = now + int64_t(std::max(owner.preview_interval_ms_.load(), 1)) * 1000;
    // The cached scaler is released into sws_getCachedContext, which reuses it when the frame's
    // size and format are unchanged.
    preview_sws.reset(sws_getCachedContext(preview_sws.release(), f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                           AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!preview_sws)
        return;
    // Rows are packed with no padding: a 1920-wide frame gives 5760-byte rows.
    const int stride = f->width * 3;
    preview_rgb.resize(size_t(stride) * size_t(f->height));
    uint8_t* dst[4] = {preview_rgb.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {stride, 0, 0, 0};
    sws_scale(preview_sws.get(), f->data, f->linesize, 0, f->height, dst, dst_stride);
    // The picture points into preview_rgb, which the next preview overwrites.
    owner.on_preview(PreviewPicture{f->width, f->height, stride, preview_rgb.data()});
}

}  // namespace ingest::media
