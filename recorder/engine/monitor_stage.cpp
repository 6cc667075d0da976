#include "monitor_stage.h"

#include <algorithm>

TMonitorStage::TMonitorStage(const TInputStage& input) : FInput(input) {}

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
    const TRings& rings = FInput.Rings;
    const qint64 k = std::max<qint64>(rings.CBV.Oldest(), rings.CBV.WPos.load() + rings.TBPos.load() - 1);
    if (k < 0)
        return ingest::media::kTryAgain;
    return rings.CBV.Read(k, buffer, size_t(size)) == size ? size : ingest::media::kTryAgain;
}

void TMonitorStage::ConnectFrameInput(ingest::media::FrameInputAdapter& adapter, bool motion)
{
    // The encoder reads the geometry as it is now: a reopen of the input rewrites the input's own
    // copy while this encoder may still be starting.
    FHeaderGeometry[motion ? 1 : 0] = FInput.Geometry;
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
    if (!FInput.Geometry.HasVideo())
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
    const QString input = QStringLiteral("-re ") + FInput.Geometry.FrameInputOptions();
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
    const TInputGeometry& g = FInput.Geometry;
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
    const TRings& rings = FInput.Rings;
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
