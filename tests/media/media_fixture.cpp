/*
 * Implements the media test helpers: scratch folders under the temp directory, shell commands read
 * through popen, raw test signals generated once by ffmpeg into one shared folder, probe and hash
 * helpers that parse ffprobe and ffmpeg output, file-backed input adapters, and RunToEnd. RawVideo
 * and RawAudio share one mutex, so concurrent callers never generate the same file at the same
 * time. RunToEnd swaps in its own on_terminate and on_log handlers, starts the encoder and waits
 * for the final terminate call. Afterwards it clears on_terminate and puts the caller's on_log
 * back.
 */
#include "media_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace mt {

ScratchDir::ScratchDir()
{
    std::string tmpl = (fs::temp_directory_path() / "ingest-media-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place in the string's writable buffer.
    dir_ = mkdtemp(tmpl.data());
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // Setting INGEST_KEEP_TEST_FILES keeps the folder; ec keeps remove_all from throwing.
    if (!getenv("INGEST_KEEP_TEST_FILES"))
        fs::remove_all(dir_, ec);
}

std::string Run(const std::string& command, int* status)
{
    std::string out;
    // Only standard output is read; standard error goes wherever the test's own stderr goes.
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose yields the wait status of the shell, which is what *status receives.
    int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

namespace {

const fs::path& SignalDir()
{
    static ScratchDir dir;  // removed when the test program ends
    // ScratchDir exposes only operator/, so the folder path is taken as the parent of a name
    // inside it.
    static fs::path path = fs::path(dir / "x").parent_path();
    return path;
}

std::mutex g_signal_mutex;

}  // namespace

std::string RawVideo(int width, int height, const std::string& pix_fmt, const std::string& rate, int frames)
{
    // The lock is held during generation as well, so a second caller waits and then finds the
    // finished file.
    std::lock_guard lock(g_signal_mutex);
    std::string name =
        (SignalDir() / ("v" + std::to_string(width) + "x" + std::to_string(height) + pix_fmt + std::to_string(frames) + ".raw")).string();
    if (!fs::exists(name)) {
        std::string rate_arg = rate;
        Run("ffmpeg -v error -y -f lavfi -i \"testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=" + rate_arg +
            "\" -frames:v " + std::to_string(frames) + " -pix_fmt " + pix_fmt + " -f rawvideo " + name);
    }
    return name;
}

std::string RawAudio(int channels, int rate, double seconds)
{
    std::lock_guard lock(g_signal_mutex);
    std::string name =
        (SignalDir() / ("a" + std::to_string(channels) + "_" + std::to_string(rate) + "_" + std::to_string(int(seconds * 1000)) + ".pcm")).string();
    if (!fs::exists(name)) {
        std::string exprs;
        for (int c = 0; c < channels; ++c)
            exprs += (c ? "|" : "") + std::string("0.4*sin(2*PI*") + std::to_string(300 + 50 * c) + "*t)";
        Run("ffmpeg -v error -y -f lavfi -i \"aevalsrc='" + exprs + "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
            "\" -f s16le -c:a pcm_s16le " + name);
    }
    return name;
}

std::string ProbeSummary(const std::string& file)
{
    return Run("ffprobe -v error -count_frames -show_entries "
               "stream=index,codec_type,codec_name,profile,pix_fmt,width,height,sample_aspect_ratio,"
               "display_aspect_ratio,r_frame_rate,field_order,sample_rate,sample_fmt,channels,channel_layout,"
               "nb_read_frames -of compact=p=0 \"" +
               file + "\"");
}

std::string FrameHashes(const std::string& file, const std::string& select) { return DecodedHashes("-i \"" + file + "\" " + select); }

std::string DecodedHashes(const std::string& input_args)
{
    // framemd5 output goes to standard output; its stderr is discarded.
    std::string out = Run("ffmpeg -v error " + input_args + " -f framemd5 - 2>/dev/null");
    std::istringstream in(out);
    std::string line, result;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') {
            // stream, dts, pts, duration, size, hash: keep stream, size and hash (timestamps are compared
            // by the probe summary)
            std::vector<std::string> f;
            std::istringstream ls(line);
            std::string x;
            while (std::getline(ls, x, ','))
                f.push_back(x);
            // Keeps fields 0, 4 and 5 (stream, size, hash); lines with fewer than six fields are
            // dropped.
            if (f.size() >= 6)
                result += f[0] + "," + f[4] + "," + f[5] + "\n";
        }
    return result;
}

double ProbeDuration(const std::string& file)
{
    std::string out = Run("ffprobe -v error -show_entries format=duration -of csv=p=0 \"" + file + "\"");
    // Empty output gives -1; non-numeric text such as N/A gives 0 through atof.
    return out.empty() ? -1 : std::atof(out.c_str());
}

namespace {

// A gap that ends at once: the next data is there, so the writer's notification follows.
int NotYet(ingest::media::Adapter& adapter)
{
    adapter.Notify();
    return ingest::media::kTryAgain;
}

}  // namespace

FileFrameInput::FileFrameInput(const std::string& file, int frame_bytes, int try_again_every)
    : f_(fopen(file.c_str(), "rb")), frame_bytes_(frame_bytes), every_(try_again_every)
{
    adapter.on_read_frame = [this](uint8_t* buf, int size) {
        // calls_ advances only when every_ is nonzero; with every_ 3, calls 3, 6, 9 say "not yet"
        // and the frame comes on the next call.
        if (every_ && ++calls_ % every_ == 0)
            return NotYet(adapter);
        // A buffer smaller than a frame ends the input rather than delivering part of a frame.
        if (!f_ || size < frame_bytes_)
            return ingest::media::kEndOfInput;
        if (fread(buf, 1, size_t(frame_bytes_), f_) != size_t(frame_bytes_))
            return ingest::media::kEndOfInput;
        ++frames;
        return frame_bytes_;
    };
}

FileFrameInput::~FileFrameInput()
{
    if (f_)
        fclose(f_);
}

FileWaveInput::FileWaveInput(const std::string& file, int frame_bytes, bool vary_blocks, int try_again_every)
    : f_(fopen(file.c_str(), "rb")), frame_bytes_(frame_bytes), vary_(vary_blocks), every_(try_again_every)
{
    adapter.on_read_wave = [this](uint8_t* buf, int size) {
        if (every_ && ++calls_ % every_ == 0)
            return NotYet(adapter);
        if (!f_)
            return ingest::media::kEndOfInput;
        int want = size;
        // The request shrinks by a divisor of 1 to 5 chosen by the call count, never below one
        // sample frame. For example, size 8192 with calls_ 7 divides by 3 to 2730, which is
        // trimmed to 2728.
        if (vary_)
            want = std::max(frame_bytes_, size / (1 + calls_ % 5));
        want -= want % frame_bytes_;
        size_t n = fread(buf, 1, size_t(want), f_);
        // A short read at the end of the file is cut to whole sample frames, so a trailing partial
        // frame is never delivered.
        n -= n % size_t(frame_bytes_);
        if (n == 0)
            return ingest::media::kEndOfInput;
        bytes += int64_t(n);
        return int(n);
    };
}

FileWaveInput::~FileWaveInput()
{
    if (f_)
        fclose(f_);
}

std::string RunToEnd(ingest::media::Encoder& encoder, int timeout_seconds)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string error;
    encoder.on_terminate = [&](int task, const std::string& e) {
        std::lock_guard lock(m);
        // Each task's end carries its own index; only the first nonempty error is kept.
        if (task >= 0 && !e.empty() && error.empty())
            error = e;
        // A negative task index is the final call, after all tasks have ended.
        if (task < 0) {
            done = true;
            cv.notify_all();
        }
    };
    std::string log;  // warnings and errors, appended to a failure for diagnosis
    // The caller's handler is kept to be forwarded to and restored afterwards.
    auto user_log = encoder.on_log;
    encoder.on_log = [&](ingest::media::LogLevel level, const std::string& line) {
        // Levels up to and including kWarning are collected for the failure text.
        if (level <= ingest::media::LogLevel::kWarning) {
            std::lock_guard lock(m);
            log += line + "\n";
        }
        if (user_log)
            user_log(level, line);
    };
    if (!encoder.Start())
        return "Start failed: " + encoder.LastError();
    {
        std::unique_lock lock(m);
        // On time-out the encoder is stopped and "time-out" is returned instead of a task error.
        if (!cv.wait_for(lock, std::chrono::seconds(timeout_seconds), [&] { return done; })) {
            lock.unlock();
            encoder.Stop(true);
            return "time-out";
        }
    }
    encoder.Stop(true);
    // Cleared because the handler refers to this function's locals.
    encoder.on_terminate = nullptr;
    encoder.on_log = user_log;
    // The collected log is appended only when INGEST_MEDIA_TEST_LOG is set and a task failed.
    if (!error.empty() && getenv("INGEST_MEDIA_TEST_LOG"))
        error += "\n" + log;
    return error;
}

}  // namespace mt
