// Encoding: encoders open on their first picture (field order) or at once (audio), -r keeps a
// constant frame rate, and filtered frames go to the encoder or to an output adapter.
#include "encoder_task.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace ingest::media {

// Builds the codec context from what the buffersink negotiated (size, pixel or sample format,
// rate, layout), so the filter graph must already be configured. Video opens with its first
// filtered frame, and audio opens with nullptr. On success it copies the parameters to the muxer
// stream, marks the stream initialized, and tries to write the file's header, which waits until
// every stream of the file is initialized.
void TaskRunner::OpenEncoder(OutFile& of, OutStream& os, const AVFrame* first)
{
    const OptionSet& o = of.def->options;
    os.enc.reset(avcodec_alloc_context3(os.codec));
    AVCodecContext* e = os.enc.get();
    if (os.type == AVMEDIA_TYPE_VIDEO) {
        e->width = av_buffersink_get_w(os.sink);
        e->height = av_buffersink_get_h(os.sink);
        e->pix_fmt = AVPixelFormat(av_buffersink_get_format(os.sink));
        // os.aspect is a display aspect, so multiplying it by height/width gives the sample
        // aspect: 16:9 at 720x576 gives 16·576 / (9·720) = 9216/6480, which reduces to 64/45.
        e->sample_aspect_ratio =
            os.aspect.num ? av_mul_q(os.aspect, AVRational{e->height, e->width}) : av_buffersink_get_sample_aspect_ratio(os.sink);
        // The maximum of 255 keeps both the numerator and the denominator within 255.
        av_reduce(&e->sample_aspect_ratio.num, &e->sample_aspect_ratio.den, e->sample_aspect_ratio.num, e->sample_aspect_ratio.den, 255);
        AVRational fr = os.frame_rate.num ? os.frame_rate : av_buffersink_get_frame_rate(os.sink);
        // This is the fallback when neither -r nor the sink supplies a usable rate.
        if (!fr.num || !fr.den)
            fr = {25, 1};
        e->framerate = fr;
        // One tick per frame. ConstantRate counts output frames in these ticks.
        e->time_base = av_inv_q(fr);
        if (!os.intra.empty()) {
            // The codec context releases these matrices with the av_ allocator when it is freed,
            // so they must come from av_malloc and not from new.
            e->intra_matrix = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
            std::memcpy(e->intra_matrix, os.intra.data(), 64 * sizeof(uint16_t));
        }
        if (!os.inter.empty()) {
            e->inter_matrix = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
            std::memcpy(e->inter_matrix, os.inter.data(), 64 * sizeof(uint16_t));
        }
    } else {
        e->sample_fmt = AVSampleFormat(av_buffersink_get_format(os.sink));
        e->sample_rate = av_buffersink_get_sample_rate(os.sink);
        Check(av_buffersink_get_ch_layout(os.sink, &e->ch_layout), "av_buffersink_get_ch_layout");
        // One tick per sample.
        e->time_base = {1, e->sample_rate};
    }
    if (!os.tag.empty()) {
        char* end = nullptr;
        // Base 0 accepts decimal, 0x hex or leading-0 octal. Any text that does not parse
        // completely is taken as a fourcc instead.
        unsigned long tag = std::strtoul(os.tag.c_str(), &end, 0);
        if (*end || end == os.tag.c_str()) {
            // Padding with four spaces makes short tags valid: "mp4" becomes the fourcc "mp4 ".
            std::string t = os.tag + "    ";
            tag = MKTAG(t[0], t[1], t[2], t[3]);
        }
        e->codec_tag = unsigned(tag);
    }
    // Muxers with AVFMT_GLOBALHEADER expect the codec headers in extradata rather than in the
    // stream.
    if (of.fmt && (of.fmt->flags & AVFMT_GLOBALHEADER))
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (os.qscale >= 0) {
        e->flags |= AV_CODEC_FLAG_QSCALE;
        // FF_QP2LAMBDA is 118, so -q 2 gives a global_quality of 236 and fixed-quality coding.
        e->global_quality = int(FF_QP2LAMBDA * os.qscale);
    }
    os.enc_opts = CodecOptionsFor(o, os.ref, os.codec, true);
    // The runner's thread count applies unless the options name a count of their own.
    if (!os.enc_opts.Has("threads"))
        os.enc_opts.Set("threads", std::to_string(threads));
    // avcodec_open2 removes the entries it consumes, so it works on a copy and os.enc_opts keeps
    // the full set.
    Dict opts = os.enc_opts;
    // Field order as `ffmpeg` derives it from the first picture.
    if (os.type == AVMEDIA_TYPE_VIDEO && first) {
        // Only the flags are needed here; the open applies every option in its own order
        // (private ones first, so libx264's "level" 4.2 is not the generic integer level).
        if (const AVDictionaryEntry* fl = av_dict_get(opts.Get(), "flags", nullptr, 0))
            av_opt_set(e, "flags", fl->value, 0);
        bool ilace = e->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME);
        // The -top value replaces the frame's own field order only when interlaced coding is on.
        // Otherwise the first frame decides.
        int tff = ilace && os.top >= 0 ? os.top : first->top_field_first;
        // MJPEG records the field order as TT/BB, while other codecs use TB/BT.
        if (first->interlaced_frame)
            e->field_order = os.codec->id == AV_CODEC_ID_MJPEG ? (tff ? AV_FIELD_TT : AV_FIELD_BB) : (tff ? AV_FIELD_TB : AV_FIELD_BT);
        else
            e->field_order = AV_FIELD_PROGRESSIVE;
    }
    // An encoder that writes a timecode into its own stream (MPEG-2's GOP headers, the only
    // place an MPEG-TS or program stream file keeps one) starts at the file's.
    if (os.type == AVMEDIA_TYPE_VIDEO) {
        const auto& metadata = HeaderMetadata(of, e->framerate);  // asked here in any case: see HeaderMetadata
        // Searching with AV_OPT_SEARCH_FAKE_OBJ inspects the encoder's private class without an
        // instance. A gop_timecode the user gave explicitly is kept.
        const bool keepsTimecode = os.codec->priv_class && !opts.Has("gop_timecode") &&
                                   av_opt_find(const_cast<AVClass**>(&os.codec->priv_class), "gop_timecode", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
        for (const auto& [key, value] : metadata)
            if (keepsTimecode && key == "timecode")
                opts.Set("gop_timecode", value);
    }
    // Every key still in opts after this call was recognized by neither the generic nor the
    // private options.
    int ret = avcodec_open2(e, os.codec, opts.Addr());
    if (ret < 0)
        throw MediaError(std::string("Error while opening encoder ") + os.codec->name +
                         " - maybe incorrect parameters "
                         "such as bit rate, rate, width or height: " +
                         AvErrorText(ret));
    if (auto left = opts.FirstKey(); !left.empty())
        throw MediaError("Option " + left + " not found.");
    // A fixed-frame-size audio encoder needs exactly frame_size samples per frame, so the sink is
    // told to cut frames to that size.
    if (os.type == AVMEDIA_TYPE_AUDIO && !(os.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && e->frame_size)
        av_buffersink_set_frame_size(os.sink, unsigned(e->frame_size));
    // os.st is set only for muxed outputs, so adapter outputs skip the parameter copy.
    if (os.st) {
        Check(avcodec_parameters_from_context(os.st->codecpar, e), "avcodec_parameters_from_context");
        os.st->time_base = e->time_base;
        if (os.type == AVMEDIA_TYPE_VIDEO) {
            os.st->avg_frame_rate = e->framerate;
            os.st->sample_aspect_ratio = e->sample_aspect_ratio;
        }
    }
    os.initialized = true;
    MaybeWriteHeader(of);
}

// A null f flushes the encoder. Frames arrive in the sink's time base.
void TaskRunner::Encode(OutFile& of, OutStream& os, AVFrame* f)
{
    if (os.finished)
        return;
    if (f && os.type == AVMEDIA_TYPE_VIDEO) {
        // For an open encoder the interlace flags are already known. Otherwise they are read after
        // the open below.
        bool ilace = os.enc && (os.enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME));
        if (!os.enc) {
            OpenEncoder(of, os, f);
            ilace = os.enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME);
        }
        if (ilace && os.top >= 0)
            f->top_field_first = os.top;
        // Clearing the picture type left from decoding lets the encoder choose its own frame
        // types.
        f->pict_type = AV_PICTURE_TYPE_NONE;
        f->quality = os.enc->global_quality;
    } else if (!os.enc) {
        // Audio, or a flush on a stream that never received a frame, opens without a first picture
        // so the stream is still initialized.
        OpenEncoder(of, os, nullptr);
    }
    // With -r, video goes through ConstantRate, which assigns pts itself. A flush (f null) skips
    // it.
    if (f && os.type == AVMEDIA_TYPE_VIDEO && os.frame_rate.num) {
        ConstantRate(of, os, f);
        return;
    }
    if (f)
        f->pts = av_rescale_q(f->pts, av_buffersink_get_time_base(os.sink), os.enc->time_base);
    SendFrame(of, os, f);
}

