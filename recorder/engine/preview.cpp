// Live preview, the status datagram, the audio monitor and the channel password store.
#include "dmrec.h"

#include "formats.h"
#include "preview_jpeg.h"
#include "preview_painter.h"
#include "preview_server.h"
#include "registry.h"
#include "station.h"
#include "timecode.h"
#include "udpstatus.h"

#include <QMetaObject>

void TDMRec::InitPreview()
{
    InitPVWEncoder(QString::number(PGMHWND), QString::number(PGMWidth) + u',' + QString::number(PGMHeigth));
}

void TDMRec::InitPVWEncoder(const QString& APGM, const QString& MoreParam)
{
    if (!FFMpeg_PVW)
        return;  // the capture card paints the panel itself
    const auto handle = TextToInt64(APGM);
    if (!handle)
        return;  // a malformed handle drops the message
    PGMHWND = *handle;
    const qsizetype comma = MoreParam.indexOf(u',');
    bool okW = false, okH = false;
    const int w = (comma < 0 ? MoreParam : MoreParam.left(comma)).trimmed().toInt(&okW);
    const int h = (comma < 0 ? QString() : MoreParam.mid(comma + 1)).trimmed().toInt(&okH);
    PGMWidth = okW ? w : 90;
    PGMHeigth = okH ? h : 72;
    FPainter.Forget();  // the panel may have made a new surface under the same handle
    if (PGMHWND != 0) {
        PVWCounter = Tag + 2;
    } else {
        PVWEncoder.Stop(true);
        PVWEncoder.ClearTasks();
    }
}

void TDMRec::PreviewTick()
{
    if (!FFMpeg_PVW)
        return;
    if (PVWEncoder.Working()) {
        PVWEncoder.Stop(true);
        PVWEncoder.ClearTasks();
    }
    if (PGMHWND == 0)
        return;
    if (PVWCounter >= 2) {
        --PVWCounter;
        return;
    }
    PVWCounter = 1;  // stays 1 (retry next tick) unless everything below succeeds
    if (FVideoWidth <= 0 || FrameRate <= 0)
        return;
    PVWEncoder.ClearTasks();
    PVWEncoder.SetReadTimeout(-1);
    PVWEncoder.SetWriteTimeout(-1);
    PVWEncoder.SetThreads(1);

    FIAPVW.on_read_header = [this](ingest::media::VideoHeader& hd) {
        hd.width = FVideoWidth;
        hd.height = FVideoHeight;
        hd.pix_fmt = FPixelFormat;
        hd.frame_bytes = int(FrameBytes());
        return true;
    };
    FIAPVW.on_read_frame = [this](uint8_t* b, int size) {
        // The frame at the preview position: the newest for TBPos 0, never older than the ring.
        const qint64 k = std::max<qint64>(CBV.Oldest(), CBV.WPos.load() + TBPos.load() - 1);
        if (k < 0)
            return ingest::media::kTryAgain;
        return CBV.Read(k, b, size_t(size)) == size ? size : ingest::media::kTryAgain;
    };
    const QString video = QStringLiteral("-re -f frameinput -input_type yuv -pix_fmt %1 %2 -r %3 -s %4x%5")
                              .arg(PixelFormatName(FPixelFormat), FVCodec, FrameRateText(FrameRate))
                              .arg(FVideoWidth)
                              .arg(FVideoHeight);
    Memo.Add(video);
    const int task = PVWEncoder.AddTask(FIAPVW.Name(), video.toStdString());
    if (task < 0)
        return;
    // The preview encoder takes pictures only: the picture is all it produces, and a second,
    // free-running input at the newest position would only hold its frames back.
    TFilterContext context;
    context.FiltersEnable = FiltersEnable;
    context.OverlayTC = OverlayTC;
    context.VideoFrameCount = VideoFrameCount;
    context.FrameRate = FrameRate;
    context.VideoWidth = FVideoWidth;
    const bool timecode = OverlayTCEnable && OverlayTCMode == 0 && CaptureState == CaptureRecording;
    const QString output = ActiveFilters(Profile.Filters, context, false, PVWScale, timecode) + QStringLiteral(" -f null");
    if (!PVWEncoder.AddOutput(task, "-", output.toStdString()))
        return;
    PVWEncoder.on_preview = [this](const ingest::media::PreviewPicture& p) {
        // Worker thread: hand a copy of the picture to the main thread.
        QByteArray rgb(reinterpret_cast<const char*>(p.rgb), qsizetype(p.stride) * p.height);
        const int w = p.width, h = p.height, stride = p.stride;
        FMainCalls.Post([this, rgb, w, h, stride] { PVWEncoderPreviewBitmap(rgb, w, h, stride); });
    };
    PVWEncoder.SetPreview(true, 1000);
    if (PVWEncoder.Start())
        PVWCounter = 0;
}

