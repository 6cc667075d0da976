// RAII holders and error texts for the FFmpeg objects of the media layer (internal).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace ingest::media {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct GraphFree {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct InOutFree {
    void operator()(AVFilterInOut* i) const { avfilter_inout_free(&i); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct InputFormatClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFormatFree {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct BufferPoolFree {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFree>;
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatClose>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatFree>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolFree>;

// An owned AVDictionary.
class Dict {
public:
    Dict() = default;
    ~Dict() { av_dict_free(&d_); }
    Dict(const Dict& o) { av_dict_copy(&d_, o.d_, 0); }
    Dict& operator=(const Dict& o)
    {
        if (this != &o) {
            av_dict_free(&d_);
            av_dict_copy(&d_, o.d_, 0);
        }
        return *this;
    }
    void Set(const std::string& k, const std::string& v) { av_dict_set(&d_, k.c_str(), v.c_str(), 0); }
    bool Has(const std::string& k) const { return av_dict_get(d_, k.c_str(), nullptr, 0) != nullptr; }
    AVDictionary** Addr() { return &d_; }
    AVDictionary* Get() const { return d_; }
    // The first key left (after an open consumed what it knew), or empty.
    std::string FirstKey() const
    {
        const AVDictionaryEntry* e = av_dict_get(d_, "", nullptr, AV_DICT_IGNORE_SUFFIX);
        return e ? e->key : std::string();
    }

private:
    AVDictionary* d_ = nullptr;
};

// AV_TIME_BASE_Q without its C compound literal.
inline constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Text of an FFmpeg error code.
std::string AvErrorText(int code);

// Failure inside a task; carries the complete error text. Never leaves the media layer.
struct MediaError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Checks a libav call's result and keeps the call's text: Check(ret, "avcodec_open2 (libx264)").
inline int Check(int ret, const std::string& what)
{
    if (ret < 0)
        throw MediaError(what + ": " + AvErrorText(ret));
    return ret;
}

}  // namespace ingest::media