void TaskRunner::ConstantRate(OutFile& of, OutStream& os, AVFrame* f)
{
    const AVRational sink_tb = av_buffersink_get_time_base(os.sink);
    const AVRational enc_tb = os.enc->time_base;
    // This is one input frame's length in output frames, capped at 1. Input at 50 fps into 25 fps
    // gives 1/(50·0.04) = 0.5.
    double duration = 1.0;  // one output frame: the encoder's time base is 1/rate
    AVRational in_rate = av_buffersink_get_frame_rate(os.sink);
    if (in_rate.num > 0 && in_rate.den > 0)
        duration = std::min(duration, 1 / (av_q2d(in_rate) * av_q2d(enc_tb)));
    double sync_ipts = double(f->pts) * av_q2d(sink_tb) / av_q2d(enc_tb);
    // delta0 is how far the frame starts after the next slot, and delta is where the frame ends.
    double delta0 = sync_ipts - double(os.sync_opts);
    double delta = delta0 + duration;
    // A frame that starts before the slot but reaches past it is shortened to start at the slot.
    if (delta0 < 0 && delta > 0) {
        duration += delta0;
        delta0 = 0;
    }
    int nb0 = 0, nb = 1;
    // A frame more than 1.1 frames behind is dropped. A frame more than 1.1 frames ahead fills the
    // gap: with sync_opts 10 and input at 13, delta0 is 3, delta is 4, nb is 4 and nb0 is
    // llrint(2.4) = 2, so slots 10 and 11 repeat the previous frame and slots 12 and 13 carry f.
    if (delta < -1.1) {
        nb = 0;
    } else if (delta > 1.1) {
        nb = int(llrint(delta));
        if (delta0 > 1.1)
            nb0 = int(llrint(delta0 - 0.6));
    }
    // Keeps the repeat counts of the last three calls, newest first.
    os.last_nb0[2] = os.last_nb0[1];
    os.last_nb0[1] = os.last_nb0[0];
    os.last_nb0[0] = std::min(nb0, nb);
    for (int i = 0; i < nb; ++i) {
        // A repeat can only use last_frame when it still holds data. Otherwise f itself fills the
        // slot.
        AVFrame* pic = i < nb0 && os.last_frame && os.last_frame->buf[0] ? os.last_frame.get() : f;
        pic->pts = os.sync_opts++;
        SendFrame(of, os, pic);
    }
    if (!os.last_frame)
        os.last_frame.reset(av_frame_alloc());
    // A reference to f is kept so the next call can repeat it. The old reference is dropped first.
    av_frame_unref(os.last_frame.get());
    av_frame_ref(os.last_frame.get(), f);
}

