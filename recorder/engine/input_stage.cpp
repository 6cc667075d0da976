#include "input_stage.h"

#include "decklink.h"
#include "filters.h"
#include "formats.h"
#include "station.h"
#include "routines.h"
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

TInputStage::TInputStage(const TReportSink& sink) : FSink(sink)
{
    InEncoder.SetReadTimeout(-1);
    InEncoder.SetWriteTimeout(-1);
    FReopenTimer.setSingleShot(true);
    QObject::connect(&FReopenTimer, &QTimer::timeout, [this] { Reopen(); });
}

TInputStage::~TInputStage() { Stop(); }

void TInputStage::StopReopening()
{
    FStopped = true;
    FReopenTimer.stop();
}

void TInputStage::Stop()
{
    StopReopening();
    InEncoder.Stop(true);
    if (FDeckLink)
        FDeckLink->Deinit();
}

bool TInputStage::Open(const TInputSource& source)
{
    FSource = source;
    InEncoder.Stop(true);
    InEncoder.ClearTasks();
    PauseInput = false;
    ClearBuffers();
    bool ok = true;
    switch (FSource.type) {
    case InputFile:
    case InputURL: ok = OpenDecoded(); break;
    case InputCard: {
        const QString error = OpenCard();
        ok = error.isEmpty();
        if (!ok)
            Failed(error, true);
        break;
    }
    default: break;  // nothing to open; the engine still runs and answers
    }
    if (!ok) {
        ScheduleReopen();
        return false;
    }
    Opened();
    return true;
}

// File and URL inputs: the input encoder decodes into the rings.
bool TInputStage::OpenDecoded()
{
    InEncoder.Stop(true);
    InEncoder.ClearTasks();
    int index = -1;
    if (FSource.type == InputFile) {
        const QString options = QStringLiteral("-re  -ss %1 -ac 2").arg(FSource.fileOffsetSeconds);
        index = InEncoder.AddTask(NativePath(FSource.fileName).toStdString(), options.toStdString());
    } else {
        // A network input that goes silent must end (and be opened again) rather than wait forever.
        InEncoder.SetReadTimeout(5000);
        QString options = QStringLiteral("-re ");
        if (FSource.analyzeDuration > 0)
            options += QStringLiteral(" -analyzeduration ") + QString::number(FSource.analyzeDuration);
        index = InEncoder.AddTask(FSource.url.toStdString(), options.toStdString());
        if (index >= 0 && InEncoder.GetInputInfo(index, 0).streams.empty())
            Failed(QStringLiteral("Need more time to analyze input!"), false);
    }
    if (index >= 0) {
        TakeStreams(InEncoder.GetInputInfo(index, 0), FSource.type == InputFile, FSource.pvwScale);
        if (StartDecoding(index))
            return true;
        InEncoder.RemoveTask(index);
    }
    Failed(QString::fromStdString(InEncoder.LastError()), false);
    return false;
}

void TInputStage::Opened()
{
    FOpen = FSource.type == InputFile || FSource.type == InputURL || FSource.type == InputCard;
    FError.clear();
    FReopenDelayMs = 1000;
    if (OnOpened)
        OnOpened();
}

// An input that keeps failing (a network stream that is away, a card that is gone) is reported
// once per changed reason, not at every attempt of the back-off.
void TInputStage::Failed(const QString& reason, bool stamp)
{
    FOpen = false;
    if (reason != FError)
        FSink.Report(true, MsgError, TReportWord::Error, reason, stamp ? FSink.TimeStamp() : QString());
    FError = reason;
}

// Network streams and capture cards come back: they are tried again with back-off.
void TInputStage::ScheduleReopen()
{
    if (!FStopped && (FSource.type == InputURL || FSource.type == InputCard))
        FReopenTimer.start(FReopenDelayMs);
}

void TInputStage::Reopen()
{
    if (FStopped)
        return;
    // Into the same rings, so time-shift and recording carry on.
    bool ok = false;
    if (FSource.type == InputCard) {
        const QString error = OpenCard();
        ok = error.isEmpty();
        if (!ok)
            Failed(error, true);
    } else {
        ok = OpenDecoded();
    }
    if (ok) {
        Opened();
        return;
    }
    FReopenDelayMs = std::min(FReopenDelayMs * 2, kMaxReopenDelayMs);
    ScheduleReopen();
}

