#include "playout_source.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kPictures = 6;            // decoded ahead: the pre-roll and the slack against the decoder
constexpr int kIoBuffer = 1 << 16;
constexpr auto kGrowthPoll = std::chrono::milliseconds(40);
constexpr auto kTakeWait = std::chrono::milliseconds(20);

std::int64_t RealtimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string AvText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int ReadPacket(void* opaque, std::uint8_t* buffer, int size)
{
    return static_cast<TPlayoutSource*>(opaque)->ReadFile(buffer, size);
}

std::int64_t SeekPacket(void* opaque, std::int64_t offset, int whence)
{
    return static_cast<TPlayoutSource*>(opaque)->SeekFile(offset, whence);
}

struct FormatClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct IoFree {
    void operator()(AVIOContext* io) const
    {
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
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

}  // namespace

struct TPlayoutSource::Demux {
    std::unique_ptr<AVIOContext, IoFree> io;
    std::unique_ptr<AVFormatContext, FormatClose> format;  // closed before io goes
    std::unique_ptr<AVCodecContext, CodecFree> codec;
    std::unique_ptr<AVFrame, FrameFree> decoded;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<SwsContext, SwsFree> scaler;
    int stream = -1;
    AVRational timeBase{1, 25};
    double lastTime = -1;

    ~Demux()
    {
        format.reset();
        io.reset();
    }
};

TPlayoutSource::TPlayoutSource(std::string path, std::int64_t inMs, std::int64_t outMs, const TPlayoutFormat& format,
                               const TPlayoutSettings& settings)
    : FPath(std::move(path)), FInMs(std::max<std::int64_t>(0, inMs)), FOutMs(outMs), FFormat(format), FSettings(settings)
{
    FThread = std::thread([this] { Run(); });
}

TPlayoutSource::~TPlayoutSource()
{
    FStop = true;
    FChanged.notify_all();
    if (FThread.joinable())
        FThread.join();
    for (Slot& s : FSlots)
        av_frame_free(&s.frame);
    if (FFd >= 0)
        ::close(FFd);
}

std::string TPlayoutSource::Error() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FError;
}

void TPlayoutSource::Fail(const std::string& text)
{
    std::lock_guard<std::mutex> lock(FLock);
    FFailed = true;
    FError = text;
    FChanged.notify_all();
}

// ---------------------------------------------------------------------------------------------
// File access that follows a growing file

bool TPlayoutSource::FileStillGrowing(std::int64_t* lastChangeNs)
{
    struct stat st {};
    if (::fstat(FFd, &st) != 0)
        return false;
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (st.st_size != FLastSize) {
        FLastSize = st.st_size;
        *lastChangeNs = std::max(*lastChangeNs, RealtimeNs());
    }
    *lastChangeNs = std::max(*lastChangeNs, mtime);
    return RealtimeNs() - *lastChangeNs < std::int64_t(FSettings.growWaitMs) * 1000000;
}

