#include "input_stage.h"

#include "decklink.h"
#include "filters.h"
#include "formats.h"
#include "recording_stage.h"
#include "sysmon.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace {

// The exact rational behind a frame rate given as a double (25, 29.97002997..., 59.94...).
void RateToRational(double rate, int& num, int& den)
{
    num = 0;
    den = 1;
    if (!(rate > 0))
        return;
    if (std::abs(rate - std::round(rate)) < 1e-6) {
        num = int(std::lround(rate));
    } else if (std::abs(rate * 1.001 - std::round(rate * 1.001)) < 1e-4) {
        num = int(std::lround(rate * 1.001)) * 1000;
        den = 1001;
    } else {
        num = int(std::lround(rate * 1000));
        den = 1000;
    }
}

}  // namespace

qint64 TInputGeometry::RawFrameBytes() const
{
    if (CardFrameBytes > 0)
        return CardFrameBytes;
    // Decoded frames: the packed size of the ring's pixel format.
    return av_image_get_buffer_size(AVPixelFormat(PixelFormat), VideoWidth, VideoHeight, 1);
}

QString TInputGeometry::FrameInputOptions() const
{
    return QStringLiteral("-f frameinput -input_type yuv -pix_fmt %1 %2 -r %3 -s %4x%5")
        .arg(PixelFormatName(PixelFormat), VCodec, FrameRateText(FrameRate))
        .arg(VideoWidth)
        .arg(VideoHeight);
}

void TRings::Reset(qint64 size)
{
    Size = size;
    CBV.Reset(size);
    CBA.Reset(size);
    CBAPVW.Reset(size);
}

bool TInputStage::DecodedInputInfo(ingest::media::InputInfo& info) const
{
    if (!InEncoder.Working())
        return false;
    info = InEncoder.GetInputInfo(0, 0);
    return true;
}

TInputStage::TInputStage(const TReportSink& sink, const TRecordingStage& recording) : FSink(sink), FRecording(recording)
{
    InEncoder.SetReadTimeout(-1);
    InEncoder.SetWriteTimeout(-1);
}

TInputStage::~TInputStage() { Stop(); }

void TInputStage::Stop()
{
    InEncoder.Stop(true);
    if (FDeckLink)
        FDeckLink->Deinit();
}

void TInputStage::ClearBuffers(qint64 size)
{
    Rings.Reset(size);
    FHeldFrameValid = false;
    FAudioWorkFill = 0;
    FAudioChunkIndex = 0;
}

void TInputStage::TakeStreams(const ingest::media::InputInfo& info, bool fileInput, int pvwScale)
{
    using Type = ingest::media::StreamInfo::Type;
    TInputGeometry& g = Geometry;
    g.TotalAudioChannels = 0;
    g.AudioChannels = -1;
    for (const auto& s : info.streams) {
        if (s.type == Type::kVideo && g.VideoWidth < 0) {
            g.VideoWidth = s.width;
            g.VideoHeight = s.height;
            // The rings hold a format the name table knows; others are converted on decoding.
            g.PixelFormat = PixelFormatName(s.pix_fmt).startsWith(QLatin1String("unknown")) ? 0 : s.pix_fmt;
            g.FrameRate = s.frame_rate;
        } else if (s.type == Type::kAudio) {
            // A file is opened with "-ac 2": each of its audio streams is decoded as stereo.
            const int channels = fileInput ? 2 : s.channels;
            g.TotalAudioChannels += channels;
            if (g.AudioChannels < 0) {
                g.AudioChannels = channels;
                g.AudioSampleRate = s.sample_rate;
            }
        }
    }
    // The rings carry one audio stream (the input's main one, as FFmpeg chooses it) mixed to the
    // total channel count, so chunk sizes, levels and the recording's wave input all agree.
    if (g.TotalAudioChannels > 0)
        g.AudioChannels = g.TotalAudioChannels;
    g.SampleFormat = 1;
    g.FrameLSize = qint64(g.VideoWidth) * g.VideoHeight;
    g.FrameCSize = g.FrameLSize / 4;
    ComputeAudioGeometry(pvwScale);
}