void TInputStage::InputEnded(const QString& error)
{
    if (FStopped || FSource.type != InputURL)
        return;  // a file input ends for good
    Failed(error.isEmpty() ? QStringLiteral("the input stream ended") : error, false);
    ScheduleReopen();
}

void TInputStage::CardLost(const QString& status)
{
    if (FStopped || !FDeckLink)
        return;
    if (!status.startsWith(QLatin1String("Capture card removed"))) {
        // Per-frame notes (a dropped frame, a short audio packet) amend the error line.
        FSink.Report(false, MsgError, TReportWord::Error, status, {}, QStringLiteral("1"));
        return;
    }
    CloseCard();
    Failed(status, true);
    ScheduleReopen();
}

QString TInputStage::CardDescription() const
{
    const auto pick = [](const QStringList& l, int i) { return i >= 0 && i < l.size() ? l[i] : QString(); };
    return pick(sld, FSource.deckCard) + QStringLiteral("\r\n") + pick(slv, FSource.deckFormat) + QStringLiteral("\r\n") +
           pick(slPF, FSource.deckPixelFormat) + QStringLiteral("\r\n") + pick(sla, FSource.deckAudio);
}

bool TInputStage::CreateStatusArea(int tag, QString* error)
{
    if (::CreateStatusArea(FM_Status, tag))
        return true;
    if (error)
        *error = QString::fromStdString(FM_Status.LastError());
    return false;
}

void TInputStage::WriteIdleStatus() { FM_Status.WriteString2SharedMem(IdleStatusRecord); }

QString TInputStage::StatusText() const
{
    char bytes[StatusAreaSize] = {};
    FM_Status.ReadFromSharedMem(bytes, sizeof bytes);
    // The area as 8-bit text; bytes after a NUL are none of the record.
    return QString::fromLatin1(bytes, qsizetype(qstrnlen(bytes, sizeof bytes)));
}

void TInputStage::CloseStatusArea() { FM_Status.CloseSharedFileMappnig(); }

void TInputStage::ClearBuffers()
{
    FRings.Reset(FRings.Size);
    FHeldFrameValid = false;
    FAudioWorkFill = 0;
    FAudioChunkIndex = 0;
}

void TInputStage::TakeStreams(const ingest::media::InputInfo& info, bool fileInput, int pvwScale)
{
    using Type = ingest::media::StreamInfo::Type;
    TInputGeometry& g = FGeometry;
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
    TInputGeometry& g = FGeometry;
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
        FSink.Post([this, text = QString::fromStdString(error)] { InputEnded(text); });
    };
    const TInputGeometry& g = FGeometry;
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

