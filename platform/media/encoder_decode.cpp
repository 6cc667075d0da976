// Decoding: one decoder per consumed input stream, feeding its filter source.
#include "encoder_task.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace ingest::media {

// Opens the stream's decoder and builds its chain: a buffer or abuffer source, then optional
// volume, aformat and trim filters, then a split when several pads consume the stream.
void TaskRunner::OpenSource(Source& s, int vol)
{
    Input& in = *task.inputs[s.input];
    InputStreamDesc& d = in.streams[s.stream];
    const AVCodec* dc = avcodec_find_decoder(d.par->codec_id);
    if (!dc)
        throw MediaError(std::string("No decoder for ") + avcodec_get_name(d.par->codec_id));
    s.dec.reset(avcodec_alloc_context3(dc));
    Check(avcodec_parameters_to_context(s.dec.get(), d.par.get()), "avcodec_parameters_to_context");
    s.dec->pkt_timebase = d.time_base;
    s.dec->framerate = d.frame_rate;
    Dict opts = CodecOptionsFor(in.options, d.ref, dc, false);
    // The decoder uses the runner's thread count unless the input's options name one.
    if (!opts.Has("threads"))
        opts.Set("threads", std::to_string(threads));
    Check(avcodec_open2(s.dec.get(), dc, opts.Addr()), std::string("Error opening decoder ") + dc->name);
    // The input's start plus its seek, in the stream's time base, is subtracted from every frame's
    // pts. For example, a 1 s start with time base 1/90000 gives 90000.
    s.offset = av_rescale_q(in.start_us + in.seek_us, kMicroseconds, d.time_base);

    char args[512];
    AVFilterContext* last = nullptr;
    const std::string name = "in_" + std::to_string(s.input) + "_" + std::to_string(s.stream);
    if (d.par->codec_type == AVMEDIA_TYPE_VIDEO) {
        AVRational sar = d.par->sample_aspect_ratio;
        if (!sar.num)
            sar = {0, 1};
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", d.par->width, d.par->height,
                      s.dec->pix_fmt != AV_PIX_FMT_NONE ? s.dec->pix_fmt : d.par->format, d.time_base.num, d.time_base.den, sar.num, sar.den);
        if (d.frame_rate.num && d.frame_rate.den)
            std::snprintf(args + std::strlen(args), sizeof args - std::strlen(args), ":frame_rate=%d/%d", d.frame_rate.num, d.frame_rate.den);
        Check(avfilter_graph_create_filter(&s.src, avfilter_get_by_name("buffer"), name.c_str(), args, nullptr, graph.get()),
              "Error creating the video source");
        last = s.src;
    } else {
        char layout[128] = {};
        AVChannelLayout ch{};
        // The opened decoder knows what its frames will carry better than the probe does (the
        // probe may have used another decoder of the same codec, e.g. mp2float for mp2).
        const AVChannelLayout& src = s.dec->ch_layout.nb_channels > 0 ? s.dec->ch_layout : d.par->ch_layout;
        // Unordered or empty layouts become the default for the channel count: two unspecified
        // channels become stereo, and zero channels becomes mono through the max with 1.
        if (src.order == AV_CHANNEL_ORDER_UNSPEC || src.nb_channels == 0)
            av_channel_layout_default(&ch, std::max(1, src.nb_channels));
        else
            av_channel_layout_copy(&ch, &src);
        av_channel_layout_describe(&ch, layout, sizeof layout);
        av_channel_layout_uninit(&ch);
        const int sample_fmt = s.dec->sample_fmt != AV_SAMPLE_FMT_NONE ? s.dec->sample_fmt : d.par->format;
        std::snprintf(args, sizeof args, "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", d.time_base.num, d.time_base.den,
                      s.dec->sample_rate > 0 ? s.dec->sample_rate : d.par->sample_rate, av_get_sample_fmt_name(AVSampleFormat(sample_fmt)), layout);
        Check(avfilter_graph_create_filter(&s.src, avfilter_get_by_name("abuffer"), name.c_str(), args, nullptr, graph.get()),
              "Error creating the audio source");
        last = s.src;
        if (vol != 256) {
            // For example, 512 writes 2.000000 and 128 writes 0.500000.
            std::snprintf(args, sizeof args, "%f", vol / 256.0);
            last = Append(last, 0, "volume", args, name + "_volume");
        }
        // -ac on an input delivers that many channels.
        if (auto ac = in.options.Value("ac"); ac && in.options.Value("f").value_or("") != "waveinput") {
            int n = std::atoi(ac->c_str());
            if (n > 0 && n != d.par->ch_layout.nb_channels) {
                AVChannelLayout want{};
                av_channel_layout_default(&want, n);
                char lt[128] = {};
                av_channel_layout_describe(&want, lt, sizeof lt);
                av_channel_layout_uninit(&want);
                last = Append(last, 0, "aformat", std::string("channel_layouts=") + lt, name + "_ac");
            }
        }
    }
    // The pts already have the offset subtracted, so a trim starting at 0 drops the frames decoded
    // before the seek point.
    if (in.seek_us > 0 || in.limit_us >= 0) {
        std::string trim = "starti=0";
        if (in.limit_us >= 0)
            trim += ":durationi=" + std::to_string(in.limit_us);
        last = Append(last, 0, d.par->codec_type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim", trim, name + "_trim");
    }
    // A split gets one output per consumer pad, linked in the order of s.pads; a single consumer
    // is linked directly to the last filter.
    if (s.pads.size() > 1) {
        last = Append(last, 0, d.par->codec_type == AVMEDIA_TYPE_VIDEO ? "split" : "asplit", std::to_string(s.pads.size()), name + "_split");
        for (size_t k = 0; k < s.pads.size(); ++k)
            Check(avfilter_link(last, unsigned(k), s.pads[k].first, unsigned(s.pads[k].second)), "avfilter_link");
    } else {
        Check(avfilter_link(last, 0, s.pads[0].first, unsigned(s.pads[0].second)), "avfilter_link");
    }
}

