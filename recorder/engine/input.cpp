// Input acquisition: opening the input, its geometry, and filling the time-shift rings.
#include "dmrec.h"

#include "decklink.h"
#include "formats.h"
#include "routines.h"
#include "station.h"
#include "sysmon.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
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

bool TDMRec::OpenInput()
{
    InEncoder.Stop(true);
    InEncoder.ClearTasks();
    PauseInput = false;
    VideoFreezed = false;
    ClearBuffers();
    bool ok = true;
    switch (Profile.InputType) {
    case InputFile:
        ok = PrepareInEncoder(OpenFileInput());
        break;
    case InputURL:
        ok = PrepareInEncoder(OpenURLInput());
        break;
    case InputCard:
        ok = OpenDecklinkInput();
        break;
    default:
        break;  // nothing to open; the engine still runs and answers
    }
    FTimer.start();
    if (!ok) {
        // Network streams and capture cards come back: they are tried again with back-off.
        if (Profile.InputType == InputURL || Profile.InputType == InputCard)
            FReopenTimer.start(FReopenDelayMs);
        return false;
    }
    InputOpened();
    return true;
}

void TDMRec::InputOpened()
{
    FInputOpen = Profile.InputType == InputFile || Profile.InputType == InputURL || Profile.InputType == InputCard;
    FInputFailed = false;
    FInputError.clear();
    FReopenDelayMs = 1000;
    Report(true, MsgGeneral, QStringLiteral("Openned:") + Profile.Title, TimeStamp());
    if (!FDiskScanned) {
        FDiskScanned = true;
        ScanDisk();
    }
}

void TDMRec::InputFailure(const QString& reason)
{
    FInputOpen = false;
    FInputFailed = true;
    if (reason != FInputError)
        Report(true, MsgError, QStringLiteral("Error:") + reason, TimeStamp());
    FInputError = reason;
}

int TDMRec::OpenFileInput()
{
    const QString options = QStringLiteral("-re  -ss %1 -ac 2").arg(Tag * 50);
    return InEncoder.AddTask(NativePath(Profile.FileName).toStdString(), options.toStdString());
}

int TDMRec::OpenURLInput()
{
    // A network input that goes silent must end (and be opened again) rather than wait forever.
    InEncoder.SetReadTimeout(5000);
    QString options = QStringLiteral("-re ");
    if (AnalyzeDuration > 0)
        options += QStringLiteral(" -analyzeduration ") + QString::number(AnalyzeDuration);
    const int index = InEncoder.AddTask(Profile.URL.toStdString(), options.toStdString());
    if (index >= 0) {
        const auto info = InEncoder.GetInputInfo(index, 0);
        if (info.streams.empty()) {
            LastErrorMessage = QStringLiteral("Need more time to analyze input!");
            Report(true, MsgError, QStringLiteral("Error:") + LastErrorMessage);
        }
    }
    return index;
}

bool TDMRec::PrepareInEncoder(int LIndex)
{
    const auto fail = [this](int task) {
        if (task >= 0)
            InEncoder.RemoveTask(task);
        LastErrorMessage = QString::fromStdString(InEncoder.LastError());
        Report(true, MsgError, QStringLiteral("Error:") + LastErrorMessage);
        return false;
    };
    if (LIndex < 0)
        return fail(-1);
    PrepareAVInput(InEncoder.GetInputInfo(LIndex, 0));

    FOA.on_write_header = nullptr;
    FOA.on_write_frame = [this](const uint8_t* data, int size, int64_t) {
        VideoArrived(data, size_t(size));
    };
    WOA.on_write_wave = [this](const uint8_t* data, int size) { PushAudio(data, size_t(size)); };
    InEncoder.on_terminate = [this](int task, const std::string& error) {
        if (task < 0)
            return;
        const QString text = QString::fromStdString(error);
        FMainCalls.Post([this, text] { InputEnded(text); });
    };

    const QString video = QStringLiteral("-f rawyuv -c:v rawvideo -pix_fmt ") + PixelFormatName(FPixelFormat);
    if (FVideoWidth > 0 && !InEncoder.AddOutput(LIndex, FOA.Name(), video.toStdString()))
        return fail(LIndex);
    if (FTotalAudioChannels > 0) {
        const QString audio = QStringLiteral("-f waveoutput -c:a %1 -ar %2 -ac %3 ")
                                  .arg(SampleCodecName(FSampleFormat))
                                  .arg(FAudioSampleRate)
                                  .arg(FTotalAudioChannels);
        if (!InEncoder.AddOutput(LIndex, WOA.Name(), audio.toStdString()))
            return fail(LIndex);
    }
    if (!InEncoder.Start())
        return fail(LIndex);
    FInputFailed = false;
    return true;
}

