/*
 * Plays one media file, possibly still being written, by decoding it on a background thread with
 * FFmpeg. Pictures are converted to UYVY422 at the output size into a fixed pool of slots. Sound
 * is converted to interleaved stereo 16-bit at the output rate into a ring buffer. The output side
 * calls Next to take the picture due at a time, Bytes and RowBytes to read it, and TakeSound to
 * pull matching sound. All shared state is guarded by FLock and signalled through FChanged, and
 * slot indices move from FFree to FReady to FShown and back. Seek bumps the counter FSeek; the
 * thread compares it with its own copy and drops anything decoded for an older value.
 */
#include "playout_source.h"

#include <algorithm>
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
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kPictures = 6;  // decoded ahead: the pre-roll and the slack against the decoder
// Bytes handed to avio_alloc_context as the demuxer's read buffer (65536).
constexpr int kIoBuffer = 1 << 16;
// How long ReadFile sleeps at the end of the file before checking again whether it grew; FStop
// cuts the wait short.
constexpr auto kGrowthPoll = std::chrono::milliseconds(40);
// Next waits this long at most once for a picture before answering Waiting.
constexpr auto kTakeWait = std::chrono::milliseconds(20);
constexpr int kSoundSeconds = 4;      // decoded sound held ahead (sound may lead the pictures in a file)
// Caps each swr_convert call; d.converted holds this many interleaved stereo frames.
constexpr int kConvertFrames = 8192;  // sample frames converted at a time

