// Live preview, the status datagram, the audio monitor and the channel password store.
#include "dmrec.h"

#include "formats.h"
#include "preview_jpeg.h"
#include "registry.h"
#include "station.h"
#include "timecode.h"
#include "udpstatus.h"

// Replays the stored handle and size through ShowPreview as text ("width,height"), so the preview
// restarts on the surface last given.
void TDMRec::InitPreview() { ShowPreview(QString::number(PGMHWND), QString::number(PGMWidth) + u',' + QString::number(PGMHeigth)); }

void TDMRec::ShowPreview(const QString& APGM, const QString& MoreParam)
{
    if (!FFMpeg_PVW)
        return;  // the capture card paints the panel itself
    const auto handle = TextToInt64(APGM);
    if (!handle)
        return;  // a malformed handle drops the message
    PGMHWND = *handle;
    // Each part of "width,height" that is not a number falls back on its own: "640,x" gives 640 by
    // 72, and an empty MoreParam gives 90 by 72.
    const qsizetype comma = MoreParam.indexOf(u',');
    bool okW = false, okH = false;
    const int w = (comma < 0 ? MoreParam : MoreParam.left(comma)).trimmed().toInt(&okW);
    const int h = (comma < 0 ? QString() : MoreParam.mid(comma + 1)).trimmed().toInt(&okH);
    PGMWidth = okW ? w : 90;
    PGMHeigth = okH ? h : 72;
    FMonitor.FPainter.Forget();  // the panel may have made a new surface under the same handle
    if (PGMHWND != 0) {
        // Restarts are staggered by channel: with Tag 3 the counter is 5, so PreviewTick counts
        // down on four ticks (5 to 1) and builds the encoder on the fifth.
        PVWCounter = Tag + 2;
    } else {
        FMonitor.PVWEncoder.Stop(true);
        FMonitor.PVWEncoder.ClearTasks();
    }
}

void TDMRec::PreviewTick()
{
    if (!FFMpeg_PVW)
        return;
    if (FMonitor.PVWEncoder.Working()) {
        FMonitor.PVWEncoder.Stop(true);
        FMonitor.PVWEncoder.ClearTasks();
    }
    if (PGMHWND == 0)
        return;
    if (PVWCounter >= 2) {
        --PVWCounter;
        return;
    }
    PVWCounter = 1;  // stays 1 (retry next tick) unless everything below succeeds
    if (!FInput.Geometry.HasVideo())
        return;
    FMonitor.PVWEncoder.ClearTasks();
    FMonitor.PVWEncoder.SetReadTimeout(-1);
    FMonitor.PVWEncoder.SetWriteTimeout(-1);
    FMonitor.PVWEncoder.SetThreads(1);

    // The adapter's header and frame reads are set before the task that names the adapter is
    // added; the geometry copied here is what the encoder will see.
    FMonitor.ConnectFrameInput(FMonitor.FIAPVW, false);
    const QString video = QStringLiteral("-re ") + FInput.Geometry.FrameInputOptions();
    Memo.Add(video);
    const int task = FMonitor.PVWEncoder.AddTask(FMonitor.FIAPVW.Name(), video.toStdString());
    if (task < 0)
        return;
    // The preview encoder takes pictures only: the picture is all it produces, and a second,
    // free-running input at the newest position would only hold its frames back.
    TFilterContext context;
    context.FiltersEnable = FiltersEnable;
    context.OverlayTC = OverlayTC;
    context.VideoFrameCount = FRecording.VideoFrameCount;
    context.FrameRate = FInput.Geometry.FrameRate;
    context.VideoWidth = FInput.Geometry.VideoWidth;
    // The time code is burnt in only when enabled, in mode 0, and while recording; Start, Stop and
    // PauseRecording reset PVWCounter so the rebuilt filters follow these changes.
    const bool timecode = OverlayTCEnable && OverlayTCMode == 0 && FRecording.CaptureState == TCaptureState::Recording;
    const QString output = ActiveFilters(Profile.Filters, context, false, PVWScale, timecode) + QStringLiteral(" -f null");
    if (!FMonitor.PVWEncoder.AddOutput(task, "-", output.toStdString()))
        return;
    // The copy is stride times height bytes (stride 2880, height 540 copies 1555200 bytes), so the
    // call queued for the main thread owns its own pixels.
    FMonitor.PVWEncoder.on_preview = [this](const ingest::media::PreviewPicture& p) {
        // Worker thread: hand a copy of the picture to the main thread.
        QByteArray rgb(reinterpret_cast<const char*>(p.rgb), qsizetype(p.stride) * p.height);
        const int w = p.width, h = p.height, stride = p.stride;
        FMainCalls.Post([this, rgb, w, h, stride] { PVWEncoderPreviewBitmap(rgb, w, h, stride); });
    };
    FMonitor.PVWEncoder.SetPreview(true, 1000);
    if (FMonitor.PVWEncoder.Start())
        PVWCounter = 0;
}

