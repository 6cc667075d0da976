#include "file_finisher.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

QString AvText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

struct InputClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputClose {
    void operator()(AVFormatContext* c) const
    {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Flushes a folder to the disk (a rename in it).
bool SyncFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string Folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The encoders' nominal bit rates, one per track in file order (0 when unknown): a fragmented
// file's header, written before any sample, carries each in its sample entry's "btrt" box. The
// demuxer does not read them, and the regular file's boxes are computed from them.
void NominalBitRates(const uint8_t* d, size_t at, size_t end, std::vector<uint32_t>& rates)
{
    while (at + 8 <= end) {
        const uint32_t size = Be32(d + at);
        if (size < 8 || size > end - at)
            return;
        const char* type = reinterpret_cast<const char*>(d + at + 4);
        const auto is = [type](const char* t) { return std::memcmp(type, t, 4) == 0; };
        if (is("trak"))
            rates.push_back(0);
        if (is("btrt") && size >= 20 && !rates.empty())
            rates.back() = Be32(d + at + 16);  // bufferSizeDB, maxBitrate, avgBitrate
        // Boxes holding boxes, with the length of what comes before their children.
        size_t skip = 0;
        if (is("moov") || is("trak") || is("mdia") || is("minf") || is("stbl"))
            skip = 8;
        else if (is("stsd"))
            skip = 16;
        else if (is("avc1") || is("hvc1") || is("hev1") || is("mp4v"))
            skip = 8 + 78;  // visual sample entry
        else if (is("mp4a"))
            skip = 8 + 28;  // sound sample entry
        if (skip > 0 && skip <= size)
            NominalBitRates(d, at + skip, at + size, rates);
        at += size;
    }
}

std::vector<uint32_t> NominalBitRates(const std::string& path)
{
    std::vector<uint32_t> rates;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return rates;
    std::vector<uint8_t> head(256 * 1024);  // the header of a fragmented file comes first
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    if (got > 0)
        NominalBitRates(head.data(), 0, size_t(got), rates);
    return rates;
}

// The stream copy itself: every stream, packet and tag of in into out (as FFmpeg's own
// "-map 0 -c copy -copyts" does), so the regular file holds exactly what the fragments held;
// rates are the encoders' nominal bit rates by stream.
QString Copy(AVFormatContext* in, AVFormatContext* out, const std::vector<uint32_t>& rates)
{
    // A timecode track is no stream the muxer copies: it makes it again from the "timecode" tag
    // copied with the video stream. Its packets are left out (-1 in the map).
    std::vector<int> map(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* is = in->streams[i];
        if (is->codecpar->codec_type == AVMEDIA_TYPE_DATA && is->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd'))
            continue;
        map[i] = int(out->nb_streams);
        AVStream* os = avformat_new_stream(out, nullptr);
        if (!os || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0)
            return QStringLiteral("out of memory");
        // The input's tag is kept when the output's table accepts it for the codec.
        unsigned tag = 0;
        const AVCodecTag* const* table = out->oformat->codec_tag;
        if (!table || av_codec_get_id(table, is->codecpar->codec_tag) == is->codecpar->codec_id ||
            !av_codec_get_tag2(table, is->codecpar->codec_id, &tag))
            os->codecpar->codec_tag = is->codecpar->codec_tag;
        else
            os->codecpar->codec_tag = 0;
        if (i < rates.size() && rates[i] > 0)
            os->codecpar->bit_rate = rates[i];
        os->time_base = is->time_base;
        os->avg_frame_rate = is->avg_frame_rate;
        os->r_frame_rate = is->r_frame_rate;
        os->sample_aspect_ratio = is->sample_aspect_ratio;
        os->disposition = is->disposition;
        av_dict_copy(&os->metadata, is->metadata, 0);
        for (int k = 0; k < is->nb_side_data; ++k) {
            const AVPacketSideData& sd = is->side_data[k];
            uint8_t* data = av_stream_new_side_data(os, sd.type, sd.size);
            if (!data)
                return QStringLiteral("out of memory");
            std::memcpy(data, sd.data, sd.size);
        }
    }
    av_dict_copy(&out->metadata, in->metadata, 0);
    int ret = avformat_write_header(out, nullptr);
    if (ret < 0)
        return QStringLiteral("cannot write the header: ") + AvText(ret);
    std::unique_ptr<AVPacket, PacketFree> p(av_packet_alloc());
    if (!p)
        return QStringLiteral("out of memory");
    for (;;) {
        ret = av_read_frame(in, p.get());
        if (ret == AVERROR_EOF)
            break;
        if (ret < 0)
            return QStringLiteral("cannot read: ") + AvText(ret);
        const int to = p->stream_index >= 0 && unsigned(p->stream_index) < in->nb_streams ? map[size_t(p->stream_index)] : -1;
        if (to < 0) {
            av_packet_unref(p.get());
            continue;
        }
        const AVStream* is = in->streams[p->stream_index];
        p->stream_index = to;
        av_packet_rescale_ts(p.get(), is->time_base, out->streams[to]->time_base);
        p->pos = -1;
        ret = av_interleaved_write_frame(out, p.get());
        if (ret < 0)
            return QStringLiteral("cannot write: ") + AvText(ret);
    }
    ret = av_write_trailer(out);
    if (ret < 0)
        return QStringLiteral("cannot write the index: ") + AvText(ret);
    return QString();
}

}  // namespace

bool RecordingLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool RecordingLocked(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

std::string TFileFinisher::TemporaryName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, at) + '.' + path.substr(at) + ".finishing";
}

bool TFileFinisher::IsFragmented(int fd)
{
    // Top-level boxes: 32-bit size (1: a 64-bit size follows; 0: to the end) and type. A
    // regular file has its index before or after its media data; the first boxes tell.
    int64_t at = 0;
    for (int boxes = 0; boxes < 16; ++boxes) {
        uint8_t head[16];
        if (::pread(fd, head, sizeof head, at) < 8)
            return false;
        if (std::memcmp(head + 4, "moof", 4) == 0)
            return true;
        if (std::memcmp(head + 4, "mdat", 4) == 0 && boxes > 0) {
            // A regular file's data; a fragmented one has a moof before each mdat.
            return false;
        }
        uint64_t size = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | head[i];
        }
        if (size < 8)
            return false;
        at += int64_t(size);
    }
    return false;
}

