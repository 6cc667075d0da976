#include "monitor_stage.h"

#include "preview_jpeg.h"
#include "station.h"

#include <algorithm>

TMonitorStage::TMonitorStage(const TReportSink& sink, const TInputStage& input) : FSink(sink), FInput(input) {}

void TMonitorStage::SetUp(bool enginePreview, int pvwScale, int channel)
{
    FEnginePreview = enginePreview;
    FScale = pvwScale;
    FChannel = channel;
}

bool TMonitorStage::ListenPictures(quint16 port, bool remote, QString* error)
{
    if (FServerSocket.Listen(port, remote ? QHostAddress::Any : QHostAddress::LocalHost))
        return true;
    *error = FServerSocket.LastError();
    return false;
}

void TMonitorStage::ShowPreview(qint64 handle, int width, int height)
{
    if (!FEnginePreview)
        return;  // the capture card paints the panel itself
    FHandle = handle;
    FWidth = width;
    FHeight = height;
    FPainter.Forget();  // the panel may have made a new surface under the same handle
    if (FHandle != 0)
        RestartPreview();
    else
        StopPreview();
}

void TMonitorStage::StopPreview()
{
    PVWEncoder.Stop(true);
    PVWEncoder.ClearTasks();
}

void TMonitorStage::PreviewTick(const TPreviewLook& look)
{
    if (!FEnginePreview || FCountdown <= 0)
        return;
    if (PVWEncoder.Working())
        StopPreview();
    if (FHandle == 0)
        return;
    if (FCountdown >= 2) {
        --FCountdown;
        return;
    }
    FCountdown = 1;  // stays 1 (retry next tick) unless everything below succeeds
    const TInputGeometry& g = FInput.Geometry();
    if (!g.HasVideo())
        return;
    PVWEncoder.ClearTasks();
    PVWEncoder.SetReadTimeout(-1);
    PVWEncoder.SetWriteTimeout(-1);
    PVWEncoder.SetThreads(1);

    ConnectFrameInput(FIAPVW, false);
    const QString video = QStringLiteral("-re ") + g.FrameInputOptions();
    FSink.Debug(video);
    const int task = PVWEncoder.AddTask(FIAPVW.Name(), video.toStdString());
    if (task < 0)
        return;
    // The preview encoder takes pictures only: the picture is all it produces, and a second,
    // free-running input at the newest position would only hold its frames back.
    TFilterContext context = look.context;
    context.FrameRate = g.FrameRate;
    context.VideoWidth = g.VideoWidth;
    const QString output = ActiveFilters(look.filters, context, false, FScale, look.timecode) + QStringLiteral(" -f null");
    if (!PVWEncoder.AddOutput(task, "-", output.toStdString()))
        return;
    PVWEncoder.on_preview = [this](const ingest::media::PreviewPicture& p) {
        // Worker thread: hand a copy of the picture to the main thread.
        QByteArray rgb(reinterpret_cast<const char*>(p.rgb), qsizetype(p.stride) * p.height);
        const int w = p.width, h = p.height, stride = p.stride;
        FSink.Post([this, rgb, w, h, stride] { PictureArrived(rgb, w, h, stride); });
    };
    PVWEncoder.SetPreview(true, 1000);
    if (PVWEncoder.Start())
        FCountdown = 0;
}

void TMonitorStage::PictureArrived(const QByteArray& rgb, int width, int height, int stride)
{
    const auto* pixels = reinterpret_cast<const uint8_t*>(rgb.constData());
    if (FServerSocket.WantsPicture()) {
        const QByteArray jpeg = EncodeJpeg(pixels, width, height, stride, PreviewJpegQuality(FScale));
        if (!jpeg.isEmpty()) {
            FServerSocket.OfferPicture(jpeg);
            FSink.Debug(QStringLiteral("preview picture %1 bytes").arg(jpeg.size()));
        }
    }
    if (FHandle != 0 && FWidth != 0 && FHeight != 0)
        FPainter.PaintPreview(StationNamespace(), quint64(FHandle), FWidth, FHeight, pixels, width, height, stride);
}

TMonitorStage::~TMonitorStage() { Stop(); }

void TMonitorStage::Stop()
{
    MotionEncoder.Stop(true);
    PVWEncoder.Stop(true);
    FAudioMonitor.Stop();
}