void TInputStage::ComputeAudioGeometry(int pvwScale)
{
    TInputGeometry& g = Geometry;
    RateToRational(g.FrameRate, g.FrameRateNum, g.FrameRateDen);
    g.AudioBitRate = g.AudioChannels > 0 ? qint64(16) * g.AudioSampleRate * g.AudioChannels / 8 : 0;
    const int bytesPerFrame = std::max(g.AudioChannels, 0) * 2;
    // Audio chunks hold whole sample frames following the video rate exactly; the largest
    // chunk is FrameASize (equal to the exact size at integer rates).
    const double samplesPerFrame = g.FrameRate > 0 && g.AudioSampleRate > 0 ? g.AudioSampleRate / g.FrameRate : 0;
    g.FrameASize = qint64(std::ceil(samplesPerFrame - 1e-9)) * bytesPerFrame;
    g.FrameAPVWSize = g.FrameRate > 0 ? std::llround(192000 / g.FrameRate) : 0;
    g.FrameLPVWSize = g.FrameLSize / pvwScale / pvwScale;
    g.FrameCPVWSize = g.FrameLPVWSize / 4;
    VUCount = std::clamp(g.TotalAudioChannels, 0, kMaxLevels);
    for (auto& v : VUValues)
        v = 0;
    FAudioWork.assign(size_t(std::max<qint64>(g.FrameASize, 0)) * 8 + 65536, 0);
    FAudioWorkFill = 0;
    FAudioChunkIndex = 0;
    FLevelChunk.assign(size_t(std::max<qint64>(g.FrameASize, 0)), 0);
    FStatus.Levels.assign(size_t(VUCount), 0);
}

bool TInputStage::StartDecoding(int task)
{
    FOA.on_write_header = nullptr;
    FOA.on_write_frame = [this](const uint8_t* data, int size, int64_t) { VideoArrived(data, size_t(size)); };
    WOA.on_write_wave = [this](const uint8_t* data, int size) { PushAudio(data, size_t(size)); };
    InEncoder.on_terminate = [this](int t, const std::string& error) {
        if (t < 0)
            return;
        FSink.Post([this, text = QString::fromStdString(error)] {
            if (OnEnded)
                OnEnded(text);
        });
    };
    const TInputGeometry& g = Geometry;
    const QString video = QStringLiteral("-f rawyuv -c:v rawvideo -pix_fmt ") + PixelFormatName(g.PixelFormat);
    if (g.VideoWidth > 0 && !InEncoder.AddOutput(task, FOA.Name(), video.toStdString()))
        return false;
    if (g.TotalAudioChannels > 0) {
        const QString audio = QStringLiteral("-f waveoutput -c:a %1 -ar %2 -ac %3 ")
                                  .arg(SampleCodecName(g.SampleFormat))
                                  .arg(g.AudioSampleRate)
                                  .arg(g.TotalAudioChannels);
        if (!InEncoder.AddOutput(task, WOA.Name(), audio.toStdString()))
            return false;
    }
    return InEncoder.Start();
}