void TDMRec::PrepareAVInput(const ingest::media::InputInfo& info)
{
    using Type = ingest::media::StreamInfo::Type;
    FTotalAudioChannels = 0;
    FAudioChannels = -1;
    for (const auto& s : info.streams) {
        if (s.type == Type::kVideo && FVideoWidth < 0) {
            FVideoWidth = s.width;
            FVideoHeight = s.height;
            // The rings hold a format the name table knows; others are converted on decoding.
            FPixelFormat = PixelFormatName(s.pix_fmt).startsWith(QLatin1String("unknown")) ? 0 : s.pix_fmt;
            FrameRate = s.frame_rate;
        } else if (s.type == Type::kAudio) {
            // A file is opened with "-ac 2": each of its audio streams is decoded as stereo.
            const int channels = Profile.InputType == InputFile ? 2 : s.channels;
            FTotalAudioChannels += channels;
            if (FAudioChannels < 0) {
                FAudioChannels = channels;
                FAudioSampleRate = s.sample_rate;
            }
        }
    }
    // The rings carry one audio stream (the input's main one, as FFmpeg chooses it) mixed to the
    // total channel count, so chunk sizes, levels and the recording's wave input all agree.
    if (FTotalAudioChannels > 0)
        FAudioChannels = FTotalAudioChannels;
    FSampleFormat = 1;
    FrameLSize = qint64(FVideoWidth) * FVideoHeight;
    FrameCSize = FrameLSize / 4;
    ComputeAudioGeometry();
}

void TDMRec::ComputeAudioGeometry()
{
    RateToRational(FrameRate, FrameRateNum, FrameRateDen);
    FAudioBitRate = FAudioChannels > 0 ? qint64(16) * FAudioSampleRate * FAudioChannels / 8 : 0;
    const int bytesPerFrame = std::max(FAudioChannels, 0) * 2;
    // Audio chunks hold whole sample frames following the video rate exactly; the largest
    // chunk is FrameASize (equal to the exact size at integer rates).
    const double samplesPerFrame = FrameRate > 0 && FAudioSampleRate > 0 ? FAudioSampleRate / FrameRate : 0;
    FrameASize = qint64(std::ceil(samplesPerFrame - 1e-9)) * bytesPerFrame;
    FrameAPVWSize = FrameRate > 0 ? std::llround(192000 / FrameRate) : 0;
    FrameLPVWSize = FrameLSize / PVWScale / PVWScale;
    FrameCPVWSize = FrameLPVWSize / 4;
    VUCount = std::clamp(FTotalAudioChannels, 0, kMaxLevels);
    for (auto& v : VUValues)
        v = 0;
    FAudioWork.assign(size_t(std::max<qint64>(FrameASize, 0)) * 8 + 65536, 0);
    FAudioWorkFill = 0;
    FAudioChunkIndex = 0;
    FLevelChunk.assign(size_t(std::max<qint64>(FrameASize, 0)), 0);
    FStatus.Levels.assign(size_t(VUCount), 0);
}