int TMonitorStage::ReadPictureAtPreview(uint8_t* buffer, int size) const
{
    // The frame at the preview position: the newest for TBPos 0, never older than the ring.
    const TRings& rings = FInput.Rings();
    const qint64 k = std::max<qint64>(rings.CBV.Oldest(), rings.CBV.WPos.load() + rings.TBPos.load() - 1);
    if (k < 0)
        return ingest::media::kTryAgain;
    return rings.CBV.Read(k, buffer, size_t(size)) == size ? size : ingest::media::kTryAgain;
}

void TMonitorStage::ConnectFrameInput(ingest::media::FrameInputAdapter& adapter, bool motion)
{
    // The encoder reads the geometry as it is now: a reopen of the input rewrites the input's own
    // copy while this encoder may still be starting.
    FHeaderGeometry[motion ? 1 : 0] = FInput.Geometry();
    adapter.on_read_header = [this, motion](ingest::media::VideoHeader& h) {
        NameThisThread(motion ? "motion" : "preview");
        const TInputGeometry& g = FHeaderGeometry[motion ? 1 : 0];
        h.width = g.VideoWidth;
        h.height = g.VideoHeight;
        h.pix_fmt = g.PixelFormat;
        h.frame_bytes = int(motion ? g.RawFrameBytes() : g.CardFrameBytes);
        return true;
    };
    adapter.on_read_frame = [this](uint8_t* b, int size) { return ReadPictureAtPreview(b, size); };
}

void TMonitorStage::StartMotion(const QString& freezeFilter)
{
    if (!FInput.Geometry().HasVideo())
        return;
    MotionEncoder.ClearTasks();
    MotionEncoder.SetReadTimeout(-1);
    MotionEncoder.SetWriteTimeout(-1);
    MotionEncoder.SetThreads(1);
    ConnectFrameInput(FIAMotion, true);
    MotionEncoder.on_log = [this](ingest::media::LogLevel, const std::string& line) {
        if (line.find("freezedetect.freeze_start") != std::string::npos)
            VideoFreezed = true;
        else if (line.find("freezedetect.freeze_end") != std::string::npos)
            VideoFreezed = false;
    };
    const QString input = QStringLiteral("-re ") + FInput.Geometry().FrameInputOptions();
    const int task = MotionEncoder.AddTask(FIAMotion.Name(), input.toStdString());
    if (task < 0)
        return;
    const QString output = QStringLiteral("-vf ") + freezeFilter + QStringLiteral(" -f null");
    if (MotionEncoder.AddOutput(task, "-", output.toStdString()))
        MotionEncoder.Start();
}

void TMonitorStage::StopMotion()
{
    if (!MotionEncoder.Working())
        return;
    MotionEncoder.Stop(true);
    MotionEncoder.ClearTasks();
}

bool TMonitorStage::StartAudioMonitor(const std::string& device, std::string* error)
{
    const TInputGeometry& g = FInput.Geometry();
    FMonitorPos = -1;
    FMonitorChannels = std::max(g.AudioChannels, 1);
    FMonitorChunk.assign(size_t(std::max<qint64>(g.FrameASize, 4)), 0);
    const int block = int(g.FrameASize / std::max(g.AudioChannels, 1) * 2);  // the same frames in stereo
    return FAudioMonitor.Start(
        device, g.AudioSampleRate, block, [this](uint8_t* b, int capacity) { return AudioMonitorBlock(b, capacity); }, error);
}

int TMonitorStage::AudioMonitorBlock(uint8_t* buffer, int capacity)
{
    // Follow the preview position chunk by chunk; jump when far behind, wait when ahead.
    const TRings& rings = FInput.Rings();
    const qint64 target = rings.CBA.WPos.load() - 1 + rings.TBPos.load();
    qint64 next = FMonitorPos + 1;
    if (FMonitorPos < 0 || next < target - 5)
        next = std::max<qint64>(target, rings.CBA.Oldest());
    if (next > target || next < 0)
        return 0;
    const qint64 got = rings.CBA.Read(next, FMonitorChunk.data(), FMonitorChunk.size());
    FMonitorPos = next;
    if (got <= 0)
        return 0;
    // The first two channels (a mono input on both sides), as 16-bit stereo.
    const int channels = FMonitorChannels;
    const qint64 frames = std::min<qint64>(got / (2 * channels), capacity / 4);
    const auto* in = reinterpret_cast<const int16_t*>(FMonitorChunk.data());
    auto* out = reinterpret_cast<int16_t*>(buffer);
    for (qint64 i = 0; i < frames; ++i) {
        out[2 * i] = in[i * channels];
        out[2 * i + 1] = in[i * channels + (channels > 1 ? 1 : 0)];
    }
    return int(frames * 4);
}