// Wall-clock time, because it is compared with the file's modification time, which uses the same
// clock.
std::int64_t RealtimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Turns an FFmpeg error code into text for Fail messages.
std::string AvText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Whether fd holds a fragmented MP4/MOV (a "moof" box, or a "moov" announcing fragments with
// "mvex"). Its demuxer must look for fragments after the ones it found at opening, which a
// growing recording adds while it plays.
bool FragmentedMp4(int fd)
{
    // Reads a box header at offset at: a big-endian 32-bit size, then a 4-byte type. Size 1 means
    // a 64-bit size follows, giving a 16-byte header. Size 0 means the box runs to the end of the
    // file. A size smaller than its own header, or fewer than 8 bytes readable, makes the lambda
    // return false.
    const auto box = [fd](std::int64_t at, std::uint64_t* size, char type[4]) {
        std::uint8_t head[16];
        if (::pread(fd, head, sizeof head, at) < 8)
            return false;
        std::uint64_t n = 0;
        for (int i = 0; i < 4; ++i)
            n = (n << 8) | head[i];
        int header = 8;
        if (n == 1) {
            n = 0;
            for (int i = 8; i < 16; ++i)
                n = (n << 8) | head[i];
            header = 16;
        }
        if (n != 0 && n < std::uint64_t(header))
            return false;
        std::memcpy(type, head + 4, 4);
        *size = n;
        return true;
    };
    std::int64_t at = 0;
    // Only the first 16 top-level boxes are examined, and a size-0 box ends the walk because
    // nothing follows it.
    for (int boxes = 0; boxes < 16; ++boxes) {
        std::uint64_t size = 0;
        char type[4];
        if (!box(at, &size, type))
            return false;
        if (std::memcmp(type, "moof", 4) == 0)
            return true;
        if (std::memcmp(type, "moov", 4) == 0) {
            // Children start 8 bytes into moov and are walked while inside its size. For example,
            // a moov of size 1000 at offset 32 has children from 40 until in reaches 1032. A
            // size-0 moov is walked until a child cannot be read.
            for (std::int64_t in = at + 8; size == 0 || std::uint64_t(in - at) < size;) {
                std::uint64_t childSize = 0;
                char child[4];
                if (!box(in, &childSize, child) || childSize == 0)
                    return false;
                if (std::memcmp(child, "mvex", 4) == 0)
                    return true;
                in += std::int64_t(childSize);
            }
            return false;
        }
        if (size == 0)
            return false;
        at += std::int64_t(size);
    }
    return false;
}

// C callbacks for the AVIOContext; opaque is the source passed to avio_alloc_context in OpenDemux.
int ReadPacket(void* opaque, std::uint8_t* buffer, int size) { return static_cast<TPlayoutSource*>(opaque)->ReadFile(buffer, size); }

std::int64_t SeekPacket(void* opaque, std::int64_t offset, int whence) { return static_cast<TPlayoutSource*>(opaque)->SeekFile(offset, whence); }

// Deleters that let unique_ptr release each FFmpeg object with its own free function.
struct FormatClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct IoFree {
    void operator()(AVIOContext* io) const
    {
        // The read buffer belongs to the caller in custom I/O, so it is freed here before the
        // context itself.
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
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

}  // namespace

// Everything opened for one pass through the file. OpenDemux and SeekDemux drop it and build a new
// one whenever the file is reopened.
struct TPlayoutSource::Demux {
    std::unique_ptr<AVIOContext, IoFree> io;
    std::unique_ptr<AVFormatContext, FormatClose> format;  // closed before io goes
    std::unique_ptr<AVCodecContext, CodecFree> codec;
    std::unique_ptr<AVFrame, FrameFree> decoded;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<SwsContext, SwsFree> scaler;
    int stream = -1;
    AVRational timeBase{1, 25};
    // Seconds of the previous picture since opening or seeking; -1 when there is none yet.
    double lastTime = -1;

    // The sound stream that goes with the pictures (none: soundStream < 0).
    std::unique_ptr<AVCodecContext, CodecFree> soundCodec;
    std::unique_ptr<AVFrame, FrameFree> soundDecoded;
    std::unique_ptr<SwrContext, SwrFree> resampler;  // made at the first block, again when its kind changes
    // The input layout, format and rate the resampler was made for; every block is compared
    // against them.
    AVChannelLayout resampledLayout{};
    int resampledFormat = -1, resampledRate = 0;
    int soundStream = -1;
    AVRational soundTimeBase{1, 48000};
    // Output of one swr_convert call: kConvertFrames interleaved stereo s16 frames.
    std::vector<std::int16_t> converted;

    // format reads through io, so it is closed explicitly first.
    ~Demux()
    {
        av_channel_layout_uninit(&resampledLayout);
        format.reset();
        io.reset();
    }
};

// The in point is clamped to at least 0. The thread starts at once and does all opening itself, so
// errors surface later through Error and Next.
TPlayoutSource::TPlayoutSource(std::string path, std::int64_t inMs, std::int64_t outMs, const TPlayoutFormat& format,
                               const TPlayoutSettings& settings)
    : FPath(std::move(path)), FInMs(std::max<std::int64_t>(0, inMs)), FOutMs(outMs), FFormat(format), FSettings(settings)
{
    FThread = std::thread([this] { Run(); });
}

// FStop and the notify end every wait, and ReadFile returns AVERROR_EXIT. The thread is joined
// before the slots and the fd it uses are freed.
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

// Records the error; Next then answers Failed.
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
    // A size change counts as now even when the filesystem's mtime lags behind.
    if (st.st_size != FLastSize) {
        FLastSize = st.st_size;
        *lastChangeNs = std::max(*lastChangeNs, RealtimeNs());
    }
    *lastChangeNs = std::max(*lastChangeNs, mtime);
    return RealtimeNs() - *lastChangeNs < std::int64_t(FSettings.growWaitMs) * 1000000;
}

// Blocking read for the demuxer. At the end of the file it waits in kGrowthPoll steps while the
// file still grows, and returns AVERROR_EOF once it has stopped. EINTR is retried.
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
        // Waiting on FChanged under FLock lets the destructor's notify end the sleep at once.
        FChanged.wait_for(lock, kGrowthPoll, [this] { return FStop.load(); });
    }
}

