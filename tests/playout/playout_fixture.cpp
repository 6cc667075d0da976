/*
 * Test helpers for the playout tests. A child-process runner, built on posix_spawn with a polling
 * wait, is used by the clip maker, which draws numbered test-pattern pictures and encodes them
 * with ffmpeg. Two renderers decode the frame number drawn in each played picture, plus sound
 * statistics, into shared logs. PollUntil and FirstBreak check timing and number continuity.
 */
#include "playout_fixture.h"

#include "frame_code.h"
#include "test_pattern.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <QFile>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#include <vector>

TChildProcess::~TChildProcess()
{
    // A child still running is killed and then reaped, so no process outlives the object.
    if (FPid > 0) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
}

bool TChildProcess::Start(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads from /dev/null; stdout and stderr go to the given files, which are truncated.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int ret = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    FPid = ret == 0 ? pid : -1;
    return ret == 0;
}

// Polls with WNOHANG every 10 ms through PollUntil. On timeout FPid stays set, so the destructor
// kills the child. A child ended by a signal reports -1.
bool TChildProcess::Wait(int timeoutMs, int* code)
{
    if (FPid <= 0)
        return false;
    int status = 0;
    if (!PollUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; }, timeoutMs))
        return false;
    FPid = -1;
    if (code)
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

// Returns an empty string when the file cannot be opened.
std::string ReadWholeFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Writes count UYVY pictures numbered first, first+1, ... to a temporary raw file and encodes them
// with libx264. When toneHz is positive, a stereo sine of the same length is added.
bool MakeNumberedClip(const QString& path, long long first, int count, int rateNum, int rateDen, QString* error, int toneHz)
{
    capture::TestPattern pattern;
    pattern.Init(capture::kPixelFormat8BitYUV, 320, 240);
    const std::string raw = path.toStdString() + ".uyvy", log = path.toStdString() + ".log";
    {
        std::ofstream out(raw, std::ios::binary);
        std::vector<std::uint8_t> picture(pattern.FrameBytes());
        for (int i = 0; i < count; ++i) {
            pattern.Draw(picture.data(), first + i, static_cast<std::uint32_t>(first + i));
            out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
        }
    }
    std::vector<std::string> args = {"ffmpeg",   "-v",      "error", "-y",      "-f", "rawvideo",
                                     "-pix_fmt", "uyvy422", "-s",    "320x240", "-r", std::to_string(rateNum) + "/" + std::to_string(rateDen),
                                     "-i",       raw};
    if (toneHz > 0) {
        // For example, 10 frames at 25/1 last 10 × 1 / 25 = 0.4 s.
        const double seconds = double(count) * rateDen / rateNum;
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(toneHz) + ":sample_rate=48000:duration=" + std::to_string(seconds),
                     "-ac", "2", "-c:a", path.endsWith(QLatin1String(".mxf")) ? "pcm_s16le" : "aac"});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", path.toStdString()});
    TChildProcess ffmpeg;
    int code = -1;
    // Success needs the spawn to work, ffmpeg to finish within 60 s, and an exit status of 0.
    const bool ok = ffmpeg.Start(args, "/dev/null", log) && ffmpeg.Wait(60000, &code) && code == 0;
    *error = QString::fromStdString(ReadWholeFile(log));
    std::remove(raw.c_str());
    std::remove(log.c_str());
    return ok;
}

namespace {

class NumberReader final : public TPlayoutRenderer {
public:
    explicit NumberReader(std::shared_ptr<TNumberLog> log) : FLog(std::move(log)) {}
    std::string Name() const override { return "number reader"; }
    bool Open(const TPlayoutFormat&, std::string*) override { return true; }
    bool Render(const TPlayoutPicture& p, std::string*) override
    {
        // Logs the decoded number of each picture in the order the pictures are rendered.
        FLog->Add(capture::DecodeFrameNumber(p.bytes + 1, p.width, p.height, p.rowBytes, 2));
        return true;
    }
    void Close() override {}

private:
    std::shared_ptr<TNumberLog> FLog;
};

class SoundReader final : public TPlayoutRenderer {
public:
    explicit SoundReader(std::shared_ptr<TSoundLog> log) : FLog(std::move(log)) {}
    std::string Name() const override { return "sound reader"; }
    bool Open(const TPlayoutFormat&, std::string*) override { return true; }
    bool Render(const TPlayoutPicture& p, std::string*) override
    {
        TPeriodSound s;
        s.number = capture::DecodeFrameNumber(p.bytes + 1, p.width, p.height, p.rowBytes, 2);
        s.frames = p.soundFrames;
        int peak = 0;
        for (int i = 0; i < p.soundFrames; ++i) {
            // Only the first channel of the interleaved sound is examined.
            const int v = p.sound[i * kPlayoutChannels];
            peak = std::max(peak, v < 0 ? -v : v);
            // Counts the sign changes between consecutive samples, a measure of the tone's
            // frequency.
            if (i > 0 && (v < 0) != (p.sound[(i - 1) * kPlayoutChannels] < 0))
                ++s.crossings;
        }
        // Peak relative to full scale: for example, a peak of 16384 gives 0.5.
        s.level = peak / 32768.0;
        FLog->Add(s);
        return true;
    }
    void Close() override {}

private:
    std::shared_ptr<TSoundLog> FLog;
};

}  // namespace

std::unique_ptr<TPlayoutRenderer> NewSoundReader(std::shared_ptr<TSoundLog> log) { return std::make_unique<SoundReader>(std::move(log)); }

std::unique_ptr<TPlayoutRenderer> NewNumberReader(std::shared_ptr<TNumberLog> log) { return std::make_unique<NumberReader>(std::move(log)); }

// A 320×240 format whose rate is timeScale / frameDuration.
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

// The condition is checked at least once before any timeout; after that it is checked every 10 ms
// until the deadline passes.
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

// Returns the index of the first number that breaks the run first, first+1, and so on. For
// example, {5,6,8} with first 5 gives 2. An empty or unbroken list gives -1.
int FirstBreak(const std::vector<long long>& numbers, long long first)
{
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] != first + static_cast<long long>(i))
            return static_cast<int>(i);
    return -1;
}