QString TFileFinisher::Finish(const std::string& path, int* heldFd)
{
    const int check = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (check < 0)
        return QStringLiteral("cannot open: ") + QString::fromLocal8Bit(std::strerror(errno));
    const bool fragmented = IsFragmented(check);
    ::close(check);
    if (!fragmented)
        return QString();

    const std::string temporary = TemporaryName(path);
    // Locked from the start, so the finished file is never taken for a crash's leftover before
    // its list line is written.
    const int held = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (held < 0)
        return QStringLiteral("cannot create %1: ").arg(QString::fromStdString(temporary)) + QString::fromLocal8Bit(std::strerror(errno));
    RecordingLock(held);
    // The copy into the temporary file; its error text, or empty.
    const auto copy = [&]() -> QString {
        AVFormatContext* raw = nullptr;
        int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
        if (ret < 0)
            return QStringLiteral("cannot read: ") + AvText(ret);
        std::unique_ptr<AVFormatContext, InputClose> in(raw);
        ret = avformat_find_stream_info(in.get(), nullptr);
        if (ret < 0)
            return QStringLiteral("cannot read: ") + AvText(ret);
        // The container of the recording's own name (the temporary name has no extension to go by).
        AVFormatContext* rawOut = nullptr;
        ret = avformat_alloc_output_context2(&rawOut, nullptr, nullptr, path.c_str());
        if (ret < 0)
            return QStringLiteral("no muxer: ") + AvText(ret);
        std::unique_ptr<AVFormatContext, OutputClose> out(rawOut);
        ret = avio_open(&out->pb, temporary.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0)
            return QStringLiteral("cannot create %1: ").arg(QString::fromStdString(temporary)) + AvText(ret);
        const QString error = Copy(in.get(), out.get(), NominalBitRates(path));
        if (error.isEmpty() && (out->pb->error < 0 || avio_closep(&out->pb) < 0))
            return QStringLiteral("cannot write ") + QString::fromStdString(temporary);
        return error;
    };
    QString error = copy();
    // On the disk before it takes the name: a power cut after the rename finds the whole file.
    if (error.isEmpty() && ::fsync(held) != 0)
        error = QStringLiteral("cannot flush ") + QString::fromStdString(temporary);
    if (error.isEmpty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = QStringLiteral("cannot rename: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (!error.isEmpty()) {
        ::unlink(temporary.c_str());
        ::close(held);
        return error;
    }
    SyncFolder(Folder(path));
    if (heldFd)
        *heldFd = held;
    else
        ::close(held);
    return QString();
}

TFileFinisher::TFileFinisher() : FThread([this] { Run(); }) {}

TFileFinisher::~TFileFinisher()
{
    {
        std::lock_guard lock(FLock);
        FQuit = true;
    }
    FChanged.notify_all();
    FThread.join();
}

void TFileFinisher::Submit(TJob job)
{
    {
        std::lock_guard lock(FLock);
        FJobs.push_back(std::move(job));
    }
    FChanged.notify_all();
}

void TFileFinisher::Wait()
{
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FJobs.empty(); });
}

void TFileFinisher::Run()
{
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FQuit || !FJobs.empty(); });
        if (FJobs.empty())
            return;  // quit once every job is done
        TJob& job = FJobs.front();
        lock.unlock();
        int held = -1;
        const QString error = Finish(job.path, &held);
        struct stat st {};
        const int64_t size = ::stat(job.path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
        if (job.done)
            job.done(size, error);
        // Listed with its final size: no longer being written.
        if (held >= 0)
            ::close(held);
        if (job.lockFd >= 0)
            ::close(job.lockFd);
        lock.lock();
        FJobs.pop_front();
        FChanged.notify_all();
    }
}