std::int64_t TPlayoutSource::SeekFile(std::int64_t offset, int whence)
{
    // AVSEEK_SIZE asks for the total size: the file's current size, which may still grow.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(FFd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is masked off; the rest of whence is a plain SEEK_SET, SEEK_CUR or SEEK_END for
    // lseek.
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
    // Baseline for FileStillGrowing's size check; -1 if fstat fails, so the first check sees a
    // change.
    FLastSize = ::fstat(FFd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    return OpenDemux();
}

// Each attempt builds a fresh Demux and I/O context. A failed attempt is dropped, the fd is
// rewound, and the open is retried every 200 ms while the file grows. After opening, the picture
// decoder is required; the sound decoder is optional.
bool TPlayoutSource::OpenDemux()
{
    // A file the demuxer cannot read yet (a regular mp4 is readable only once finished, a
    // fragmented one once its first fragment is written) is tried again while it still grows.
    std::int64_t lastChange = 0;
    int ret = 0;
    for (;;) {
        FDemux = std::make_unique<Demux>();
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
        // No write flag and no write callback: the context only reads and seeks through this
        // source.
        FDemux->io.reset(avio_alloc_context(buffer, kIoBuffer, 0, this, &ReadPacket, nullptr, &SeekPacket));
        if (!FDemux->io) {
            av_free(buffer);
            Fail("out of memory");
            return false;
        }
        AVFormatContext* context = avformat_alloc_context();
        context->pb = FDemux->io.get();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        // A fragmented MP4 (a recording still written) is read fragment after fragment up to
        // its growing end, not only as far as it reached when it was opened: its header is read
        // as from a stream (no end known), and the demuxer goes on to the next fragment itself.
        const bool fragmented = FragmentedMp4(FFd);
        if (fragmented) {
            context->flags |= AVFMT_FLAG_IGNIDX;
            // Not seekable while opening, so the demuxer reads the header as from a stream instead
            // of seeking to the end.
            FDemux->io->seekable = 0;
        }
        ret = avformat_open_input(&context, FPath.c_str(), nullptr, nullptr);
        if (ret >= 0) {
            FDemux->format.reset(context);
            ret = avformat_find_stream_info(context, nullptr);
        }
        // Seekable again after opening, so avformat_seek_file in SeekDemux can reach SeekFile.
        FDemux->io->seekable = AVIO_SEEKABLE_NORMAL;
        // AVERROR_EXIT means ReadFile saw FStop, so no retry is made.
        if (ret >= 0 || FStop || ret == AVERROR_EXIT)
            break;
        // The failed attempt consumed bytes, so reading restarts from offset 0.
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
    Demux& d = *FDemux;
    AVFormatContext* format = d.format.get();
    const AVCodec* decoder = nullptr;
    d.stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d.stream < 0 || !decoder) {
        Fail(FPath + " has no picture to play");
        return false;
    }
    AVStream* stream = format->streams[d.stream];
    d.codec.reset(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(d.codec.get(), stream->codecpar);
    // 0 lets FFmpeg choose the number of decoding threads.
    d.codec->thread_count = 0;
    d.codec->pkt_timebase = stream->time_base;
    ret = avcodec_open2(d.codec.get(), decoder, nullptr);
    if (ret < 0) {
        Fail("cannot decode " + FPath + ": " + AvText(ret));
        return false;
    }
    // The sound: a file whose sound cannot be decoded still plays its pictures (in silence).
    const AVCodec* soundDecoder = nullptr;
    // Passing d.stream as the related stream prefers sound that belongs with the chosen pictures.
    d.soundStream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, d.stream, &soundDecoder, 0);
    if (d.soundStream >= 0 && soundDecoder) {
        AVStream* sound = format->streams[d.soundStream];
        d.soundCodec.reset(avcodec_alloc_context3(soundDecoder));
        avcodec_parameters_to_context(d.soundCodec.get(), sound->codecpar);
        d.soundCodec->pkt_timebase = sound->time_base;
        d.soundTimeBase = sound->time_base;
        if (avcodec_open2(d.soundCodec.get(), soundDecoder, nullptr) < 0)
            d.soundCodec.reset();
    }
    if (!d.soundCodec) {
        d.soundStream = -1;
    } else {
        d.soundDecoded.reset(av_frame_alloc());
        d.converted.assign(std::size_t(kConvertFrames) * kPlayoutChannels, 0);
        std::lock_guard<std::mutex> lock(FLock);
        // FSound is allocated once and survives reopening. For example, at 48000 Hz it holds 4 ×
        // 48000 × 2 = 384000 samples.
        if (FSound.empty())
            FSound.assign(std::size_t(kSoundSeconds) * std::size_t(FFormat.sampleRate) * kPlayoutChannels, 0);
    }
    // Other streams are discarded, so the demuxer does not return their packets.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != d.stream && static_cast<int>(i) != d.soundStream)
            format->streams[i]->discard = AVDISCARD_ALL;
    d.timeBase = stream->time_base;
    const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
    // Only a plausible rate (positive and under 1000 fps) replaces FFps; otherwise FFps keeps its
    // current value.
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000)
        FFps = av_q2d(rate);
    // format->duration is in microseconds, so dividing by 1000 gives milliseconds. FDurationMs
    // only grows and uses the out point when one is set.
    std::int64_t fileMs = format->duration != AV_NOPTS_VALUE ? format->duration / 1000 : 0;
    FDurationMs = std::max(FDurationMs.load(), FOutMs > FInMs ? FOutMs : fileMs);
    d.decoded.reset(av_frame_alloc());
    d.packet.reset(av_packet_alloc());
    return true;
}