int TPlayoutSource::ReadFile(std::uint8_t* buffer, int size)
{
    std::int64_t lastChange = 0;
    for (;;) {
        if (FStop)
            return AVERROR_EXIT;
        const ssize_t n = ::read(FFd, buffer, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        // At the end: wait while the file still grows.
        if (!FileStillGrowing(&lastChange))
            return AVERROR_EOF;
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait_for(lock, kGrowthPoll, [this] { return FStop.load(); });
    }
}

std::int64_t TPlayoutSource::SeekFile(std::int64_t offset, int whence)
{
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(FFd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(FFd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// ---------------------------------------------------------------------------------------------
// The source thread

bool TPlayoutSource::OpenInput()
{
    FFd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0) {
        Fail("cannot open " + FPath + ": " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    FLastSize = ::fstat(FFd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    // A file the demuxer cannot read yet (an mp4 is readable only once finished) is tried again
    // while it still grows.
    std::int64_t lastChange = 0;
    int ret = 0;
    for (;;) {
        FDemux = std::make_unique<Demux>();
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
        FDemux->io.reset(avio_alloc_context(buffer, kIoBuffer, 0, this, &ReadPacket, nullptr, &SeekPacket));
        if (!FDemux->io) {
            av_free(buffer);
            Fail("out of memory");
            return false;
        }
        AVFormatContext* context = avformat_alloc_context();
        context->pb = FDemux->io.get();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        ret = avformat_open_input(&context, FPath.c_str(), nullptr, nullptr);
        if (ret >= 0) {
            FDemux->format.reset(context);
            ret = avformat_find_stream_info(context, nullptr);
        }
        if (ret >= 0 || FStop || ret == AVERROR_EXIT)
            break;
        FDemux.reset();
        ::lseek(FFd, 0, SEEK_SET);
        if (!FileStillGrowing(&lastChange))
            break;
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait_for(lock, std::chrono::milliseconds(200), [this] { return FStop.load(); });
    }
    if (FStop)
        return false;
    if (ret < 0) {
        Fail("cannot read " + FPath + ": " + AvText(ret));
        return false;
    }
    AVFormatContext* format = FDemux->format.get();
    const AVCodec* decoder = nullptr;
    FDemux->stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (FDemux->stream < 0 || !decoder) {
        Fail(FPath + " has no picture to play");
        return false;
    }
    AVStream* stream = format->streams[FDemux->stream];
    FDemux->codec.reset(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(FDemux->codec.get(), stream->codecpar);
    FDemux->codec->thread_count = 0;
    FDemux->codec->pkt_timebase = stream->time_base;
    ret = avcodec_open2(FDemux->codec.get(), decoder, nullptr);
    if (ret < 0) {
        Fail("cannot decode " + FPath + ": " + AvText(ret));
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != FDemux->stream)
            format->streams[i]->discard = AVDISCARD_ALL;
    FDemux->timeBase = stream->time_base;
    const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000)
        FFps = av_q2d(rate);
    std::int64_t fileMs = format->duration != AV_NOPTS_VALUE ? format->duration / 1000 : 0;
    FDurationMs = FOutMs > FInMs ? FOutMs : fileMs;
    FDemux->decoded.reset(av_frame_alloc());
    FDemux->packet.reset(av_packet_alloc());
    if (FInMs > 0) {
        const std::int64_t start = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
        const std::int64_t target = start + FInMs * 1000;
        avformat_seek_file(format, -1, INT64_MIN, target, target, 0);
    }
    return true;
}

bool TPlayoutSource::Deliver(AVFrame* decoded, double seconds)
{
    // A picture of the output's size is only converted, never filtered.
    const auto SameSize = [this](const AVFrame* f) { return f->width == FFormat.width && f->height == FFormat.height; };
    Demux& d = *FDemux;
    int slot = -1;
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (FSlots.empty()) {
            // The pictures are made once, at the first picture, never per frame.
            for (int i = 0; i < kPictures; ++i) {
                Slot s;
                s.frame = av_frame_alloc();
                s.frame->format = AV_PIX_FMT_UYVY422;
                s.frame->width = FFormat.width;
                s.frame->height = FFormat.height;
                if (av_frame_get_buffer(s.frame, 64) < 0) {
                    av_frame_free(&s.frame);
                    lock.unlock();
                    Fail("out of memory");
                    return false;
                }
                FSlots.push_back(s);
                FFree.push_back(i);
            }
        }
        FChanged.wait(lock, [this] { return FStop || !FFree.empty(); });
        if (FStop)
            return false;
        slot = FFree.back();
        FFree.pop_back();
    }
    AVFrame* out = FSlots[static_cast<std::size_t>(slot)].frame;
    d.scaler.reset(sws_getCachedContext(d.scaler.release(), decoded->width, decoded->height,
                                        static_cast<AVPixelFormat>(decoded->format), FFormat.width, FFormat.height,
                                        AV_PIX_FMT_UYVY422, SameSize(decoded) ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!d.scaler) {
        Fail("cannot convert the pictures of " + FPath);
        return false;
    }
    sws_scale(d.scaler.get(), decoded->data, decoded->linesize, 0, decoded->height, out->data, out->linesize);
    std::lock_guard<std::mutex> lock(FLock);
    FSlots[static_cast<std::size_t>(slot)].time = seconds;
    FReady.push_back(slot);
    FChanged.notify_all();
    return true;
}

void TPlayoutSource::Run()
{
    if (!OpenInput())
        return;
    Demux& d = *FDemux;
    AVFormatContext* format = d.format.get();
    const double start = format->start_time != AV_NOPTS_VALUE ? format->start_time / double(AV_TIME_BASE) : 0;
    const double in = FInMs / 1000.0, out = FOutMs > FInMs ? FOutMs / 1000.0 : 0;
    const double period = 1.0 / FFps.load();
    bool draining = false, done = false;
    while (!done && !FStop) {
        if (!draining) {
            const int ret = av_read_frame(format, d.packet.get());
            if (ret == AVERROR_EXIT || FStop)
                return;
            if (ret < 0) {
                draining = true;
                avcodec_send_packet(d.codec.get(), nullptr);
            } else {
                if (d.packet->stream_index == d.stream)
                    avcodec_send_packet(d.codec.get(), d.packet.get());
                av_packet_unref(d.packet.get());
            }
        }
        for (;;) {
            const int ret = avcodec_receive_frame(d.codec.get(), d.decoded.get());
            if (ret == AVERROR(EAGAIN))
                break;
            if (ret < 0) {
                done = draining;  // the decoder is drained
                break;
            }
            const std::int64_t ts = d.decoded->best_effort_timestamp;
            double seconds = ts != AV_NOPTS_VALUE ? ts * av_q2d(d.timeBase) - start : d.lastTime + period;
            if (d.lastTime >= 0 && seconds <= d.lastTime - period / 2)
                seconds = d.lastTime + period;  // timestamps that go back: keep the order of decoding
            d.lastTime = seconds;
            FDurationMs = std::max<std::int64_t>(FDurationMs.load(), out > 0 ? FOutMs : std::llround((seconds + period) * 1000));
            if (seconds < in - period / 2) {
                av_frame_unref(d.decoded.get());
                continue;
            }
            if (out > 0 && seconds >= out - period / 2) {
                done = true;
                av_frame_unref(d.decoded.get());
                break;
            }
            const bool delivered = Deliver(d.decoded.get(), seconds);
            av_frame_unref(d.decoded.get());
            if (!delivered)
                return;
        }
    }
    std::lock_guard<std::mutex> lock(FLock);
    FEnded = true;
    FChanged.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The output side

TPlayoutSource::Take TPlayoutSource::Next(double seconds, double halfPeriod)
{
    std::unique_lock<std::mutex> lock(FLock);
    for (int round = 0; round < 2; ++round) {
        bool taken = false;
        while (!FReady.empty() && (FShown < 0 || FSlots[static_cast<std::size_t>(FReady.front())].time <= seconds + halfPeriod)) {
            if (FShown >= 0)
                FFree.push_back(FShown);
            FShown = FReady.front();
            FReady.erase(FReady.begin());
            FShownTime = FSlots[static_cast<std::size_t>(FShown)].time;
            taken = true;
        }
        if (taken) {
            FChanged.notify_all();
            return Take::Picture;
        }
        if (!FReady.empty())
            return Take::Same;
        if (FFailed)
            return Take::Failed;
        if (FEnded)
            return Take::Ended;
        if (round == 0)
            FChanged.wait_for(lock, kTakeWait, [this] { return !FReady.empty() || FEnded || FFailed; });
    }
    return Take::Waiting;
}

const std::uint8_t* TPlayoutSource::Bytes() const
{
    return FShown >= 0 ? FSlots[static_cast<std::size_t>(FShown)].frame->data[0] : nullptr;
}

int TPlayoutSource::RowBytes() const
{
    return FShown >= 0 ? FSlots[static_cast<std::size_t>(FShown)].frame->linesize[0] : 0;
}