QString TInputStage::OpenCard()
{
    const TInputSource& profile = FSource;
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
        FSink.Post([this, status] { CardLost(status); });
    });
    const auto failed = [this](const QString& reason) {
        FCardOpening = false;
        FDeckLink->Deinit();
        return reason.isEmpty() ? QStringLiteral("the capture card did not open") : reason;
    };
    if (!FDeckLink->Init(profile.deckCard))
        return failed(FDeckLink->LastError());
    FDeckLink->GetDevicesList(sld);
    FDeckLink->GetModesList(slv, sla, slPF);

    // The ring holds the card's frames as they come: '2vuy', 'v210' (decoded by the v210
    // decoder), or the card's own 32-bit format, A, R, G, B bytes; the encoder converts.
    TInputGeometry& g = FGeometry;
    switch (profile.deckPixelFormat) {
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
    if (profile.deckFormat < 0 || size_t(profile.deckFormat) >= modes.size())
        return failed(QStringLiteral("display mode %1 is not offered by the card").arg(profile.deckFormat));
    const auto& mode = modes[size_t(profile.deckFormat)];
    g.VideoWidth = mode.width;
    g.VideoHeight = mode.height;
    g.FrameRate = mode.frameDuration > 0 ? double(mode.timeScale) / double(mode.frameDuration) : -1;
    // What the card stores per frame (v210 rows are padded: the slack covers them).
    g.CardFrameBytes = qint64(g.VideoWidth) * g.VideoHeight * g.BitPerSample / 8 + (profile.deckPixelFormat == DeckPixel10BitYUV ? 480000 : 0);
    const QString audioMode = profile.deckAudio >= 0 && profile.deckAudio < sla.size() ? sla[profile.deckAudio] : QString();
    g.AudioChannels = AudioModeChannels(audioMode);
    g.AudioSampleRate = AudioModeFrequency(audioMode);
    g.SampleFormat = 1;
    g.FrameLSize = qint64(g.VideoWidth) * g.VideoHeight;
    g.FrameCSize = g.FrameLSize / 2;
    g.TotalAudioChannels = g.AudioChannels;
    ComputeAudioGeometry(profile.pvwScale);
    if (mode.frameDuration > 0) {  // the card's exact rate
        g.FrameRateNum = int(mode.timeScale);
        g.FrameRateDen = int(mode.frameDuration);
    }

    FDeckLink->SetOnVideoArrived([this](TDeckLink*, const TFrameInfo& f) {
        SignalArrived(FNoSignalFrame);
        FNoSignalFrame = false;
        VideoArrived(f.Packetdata, size_t(f.PacketSize), f.SourceTimecode);
    });
    FDeckLink->SetOnAudioArrived([this](TDeckLink*, const TAudioInfo& a) { AudioArrived(a.Packetdata, size_t(a.Size)); });
    if (!FDeckLink->Start(profile.deckCard, profile.deckFormat, profile.deckPixelFormat, profile.deckAudio, profile.paintHandle))
        return failed(FDeckLink->LastError());
    FCardOpening = false;
    // A warning of a start that went on (no preview painting) amends the error line.
    if (const QString warning = FDeckLink->LastError(); !warning.isEmpty())
        FSink.Report(false, MsgError, TReportWord::Error, warning, {}, QStringLiteral("1"));
    return QString();
}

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

void TInputStage::PushFrame(TCircularBuffer& R, const void* data, size_t size, bool report, const TChunkStamp& stamp)
{
    const qint64 w = R.WPos.load();
    if (w < FRings.Size && report)
        FSink.Report(true, MsgGeneral, TReportWord::BuffMin, QString::number(-w));
    R.Push(data, size, stamp);
}

void TInputStage::VideoArrived(const uint8_t* data, size_t size, int64_t sourceTimecode)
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
    // Each frame keeps the time it arrived on the engine's clock: a file's timecode and its index
    // line are those of its first frame, however far behind the recording reads.
    const TChunkStamp stamp{QDateTime::currentMSecsSinceEpoch() + TimeOffset() * 1000LL, sourceTimecode};
    if (PauseInput) {
        if (!FHeldFrameValid) {
            FHeldFrame.assign(data, data + size);
            FHeldFrameValid = true;
        }
        PushFrame(FRings.CBV, FHeldFrame.data(), FHeldFrame.size(), true, stamp);
    } else {
        FHeldFrameValid = false;
        PushFrame(FRings.CBV, data, size, true, stamp);
    }
    WriteStatus();
}

void TInputStage::PushAudio(const uint8_t* data, size_t size)
{
    const TInputGeometry& g = FGeometry;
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
    PushFrame(FRings.CBA, data, size, false);
    PushFrame(FRings.CBAPVW, data, size, false);
    // The level meter looks at the chunk at the preview position.
    const qint64 newest = FRings.CBA.WPos.load() - 1;
    const qint64 k = std::max<qint64>(FRings.CBA.Oldest(), newest + FRings.TBPos.load());
    const qint64 got = FRings.CBA.Read(k, FLevelChunk.data(), FLevelChunk.size());
    if (got > 0)
        AudioLevels(FLevelChunk.data(), size_t(got));
}

void TInputStage::AudioLevels(const uint8_t* data, size_t size)
{
    const int channels = std::max(FGeometry.AudioChannels, 1);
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
    if (OnFillStatus)
        OnFillStatus(FStatus);
    FStatus.Cpu = FCpu;
    FStatus.Memory = FMemory;
    const bool paused = PauseInput;
    for (size_t c = 0; c < FStatus.Levels.size(); ++c)
        FStatus.Levels[c] = paused ? 0 : VUValues[c].load();
    ::WriteStatus(FM_Status, FStatus);
}