// ms is relative to the file's start time; the target is in AV_TIME_BASE microseconds because the
// stream index is -1. The maximum timestamp equals the target, so the seek lands at or before it.
// If the demuxer cannot seek, the file is reopened from the start and Run skips pictures before
// from.
bool TPlayoutSource::SeekDemux(std::int64_t ms)
{
    Demux& d = *FDemux;
    AVFormatContext* format = d.format.get();
    const std::int64_t start = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
    const std::int64_t target = start + ms * 1000;
    if (avformat_seek_file(format, -1, INT64_MIN, target, target, 0) >= 0) {
        avcodec_flush_buffers(d.codec.get());
        if (d.soundCodec)
            avcodec_flush_buffers(d.soundCodec.get());
        // A fresh resampler is made at the next sound block.
        d.resampler.reset();  // holds sound from before the seek
        d.lastTime = -1;
        return true;
    }
    // The demuxer cannot seek in this file: read it again from the start.
    FDemux.reset();
    ::lseek(FFd, 0, SEEK_SET);
    return OpenDemux();
}

// Returns false only on stop or failure, and true also when the picture is dropped for an older
// seek. Waiting for a free slot holds the thread to at most kPictures pictures ahead.
bool TPlayoutSource::Deliver(AVFrame* decoded, double seconds, unsigned seek)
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
        // A new seek also wakes the wait, so a thread blocked on a full pool follows the seek.
        FChanged.wait(lock, [&] { return FStop || !FFree.empty() || seek != FSeek; });
        if (FStop)
            return false;
        if (seek != FSeek)
            return true;  // a picture from before the seek
        slot = FFree.back();
        FFree.pop_back();
    }
    AVFrame* out = FSlots[static_cast<std::size_t>(slot)].frame;
    // sws_getCachedContext reuses or replaces the context it is given, so ownership is released
    // into the call and taken back from its result. Same-size pictures use point sampling, which
    // only converts the pixel format.
    d.scaler.reset(sws_getCachedContext(d.scaler.release(), decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format),
                                        FFormat.width, FFormat.height, AV_PIX_FMT_UYVY422, SameSize(decoded) ? SWS_POINT : SWS_BILINEAR, nullptr,
                                        nullptr, nullptr));
    if (!d.scaler) {
        Fail("cannot convert the pictures of " + FPath);
        return false;
    }
    // Conversion runs outside FLock, so Next is not blocked meanwhile.
    sws_scale(d.scaler.get(), decoded->data, decoded->linesize, 0, decoded->height, out->data, out->linesize);
    std::lock_guard<std::mutex> lock(FLock);
    // A Seek during conversion returned FReady and FShown but not this slot, so it goes back to
    // FFree here.
    if (seek != FSeek) {
        FFree.push_back(slot);
        return true;
    }
    FSlots[static_cast<std::size_t>(slot)].time = seconds;
    FReady.push_back(slot);
    FChanged.notify_all();
    return true;
}