bool TDMRec::OpenDecklinkInput()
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
        FMainCalls.Post([this, status] { CardLost(status); });
    });
    const auto failed = [this](const QString& reason) {
        FCardOpening = false;
        FDeckLink->Deinit();
        InputFailure(reason);
        return false;
    };
    if (!FDeckLink->Init(Profile.DeckCard))
        return failed(FDeckLink->LastError());
    FDeckLink->GetDevicesList(sld);
    FDeckLink->GetModesList(slv, sla, slPF);

    // The ring holds the card's frames as they come: '2vuy', 'v210' (decoded by the v210
    // decoder), or the card's own 32-bit format, A, R, G, B bytes; the encoder converts.
    switch (Profile.DeckPixelFormat) {
    case 1:
        FPixelFormat = AV_PIX_FMT_YUV422P10LE;
        FVCodec = QStringLiteral("-vcodec v210");
        FBitPerSample = 20;
        break;
    case 2:
        FPixelFormat = AV_PIX_FMT_ARGB;
        FVCodec.clear();
        FBitPerSample = 32;
        break;
    default:
        FPixelFormat = AV_PIX_FMT_UYVY422;
        FVCodec.clear();
        FBitPerSample = 16;
        break;
    }
    if (FFMpeg_PVW)
        PGMHWND = 0;  // the engine paints the preview itself, not the card

    // The geometry comes from the chosen mode and audio setting, before any frame arrives.
    const auto& modes = FDeckLink->Modes();
    if (Profile.DeckFormat < 0 || size_t(Profile.DeckFormat) >= modes.size())
        return failed(QStringLiteral("display mode %1 is not offered by the card").arg(Profile.DeckFormat));
    const auto& mode = modes[size_t(Profile.DeckFormat)];
    FVideoWidth = mode.width;
    FVideoHeight = mode.height;
    FrameRate = mode.frameDuration > 0 ? double(mode.timeScale) / double(mode.frameDuration) : -1;
    const QString audioMode = Profile.DeckAudio >= 0 && Profile.DeckAudio < sla.size() ? sla[Profile.DeckAudio] : QString();
    FAudioChannels = AudioModeChannels(audioMode);
    FAudioSampleRate = AudioModeFrequency(audioMode);
    FSampleFormat = 1;
    FrameLSize = qint64(FVideoWidth) * FVideoHeight;
    FrameCSize = FrameLSize / 2;
    FTotalAudioChannels = FAudioChannels;
    ComputeAudioGeometry();
    if (mode.frameDuration > 0) {  // the card's exact rate
        FrameRateNum = int(mode.timeScale);
        FrameRateDen = int(mode.frameDuration);
    }

    FDeckLink->SetOnVideoArrived([this](TDeckLink*, const TFrameInfo& f) {
        SignalArrived(FNoSignalFrame);
        FNoSignalFrame = false;
        VideoArrived(f.Packetdata, size_t(f.PacketSize));
    });
    FDeckLink->SetOnAudioArrived([this](TDeckLink*, const TAudioInfo& a) { AudioArrived(a.Packetdata, size_t(a.Size)); });
    if (!FDeckLink->Start(Profile.DeckCard, Profile.DeckFormat, Profile.DeckPixelFormat, Profile.DeckAudio, quint64(PGMHWND)))
        return failed(FDeckLink->LastError());
    FCardOpening = false;
    // A warning of a start that went on (no preview painting) is reported as before.
    if (!FDeckLink->LastError().isEmpty())
        Report(false, MsgError, QStringLiteral("Error:") + FDeckLink->LastError(), {}, QStringLiteral("1"));
    return true;
}

// Main thread: the running card reported a fault (removed, or a later warning).
void TDMRec::CardLost(const QString& status)
{
    if (FShuttingDown || !FDeckLink)
        return;
    if (!status.startsWith(QLatin1String("Capture card removed"))) {
        // Per-frame notes (a dropped frame, a short audio packet) amend the error line.
        Report(false, MsgError, QStringLiteral("Error:") + status, {}, QStringLiteral("1"));
        return;
    }
    FDeckLink->Deinit();
    InputFailure(status);
    FReopenTimer.start(FReopenDelayMs);
}

// Capture thread: a loss of the input signal is an error reported when it starts (New 1, with
// the time) and amended when the signal returns (New 0, the frames without signal as Duration).
// The black frames of the loss are recorded like any other.
void TDMRec::SignalArrived(bool noSignal)
{
    if (noSignal) {
        if (FNoSignalFrames < 0) {
            FNoSignalFrames = 0;
            FMainCalls.Post([this] { Report(true, MsgError, QStringLiteral("Error:No Input Source"), TimeStamp(), QString()); });
        }
        ++FNoSignalFrames;
    } else if (FNoSignalFrames >= 0) {
        const QString frames = QString::number(FNoSignalFrames);
        FNoSignalFrames = -1;
        FMainCalls.Post([this, frames] { Report(false, MsgError, QStringLiteral("Error:No Input Source"), QString(), frames); });
    }
}

void TDMRec::ClearBuffers()
{
    CBV.Reset(BufferSize);
    CBA.Reset(BufferSize);
    CBAPVW.Reset(BufferSize);
    FHeldFrameValid = false;
    FAudioWorkFill = 0;
    FAudioChunkIndex = 0;
}

