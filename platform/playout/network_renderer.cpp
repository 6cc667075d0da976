/*
 * Encodes the playout's pictures and sound with the FFmpeg libraries, sends them to a URL or file,
 * and probes a file's picture size and rate. Open builds the muxer, then a video encoder as stream
 * 0 (libx264 tuned for low latency, else MPEG-2) and an AAC stereo encoder as stream 1, opens the
 * output and writes the header. A failure part-way leaves what was built for Close to free. Render
 * converts each UYVY picture to 4:2:0, encodes it with its output period as timestamp, then stages
 * the period's sound into the AAC encoder's fixed blocks. Close flushes both encoders and writes
 * the trailer only after a complete Open.
 */
#include "renderers.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// Turns an FFmpeg error code into its message text.
std::string AvText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Deleters that let each unique_ptr free its FFmpeg object with the matching FFmpeg call.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
// The I/O handle is closed only for formats that write through one (no AVFMT_NOFILE), and before
// the context that holds it is freed.
struct OutputClose {
    void operator()(AVFormatContext* c) const
    {
        if (c && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
// Contexts from avformat_open_input are closed with avformat_close_input, which also frees them.
struct InputClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

class NetworkRenderer final : public TPlayoutRenderer {
public:
    NetworkRenderer(std::string url, int bitrate) : FUrl(std::move(url)), FBitrate(bitrate) {}
    ~NetworkRenderer() override { Close(); }

    std::string Name() const override { return FUrl; }

    bool Open(const TPlayoutFormat& format, std::string* error) override
    {
        // These stream URLs carry no file extension to guess a container from, so they are forced
        // to MPEG-TS; for any other URL, FFmpeg guesses the format from the name.
        const bool stream = StartsWith(FUrl, "udp:") || StartsWith(FUrl, "srt:") || StartsWith(FUrl, "rtp:");
        AVFormatContext* context = nullptr;
        int ret = avformat_alloc_output_context2(&context, nullptr, stream ? "mpegts" : nullptr, FUrl.c_str());
        if (ret < 0 || !context) {
            *error = "no stream format for " + FUrl + ": " + AvText(ret);
            return false;
        }
        // Owned from here on, so each later early return leaves the context to Close or the
        // destructor.
        FMux.reset(context);
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
        if (!codec) {
            *error = "no picture encoder";
            return false;
        }
        FCodec.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = FCodec.get();
        c->width = format.width;
        c->height = format.height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // One time-base tick is one output period, e.g. 1001/30000 at 29.97 Hz, so Render can use
        // the period index as pts.
        c->time_base = AVRational{static_cast<int>(format.frameDuration), static_cast<int>(format.timeScale)};
        c->framerate = AVRational{static_cast<int>(format.timeScale), static_cast<int>(format.frameDuration)};
        // About one key frame a second: 25 at 25 Hz, lround(29.97) = 30 at 29.97 Hz.
        c->gop_size = static_cast<int>(std::lround(format.Rate()));
        c->max_b_frames = 0;
        // Mean rate, peak rate and buffer size are all FBitrate, so the buffer holds one second at
        // that rate.
        c->bit_rate = FBitrate;
        c->rc_max_rate = FBitrate;
        c->rc_buffer_size = FBitrate;
        // Containers that want codec headers out of band get them in the codec's global header.
        if (FMux->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        // The preset and tune options only apply to libx264; the MPEG-2 fallback is opened with
        // none.
        if (std::string(codec->name) == "libx264") {
            av_dict_set(&options, "preset", "veryfast", 0);
            av_dict_set(&options, "tune", "zerolatency", 0);
        }
        ret = avcodec_open2(c, codec, &options);
        // Frees whatever options the encoder did not consume.
        av_dict_free(&options);
        if (ret < 0) {
            *error = std::string("cannot open the ") + codec->name + " encoder: " + AvText(ret);
            return false;
        }
        // Video is created first, so it is stream 0, the index Render passes to Encode; OpenSound
        // adds stream 1 after it.
        AVStream* st = avformat_new_stream(FMux.get(), nullptr);
        avcodec_parameters_from_context(st->codecpar, c);
        st->time_base = c->time_base;
        if (!OpenSound(format, error))
            return false;
        // Formats flagged AVFMT_NOFILE do their own I/O; all others need the URL opened for
        // writing before the header.
        if (!(FMux->oformat->flags & AVFMT_NOFILE)) {
            ret = avio_open2(&FMux->pb, FUrl.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
            if (ret < 0) {
                *error = "cannot open " + FUrl + ": " + AvText(ret);
                return false;
            }
        }
        ret = avformat_write_header(FMux.get(), nullptr);
        if (ret < 0) {
            *error = "cannot start the stream to " + FUrl + ": " + AvText(ret);
            return false;
        }
        // The 4:2:0 picture the converter writes into, with 64-byte aligned planes.
        FPicture.reset(av_frame_alloc());
        FPicture->format = AV_PIX_FMT_YUV420P;
        FPicture->width = format.width;
        FPicture->height = format.height;
        if (av_frame_get_buffer(FPicture.get(), 64) < 0) {
            *error = "out of memory";
            return false;
        }
        FPacket.reset(av_packet_alloc());
        // Same size in and out, so the converter only changes the pixel layout; nearest-point
        // sampling is enough for that.
        FScaler.reset(sws_getContext(format.width, format.height, AV_PIX_FMT_UYVY422, format.width, format.height, AV_PIX_FMT_YUV420P, SWS_POINT,
                                     nullptr, nullptr, nullptr));
        // Set only after every step succeeded; Render and Close test it.
        FOpen = true;
        return true;
    }

    bool Render(const TPlayoutPicture& picture, std::string* error) override
    {
        // Before a complete Open, Render draws nothing and reports success.
        if (!FOpen)
            return true;
        // The encoder may still hold the previous picture's buffer, so the frame is made writable
        // before the converter writes into it.
        if (av_frame_make_writable(FPicture.get()) < 0) {
            *error = "out of memory";
            return false;
        }
        const std::uint8_t* src[1] = {picture.bytes};
        const int stride[1] = {picture.rowBytes};
        sws_scale(FScaler.get(), src, stride, 0, picture.height, FPicture->data, FPicture->linesize);
        FPicture->pts = picture.index;
        // The period's sound follows its picture; when the picture fails to encode, that sound is
        // not staged.
        return Encode(FCodec.get(), FPicture.get(), 0, error) && AddSound(picture.sound, picture.soundFrames, error);
    }

    void Close() override
    {
        if (FOpen) {
            std::string ignored;
            // A null frame drains the video encoder of its remaining packets.
            Encode(FCodec.get(), nullptr, 0, &ignored);
            if (FStaged > 0) {  // the last, shorter block
                FSoundFrame->nb_samples = FStaged;
                EncodeSound(&ignored);
            }
            // Drains the sound encoder after its last block was sent.
            Encode(FSoundCodec.get(), nullptr, 1, &ignored);
            av_write_trailer(FMux.get());
        }
        FOpen = false;
        FSoundFrame.reset();
        FSoundCodec.reset();
        FScaler.reset();
        FPacket.reset();
        FPicture.reset();
        FCodec.reset();
        FMux.reset();
    }

private:
    // The sound track: AAC stereo at the output's rate, in the encoder's blocks.
    bool OpenSound(const TPlayoutFormat& format, std::string* error)
    {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) {
            *error = "no sound encoder";
            return false;
        }
        FSoundCodec.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = FSoundCodec.get();
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // Sound is encoded at the output format's sample rate.
        c->sample_rate = format.sampleRate;
        av_channel_layout_default(&c->ch_layout, kPlayoutChannels);
        c->bit_rate = 192000;
        // One tick is one sample frame, so FSoundPts counts sample frames.
        c->time_base = AVRational{1, format.sampleRate};
        if (FMux->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int ret = avcodec_open2(c, codec, nullptr);
        if (ret < 0) {
            *error = "cannot open the sound encoder: " + AvText(ret);
            return false;
        }
        AVStream* st = avformat_new_stream(FMux.get(), nullptr);
        avcodec_parameters_from_context(st->codecpar, c);
        st->time_base = c->time_base;
        FSoundFrame.reset(av_frame_alloc());
        FSoundFrame->format = c->sample_fmt;
        FSoundFrame->sample_rate = c->sample_rate;
        av_channel_layout_copy(&FSoundFrame->ch_layout, &c->ch_layout);
        // Blocks are the encoder's frame size, or 1024 when the encoder fixes none.
        FSoundFrame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
        if (av_frame_get_buffer(FSoundFrame.get(), 0) < 0) {
            *error = "out of memory";
            return false;
        }
        // FBlock is the staging target for AddSound; FStaged and FSoundPts restart with each Open.
        FBlock = FSoundFrame->nb_samples;
        FStaged = 0;
        FSoundPts = 0;
        return true;
    }

    // Gathers the period's sound into the encoder's blocks.
    bool AddSound(const std::int16_t* sound, int frames, std::string* error)
    {
        // Each sample frame's interleaved 16-bit values go into the block's planar float channels,
        // scaled by 1/32768 (-32768 gives -1.0, 16384 gives 0.5). A full block is encoded at once:
        // with 1024-frame blocks, a 1920-frame period encodes one block and leaves 896 staged, and
        // the next period completes that block after 128 frames.
        for (int i = 0; i < frames; ++i) {
            // Checked only when a block starts, since the encoder may still hold the previous
            // block's buffer.
            if (FStaged == 0 && av_frame_make_writable(FSoundFrame.get()) < 0) {
                *error = "out of memory";
                return false;
            }
            for (int ch = 0; ch < kPlayoutChannels; ++ch)
                reinterpret_cast<float*>(FSoundFrame->data[ch])[FStaged] = sound[i * kPlayoutChannels + ch] / 32768.0f;
            if (++FStaged == FBlock && !EncodeSound(error))
                return false;
        }
        return true;
    }

    // Stamps the block with the sample frames sent so far, then advances by the frames in it,
    // which for Close's shorter last block is fewer than FBlock.
    bool EncodeSound(std::string* error)
    {
        FSoundFrame->pts = FSoundPts;
        FSoundPts += FStaged;
        FStaged = 0;
        return Encode(FSoundCodec.get(), FSoundFrame.get(), 1, error);
    }

    // Sends one frame (null to drain), then writes every packet the encoder has ready. EAGAIN or
    // EOF from receive ends the loop normally, and EOF from send, after the encoder was drained,
    // is not treated as an error.
    bool Encode(AVCodecContext* codec, const AVFrame* frame, int streamIndex, std::string* error)
    {
        int ret = avcodec_send_frame(codec, frame);
        if (ret < 0 && ret != AVERROR_EOF) {
            *error = "encoding: " + AvText(ret);
            return false;
        }
        for (;;) {
            ret = avcodec_receive_packet(codec, FPacket.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0) {
                *error = "encoding: " + AvText(ret);
                return false;
            }
            // Timestamps go from the encoder's time base to the stream's, which the muxer may
            // change when it writes the header.
            av_packet_rescale_ts(FPacket.get(), codec->time_base, FMux->streams[streamIndex]->time_base);
            FPacket->stream_index = streamIndex;
            // The interleaving write takes the packet's data and leaves FPacket free for the next
            // receive.
            ret = av_interleaved_write_frame(FMux.get(), FPacket.get());
            if (ret < 0) {
                *error = "sending to " + FUrl + ": " + AvText(ret);
                return false;
            }
        }
    }

    const std::string FUrl;
    const int FBitrate;
    bool FOpen = false;
    std::unique_ptr<AVFormatContext, OutputClose> FMux;
    std::unique_ptr<AVCodecContext, CodecFree> FCodec;
    std::unique_ptr<AVFrame, FrameFree> FPicture;
    std::unique_ptr<AVPacket, PacketFree> FPacket;
    std::unique_ptr<SwsContext, SwsFree> FScaler;
    std::unique_ptr<AVCodecContext, CodecFree> FSoundCodec;
    std::unique_ptr<AVFrame, FrameFree> FSoundFrame;  // the block being gathered
    // FBlock is the block length in sample frames, and FStaged the frames already in FSoundFrame.
    int FBlock = 1024, FStaged = 0;
    // Sample frames sent to the sound encoder so far; the next block's pts.
    std::int64_t FSoundPts = 0;
};

}  // namespace

// From here on, the FFmpeg libraries log only errors.
void QuietPlayoutLibraries() { av_log_set_level(AV_LOG_ERROR); }

std::unique_ptr<TPlayoutRenderer> NewNetworkRenderer(const std::string& url, int bitrate) { return std::make_unique<NetworkRenderer>(url, bitrate); }

// Fills `format` with the best video stream's size and its guessed frame rate, stored as a
// fraction: 30000/1001 becomes timeScale 30000, frameDuration 1001. The rate stays the default
// 25/1 when the guess is missing or is 1000 fps or more, and the other fields keep their defaults.
bool ProbePlayoutFile(const std::string& path, TPlayoutFormat* format, std::string* error)
{
    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        *error = "cannot open " + path + ": " + AvText(ret);
        return false;
    }
    // Closes the input on every return below.
    std::unique_ptr<AVFormatContext, InputClose> context(raw);
    ret = avformat_find_stream_info(raw, nullptr);
    // A failed stream-info search is reported as having no picture, just like a file with no video
    // stream.
    const int s = ret < 0 ? ret : av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s < 0) {
        *error = path + " has no picture to play";
        return false;
    }
    AVStream* stream = raw->streams[s];
    *format = TPlayoutFormat{};
    format->width = stream->codecpar->width;
    format->height = stream->codecpar->height;
    const AVRational rate = av_guess_frame_rate(raw, stream, nullptr);
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000) {
        format->timeScale = rate.num;
        format->frameDuration = rate.den;
    }
    return true;
}