void TDMRec::PVWEncoderPreviewBitmap(const QByteArray& rgb, int width, int height, int stride)
{
    const auto* pixels = reinterpret_cast<const uint8_t*>(rgb.constData());
    if (FServerSocket.WantsPicture()) {
        const QByteArray jpeg = EncodeJpeg(pixels, width, height, stride, PreviewJpegQuality(PVWScale));
        if (!jpeg.isEmpty()) {
            FServerSocket.OfferPicture(jpeg);
            Memo.Add(QStringLiteral("preview picture %1 bytes").arg(jpeg.size()));
        }
    }
    if (PGMHWND != 0 && PGMWidth != 0 && PGMHeigth != 0)
        FPainter.PaintPreview(StationNamespace(), quint64(PGMHWND), PGMWidth, PGMHeigth, pixels, width, height, stride);
}

bool TDMRec::ActivateStatusSender() { return FStatusSender.Activate(UDPGroup, UDPPort); }

void TDMRec::SendStatusDatagram()
{
    if (!FStatusSender.Active())
        return;
    FStatusSender.Send(UDPStatus(CaptureState, FramesToTimecode(VideoFrameCount, FrameRate), FileNamePart(CapturingFileName)));
}

void TDMRec::SetAudioMonitor(bool on)
{
    if (Profile.InputType == InputCard)
        return;  // a capture card's sound is monitored at the card
    if (!on) {
        FAudioMonitor.Stop();
        Memo.Add(QStringLiteral("audio monitor off"));
        return;
    }
    if (FAudioMonitor.Running() || FAudioChannels <= 0 || FAudioSampleRate <= 0)
        return;
    const QByteArray device = qEnvironmentVariableIsSet("INGEST_AUDIO_DEVICE") ? qgetenv("INGEST_AUDIO_DEVICE") : QByteArray("default");
    FMonitorPos = -1;
    FMonitorChunk.assign(size_t(std::max<qint64>(FrameASize, 4)), 0);
    const int block = int(FrameASize / std::max(FAudioChannels, 1) * 2);  // the same frames in stereo
    std::string error;
    if (FAudioMonitor.Start(device.toStdString(), FAudioSampleRate, block,
                            [this](uint8_t* b, int capacity) { return AudioMonitorBlock(b, capacity); }, &error))
        Memo.Add(QStringLiteral("audio monitor playing on ") + QString::fromUtf8(device));
    else
        Memo.Add(QStringLiteral("no audio monitor: ") + QString::fromStdString(error));  // never a failure
}

int TDMRec::AudioMonitorBlock(uint8_t* buffer, int capacity)
{
    // Follow the preview position chunk by chunk; jump when far behind, wait when ahead.
    const qint64 target = CBA.WPos.load() - 1 + TBPos.load();
    qint64 next = FMonitorPos + 1;
    if (FMonitorPos < 0 || next < target - 5)
        next = std::max<qint64>(target, CBA.Oldest());
    if (next > target || next < 0)
        return 0;
    const qint64 got = CBA.Read(next, FMonitorChunk.data(), FMonitorChunk.size());
    FMonitorPos = next;
    if (got <= 0)
        return 0;
    // The first two channels (a mono input on both sides), as 16-bit stereo.
    const int channels = std::max(FAudioChannels, 1);
    const qint64 frames = std::min<qint64>(got / (2 * channels), capacity / 4);
    const auto* in = reinterpret_cast<const int16_t*>(FMonitorChunk.data());
    auto* out = reinterpret_cast<int16_t*>(buffer);
    for (qint64 i = 0; i < frames; ++i) {
        out[2 * i] = in[i * channels];
        out[2 * i + 1] = in[i * channels + (channels > 1 ? 1 : 0)];
    }
    return int(frames * 4);
}

QString TDMRec::GetUserPas() const
{
    return TRegistryStore(TRegistryStore::ThisProgramKey()).RegReadString(QStringLiteral("Channel") + QString::number(Tag), QString());
}

void TDMRec::SetUserPas(const QString& value)
{
    TRegistryStore store(TRegistryStore::ThisProgramKey());
    if (!store.RegWriteString(QStringLiteral("Channel") + QString::number(Tag), value))
        Report(true, MsgError, QStringLiteral("Error:") + store.LastError());
}