QString TInputStage::OpenCard(const TProfile& profile, quint64 paintHandle, int pvwScale)
{
    FDeckLink.reset();  // a card opened before is stopped and freed first
    FDeckLink = std::make_unique<TDeckLink>();
    FNoSignalFrame = false;
    FNoSignalFrames = -1;
    FCardOpening = true;
    FDeckLink->SetOnStatus([this](TDeckLink*, const QString& status) {
        if (status == QLatin1String("No Input Source"))
            FNoSignalFrame = true;  // reported by the frame's arrival, once per loss
        if (status == QLatin1String("Virtual source") || status == QLatin1String("No Input Source"))
            return;
        if (FCardOpening)
            return;  // the opening's own result says what went wrong
        FSink.Post([this, status] {
            if (OnCardLost)
                OnCardLost(status);
        });
    });
    const auto failed = [this](const QString& reason) {
        FCardOpening = false;
        FDeckLink->Deinit();
        return reason.isEmpty() ? QStringLiteral("the capture card did not open") : reason;
    };
    if (!FDeckLink->Init(profile.DeckCard))
        return failed(FDeckLink->LastError());
    FDeckLink->GetDevicesList(sld);
    FDeckLink->GetModesList(slv, sla, slPF);

    // The ring holds the card's frames as they come: '2vuy', 'v210' (decoded by the v210
    // decoder), or the card's own 32-bit format, A, R, G, B bytes; the encoder converts.
    TInputGeometry& g = Geometry;
    switch (profile.DeckPixelFormat) {
    case DeckPixel10BitYUV:
        g.PixelFormat = AV_PIX_FMT_YUV422P10LE;
        g.VCodec = QStringLiteral("-vcodec v210");
        g.BitPerSample = 20;
        break;
    case DeckPixel8BitARGB:
        g.PixelFormat = AV_PIX_FMT_ARGB;
        g.VCodec.clear();
        g.BitPerSample = 32;
        break;
    default:
        g.PixelFormat = AV_PIX_FMT_UYVY422;
        g.VCodec.clear();
        g.BitPerSample = 16;
        break;
    }

    // The geometry comes from the chosen mode and audio setting, before any frame arrives.
    const auto& modes = FDeckLink->Modes();
    if (profile.DeckFormat < 0 || size_t(profile.DeckFormat) >= modes.size())
        return failed(QStringLiteral("display mode %1 is not offered by the card").arg(profile.DeckFormat));
    const auto& mode = modes[size_t(profile.DeckFormat)];
    g.VideoWidth = mode.width;
    g.VideoHeight = mode.height;
    g.FrameRate = mode.frameDuration > 0 ? double(mode.timeScale) / double(mode.frameDuration) : -1;
    // What the card stores per frame (v210 rows are padded: the slack covers them).
    g.CardFrameBytes = qint64(g.VideoWidth) * g.VideoHeight * g.BitPerSample / 8 + (profile.DeckPixelFormat == DeckPixel10BitYUV ? 480000 : 0);
    const QString audioMode = profile.DeckAudio >= 0 && profile.DeckAudio < sla.size() ? sla[profile.DeckAudio] : QString();
    g.AudioChannels = AudioModeChannels(audioMode);
    g.AudioSampleRate = AudioModeFrequency(audioMode);
    g.SampleFormat = 1;
    g.FrameLSize = qint64(g.VideoWidth) * g.VideoHeight;
    g.FrameCSize = g.FrameLSize / 2;
    g.TotalAudioChannels = g.AudioChannels;
    ComputeAudioGeometry(pvwScale);
    if (mode.frameDuration > 0) {  // the card's exact rate
        g.FrameRateNum = int(mode.timeScale);
        g.FrameRateDen = int(mode.frameDuration);
    }

    FDeckLink->SetOnVideoArrived([this](TDeckLink*, const TFrameInfo& f) {
        SignalArrived(FNoSignalFrame);
        FNoSignalFrame = false;
        VideoArrived(f.Packetdata, size_t(f.PacketSize));
    });
    FDeckLink->SetOnAudioArrived([this](TDeckLink*, const TAudioInfo& a) { AudioArrived(a.Packetdata, size_t(a.Size)); });
    if (!FDeckLink->Start(profile.DeckCard, profile.DeckFormat, profile.DeckPixelFormat, profile.DeckAudio, paintHandle))
        return failed(FDeckLink->LastError());
    FCardOpening = false;
    return QString();
}

QString TInputStage::CardWarning() const { return FDeckLink ? FDeckLink->LastError() : QString(); }

void TInputStage::CloseCard()
{
    if (FDeckLink)
        FDeckLink->Deinit();
}

// Capture thread: a loss of the input signal is an error reported when it starts (New 1, with
// the time) and amended when the signal returns (New 0, the frames without signal as Duration).
// The black frames of the loss are recorded like any other.
void TInputStage::SignalArrived(bool noSignal)
{
    if (noSignal) {
        if (FNoSignalFrames < 0) {
            FNoSignalFrames = 0;
            FSink.Report(true, MsgError, TReportWord::Error, QStringLiteral("No Input Source"), FSink.TimeStamp(), QString());
        }
        ++FNoSignalFrames;
    } else if (FNoSignalFrames >= 0) {
        const QString frames = QString::number(FNoSignalFrames);
        FNoSignalFrames = -1;
        FSink.Report(false, MsgError, TReportWord::Error, QStringLiteral("No Input Source"), QString(), frames);
    }
}

void TInputStage::PushFrame(TCircularBuffer& R, const void* data, size_t size, bool report)
{
    const qint64 w = R.WPos.load();
    if (w < Rings.Size && report)
        FSink.Report(true, MsgGeneral, TReportWord::BuffMin, QString::number(-w));
    R.Push(data, size);
}