// The resampler is rebuilt when a block's format, rate or layout differs from the last. An
// unspecified layout gets the default for its channel count. If conversion cannot be set up, the
// block is dropped and plays as silence.
void TPlayoutSource::DeliverSound(AVFrame* decoded, double startSeconds, unsigned seek)
{
    Demux& d = *FDemux;
    const int rate = FFormat.sampleRate;
    if (!d.resampler || decoded->format != d.resampledFormat || decoded->sample_rate != d.resampledRate ||
        av_channel_layout_compare(&decoded->ch_layout, &d.resampledLayout) != 0) {
        AVChannelLayout in{};
        if (decoded->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, decoded->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&in, &decoded->ch_layout);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* swr = nullptr;
        const int ret = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, rate, &in, static_cast<AVSampleFormat>(decoded->format),
                                            decoded->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        d.resampler.reset(swr);
        if (ret < 0 || swr_init(swr) < 0) {
            d.resampler.reset();
            return;  // sound of a kind that cannot be converted: silence
        }
        av_channel_layout_uninit(&d.resampledLayout);
        av_channel_layout_copy(&d.resampledLayout, &decoded->ch_layout);
        d.resampledFormat = decoded->format;
        d.resampledRate = decoded->sample_rate;
    }
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(d.converted.data())};
    // At most kConvertFrames frames come out per call.
    const int n = swr_convert(d.resampler.get(), out, kConvertFrames, const_cast<const std::uint8_t**>(decoded->extended_data), decoded->nb_samples);
    if (n <= 0)
        return;
    const std::int64_t ts = decoded->best_effort_timestamp;
    // Position in output sample frames from the file's start; -1 without a timestamp. Example: ts
    // 96000 in 1/48000 with start 0 gives 2 s, or frame 96000 at a 48000 Hz output.
    const std::int64_t at = ts != AV_NOPTS_VALUE ? std::llround((ts * av_q2d(d.soundTimeBase) - startSeconds) * rate) : -1;

    std::lock_guard<std::mutex> lock(FLock);
    if (seek != FSeek)
        return;
    // Ring buffer: FSoundHead is the first held frame, FSoundCount the number held, and FSoundAt
    // the position of the head; end is the position just after the last.
    const std::size_t capacity = FSound.size() / kPlayoutChannels;
    const std::int64_t end = FSoundAt + std::int64_t(FSoundCount);
    // 20 ms, for example 960 frames at 48000 Hz.
    const std::int64_t tolerance = rate / 50;  // timestamps this close continue the sound before
    std::size_t skip = 0;
    // An empty buffer starts at this block's position.
    if (FSoundCount == 0 && at >= 0) {
        FSoundAt = at;
    } else if (at > end + tolerance) {
        // A gap in the file's sound: silence in its place.
        for (std::int64_t gap = at - end; gap > 0 && FSoundCount < capacity; --gap, ++FSoundCount) {
            const std::size_t i = (FSoundHead + FSoundCount) % capacity * kPlayoutChannels;
            FSound[i] = FSound[i + 1] = 0;
        }
    } else if (at >= 0 && at < end - tolerance) {
        // Overlap with what is held is skipped. Example: end 10000, at 9000, n 1024 skips 1000
        // frames and appends 24.
        skip = std::size_t(std::min<std::int64_t>(end - at, n));  // sound already held
    }
    // Once the buffer is full, the remaining frames are dropped, not overwritten.
    for (std::size_t k = skip; k < std::size_t(n) && FSoundCount < capacity; ++k, ++FSoundCount) {
        const std::size_t i = (FSoundHead + FSoundCount) % capacity * kPlayoutChannels;
        FSound[i] = d.converted[k * kPlayoutChannels];
        FSound[i + 1] = d.converted[k * kPlayoutChannels + 1];
    }
}

// Hands every frame the sound decoder has ready to DeliverSound.
void TPlayoutSource::DecodeSound(unsigned seek, double startSeconds)
{
    Demux& d = *FDemux;
    while (avcodec_receive_frame(d.soundCodec.get(), d.soundDecoded.get()) >= 0) {
        DeliverSound(d.soundDecoded.get(), startSeconds, seek);
        av_frame_unref(d.soundDecoded.get());
    }
}