void TaskRunner::PushFrames(Source& s)
{
    int ret;
    while ((ret = avcodec_receive_frame(s.dec.get(), frame.get())) >= 0) {
        int64_t pts = frame->best_effort_timestamp;
        const InputStreamDesc& d = task.inputs[s.input]->streams[s.stream];
        // A frame without a timestamp continues from the previous frame's end, or from the offset
        // for the first frame, so after the subtraction it starts at 0.
        if (pts == AV_NOPTS_VALUE)
            pts = s.next_pts == AV_NOPTS_VALUE ? s.offset : s.next_pts;
        if (d.par->codec_type == AVMEDIA_TYPE_AUDIO)
            s.next_pts = pts + av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, d.time_base);
        else
            s.next_pts = pts + std::max<int64_t>(frame->pkt_duration, 1);
        frame->pts = pts - s.offset;
        // The push flag runs the frame through the graph at once, and PullSinks then collects what
        // the tails produced.
        Check(av_buffersrc_add_frame_flags(s.src, frame.get(), AV_BUFFERSRC_FLAG_PUSH), "Error feeding the filter graph");
        av_frame_unref(frame.get());
        PullSinks(false);
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        Check(ret, "Error decoding");
}

void TaskRunner::CloseSource(Source& s)
{
    // Sources can be closed from both EndInput and the finish, so a second call does nothing.
    if (s.closed)
        return;
    // The null packet flushes the decoder, and PushFrames delivers the frames it still held before
    // the source is closed.
    avcodec_send_packet(s.dec.get(), nullptr);
    PushFrames(s);
    // The end lies after the last frame's duration, so rate filters keep that frame.
    const int64_t end = s.next_pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : s.next_pts - s.offset;
    // For example, a last frame at pts 6000 with duration 3000 and offset 3000 closes the source
    // at 6000.
    Check(av_buffersrc_close(s.src, end, AV_BUFFERSRC_FLAG_PUSH), "Error closing the filter source");
    s.closed = true;
    PullSinks(false);
}

}  // namespace ingest::media
