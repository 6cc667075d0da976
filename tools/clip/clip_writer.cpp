/*
 * Writes a clip from a TClipPlan into a media file. On the copy path it keeps whole GOPs of the
 * recordings as they are and encodes again only the frames of GOPs that the clip's edges cut. On
 * the encode path it decodes and encodes every frame; that path is taken when encoding is asked
 * for, when the plan has gaps to fill with black, or when the files differ. ClipWriter::Run first
 * checks the files against each other, then runs OpenOutput, then ProcessFile or WriteBlack for
 * each piece, and finally drains the encoders and writes the trailer. FOutFrame and FAudioOut
 * count the clip frames and sound samples written so far, which is how consecutive pieces join up.
 * Every failure is thrown and caught in WriteClip, which writes into OUT.part and renames it to
 * OUT only once the clip is complete.
 */
#include "clip_writer.h"

#include "av_util.h"
#include "options.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

using namespace ingest::media;

namespace {

// swr_free takes the pointer's address and clears it, so the deleter passes a local copy.
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;
// Closing this context closes the .part file. Run resets it right after the trailer, so the file
// is complete before WriteClip renames it.
struct AvioClose {
    void operator()(AVIOContext* io) const { avio_closep(&io); }
};
using AvioPtr = std::unique_ptr<AVIOContext, AvioClose>;

// A failure of the clip, with the operator's words; caught in WriteClip.
struct ClipFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Every error of the writer goes through here. WriteClip turns the text into the result's Error
// and removes the temporary file.
[[noreturn]] void Fail(const QString& text) { throw ClipFailure(text.toStdString()); }
QString Why(int code) { return QString::fromStdString(AvErrorText(code)); }

// A failed allocation is thrown as std::bad_alloc, which WriteClip reports as "out of memory".
PacketPtr NewPacket()
{
    PacketPtr p(av_packet_alloc());
    if (!p)
        throw std::bad_alloc();
    return p;
}
FramePtr NewFrame()
{
    FramePtr f(av_frame_alloc());
    if (!f)
        throw std::bad_alloc();
    return f;
}

// One recorded file: its demuxer, its picture stream and its first sound stream.
struct Source {
    QString Path;
    InputFormatPtr Format;
    AVStream* Video = nullptr;
    AVStream* Audio = nullptr;
    // Frame numbers count from this time, so frame 0 of a file is the first frame it shows. When
    // the stream does not give a start time, 0 is used.
    std::int64_t VideoStart = 0;  // pts of the first frame shown