void TDMRec::PushFrame(TCircularBuffer& R, const void* data, size_t size, bool report)
{
    const qint64 w = R.WPos.load();
    if (w < BufferSize && report) {
        const QString text = QStringLiteral("Buff.Min:") + QString::number(-w);
        FMainCalls.Post([this, text] { Report(true, MsgGeneral, text); });
    }
    R.Push(data, size);
}

void TDMRec::VideoArrived(const uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return;
    ++FInputFrames;
    if (PauseInput) {
        if (!FHeldFrameValid) {
            FHeldFrame.assign(data, data + size);
            FHeldFrameValid = true;
        }
        PushFrame(CBV, FHeldFrame.data(), FHeldFrame.size(), true);
    } else {
        FHeldFrameValid = false;
        PushFrame(CBV, data, size, true);
    }
    ingest::media::Adapter::Signal();
    WriteStatus();
}

void TDMRec::PushAudio(const uint8_t* data, size_t size)
{
    const int bytesPerFrame = std::max(FAudioChannels, 1) * 2;
    while (size > 0) {
        const size_t room = FAudioWork.size() - FAudioWorkFill;
        const size_t take = std::min(room, size);
        std::memcpy(FAudioWork.data() + FAudioWorkFill, data, take);
        FAudioWorkFill += take;
        data += take;
        size -= take;
        // Every complete chunk goes into the ring, not one per call.
        for (;;) {
            const size_t chunk = size_t(AudioChunkSamples(FAudioChunkIndex, FAudioSampleRate, FrameRateNum, FrameRateDen)) *
                                 size_t(bytesPerFrame);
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

void TDMRec::AudioArrived(const uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return;
    PushFrame(CBA, data, size, false);
    PushFrame(CBAPVW, data, size, false);
    ingest::media::Adapter::Signal();
    // The level meter looks at the chunk at the preview position.
    const qint64 newest = CBA.WPos.load() - 1;
    const qint64 k = std::max<qint64>(CBA.Oldest(), newest + TBPos.load());
    const qint64 got = CBA.Read(k, FLevelChunk.data(), FLevelChunk.size());
    if (got > 0)
        AudioLevels(FLevelChunk.data(), size_t(got));
}

void TDMRec::AudioLevels(const uint8_t* data, size_t size)
{
    const int channels = std::max(FAudioChannels, 1);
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

void TDMRec::WriteStatus()
{
    const int second = int(QDateTime::currentSecsSinceEpoch() % 60);  // cheap: no time zone work per frame
    if (second != FStatusSecond) {
        FStatusSecond = second;
        FCpu = SumProcessCpuPercent();
        FMemory = MemoryLoadPercent();
    }
    const int state = CaptureState;
    FStatus.CaptureState = state;
    FStatus.VideoFrameCount = VideoFrameCount;
    FStatus.TotalFrameCount = TotalFrameCount;
    FStatus.DroppedFrames = DroppedFrames;
    FStatus.Delay = (state == CaptureCutPending || state == CaptureRecording) ? int(CBV.RPos.load() - CBV.WPos.load()) : 0;
    FStatus.Cpu = FCpu;
    FStatus.Memory = FMemory;
    const bool paused = PauseInput;
    for (size_t c = 0; c < FStatus.Levels.size(); ++c)
        FStatus.Levels[c] = paused ? 0 : VUValues[c].load();
    ::WriteStatus(FM_Status, FStatus);
}

void TDMRec::InputEnded(const QString& error)
{
    if (Profile.InputType != InputURL)
        return;  // a file input ends for good
    FInputFailed = true;
    FInputOpen = false;
    FInputError = error.isEmpty() ? QStringLiteral("the input stream ended") : error;
    Report(true, MsgError, QStringLiteral("Error:") + FInputError);
    FReopenTimer.start(FReopenDelayMs);
}

void TDMRec::ReopenInput()
{
    if (FShuttingDown)
        return;
    // Reopen into the same rings, so time-shift and recording carry on.
    bool ok = false;
    if (Profile.InputType == InputCard) {
        ok = OpenDecklinkInput();
    } else {
        InEncoder.Stop(true);
        InEncoder.ClearTasks();
        const int index = OpenURLInput();
        ok = index >= 0 && PrepareInEncoder(index);
    }
    if (ok) {
        InputOpened();
        return;
    }
    FReopenDelayMs = std::min(FReopenDelayMs * 2, 30000);
    FReopenTimer.start(FReopenDelayMs);
}