void TDMRec::PVWEncoderPreviewBitmap(const QByteArray& rgb, int width, int height, int stride)
{
    const auto* pixels = reinterpret_cast<const uint8_t*>(rgb.constData());
    if (FMonitor.FServerSocket.WantsPicture()) {
        // A JPEG is encoded only when the picture service wants one, at a quality taken from
        // PVWScale; an empty result is neither offered nor logged.
        const QByteArray jpeg = EncodeJpeg(pixels, width, height, stride, PreviewJpegQuality(PVWScale));
        if (!jpeg.isEmpty()) {
            FMonitor.FServerSocket.OfferPicture(jpeg);
            Memo.Add(QStringLiteral("preview picture %1 bytes").arg(jpeg.size()));
        }
    }
    // Painting needs a handle and a nonzero panel size; ShowPreview's fallback of 90 by 72 leaves
    // the size at zero only when the message itself gave 0.
    if (PGMHWND != 0 && PGMWidth != 0 && PGMHeigth != 0)
        FMonitor.FPainter.PaintPreview(StationNamespace(), quint64(PGMHWND), PGMWidth, PGMHeigth, pixels, width, height, stride);
}

bool TDMRec::ActivateStatusSender() { return FStatusSender.Activate(UDPGroup, UDPPort); }

void TDMRec::SendStatusDatagram()
{
    if (!FStatusSender.Active())
        return;
    // The datagram carries the capture state as a number, the recorded frame count as a time code
    // at the input's frame rate, and the file name part of the current file.
    FStatusSender.Send(UDPStatus(int(FRecording.CaptureState.load()), FramesToTimecode(FRecording.VideoFrameCount, FInput.Geometry.FrameRate),
                                 FileNamePart(CapturingFileName)));
}

void TDMRec::SetAudioMonitor(bool on)
{
    if (Profile.InputType == InputCard)
        return;  // a capture card's sound is monitored at the card
    if (!on) {
        FMonitor.StopAudioMonitor();
        Memo.Add(QStringLiteral("audio monitor off"));
        return;
    }
    // A second start while the monitor plays, or an input without audio channels or sample rate,
    // does nothing; the device is INGEST_AUDIO_DEVICE when set, else "default".
    if (FMonitor.AudioMonitorRunning() || FInput.Geometry.AudioChannels <= 0 || FInput.Geometry.AudioSampleRate <= 0)
        return;
    const QByteArray device = qEnvironmentVariableIsSet("INGEST_AUDIO_DEVICE") ? qgetenv("INGEST_AUDIO_DEVICE") : QByteArray("default");
    std::string error;
    if (FMonitor.StartAudioMonitor(device.toStdString(), &error))
        Memo.Add(QStringLiteral("audio monitor playing on ") + QString::fromUtf8(device));
    else
        Memo.Add(QStringLiteral("no audio monitor: ") + QString::fromStdString(error));  // never a failure
}

QString TDMRec::GetUserPas() const
{
    // Each channel keeps its own value under "Channel" followed by its Tag (channel 2 reads
    // "Channel2"); a missing value gives an empty string.
    return TRegistryStore(TRegistryStore::ThisProgramKey()).RegReadString(QStringLiteral("Channel") + QString::number(Tag), QString());
}

void TDMRec::SetUserPas(const QString& value)
{
    TRegistryStore store(TRegistryStore::ThisProgramKey());
    // A failed write is reported as an error with the store's reason, and the value is not kept
    // anywhere else.
    if (!store.RegWriteString(QStringLiteral("Channel") + QString::number(Tag), value))
        Report(true, MsgError, TReportWord::Error, store.LastError());
}