void TPlayoutSource::Run()
{
    if (!OpenInput())
        return;
    // The out point in seconds; 0 plays to the end of the file.
    const double out = FOutMs > FInMs ? FOutMs / 1000.0 : 0;
    const double period = 1.0 / FFps.load();
    double from = FInMs / 1000.0;  // pictures that end before this are decoded, not shown
    unsigned seek = 0;
    bool draining = false, done = false;
    // A seek lands on the picture at or before its time, if the demuxer finds a key picture there
    // (a transport stream's seek may land between them, and the decoder then starts at the next
    // one): a first picture that comes too late asks for a seek further back.
    std::int64_t landMs = FInMs > 0 ? FInMs : -1, prerollMs = 0;
    // Every seek starts with landMs set, so the first picture decoded can trigger a retry with
    // more preroll.
    bool seekNow = landMs >= 0;
    std::int64_t seekMs = FInMs;
    while (!FStop) {
        {
            std::unique_lock<std::mutex> lock(FLock);
            // Done and no new seek: Ended is signalled, then the thread sleeps until a seek or
            // stop.
            if (done && seek == FSeek) {
                // The end: stay open for a seek back into the item.
                FEnded = true;
                FChanged.notify_all();
                FChanged.wait(lock, [&] { return FStop || seek != FSeek; });
            }
            if (seek != FSeek) {
                seek = FSeek;
                seekMs = landMs = FSeekMs;
                prerollMs = 0;
                seekNow = true;
            }
        }
        if (FStop)
            return;
        if (seekNow) {
            seekNow = false;
            // Example: seekMs 10000 with prerollMs 1000 seeks to 9000. Pictures before 10 s are
            // then decoded but skipped through from.
            if (!SeekDemux(std::max<std::int64_t>(0, seekMs - prerollMs)))
                return;
            from = seekMs / 1000.0;
            draining = done = false;
        }
        Demux& d = *FDemux;
        AVFormatContext* format = d.format.get();
        // Start time in seconds, subtracted so picture and sound times count from the file's
        // start.
        const double start = format->start_time != AV_NOPTS_VALUE ? format->start_time / double(AV_TIME_BASE) : 0;
        if (!draining) {
            const int ret = av_read_frame(format, d.packet.get());
            if (ret == AVERROR_EXIT || FStop)
                return;
            if (ret < 0) {
                // End or error: a null packet makes the decoder return what it still holds.
                draining = true;
                avcodec_send_packet(d.codec.get(), nullptr);
                if (d.soundCodec) {
                    avcodec_send_packet(d.soundCodec.get(), nullptr);
                    DecodeSound(seek, start);
                }
            } else {
                if (d.packet->stream_index == d.stream) {
                    avcodec_send_packet(d.codec.get(), d.packet.get());
                } else if (d.packet->stream_index == d.soundStream) {
                    avcodec_send_packet(d.soundCodec.get(), d.packet.get());
                    DecodeSound(seek, start);
                }
                av_packet_unref(d.packet.get());
            }
        }
        for (;;) {
            const int ret = avcodec_receive_frame(d.codec.get(), d.decoded.get());
            if (ret == AVERROR(EAGAIN))
                break;
            if (ret < 0) {
                // Drained without a picture after the seek: seek back further unless the seek
                // already starts at 0.
                if (draining && landMs >= 0 && seekMs - prerollMs > 0) {  // no picture after the seek
                    // The preroll doubles (1 s, 2 s, 4 s, …) until seekMs - prerollMs reaches 0,
                    // where retrying stops.
                    prerollMs = prerollMs > 0 ? prerollMs * 2 : 1000;
                    seekNow = true;
                } else {
                    done = draining;  // the decoder is drained
                }
                break;
            }
            const std::int64_t ts = d.decoded->best_effort_timestamp;
            // A picture without a timestamp follows the previous one by one period.
            double seconds = ts != AV_NOPTS_VALUE ? ts * av_q2d(d.timeBase) - start : d.lastTime + period;
            // A timestamp more than half a period behind the previous picture is replaced.
            if (d.lastTime >= 0 && seconds <= d.lastTime - period / 2)
                seconds = d.lastTime + period;  // timestamps that go back: keep the order of decoding
            d.lastTime = seconds;
            if (landMs >= 0) {
                // A first picture later than the landing point by more than 1% of a period means
                // the seek missed a key picture. Example: at 25 fps, landing at 10000 ms, a first
                // picture at 10.5 s exceeds 10.0004 and triggers a new seek to 9000 ms.
                if (seconds > landMs / 1000.0 + period / 100 && seekMs - prerollMs > 0) {
                    prerollMs = prerollMs > 0 ? prerollMs * 2 : 1000;
                    seekNow = true;
                    av_frame_unref(d.decoded.get());
                    break;
                }
                landMs = -1;
            }
            // Without an out point, the duration grows to the end of the latest picture.
            FDurationMs = std::max<std::int64_t>(FDurationMs.load(), out > 0 ? FOutMs : std::llround((seconds + period) * 1000));
            // A picture starting more than 0.99 periods before from ends before it. Example: from
            // 10.0 and period 0.04 skips 9.96 but keeps 9.97.
            if (seconds < from - period * 0.99) {
                av_frame_unref(d.decoded.get());
                continue;
            }
            // A picture starting within half a period of the out point is not shown. Example: out
            // 20.0 and period 0.04 ends at 19.98.
            if (out > 0 && seconds >= out - period / 2) {
                done = true;
                av_frame_unref(d.decoded.get());
                break;
            }
            // Blocks until a slot is free, a seek arrives or the source stops.
            const bool delivered = Deliver(d.decoded.get(), seconds, seek);
            av_frame_unref(d.decoded.get());
            if (!delivered)
                return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The output side

TPlayoutSource::Take TPlayoutSource::Next(double seconds, double halfPeriod)
{
    // Takes every ready picture due by seconds + halfPeriod and keeps the last, freeing the ones
    // passed over. Before any picture is shown, the first ready one is taken regardless of time.
    // With nothing taken it answers Same, Failed or Ended; otherwise it waits once for kTakeWait
    // and answers Waiting.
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

// The shown slot's UYVY plane, or nullptr before any picture is taken or after a Seek.
const std::uint8_t* TPlayoutSource::Bytes() const { return FShown >= 0 ? FSlots[static_cast<std::size_t>(FShown)].frame->data[0] : nullptr; }

int TPlayoutSource::RowBytes() const { return FShown >= 0 ? FSlots[static_cast<std::size_t>(FShown)].frame->linesize[0] : 0; }

// With align, the wanted position becomes the shown picture's time in frames; for example, 2.5 s
// at 48000 Hz is 120000. Frames before it are dropped. Output is silence until the held sound
// starts, then the held sound, then silence where it runs short. The wanted position always
// advances by frames.
void TPlayoutSource::TakeSound(std::int16_t* out, int frames, bool align)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (align)
        FSoundWant = std::llround(FShownTime * FFormat.sampleRate);
    const std::size_t capacity = FSound.size() / kPlayoutChannels;
    // Sound older than wanted is dropped (before the in point, or decoded too late).
    if (FSoundCount > 0 && FSoundAt < FSoundWant) {
        const std::size_t drop = std::size_t(std::min<std::int64_t>(FSoundWant - FSoundAt, std::int64_t(FSoundCount)));
        FSoundHead = (FSoundHead + drop) % capacity;
        FSoundCount -= drop;
        FSoundAt += std::int64_t(drop);
    }
    // Silence until the sound starts, the sound held, silence where it runs short.
    const std::size_t lead = FSoundCount > 0 ? std::size_t(std::clamp<std::int64_t>(FSoundAt - FSoundWant, 0, frames)) : std::size_t(frames);
    const std::size_t take = std::min(FSoundCount, std::size_t(frames) - lead);
    std::fill(out, out + lead * kPlayoutChannels, std::int16_t(0));
    for (std::size_t k = 0; k < take; ++k) {
        const std::size_t i = (FSoundHead + k) % capacity * kPlayoutChannels;
        out[(lead + k) * kPlayoutChannels] = FSound[i];
        out[(lead + k) * kPlayoutChannels + 1] = FSound[i + 1];
    }
    std::fill(out + (lead + take) * kPlayoutChannels, out + std::size_t(frames) * kPlayoutChannels, std::int16_t(0));
    if (take > 0) {
        FSoundHead = (FSoundHead + take) % capacity;
        FSoundCount -= take;
        FSoundAt += std::int64_t(take);
    }
    FSoundWant += frames;
}

// Bumps the counter the thread compares against, returns ready and shown slots to FFree and
// empties the sound. The thread picks up the new FSeekMs at its next loop. A negative time is
// clamped to 0.
void TPlayoutSource::Seek(std::int64_t ms)
{
    std::lock_guard<std::mutex> lock(FLock);
    ++FSeek;
    FSeekMs = std::max<std::int64_t>(0, ms);
    FFree.insert(FFree.end(), FReady.begin(), FReady.end());
    FReady.clear();
    if (FShown >= 0)
        FFree.push_back(FShown);
    FShown = -1;
    FEnded = false;
    FSoundHead = FSoundCount = 0;
    FChanged.notify_all();
}
