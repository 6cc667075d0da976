#include "playout_fixture.h"

#include "frame_code.h"
#include "test_pattern.h"

#include <QProcess>
#include <chrono>
#include <thread>
#include <vector>

bool MakeNumberedClip(const QString& path, long long first, int count, int rateNum, int rateDen, QString* error)
{
    capture::TestPattern pattern;
    pattern.Init(capture::kPixelFormat8BitYUV, 320, 240);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("uyvy422"), QStringLiteral("-s"),
                  QStringLiteral("320x240"), QStringLiteral("-r"), QStringLiteral("%1/%2").arg(rateNum).arg(rateDen),
                  QStringLiteral("-i"), QStringLiteral("-"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("10"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    if (!ffmpeg.waitForStarted()) {
        *error = QStringLiteral("ffmpeg does not start");
        return false;
    }
    std::vector<std::uint8_t> picture(pattern.FrameBytes());
    for (int i = 0; i < count; ++i) {
        pattern.Draw(picture.data(), first + i, static_cast<std::uint32_t>(first + i));
        ffmpeg.write(reinterpret_cast<const char*>(picture.data()), static_cast<qint64>(picture.size()));
        ffmpeg.waitForBytesWritten(-1);
    }
    ffmpeg.closeWriteChannel();
    ffmpeg.waitForFinished(60000);
    *error = QString::fromUtf8(ffmpeg.readAllStandardError());
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

namespace {

class NumberReader final : public TPlayoutRenderer {
public:
    explicit NumberReader(std::shared_ptr<TNumberLog> log) : FLog(std::move(log)) {}
    std::string Name() const override { return "number reader"; }
    bool Open(const TPlayoutFormat&, std::string*) override { return true; }
    bool Render(const TPlayoutPicture& p, std::string*) override
    {
        FLog->Add(capture::DecodeFrameNumber(p.bytes + 1, p.width, p.height, p.rowBytes, 2));
        return true;
    }
    void Close() override {}

private:
    std::shared_ptr<TNumberLog> FLog;
};

}  // namespace

std::unique_ptr<TPlayoutRenderer> NewNumberReader(std::shared_ptr<TNumberLog> log)
{
    return std::make_unique<NumberReader>(std::move(log));
}

TPlayoutFormat TestFormat(std::int64_t timeScale, std::int64_t frameDuration)
{
    TPlayoutFormat f;
    f.name = "test";
    f.width = 320;
    f.height = 240;
    f.timeScale = timeScale;
    f.frameDuration = frameDuration;
    return f;
}

int TEventLog::Count(TPlayoutEventKind kind) const
{
    int n = 0;
    for (const TPlayoutEvent& e : Events())
        n += e.kind == kind;
    return n;
}

bool PollUntil(const std::function<bool()>& cond, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int FirstBreak(const std::vector<long long>& numbers, long long first)
{
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] != first + static_cast<long long>(i))
            return static_cast<int>(i);
    return -1;
}