    // Opening and probing the file throws when it cannot be opened or read, or when it has no
    // picture stream. A file without sound is accepted, and Audio then stays null.
    explicit Source(const QString& path) : Path(path)
    {
        AVFormatContext* c = nullptr;
        const QByteArray name = QFile::encodeName(path);
        int ret = avformat_open_input(&c, name.constData(), nullptr, nullptr);
        if (ret < 0)
            Fail(QStringLiteral("cannot open %1: %2").arg(path, Why(ret)));
        Format.reset(c);
        if ((ret = avformat_find_stream_info(c, nullptr)) < 0)
            Fail(QStringLiteral("cannot read %1: %2").arg(path, Why(ret)));
        const int v = av_find_best_stream(c, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (v < 0)
            Fail(QStringLiteral("%1 holds no pictures").arg(path));
        Video = c->streams[v];
        // The sound stream is looked up as related to the picture stream. With several programs in
        // one file, the sound of the pictures' own program is preferred.
        const int a = av_find_best_stream(c, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
        Audio = a >= 0 ? c->streams[a] : nullptr;
        VideoStart = Video->start_time != AV_NOPTS_VALUE ? Video->start_time : 0;
    }

    // A new decoder for one stream. Being given the stream's time base, it stamps its frames in
    // the same units FrameNumber converts from.
    CodecContextPtr OpenDecoder(const AVStream* s) const
    {
        const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
        if (!codec)
            Fail(QStringLiteral("no decoder for %1 in %2").arg(QString::fromLatin1(avcodec_get_name(s->codecpar->codec_id)), Path));
        CodecContextPtr c(avcodec_alloc_context3(codec));
        if (!c)
            throw std::bad_alloc();
        avcodec_parameters_to_context(c.get(), s->codecpar);
        c->pkt_timebase = s->time_base;
        const int ret = avcodec_open2(c.get(), codec, nullptr);
        if (ret < 0)
            Fail(QStringLiteral("cannot decode %1: %2").arg(Path, Why(ret)));
        return c;
    }
};

// The packet's presentation time, or its decoding time when it has none.
std::int64_t PacketTime(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

// Whether two files' pictures and sound can follow each other in one stream as they are.
QString CopyMismatch(const Source& a, const Source& b)
{
    // Returns empty when b can follow a as it is. Otherwise it returns the first difference in the
    // operator's words, and Run then switches the whole clip to encoding.
    const AVCodecParameters* x = a.Video->codecpar;
    const AVCodecParameters* y = b.Video->codecpar;
    if (x->codec_id != y->codec_id || x->width != y->width || x->height != y->height || x->format != y->format)
        return QStringLiteral("%1 has other pictures (codec, size or pixel format) than %2").arg(b.Path, a.Path);
    // The output stream carries only the first file's extradata. A file whose parameter sets
    // differ by even one byte could not be decoded with it.
    if (x->extradata_size != y->extradata_size || (x->extradata_size > 0 && std::memcmp(x->extradata, y->extradata, size_t(x->extradata_size)) != 0))
        return QStringLiteral("%1 was encoded with other settings than %2").arg(b.Path, a.Path);
    if (bool(a.Audio) != bool(b.Audio))
        return QStringLiteral("%1 and %2 differ in having sound").arg(a.Path, b.Path);
    if (a.Audio) {
        const AVCodecParameters* s = a.Audio->codecpar;
        const AVCodecParameters* t = b.Audio->codecpar;
        // For sound, only the codec, sample rate and channel count are compared. Sound packets are
        // copied whole, and their timestamps are rewritten in samples.
        if (s->codec_id != t->codec_id || s->sample_rate != t->sample_rate || s->ch_layout.nb_channels != t->ch_layout.nb_channels)
            return QStringLiteral("%1 has other sound than %2").arg(b.Path, a.Path);
    }
    return QString();
}

// H.264 in MP4 and MXF keeps its units length-prefixed with the parameter sets aside (avcC);
// the encoder writes start codes. The units of `annexB` rewritten with `lengthSize`-byte prefixes.
std::vector<std::uint8_t> AnnexBToLengthPrefixed(const std::uint8_t* data, int size, int lengthSize)
{
    // Bytes before the first start code are dropped. Each unit gets a big-endian length of
    // lengthSize bytes. For example, 00 00 00 01 67 AA 00 00 01 68 BB with lengthSize 4 becomes 00
    // 00 00 02 67 AA 00 00 00 02 68 BB.
    std::vector<std::uint8_t> out;
    auto startCode = [&](int i) {
        // A start code at i is 00 00 01, or 00 00 00 01. The four-byte form is found at its first
        // zero, so the unit ends before all of its zeros.
        return i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && (data[i + 2] == 1 || (i + 4 <= size && data[i + 2] == 0 && data[i + 3] == 1));
    };
    auto codeLength = [&](int i) { return data[i + 2] == 1 ? 3 : 4; };
    int i = 0;
    while (i < size && !startCode(i))
        ++i;
    while (i < size) {
        const int begin = i + codeLength(i);
        int end = begin;
        while (end < size && !startCode(end))
            ++end;
        int last = end;
        while (last > begin && data[last - 1] == 0)  // trailing zero bytes belong to the next start code
            --last;
        const int n = last - begin;
        for (int k = lengthSize - 1; k >= 0; --k)
            out.push_back(std::uint8_t(n >> (8 * k)));
        out.insert(out.end(), data + begin, data + last);
        i = end;
    }
    return out;
}

// The parameter sets of an avcC record as length-prefixed units (to put in front of a copied
// key frame after encoded frames, whose own parameter sets would otherwise stay in force).
std::vector<std::uint8_t> AvcParameterSets(const std::uint8_t* avcc, int size, int lengthSize)
{
    // Reads the avcC layout of ISO/IEC 14496-15. Byte 0 is version 1, and byte 5 onward holds the
    // sequence parameter sets, then the picture parameter sets, each with a 16-bit length. A short
    // record or another version gives no sets.
    std::vector<std::uint8_t> out;
    if (size < 7 || avcc[0] != 1)
        return out;
    int at = 5;
    for (int kind = 0; kind < 2 && at < size; ++kind) {
        // The count of sequence parameter sets is the low 5 bits of its byte. The count of picture
        // parameter sets is a whole byte.
        const int count = kind == 0 ? (avcc[at] & 0x1f) : avcc[at];
        ++at;
        for (int k = 0; k < count && at + 2 <= size; ++k) {
            const int n = (avcc[at] << 8) | avcc[at + 1];
            at += 2;
            // A set that runs past the end of the record drops all sets, not only that one.
            if (at + n > size)
                return {};
            for (int b = lengthSize - 1; b >= 0; --b)
                out.push_back(std::uint8_t(n >> (8 * b)));
            out.insert(out.end(), avcc + at, avcc + at + n);
            at += n;
        }
    }
    return out;
}

// An MPEG-2 GOP whose `dropped` leading B-pictures were left out: its GOP header says it is closed
// and its pictures count their display order (temporal reference) without them, as MXF's index
// and the decoders read it.
void CloseMpeg2Gop(std::uint8_t* data, int size, int dropped)
{
    // Scans for 00 00 01 start codes. In a GOP header (B8), byte 7 holds closed_gop (0x40) and
    // broken_link (0x20) after the 25-bit time code. In a picture header (00), the temporal
    // reference is byte 4 plus the top two bits of byte 5. Example: bytes 00 80 hold reference 2.
    // With 2 dropped, that becomes 0, and byte 5's low six bits are kept.
    for (int i = 0; i + 5 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (data[i + 3] == 0xB8 && i + 7 < size) {  // group of pictures: closed_gop on, broken_link off
            data[i + 7] = std::uint8_t((data[i + 7] | 0x40) & ~0x20);
        } else if (data[i + 3] == 0x00) {  // picture: 10 bits of temporal reference
            // Clamped at 0 so the 10-bit field never goes negative.
            const int reference = std::max(0, ((data[i + 4] << 2) | (data[i + 5] >> 6)) - dropped);
            data[i + 4] = std::uint8_t(reference >> 2);
            data[i + 5] = std::uint8_t((data[i + 5] & 0x3f) | ((reference & 3) << 6));
        }
        // Skips the start code just read. A start code within the last five bytes is not looked
        // at.
        i += 3;
    }
}

// Whether a container holds a codec: what the muxer says, and for MXF (which says nothing) sound
// only as PCM.
bool ContainerTakes(const AVOutputFormat* format, AVCodecID id)
{
    // 0 means the muxer refuses the codec. A negative answer, where the muxer cannot tell, counts
    // as accepted.
    if (avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 0)
        return false;
    // Any muxer name starting with "mxf" counts. For those, sound is accepted only within the
    // library's run of PCM codec ids, which ends just before the ADPCM ones.
    if (std::strncmp(format->name, "mxf", 3) == 0 && avcodec_get_type(id) == AVMEDIA_TYPE_AUDIO)
        return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
    return true;
}

// The codecs, codec options and pixel format of an --encode option text.
struct EncodeChoice {
    // An empty codec name means the recording's codec is used. AV_PIX_FMT_NONE keeps the
    // recording's pixel format. HasOptions is set only once an option text was parsed, and it
    // makes the encoders take those options instead of the recording's bit rate.
    QString VideoCodec, AudioCodec;
    int PixelFormat = AV_PIX_FMT_NONE;
    OptionSet Options;
    bool HasOptions = false;
};

// Blank text gives the default choice, as if no --encode text were given. A parse error becomes a
// ClipFailure that starts with `name`.
EncodeChoice ChooseEncoding(const QString& text, const QString& name)
{
    EncodeChoice choice;
    if (text.trimmed().isEmpty())
        return choice;
    try {
        choice.Options = ParseOptionText(text.toStdString(), false);
    } catch (const MediaError& e) {
        Fail(QStringLiteral("%1: %2").arg(name, QString::fromStdString(e.what())));
    }
    choice.HasOptions = true;
    if (auto c = StreamValue(choice.Options, "c", StreamRef{'v', 0, 0}))
        choice.VideoCodec = QString::fromStdString(*c);
    if (auto c = StreamValue(choice.Options, "c", StreamRef{'a', 0, 1}))
        choice.AudioCodec = QString::fromStdString(*c);
    if (auto p = StreamValue(choice.Options, "pix_fmt", StreamRef{'v', 0, 0}))
        choice.PixelFormat = av_get_pix_fmt(p->c_str());
    return choice;
}

// A given name is tried first as an encoder name, then as a codec name, so a codec name picks that
// codec's default encoder. A name that matches neither fails and does not fall back. Without a
// name, H.264 prefers libx264 when the library has it; otherwise the default encoder for the id is
// used, and failing that the clip fails.
const AVCodec* FindEncoder(const QString& name, AVCodecID id)
{
    if (!name.isEmpty()) {
        const QByteArray n = name.toLatin1();
        if (const AVCodec* c = avcodec_find_encoder_by_name(n.constData()))
            return c;
        if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(n.constData()))
            if (const AVCodec* c = avcodec_find_encoder(d->id))
                return c;
        Fail(QStringLiteral("no encoder \"%1\"").arg(name));
    }
    if (id == AV_CODEC_ID_H264)
        if (const AVCodec* c = avcodec_find_encoder_by_name("libx264"))
            return c;
    const AVCodec* c = avcodec_find_encoder(id);
    if (!c)
        Fail(QStringLiteral("no encoder for %1").arg(QString::fromLatin1(avcodec_get_name(id))));
    return c;
}

// Writes one clip. It keeps references to the plan, settings and result, so those must outlive it;
// WriteClip keeps them on its own stack. All picture timestamps are counted in FFrameTb, one tick
// per frame, so clip frame n has pts n until rescaled for the muxer.
class ClipWriter {
public:
    ClipWriter(const TClipPlan& plan, const TClipSettings& settings, TClipResult& result)
        : FPlan(plan), FSettings(settings), FResult(result), FRate{plan.RateNum, plan.RateDen}, FFrameTb{plan.RateDen, plan.RateNum}
    {}

    void Run(const QString& outPath, const QString& tempPath);

private:
    // Stop is an optional flag set by another thread. It is checked between pieces, packets and
    // black frames, so an interruption throws and the .part file is removed.
    void CheckStop() const
    {
        if (FSettings.Stop && FSettings.Stop->load())
            Fail(QStringLiteral("interrupted"));
    }
    // Reports the clip frames written so far out of the plan's total.
    void Report() const
    {
        if (FSettings.Progress)
            FSettings.Progress(FOutFrame, FPlan.Frames);
    }
    void OpenOutput(const QString& outPath, const QString& tempPath, const Source& ref);
    CodecContextPtr NewVideoEncoder(const AVCodecParameters* par, bool edge) const;
    void OpenAudioEncoder(const AVCodecParameters* par);
    void ProcessFile(const TClipPiece& piece);
    // One GOP (in decoding order, from its key frame) of the frames [first, end) of a file;
    // `previous` is the GOP before it (whose pictures leading frames of an open GOP refer to), and
    // `previousCopied` whether that one was copied. The GOP becomes the previous one.
    void ProcessGop(Source& src, std::vector<PacketPtr>& gop, std::vector<PacketPtr>& previous, bool& previousCopied, std::int64_t first,
                    std::int64_t end, std::int64_t outBase);
    // The frame number (from the file's first) of a time of the picture stream.
    std::int64_t FrameNumber(const Source& src, std::int64_t pts) const;
    // Copies the packets of a GOP whose frames are `from` or later (clip frame outBase + n - first).
    void CopyGop(std::vector<PacketPtr>& gop, const std::vector<std::int64_t>& numbers, std::int64_t from, std::int64_t first, std::int64_t outBase);
    // Decodes `previous` and `gop` and encodes their frames [from, to) again.
    void EncodeFrames(const Source& src, const std::vector<PacketPtr>& previous, const std::vector<PacketPtr>& gop, std::int64_t from,
                      std::int64_t to, std::int64_t first, std::int64_t outBase);
    void CopyAudio(const Source& src, AVPacket* pkt, std::int64_t first, std::int64_t outBase, std::int64_t outEnd);
    void DecodeAudio(const Source& src, AVCodecContext* dec, AVPacket* pkt, std::int64_t first, std::int64_t outBase, std::int64_t outEnd);
    void TakeSamples(AVFrame* decoded, std::int64_t srcSample, std::int64_t wantFrom, std::int64_t wantTo);
    void PadSilence(std::int64_t untilSample);
    void EncodeAudio(bool final);
    void EncodeVideoFrame(AVCodecContext* enc, AVFrame* frame, std::int64_t outIndex, bool edge);
    void DrainVideo(AVCodecContext* enc, bool edge);
    void WriteEncodedVideo(AVCodecContext* enc, bool edge);
    void WriteBlack(const TClipPiece& gap);
    void Write(AVPacket* pkt);
    // A clip frame's sound position, rounded to the nearest sample. At 25 fps and 48000 Hz, frame
    // 25 is sample 48000. At 30000/1001, frame 1 is 1601.6, which gives sample 1602.
    std::int64_t SampleOfFrame(std::int64_t frame) const { return av_rescale_q(frame, FFrameTb, AVRational{1, FSampleRate}); }

    const TClipPlan& FPlan;
    const TClipSettings& FSettings;
    TClipResult& FResult;
    const AVRational FRate, FFrameTb;
    // Decided in Run before OpenOutput. When true, FVideoEnc and FAudioEnc carry the whole clip.
    // When false, the members marked "copy path" are used.
    bool FEncodeAll = false;
    EncodeChoice FChoice;

    OutputFormatPtr FOut;
    AvioPtr FIo;
    AVStream* FOutVideo = nullptr;
    AVStream* FOutAudio = nullptr;
    CodecContextPtr FVideoEnc;  // encode path: the whole clip's encoder
    CodecContextPtr FEdgeEnc;   // copy path: the encoder of the edge being encoded
    CodecContextPtr FAudioEnc;
    SwsPtr FScale;
    SwrPtr FResample;
    FifoPtr FFifo;
    FramePtr FScaled, FAudioFrame;
    int FSampleRate = 0;
    AVCodecParameters* FRefVideo = nullptr;  // the first file's pictures (copy path)
    bool FLengthPrefixed = false;            // copy path: H.264 units length-prefixed
    int FLengthSize = 4;
    std::vector<std::uint8_t> FParameterSets;  // copy path: put in front of a key frame after an edge
    // Set by EncodeFrames and cleared by CopyGop. It makes the key frame of the next copied GOP
    // carry FParameterSets.
    bool FAfterEdge = false;
    // Copied and edge packets get a decoding time of FDelay frames before their show time. This
    // keeps decoding times rising across each switch between copied and encoded frames.
    int FDelay = 0;  // copy path: frames by which decoding runs ahead of showing

    std::int64_t FOutFrame = 0;  // the clip frames written
    std::int64_t FAudioOut = 0;  // the clip's sound samples written (copy) or queued (encode)
    std::int64_t FLastVideoDts = AV_NOPTS_VALUE;
};

// The first file's settings decide the output streams. The copy path is kept only when encoding
// was not asked for, the plan has no gaps, and every later file passes CopyMismatch against the
// first.
void ClipWriter::Run(const QString& outPath, const QString& tempPath)
{
    // Every file of the clip, opened once to check that they fit together.
    std::vector<QString> paths;
    // A file may appear in several pieces, for example where files overlap, but it is opened and
    // compared only once.
    for (const TClipPiece& p : FPlan.Pieces)
        if (!p.Gap() && std::find(paths.begin(), paths.end(), p.Path) == paths.end())
            paths.push_back(p.Path);
    if (paths.empty())
        Fail(QStringLiteral("nothing of the span was recorded"));
    Source ref(paths.front());
    FEncodeAll = FSettings.Encode;
    if (!FSettings.Encode && FPlan.GapFrames > 0) {
        FEncodeAll = true;
        FResult.Notes << QStringLiteral(
            "the gaps are filled with black and silence, so the whole clip is encoded again with the recording's settings");
    }
    FDelay = ref.Video->codecpar->video_delay;
    // Comparing stops at the first mismatch, because the encode path needs no match. FDelay then
    // holds the largest delay among the files compared so far.
    for (size_t i = 1; i < paths.size() && !FEncodeAll; ++i) {
        const Source other(paths[i]);
        const QString mismatch = CopyMismatch(ref, other);
        if (!mismatch.isEmpty()) {
            FEncodeAll = true;
            FResult.Notes << mismatch + QStringLiteral(", so the whole clip is encoded again");
        }
        FDelay = std::max(FDelay, other.Video->codecpar->video_delay);
    }
    // --encode options are read only when encoding was asked for. Encoding forced by gaps or
    // mismatches keeps the default choice, meaning the recording's codec and bit rate.
    if (FSettings.Encode)
        FChoice = ChooseEncoding(FSettings.EncodeOptions, FSettings.EncodeName);
    OpenOutput(outPath, tempPath, ref);
    Report();
    for (const TClipPiece& piece : FPlan.Pieces) {
        CheckStop();
        if (piece.Gap())
            WriteBlack(piece);
        else
            ProcessFile(piece);
    }
    // The sound is padded with silence up to the sample of the last frame written, so sound and
    // pictures end together before the encoders are flushed.
    if (FVideoEnc)
        DrainVideo(FVideoEnc.get(), false);
    if (FAudioEnc) {
        PadSilence(SampleOfFrame(FOutFrame));
        EncodeAudio(true);
    }
    const int ret = av_write_trailer(FOut.get());
    if (ret < 0)
        Fail(QStringLiteral("cannot finish %1: %2").arg(outPath, Why(ret)));
    // Closing the file here lets WriteClip rename it. Clearing pb means the format context no
    // longer points at the closed file.
    FIo.reset();
    FOut->pb = nullptr;
    FResult.SampleRate = FSampleRate;
    // A clip without a sound stream reports zero samples.
    FResult.AudioSamples = FOutAudio ? FAudioOut : 0;
}

// The container is chosen from OUT's name, not from the .part name, which has no known extension.
// The file written, though, is tempPath.
void ClipWriter::OpenOutput(const QString& outPath, const QString& tempPath, const Source& ref)
{
    AVFormatContext* c = nullptr;
    const QByteArray outName = QFile::encodeName(outPath);
    if (avformat_alloc_output_context2(&c, nullptr, nullptr, outName.constData()) < 0 || !c)
        Fail(QStringLiteral("cannot tell the container from the name %1 (use .mp4, .mov, .mxf, .ts ...)").arg(outPath));
    FOut.reset(c);
    const QByteArray tc = FPlan.Timecode.toLatin1();

    // Copied streams keep their codecs: the container must hold them.
    if (!FEncodeAll) {
        // Copied streams keep their codec, so on the copy path each of the reference file's
        // streams must be accepted by the container, or the clip fails before anything is written.
        for (const AVStream* in : {ref.Video, ref.Audio})
            if (in && !ContainerTakes(c->oformat, in->codecpar->codec_id))
                Fail(QStringLiteral("%1 cannot hold the recording's %2 %3 as it is; choose another container for OUT, or --encode")
                         .arg(QString::fromLatin1(c->oformat->name), QString::fromLatin1(avcodec_get_name(in->codecpar->codec_id)),
                              in == ref.Video ? QStringLiteral("pictures") : QStringLiteral("sound")));
    }
    FOutVideo = avformat_new_stream(c, nullptr);
    if (!FOutVideo)
        throw std::bad_alloc();
    // Clip time base of one tick per frame. avformat_write_header may change it, which is why
    // every packet is rescaled to FOutVideo->time_base before it is written.
    FOutVideo->time_base = FFrameTb;
    FOutVideo->avg_frame_rate = FRate;
    FOutVideo->r_frame_rate = FRate;
    if (FEncodeAll) {
        FVideoEnc = NewVideoEncoder(ref.Video->codecpar, false);
        avcodec_parameters_from_context(FOutVideo->codecpar, FVideoEnc.get());
    } else {
        avcodec_parameters_copy(FOutVideo->codecpar, ref.Video->codecpar);
        // Cleared so the muxer picks its own tag for the codec instead of the one from the
        // recording's container.
        FOutVideo->codecpar->codec_tag = 0;
        FRefVideo = ref.Video->codecpar;
        // H.264 whose extradata is an avcC record (first byte 1) keeps its units length-prefixed.
        // Edge packets must then be converted before they are written.
        FLengthPrefixed = FRefVideo->codec_id == AV_CODEC_ID_H264 && FRefVideo->extradata_size > 6 && FRefVideo->extradata[0] == 1;
        if (FLengthPrefixed) {
            // Length size from the low two bits of byte 4: 3 gives 4-byte lengths.
            FLengthSize = (FRefVideo->extradata[4] & 3) + 1;
            FParameterSets = AvcParameterSets(FRefVideo->extradata, FRefVideo->extradata_size, FLengthSize);
        } else if (FRefVideo->extradata_size > 0) {
            // Other codecs put their extradata in front of the key frame as it is. For MPEG-2, for
            // example, that is the sequence header.
            FParameterSets.assign(FRefVideo->extradata, FRefVideo->extradata + FRefVideo->extradata_size);
        }
    }
    if (ref.Video->sample_aspect_ratio.num > 0)
        FOutVideo->sample_aspect_ratio = ref.Video->sample_aspect_ratio;
    // The clip's first timecode is stored both on the picture stream and on the file, for muxers
    // that read either one.
    av_dict_set(&FOutVideo->metadata, "timecode", tc.constData(), 0);
    av_dict_set(&c->metadata, "timecode", tc.constData(), 0);

    if (ref.Audio) {
        FOutAudio = avformat_new_stream(c, nullptr);
        if (!FOutAudio)
            throw std::bad_alloc();
        FSampleRate = ref.Audio->codecpar->sample_rate;
        if (FSampleRate <= 0)
            Fail(QStringLiteral("%1: sound without a sample rate").arg(ref.Path));
        // Sound timestamps count samples: one tick per sample.
        FOutAudio->time_base = AVRational{1, FSampleRate};
        if (FEncodeAll) {
            OpenAudioEncoder(ref.Audio->codecpar);
            avcodec_parameters_from_context(FOutAudio->codecpar, FAudioEnc.get());
        } else {
            avcodec_parameters_copy(FOutAudio->codecpar, ref.Audio->codecpar);
            FOutAudio->codecpar->codec_tag = 0;
        }
    }
    const QByteArray tempName = QFile::encodeName(tempPath);
    AVIOContext* io = nullptr;
    int ret = avio_open(&io, tempName.constData(), AVIO_FLAG_WRITE);
    if (ret < 0)
        Fail(QStringLiteral("cannot write %1: %2").arg(tempPath, Why(ret)));
    FIo.reset(io);
    c->pb = io;
    ret = avformat_write_header(c, nullptr);
    if (ret < 0)
        Fail(QStringLiteral("cannot start %1: %2").arg(outPath, Why(ret)));
}

CodecContextPtr ClipWriter::NewVideoEncoder(const AVCodecParameters* par, bool edge) const
{
    // An edge encoder ignores the --encode codec, pixel format and options. Its frames sit between
    // copied ones, so it must produce the recording's codec in the recording's format.
    const AVCodec* codec = FindEncoder(edge ? QString() : FChoice.VideoCodec, par->codec_id);
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c)
        throw std::bad_alloc();
    c->width = par->width;
    c->height = par->height;
    c->pix_fmt = !edge && FChoice.PixelFormat != AV_PIX_FMT_NONE ? AVPixelFormat(FChoice.PixelFormat) : AVPixelFormat(par->format);
    c->sample_aspect_ratio = par->sample_aspect_ratio;
    c->time_base = FFrameTb;
    c->framerate = FRate;
    c->field_order = par->field_order;
    if (par->field_order != AV_FIELD_PROGRESSIVE && par->field_order != AV_FIELD_UNKNOWN)
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    c->color_range = par->color_range;
    c->color_primaries = par->color_primaries;
    c->color_trc = par->color_trc;
    c->colorspace = par->color_space;
    c->chroma_sample_location = par->chroma_location;
    // A key frame every half second, rounded: 25 fps gives 13 (12.5 rounded away from zero), and
    // 30000/1001 gives 15.
    c->gop_size = std::max(1, int(std::lround(av_q2d(FRate) / 2)));
    Dict options;
    if (!edge && FChoice.HasOptions) {
        // Options given with --encode replace all of the defaults below, including the recording's
        // bit rate.
        options = CodecOptionsFor(FChoice.Options, StreamRef{'v', 0, 0}, codec, true);
    } else {
        // The recording's bit rate when known. Otherwise H.264 gets CRF 18 and other codecs a
        // fixed quantizer of 2.
        if (par->bit_rate > 0) {
            c->bit_rate = par->bit_rate;
        } else if (codec->id == AV_CODEC_ID_H264) {
            options.Set("crf", "18");
        } else {
            // No bit rate known (MXF does not say): a fixed high quality.
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = FF_QP2LAMBDA * 2;
        }
        if (codec->id == AV_CODEC_ID_H264)
            options.Set("preset", "veryfast");
    }
    if (edge) {
        // Encoded frames go between copied GOPs: no reordering, so their decoding times follow
        // the copied ones'; the parameter sets travel with the frames.
        c->max_b_frames = 0;
    } else if (FOut->oformat->flags & AVFMT_GLOBALHEADER) {
        // Only the whole-clip encoder writes its parameter sets into the stream header. An edge
        // encoder keeps them in its packets.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    const int ret = avcodec_open2(c.get(), codec, options.Addr());
    if (ret < 0)
        Fail(QStringLiteral("cannot open the %1 encoder: %2").arg(QString::fromLatin1(codec->name), Why(ret)));
    return c;
}

void ClipWriter::OpenAudioEncoder(const AVCodecParameters* par)
{
    // If the container refuses this codec, 16-bit PCM is used instead, provided the container
    // takes it, and a note says so.
    const AVCodec* codec = FindEncoder(FChoice.AudioCodec, par->codec_id);
    if (!ContainerTakes(FOut->oformat, codec->id)) {
        // The recording's sound does not go into this container (AAC into MXF): PCM does.
        const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        if (pcm && ContainerTakes(FOut->oformat, pcm->id)) {
            FResult.Notes << QStringLiteral("%1 holds no %2 sound: the clip's sound is PCM")
                                 .arg(QString::fromLatin1(FOut->oformat->name), QString::fromLatin1(codec->name));
            codec = pcm;
        }
    }
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c)
        throw std::bad_alloc();
    c->sample_rate = par->sample_rate;
    // The channel layout is the default for the recording's channel count, at least one channel,
    // not the recording's own layout.
    av_channel_layout_default(&c->ch_layout, std::max(1, par->ch_layout.nb_channels));
    // The first sample format the encoder supports, so the resampler in TakeSamples converts to
    // it.
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AVSampleFormat(par->format);
    c->time_base = AVRational{1, par->sample_rate};
    Dict options;
    // The recording's bit rate is copied only without --encode options, and only for encoders with
    // a fixed frame size.
    if (FChoice.HasOptions)
        options = CodecOptionsFor(FChoice.Options, StreamRef{'a', 0, 1}, codec, true);
    else if (par->bit_rate > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        c->bit_rate = par->bit_rate;
    if (FOut->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int ret = avcodec_open2(c.get(), codec, options.Addr());
    if (ret < 0)
        Fail(QStringLiteral("cannot open the %1 encoder: %2").arg(QString::fromLatin1(codec->name), Why(ret)));
    FAudioEnc = std::move(c);
    // The FIFO starts at 4096 samples and grows as it is written. It holds samples until a whole
    // encoder frame is ready.
    FFifo.reset(av_audio_fifo_alloc(FAudioEnc->sample_fmt, FAudioEnc->ch_layout.nb_channels, 4096));
    FAudioFrame = NewFrame();
    if (!FFifo)
        throw std::bad_alloc();
}

void ClipWriter::Write(AVPacket* pkt)
{
    // The muxer takes the packet's data and leaves the packet blank, so callers may reuse or unref
    // it afterwards.
    const int ret = av_interleaved_write_frame(FOut.get(), pkt);
    if (ret < 0)
        Fail(QStringLiteral("cannot write the clip: %1").arg(Why(ret)));
}

// Writes one piece's frames [First, First + Count) as clip frames [outBase, outEnd), with its
// sound, on either path.
void ClipWriter::ProcessFile(const TClipPiece& piece)
{
    Source src(piece.Path);
    const std::int64_t first = piece.First, end = piece.First + piece.Count;
    const std::int64_t outBase = FOutFrame;  // the clip frame of the piece's first frame
    const std::int64_t outEnd = outBase + piece.Count;

    // Start near the GOP that holds the first frame (a second early, for the sound around it).
    if (first > 0) {
        // One second before the first frame. At 25 fps in 1/90000 units, first 100 seeks to
        // VideoStart + 360000 - 90000, frame 75's time, and the backward seek lands on a key frame
        // at or before that.
        const std::int64_t at =
            src.VideoStart + av_rescale_q(first, FFrameTb, src.Video->time_base) - av_rescale_q(1, AVRational{1, 1}, src.Video->time_base);
        // If seeking fails, reading restarts at the file's beginning. Frames before `first` are
        // then read and thrown away.
        if (av_seek_frame(src.Format.get(), src.Video->index, at, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(src.Format.get(), -1, 0, AVSEEK_FLAG_BACKWARD);
    }
    CodecContextPtr videoDec = src.OpenDecoder(src.Video);
    // Sound is decoded only on the encode path and only when the clip has a sound encoder.
    CodecContextPtr audioDec = FEncodeAll && src.Audio && FAudioEnc ? src.OpenDecoder(src.Audio) : nullptr;
    FramePtr frame = NewFrame();
    PacketPtr pkt = NewPacket();
    std::vector<PacketPtr> gop, previous;
    bool previousCopied = false;
    // The first key frame at or past `end` may still open a GOP with leading frames shown before
    // `end`. So pictures stop only at the second such key frame.
    int keysPastEnd = 0;  // the GOP after the clip's last may still hold leading frames of it
    bool videoDone = false, audioDone = !src.Audio || !FOutAudio;
    // Sound is read until half a second past the piece's end, in ms from the file's first frame.
    // For example, end 250 at 25 fps gives 10000 + 500 = 10500.
    const std::int64_t audioEndSrc = av_rescale_q(end, FFrameTb, AVRational{1, 1000}) + 500;  // ms after the first frame

    // Each decoded frame gets a number from its timestamp. Only frames inside [first, end) are
    // encoded, as clip frame outBase + n - first.
    auto receiveFrames = [&] {
        while (avcodec_receive_frame(videoDec.get(), frame.get()) >= 0) {
            const std::int64_t pts = frame->best_effort_timestamp;
            const std::int64_t n =
                av_rescale_q_rnd(pts - src.VideoStart, src.Video->time_base, FFrameTb, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
            if (n >= first && n < end)
                EncodeVideoFrame(FVideoEnc.get(), frame.get(), outBase + (n - first), false);
            av_frame_unref(frame.get());
        }
    };
    // Also stops at the end of what can be read. A shortfall is reported by the frame count check
    // after the loop.
    while (!(videoDone && audioDone)) {
        CheckStop();
        // The end of what can be read (a file still being written ends in a partial fragment);
        // a file that ends before its frames do is told below.
        if (av_read_frame(src.Format.get(), pkt.get()) < 0)
            break;
        if (pkt->stream_index == src.Video->index && !videoDone) {
            // Rounded to the nearest frame, so a timestamp a tick off still maps to its frame.
            const std::int64_t n = av_rescale_q_rnd(PacketTime(pkt.get()) - src.VideoStart, src.Video->time_base, FFrameTb,
                                                    AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
            const bool key = pkt->flags & AV_PKT_FLAG_KEY;
            if (key && n >= end && ++keysPastEnd == 2)
                videoDone = true;  // no frame of the clip follows
            if (FEncodeAll) {
                if (!videoDone) {
                    int sent = avcodec_send_packet(videoDec.get(), pkt.get());
                    if (sent == AVERROR(EAGAIN)) {
                        receiveFrames();
                        sent = avcodec_send_packet(videoDec.get(), pkt.get());
                    }
                    receiveFrames();
                }
            } else {
                // On the copy path a key frame ends the GOP gathered so far, which is handled
                // before the key frame starts the next one.
                if (key && !gop.empty())
                    ProcessGop(src, gop, previous, previousCopied, first, end, outBase);
                // Packets before the first key frame after the seek are not kept, since they
                // cannot be decoded on their own. After videoDone nothing more is gathered.
                if (!videoDone && (key || !gop.empty())) {
                    PacketPtr held(av_packet_clone(pkt.get()));
                    if (!held)
                        throw std::bad_alloc();
                    gop.push_back(std::move(held));
                }
            }
        } else if (src.Audio && pkt->stream_index == src.Audio->index && !audioDone) {
            // The packet's time in ms from the first picture, on the same scale as audioEndSrc.
            const std::int64_t ms = av_rescale_q(PacketTime(pkt.get()), src.Audio->time_base, AVRational{1, 1000}) -
                                    av_rescale_q(src.VideoStart, src.Video->time_base, AVRational{1, 1000});
            // Packets before the piece's sound are passed on too. CopyAudio and TakeSamples pick
            // the samples by position.
            if (ms > audioEndSrc)
                audioDone = true;
            else if (FEncodeAll)
                DecodeAudio(src, audioDec.get(), pkt.get(), first, outBase, outEnd);
            else
                CopyAudio(src, pkt.get(), first, outBase, outEnd);
        }
        av_packet_unref(pkt.get());
    }
    // Flushes the decoders so the last frames come out. On the copy path the last GOP gathered is
    // handled, since no key frame follows it.
    if (FEncodeAll) {
        avcodec_send_packet(videoDec.get(), nullptr);
        receiveFrames();
        if (audioDec) {
            DecodeAudio(src, audioDec.get(), nullptr, first, outBase, outEnd);
        }
    } else if (!gop.empty()) {
        ProcessGop(src, gop, previous, previousCopied, first, end, outBase);
    }
    // A file that ends before the frames its index promises, such as one still being recorded,
    // fails with the counts.
    if (FOutFrame != outEnd)
        Fail(QStringLiteral("%1 holds %2 of the %3 frames its index promises from frame %4")
                 .arg(piece.Path)
                 .arg(FOutFrame - outBase)
                 .arg(piece.Count)
                 .arg(first));
    if (FAudioEnc)
        PadSilence(SampleOfFrame(outEnd));  // a file with less sound than pictures
}

// Picks one of four ways to handle a GOP from the frame numbers of its packets: skip it, copy it,
// encode its leading frames and copy the rest, or encode the frames the clip cuts. Example with
// decoding order I8 B6 B7 P11 B9 B10: key 8, low 6 (open), high 11. Inside the clip after a copied
// GOP, it is copied whole. After an encoded edge, 6 and 7 are encoded again and 8 to 11 copied.
// With first 9, frames 9 to 11 are encoded from `previous` and this GOP.
void ClipWriter::ProcessGop(Source& src, std::vector<PacketPtr>& gop, std::vector<PacketPtr>& previous, bool& previousCopied, std::int64_t first,
                            std::int64_t end, std::int64_t outBase)
{
    std::vector<std::int64_t> numbers;
    numbers.reserve(gop.size());
    std::int64_t low = INT64_MAX, high = INT64_MIN;
    for (const PacketPtr& p : gop) {
        numbers.push_back(FrameNumber(src, PacketTime(p.get())));
        low = std::min(low, numbers.back());
        high = std::max(high, numbers.back());
    }
    // Leading frames (shown before the key frame) refer to the GOP before: an open GOP.
    const std::int64_t key = numbers.front();
    const bool open = low < key;
    bool copied = false;
    if (high < first || low >= end) {
        // Not in the clip.
    } else if (low >= first && high < end && (!open || previousCopied)) {
        CopyGop(gop, numbers, low, first, outBase);
        copied = true;
    } else if (open && key >= first && high < end) {
        // An open GOP after frames encoded again: its leading frames would refer to pictures that
        // are not in the clip as they were. They are encoded again too (no picture refers to
        // them), and the GOP from its key frame on is copied.
        EncodeFrames(src, previous, gop, std::max(first, low), key, first, outBase);
        CopyGop(gop, numbers, key, first, outBase);
        copied = true;
    } else {
        // A GOP the clip cuts: its frames inside the clip encoded again.
        const std::vector<PacketPtr> none;
        // A closed GOP decodes without the GOP before it. An open one needs it for its leading
        // frames' references.
        EncodeFrames(src, open ? previous : none, gop, std::max(first, low), std::min(end, high + 1), first, outBase);
    }
    // After the move, `gop` is cleared so the next GOP starts empty.
    previous = std::move(gop);
    gop.clear();
    previousCopied = copied;
    Report();
}

// For example, at 25 fps in 1/90000 units, pts 3601 is 1.0003 frames, so it is frame 1.
std::int64_t ClipWriter::FrameNumber(const Source& src, std::int64_t pts) const
{
    return av_rescale_q_rnd(pts - src.VideoStart, src.Video->time_base, FFrameTb, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// Copies packets in decoding order. Each gets its clip frame as pts and a dts counted up from
// FDelay frames before the first copied frame. Example with FDelay 2: edge frames 0 to 99 had dts
// -2 to 97, and the copied GOP from clip frame 100 continues at dts 98, 99, 100.
void ClipWriter::CopyGop(std::vector<PacketPtr>& gop, const std::vector<std::int64_t>& numbers, std::int64_t from, std::int64_t first,
                         std::int64_t outBase)
{
    // Decoding times follow the frames before: the k-th packet copied decodes D frames before the
    // first copied frame shows, plus k.
    std::int64_t k = 0, high = from;
    // The number of leading frames left out. MPEG-2 pictures are renumbered without them.
    const auto dropped = std::count_if(numbers.begin(), numbers.end(), [from](std::int64_t n) { return n < from; });
    for (size_t j = 0; j < gop.size(); ++j) {
        if (numbers[j] < from)
            continue;  // a leading frame encoded again
        const AVPacket* p = gop[j].get();
        PacketPtr out;
        // Only the key frame after an encoded edge gets the recording's parameter sets in front,
        // as one new packet with the key frame's properties.
        if (k == 0 && FAfterEdge && !FParameterSets.empty()) {
            out = NewPacket();
            Check(av_new_packet(out.get(), int(FParameterSets.size()) + p->size), "av_new_packet");
            std::memcpy(out->data, FParameterSets.data(), FParameterSets.size());
            std::memcpy(out->data + FParameterSets.size(), p->data, size_t(p->size));
            av_packet_copy_props(out.get(), p);
        } else {
            out.reset(av_packet_clone(p));
            if (!out)
                throw std::bad_alloc();
        }
        // Only MPEG-2 is rewritten here, and only when leading frames were dropped. The copy is
        // made writable first, because cloned packets share their data.
        if (dropped > 0 && FRefVideo && FRefVideo->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
            Check(av_packet_make_writable(out.get()), "av_packet_make_writable");
            CloseMpeg2Gop(out->data, out->size, int(dropped));
        }
        out->pts = outBase + (numbers[j] - first);
        out->dts = outBase + (from - first) - FDelay + k;
        out->duration = 1;
        out->stream_index = FOutVideo->index;
        out->pos = -1;
        av_packet_rescale_ts(out.get(), FFrameTb, FOutVideo->time_base);
        Write(out.get());
        high = std::max(high, numbers[j]);
        ++k;
    }
    FAfterEdge = false;
    // Moves past the latest frame shown, never back. Encoded leading frames may already have moved
    // it further.
    FOutFrame = std::max(FOutFrame, outBase + (high - first) + 1);
    FResult.CopiedFrames += k;
}

// Each call has its own decoder and edge encoder. The encoder is drained before returning, so all
// of its packets come before the next copied ones.
void ClipWriter::EncodeFrames(const Source& src, const std::vector<PacketPtr>& previous, const std::vector<PacketPtr>& gop, std::int64_t from,
                              std::int64_t to, std::int64_t first, std::int64_t outBase)
{
    if (to <= from)
        return;
    CodecContextPtr dec = src.OpenDecoder(src.Video);
    CodecContextPtr enc = NewVideoEncoder(src.Video->codecpar, true);
    FramePtr frame = NewFrame();
    auto receive = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            const std::int64_t n = FrameNumber(src, frame->best_effort_timestamp);
            if (n >= from && n < to)
                EncodeVideoFrame(enc.get(), frame.get(), outBase + (n - first), true);
            av_frame_unref(frame.get());
        }
    };
    // `previous` is sent first so the leading frames of an open GOP find their references.
    for (const std::vector<PacketPtr>* packets : {&previous, &gop})
        for (const PacketPtr& p : *packets) {
            if (avcodec_send_packet(dec.get(), p.get()) == AVERROR(EAGAIN)) {
                receive();
                avcodec_send_packet(dec.get(), p.get());
            }
            receive();
        }
    avcodec_send_packet(dec.get(), nullptr);
    receive();
    DrainVideo(enc.get(), true);
    FAfterEdge = true;
}

void ClipWriter::EncodeVideoFrame(AVCodecContext* enc, AVFrame* frame, std::int64_t outIndex, bool edge)
{
    AVFrame* in = frame;
    // A conversion is needed only when the frame's format or size differs from the encoder's. The
    // scaler is cached across calls.
    if (frame->format != enc->pix_fmt || frame->width != enc->width || frame->height != enc->height) {
        FScale.reset(sws_getCachedContext(FScale.release(), frame->width, frame->height, AVPixelFormat(frame->format), enc->width, enc->height,
                                          enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!FScale)
            Fail(QStringLiteral("cannot convert the pictures to %1").arg(QString::fromLatin1(av_get_pix_fmt_name(enc->pix_fmt))));
        // Allocated once at the encoder's size. The edge and whole-clip encoders share the
        // recording's size, but edge encoders use the recording's pixel format and the whole-clip
        // encoder may use --encode's, so a later encoder with another format would get a buffer of
        // the first one's format.
        if (!FScaled) {
            FScaled = NewFrame();
            FScaled->format = enc->pix_fmt;
            FScaled->width = enc->width;
            FScaled->height = enc->height;
            Check(av_frame_get_buffer(FScaled.get(), 0), "av_frame_get_buffer");
        }
        // The encoder may still hold a reference to the last converted picture. Making the frame
        // writable gives it a new buffer instead of overwriting that one.
        Check(av_frame_make_writable(FScaled.get()), "av_frame_make_writable");
        sws_scale(FScale.get(), frame->data, frame->linesize, 0, frame->height, FScaled->data, FScaled->linesize);
        av_frame_copy_props(FScaled.get(), frame);
        in = FScaled.get();
    }
    in->pts = outIndex;
    // Cleared so the encoder chooses frame types itself rather than take the decoded picture's.
    in->pict_type = AV_PICTURE_TYPE_NONE;
    int ret = avcodec_send_frame(enc, in);
    if (ret == AVERROR(EAGAIN)) {
        DrainVideo(enc, edge);  // not reached with the encoders used, which take frames while they hold packets
        ret = avcodec_send_frame(enc, in);
    }
    if (ret < 0)
        Fail(QStringLiteral("cannot encode a picture: %1").arg(Why(ret)));
    WriteEncodedVideo(enc, edge);
    FOutFrame = std::max(FOutFrame, outIndex + 1);
    FResult.EncodedFrames += 1;
    // Progress is reported every 25 clip frames, whatever the frame rate.
    if (outIndex % 25 == 0)
        Report();
}

void ClipWriter::DrainVideo(AVCodecContext* enc, bool edge)
{
    // After this flush the encoder takes no more frames. That is why each edge gets a new encoder
    // and FVideoEnc is drained only at the end of Run.
    avcodec_send_frame(enc, nullptr);
    WriteEncodedVideo(enc, edge);
}

// Writes the pictures the encoder has ready; an edge's packets take the copied stream's layout.
void ClipWriter::WriteEncodedVideo(AVCodecContext* enc, bool edge)
{
    PacketPtr pkt = NewPacket();
    while (avcodec_receive_packet(enc, pkt.get()) >= 0) {
        // On a copy path with avcC, the edge encoder's start-code units are rewritten into the
        // copied stream's length-prefixed form.
        if (edge && FLengthPrefixed) {
            const std::vector<std::uint8_t> units = AnnexBToLengthPrefixed(pkt->data, pkt->size, FLengthSize);
            PacketPtr out = NewPacket();
            Check(av_new_packet(out.get(), int(units.size())), "av_new_packet");
            std::memcpy(out->data, units.data(), units.size());
            av_packet_copy_props(out.get(), pkt.get());
            av_packet_unref(pkt.get());
            av_packet_move_ref(pkt.get(), out.get());
        }
        // Edge encoders have no B-frames, so packets come out in show order and dts = pts - FDelay
        // continues the copied stream's decoding times. The whole-clip encoder keeps its own dts.
        if (edge)
            pkt->dts = pkt->pts - FDelay;
        pkt->duration = 1;
        pkt->stream_index = FOutVideo->index;
        av_packet_rescale_ts(pkt.get(), FFrameTb, FOutVideo->time_base);
        Write(pkt.get());
    }
}

// Copies whole sound packets, restamped back to back at FAudioOut, so the clip's sound has no
// holes even where a source packet starts off the expected sample.
void ClipWriter::CopyAudio(const Source& src, AVPacket* pkt, std::int64_t first, std::int64_t outBase, std::int64_t outEnd)
{
    const AVRational samples{1, FSampleRate};
    std::int64_t duration = av_rescale_q(pkt->duration, src.Audio->time_base, samples);
    // A packet without a duration counts as the codec's frame size, or 1024 samples.
    if (duration <= 0)
        duration = src.Audio->codecpar->frame_size > 0 ? src.Audio->codecpar->frame_size : 1024;
    const std::int64_t start =
        av_rescale_q(PacketTime(pkt), src.Audio->time_base, samples) - av_rescale_q(src.VideoStart, src.Video->time_base, samples);
    // The source sample the clip's sound needs next, and the clip's last sample of this piece.
    const std::int64_t want = SampleOfFrame(first) + (FAudioOut - SampleOfFrame(outBase));
    // A packet is taken when more than half of it lies after `want`, and not when more than half
    // would run past the piece's end. With 1024-sample packets and want 48000, a packet at 47000
    // (47512 ≤ 48000) is skipped and one at 47600 (48112) is taken.
    if (start + duration / 2 <= want || FAudioOut + duration / 2 > SampleOfFrame(outEnd))
        return;
    pkt->pts = pkt->dts = FAudioOut;
    pkt->duration = duration;
    pkt->stream_index = FOutAudio->index;
    pkt->pos = -1;
    av_packet_rescale_ts(pkt, samples, FOutAudio->time_base);
    FAudioOut += duration;
    Write(pkt);
}

// A null packet flushes the decoder. Without a sound decoder nothing happens, and PadSilence after
// the piece fills its sound.
void ClipWriter::DecodeAudio(const Source& src, AVCodecContext* dec, AVPacket* pkt, std::int64_t first, std::int64_t outBase, std::int64_t outEnd)
{
    if (!dec)
        return;
    if (avcodec_send_packet(dec, pkt) < 0 && pkt)
        return;  // a damaged sound packet: its samples come as silence
    const AVRational samples{1, FSampleRate};
    FramePtr frame = NewFrame();
    while (avcodec_receive_frame(dec, frame.get()) >= 0) {
        if (frame->sample_rate != FSampleRate)
            Fail(QStringLiteral("%1 changes its sound's sample rate").arg(src.Path));
        const std::int64_t start =
            av_rescale_q(frame->best_effort_timestamp, src.Audio->time_base, samples) - av_rescale_q(src.VideoStart, src.Video->time_base, samples);
        // The wanted range is on the source's sample scale, starting at the sample matching
        // FAudioOut, so samples already queued are not queued again.
        const std::int64_t wantFrom = SampleOfFrame(first) + (FAudioOut - SampleOfFrame(outBase));
        const std::int64_t wantTo = SampleOfFrame(first) + (SampleOfFrame(outEnd) - SampleOfFrame(outBase));
        TakeSamples(frame.get(), start, wantFrom, wantTo);
        av_frame_unref(frame.get());
    }
}

// The samples of a decoded frame (its first at source sample srcSample) that fall in
// [wantFrom, wantTo), converted for the encoder and queued; what lies between is silence.
void ClipWriter::TakeSamples(AVFrame* decoded, std::int64_t srcSample, std::int64_t wantFrom, std::int64_t wantTo)
{
    // Only the overlap of the frame with the wanted range is used.
    const std::int64_t from = std::max(srcSample, wantFrom), to = std::min(srcSample + decoded->nb_samples, wantTo);
    if (to <= from)
        return;
    // A hole before the frame's first wanted sample is filled with silence of that many samples.
    if (from > wantFrom)
        PadSilence(FAudioOut + (from - wantFrom));
    // The resampler is made on the first frame, from that frame's format and layout, and then kept
    // for the rest of the clip.
    if (!FResample) {
        SwrContext* s = nullptr;
        if (swr_alloc_set_opts2(&s, &FAudioEnc->ch_layout, FAudioEnc->sample_fmt, FSampleRate, &decoded->ch_layout, AVSampleFormat(decoded->format),
                                decoded->sample_rate, 0, nullptr) < 0 ||
            swr_init(s) < 0) {
            swr_free(&s);
            Fail(QStringLiteral("cannot convert the sound for the encoder"));
        }
        FResample.reset(s);
    }
    const int skip = int(from - srcSample), count = int(to - from);
    std::vector<const std::uint8_t*> planes(size_t(std::max(1, decoded->ch_layout.nb_channels)));
    const int bytes = av_get_bytes_per_sample(AVSampleFormat(decoded->format));
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(decoded->format));
    // The read starts `skip` samples in. Planar formats shift each channel's plane. Packed formats
    // shift the one buffer by skip × bytes × channels: 100 samples of packed stereo 16-bit is 400
    // bytes.
    for (size_t c = 0; c < planes.size(); ++c)
        planes[c] = planar ? decoded->extended_data[c] + std::int64_t(skip) * bytes
                           : decoded->extended_data[0] + std::int64_t(skip) * bytes * decoded->ch_layout.nb_channels;
    FramePtr converted = NewFrame();
    converted->format = FAudioEnc->sample_fmt;
    converted->nb_samples = count;
    av_channel_layout_copy(&converted->ch_layout, &FAudioEnc->ch_layout);
    Check(av_frame_get_buffer(converted.get(), 0), "av_frame_get_buffer");
    const int got = swr_convert(FResample.get(), converted->extended_data, count, planes.data(), count);
    if (got < 0)
        Fail(QStringLiteral("cannot convert the sound: %1").arg(Why(got)));
    Check(av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(converted->extended_data), got), "av_audio_fifo_write");
    // Counts the samples the resampler gave back, which is what the FIFO received.
    FAudioOut += got;
    EncodeAudio(false);
}

// Queues silence up to clip sample untilSample. Nothing happens without a sound encoder, or when
// that sample is already reached.
void ClipWriter::PadSilence(std::int64_t untilSample)
{
    if (!FAudioEnc || untilSample <= FAudioOut)
        return;
    const int n = int(untilSample - FAudioOut);
    FramePtr silence = NewFrame();
    silence->format = FAudioEnc->sample_fmt;
    silence->nb_samples = n;
    av_channel_layout_copy(&silence->ch_layout, &FAudioEnc->ch_layout);
    Check(av_frame_get_buffer(silence.get(), 0), "av_frame_get_buffer");
    av_samples_set_silence(silence->extended_data, 0, n, FAudioEnc->ch_layout.nb_channels, FAudioEnc->sample_fmt);
    Check(av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(silence->extended_data), n), "av_audio_fifo_write");
    FAudioOut += n;
    EncodeAudio(false);
}

// Sends the FIFO's samples to the encoder in frames of its frame size, or 1024 when the encoder
// does not fix one. `final` also sends a last short frame and flushes.
void ClipWriter::EncodeAudio(bool final)
{
    const int chunk = FAudioEnc->frame_size > 0 ? FAudioEnc->frame_size : 1024;
    // The clip sample of the FIFO's first sample. With 5000 samples counted and 904 still queued,
    // that is sample 4096, which becomes the next frame's pts.
    std::int64_t sent = FAudioOut - av_audio_fifo_size(FFifo.get());  // the clip sample of the fifo's first
    PacketPtr pkt = NewPacket();
    auto drain = [&] {
        while (avcodec_receive_packet(FAudioEnc.get(), pkt.get()) >= 0) {
            pkt->stream_index = FOutAudio->index;
            av_packet_rescale_ts(pkt.get(), AVRational{1, FSampleRate}, FOutAudio->time_base);
            Write(pkt.get());
        }
    };
    while (av_audio_fifo_size(FFifo.get()) >= chunk || (final && av_audio_fifo_size(FFifo.get()) > 0)) {
        const int n = std::min(chunk, av_audio_fifo_size(FFifo.get()));
        av_frame_unref(FAudioFrame.get());
        FAudioFrame->format = FAudioEnc->sample_fmt;
        FAudioFrame->nb_samples = n;
        FAudioFrame->sample_rate = FSampleRate;
        av_channel_layout_copy(&FAudioFrame->ch_layout, &FAudioEnc->ch_layout);
        Check(av_frame_get_buffer(FAudioFrame.get(), 0), "av_frame_get_buffer");
        av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(FAudioFrame->extended_data), n);
        FAudioFrame->pts = sent;
        sent += n;
        const int ret = avcodec_send_frame(FAudioEnc.get(), FAudioFrame.get());
        if (ret < 0)
            Fail(QStringLiteral("cannot encode the sound: %1").arg(Why(ret)));
        drain();
    }
    if (final) {
        avcodec_send_frame(FAudioEnc.get(), nullptr);
        drain();
    }
}

// Encodes one black picture gap.Count times as consecutive clip frames. This happens only on the
// encode path, since gaps force it, so FVideoEnc exists.
void ClipWriter::WriteBlack(const TClipPiece& gap)
{
    FramePtr black = NewFrame();
    black->format = FVideoEnc->pix_fmt;
    black->width = FVideoEnc->width;
    black->height = FVideoEnc->height;
    Check(av_frame_get_buffer(black.get(), 0), "av_frame_get_buffer");
    const ptrdiff_t lines[4] = {black->linesize[0], black->linesize[1], black->linesize[2], black->linesize[3]};
    // Black according to the encoder's pixel format and color range.
    Check(av_image_fill_black(black->data, lines, FVideoEnc->pix_fmt, FVideoEnc->color_range, black->width, black->height), "av_image_fill_black");
    const std::int64_t base = FOutFrame;
    for (std::int64_t i = 0; i < gap.Count; ++i) {
        CheckStop();
        // The encoder may hold the previous copy, so the frame is made writable before it is sent
        // again.
        Check(av_frame_make_writable(black.get()), "av_frame_make_writable");
        EncodeVideoFrame(FVideoEnc.get(), black.get(), base + i, false);
    }
    // EncodeVideoFrame counted these frames as encoded. They are moved to the black count.
    FResult.EncodedFrames -= gap.Count;
    FResult.BlackFrames += gap.Count;
    // The gap gets silence up to its last frame, so the next piece's sound starts in line with its
    // pictures.
    PadSilence(SampleOfFrame(FOutFrame));
}

}  // namespace

// Only errors from the media libraries are logged.
void QuietClipLibraries() { av_log_set_level(AV_LOG_ERROR); }

// A plan with an Error is returned as is. Otherwise the clip goes to OUT.part, which is renamed to
// OUT only on success and removed on any caught failure.
TClipResult WriteClip(const TClipPlan& plan, const QString& outPath, const TClipSettings& settings)
{
    TClipResult result;
    if (!plan.Error.isEmpty()) {
        result.Error = plan.Error;
        return result;
    }
    const QString tempPath = outPath + QStringLiteral(".part");
    try {
        {
            // The writer lives in its own scope, so its files are closed and contexts freed before
            // the rename.
            ClipWriter writer(plan, settings, result);
            writer.Run(outPath, tempPath);
        }
        if (!QFile::exists(tempPath))
            Fail(QStringLiteral("the clip was not written"));
        // QFile::rename does not replace an existing file, so any earlier OUT is removed first.
        QFile::remove(outPath);
        if (!QFile::rename(tempPath, outPath))
            Fail(QStringLiteral("cannot name the clip %1").arg(outPath));
        result.Ok = true;
    } catch (const ClipFailure& e) {
        result.Error = QString::fromStdString(e.what());
    } catch (const MediaError& e) {
        result.Error = QString::fromStdString(e.what());
    } catch (const std::bad_alloc&) {
        result.Error = QStringLiteral("out of memory");
    }
    if (!result.Ok)
        QFile::remove(tempPath);
    return result;
}