void TInputStage::VideoArrived(const uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return;
    // The decoder's worker or the card's capture thread, whichever delivers (it changes when the
    // input is opened again).
    static thread_local bool named = false;
    if (!named) {
        NameThisThread("input");
        named = true;
    }
    ++InputFrames;
    if (PauseInput) {
        if (!FHeldFrameValid) {
            FHeldFrame.assign(data, data + size);
            FHeldFrameValid = true;
        }
        PushFrame(Rings.CBV, FHeldFrame.data(), FHeldFrame.size(), true);
    } else {
        FHeldFrameValid = false;
        PushFrame(Rings.CBV, data, size, true);
    }
    WriteStatus();
}

void TInputStage::PushAudio(const uint8_t* data, size_t size)
{
    const TInputGeometry& g = Geometry;
    const int bytesPerFrame = std::max(g.AudioChannels, 1) * 2;
    while (size > 0) {
        const size_t room = FAudioWork.size() - FAudioWorkFill;
        const size_t take = std::min(room, size);
        std::memcpy(FAudioWork.data() + FAudioWorkFill, data, take);
        FAudioWorkFill += take;
        data += take;
        size -= take;
        // Every complete chunk goes into the ring, not one per call.
        for (;;) {
            const size_t chunk =
                size_t(AudioChunkSamples(FAudioChunkIndex, g.AudioSampleRate, g.FrameRateNum, g.FrameRateDen)) * size_t(bytesPerFrame);
            if (chunk == 0 || FAudioWorkFill < chunk)
                break;
            AudioArrived(FAudioWork.data(), chunk);
            ++FAudioChunkIndex;
            std::memmove(FAudioWork.data(), FAudioWork.data() + chunk, FAudioWorkFill - chunk);
            FAudioWorkFill -= chunk;
        }
        if (FAudioWorkFill == FAudioWork.size())
            FAudioWorkFill = 0;  // no chunk size fits: never stall the input
    }
}

void TInputStage::AudioArrived(const uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return;
    PushFrame(Rings.CBA, data, size, false);
    PushFrame(Rings.CBAPVW, data, size, false);
    // The level meter looks at the chunk at the preview position.
    const qint64 newest = Rings.CBA.WPos.load() - 1;
    const qint64 k = std::max<qint64>(Rings.CBA.Oldest(), newest + Rings.TBPos.load());
    const qint64 got = Rings.CBA.Read(k, FLevelChunk.data(), FLevelChunk.size());
    if (got > 0)
        AudioLevels(FLevelChunk.data(), size_t(got));
}

void TInputStage::AudioLevels(const uint8_t* data, size_t size)
{
    const int channels = std::max(Geometry.AudioChannels, 1);
    const int meters = std::min(VUCount, channels);
    std::fill(FPeaks.begin(), FPeaks.begin() + meters, 0);
    const size_t samples = size / 2;
    for (size_t i = 0; i < samples; ++i) {
        const int c = int(i % size_t(channels));
        if (c >= meters)
            continue;
        int16_t s;
        std::memcpy(&s, data + i * 2, 2);
        const int a = s == INT16_MIN ? 32767 : std::abs(int(s));
        FPeaks[size_t(c)] = std::max(FPeaks[size_t(c)], a);
    }
    for (int c = 0; c < meters; ++c)
        VUValues[size_t(c)] = FPeaks[size_t(c)];
}

void TInputStage::WriteStatus()
{
    const int second = int(QDateTime::currentSecsSinceEpoch() % 60);  // cheap: no time zone work per frame
    if (second != FStatusSecond) {
        FStatusSecond = second;
        FCpu = SumProcessCpuPercent();
        FMemory = MemoryLoadPercent();
    }
    const TCaptureState state = FRecording.CaptureState;
    FStatus.CaptureState = int(state);
    FStatus.VideoFrameCount = FRecording.VideoFrameCount;
    FStatus.TotalFrameCount = FRecording.TotalFrameCount;
    FStatus.DroppedFrames = FRecording.DroppedFrames;
    FStatus.Delay =
        (state == TCaptureState::CutPending || state == TCaptureState::Recording) ? int(Rings.CBV.RPos.load() - Rings.CBV.WPos.load()) : 0;
    FStatus.Cpu = FCpu;
    FStatus.Memory = FMemory;
    const bool paused = PauseInput;
    for (size_t c = 0; c < FStatus.Levels.size(); ++c)
        FStatus.Levels[c] = paused ? 0 : VUValues[c].load();
    ::WriteStatus(FM_Status, FStatus);
}