// Sends one frame, or with nullptr the flush, then writes every packet the encoder has ready.
// AVERROR_EOF from a second flush is not an error.
void TaskRunner::SendFrame(OutFile& of, OutStream& os, AVFrame* f)
{
    int ret = avcodec_send_frame(os.enc.get(), f);
    if (ret < 0 && ret != AVERROR_EOF)
        Check(ret, std::string("Error encoding with ") + os.codec->name);
    while ((ret = avcodec_receive_packet(os.enc.get(), out_packet.get())) >= 0) {
        out_packet->stream_index = os.st->index;
        // Packets come out in the encoder's time base, and WritePacket rescales them.
        WritePacket(of, out_packet.get(), os.enc->time_base);
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        Check(ret, std::string("Error encoding with ") + os.codec->name);
}

void TaskRunner::Deliver(OutFile& of, OutStream& os, AVFrame* f)
{
    // Missing pts count as 0 µs.
    int64_t pts_us = f->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(f->pts, av_buffersink_get_time_base(os.sink), kMicroseconds);
    os.last_pts_us = pts_us;
    // position_us only moves forward, even if a stream's pts steps back.
    position_us = std::max(position_us, pts_us);
    if (&os == preview_stream)
        Preview(f);
    if (of.frame_out) {
        if (of.frame_out->on_write_frame) {
            // Alignment 1 matches the frame_bytes that OpenOutput used to size os.pack, so one
            // frame fits exactly.
            int n =
                av_image_copy_to_buffer(os.pack.data(), int(os.pack.size()), f->data, f->linesize, AVPixelFormat(f->format), f->width, f->height, 1);
            if (n > 0)
                of.frame_out->on_write_frame(os.pack.data(), n, pts_us);
        }
    } else if (of.wave_out) {
        if (of.wave_out->on_write_wave)
            of.wave_out->on_write_wave(f->data[0], f->nb_samples * f->ch_layout.nb_channels * av_get_bytes_per_sample(AVSampleFormat(f->format)));
    } else {
        Encode(of, os, f);
    }
    ++os.frames;
    // With -frames 100, the 100th delivered frame finishes the stream. A negative max_frames means
    // no limit.
    if (os.max_frames >= 0 && os.frames >= os.max_frames)
        FinishStream(of, os);
}

// Later calls do nothing. Only encoded outputs are flushed, since adapters and stream copies have
// no encoder.
void TaskRunner::FinishStream(OutFile& of, OutStream& os)
{
    if (os.finished)
        return;
    if (!of.frame_out && !of.wave_out && !os.copy) {
        // A stream that never received a frame still opens its encoder so the file header can be
        // written.
        if (!os.enc)
            OpenEncoder(of, os, nullptr);
        Encode(of, os, nullptr);
    }
    os.finished = true;
}

}  // namespace ingest::media
