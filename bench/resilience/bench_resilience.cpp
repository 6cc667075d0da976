// What recordings that survive a crash cost: the same raw 1080i50 input, fed at its real rate,
// recorded through the media layer and a destination writer as the engine records it, once as
// before (options as the format row expands them, data synced only when the file ends) and once
// as now (muxer flushes and MP4 fragments, data synced at least every second, the MP4 finished
// into a regular file). Prints CPU and disk writes per recorded second of each, and how many
// times real time the finishing step runs.
#include "destination_writer.h"
#include "file_finisher.h"
#include "formats.h"
#include "media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace ingest::media;

namespace {

// Steady-clock seconds as a double, used both to pace the input and to time the finishing step.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU of every thread of this process; the encoder works in its own threads here, so its work is
// counted.
double ProcessCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Bytes this process asked the disk to write (the page cache's write-back included).
long long DiskWrites()
{
    // Reads key and value pairs until write_bytes; it gives -1 when that key is missing.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:")
            return value;
    return -1;
}

// CPU seconds, disk bytes and finishing wall time of one recording.
struct Result {
    double cpu = 0;
    long long written = 0;
    double finishWall = 0;
};

// Each figure's median over the runs.
Result Median(std::vector<Result> runs)
{
    // Sorts all runs by the one field the member pointer names and takes element size/2. Of three
    // runs that is the second smallest, and of four the upper middle one. Each field is sorted on
    // its own, so the three figures may come from different runs.
    const auto mid = [&](auto field) {
        std::sort(runs.begin(), runs.end(), [&](const Result& x, const Result& y) { return x.*field < y.*field; });
        return runs[runs.size() / 2].*field;
    };
    Result r;
    r.cpu = mid(&Result::cpu);
    r.written = mid(&Result::written);
    r.finishWall = mid(&Result::finishWall);
    return r;
}

// Records frames of the raw input at 25 frames a second into out.
Result Record(const std::string& options, const std::string& video, const std::string& audio, const std::string& out, int frames, int syncEveryMs,
              bool finish)
{
    FILE* vf = std::fopen(video.c_str(), "rb");
    FILE* af = std::fopen(audio.c_str(), "rb");
    // uyvy422 takes 2 bytes a pixel: 1920 × 1080 × 2 = 4,147,200 bytes a frame.
    const int frameBytes = 1920 * 1080 * 2;
    const double start = Now();
    int delivered = 0;
    FrameInputAdapter fia;
    WaveInputAdapter wia;
    fia.on_read_frame = [&](uint8_t* b, int size) {
        // Frame n is due n/25 s after start (frame 50 at 2.0 s); the read sleeps until then, so
        // frames come at a card's pace and not as fast as the file reads.
        const double due = start + delivered / 25.0;  // the card's rate
        if (Now() < due)
            std::this_thread::sleep_for(std::chrono::duration<double>(due - Now()));
        // Input ends after frames pictures, on a buffer too small for one frame, or on a short
        // read of the file.
        if (delivered >= frames || size < frameBytes || std::fread(b, 1, size_t(frameBytes), vf) != size_t(frameBytes))
            return kEndOfInput;
        ++delivered;
        return frameBytes;
    };
    wia.on_read_header = [](AudioHeader& h) {
        // 1920 × 4 bytes is 1920 stereo s16 samples, 40 ms at 48000 Hz, which is one video frame's
        // worth.
        h.block_bytes = 1920 * 4;
        return true;
    };
    wia.on_read_wave = [&](uint8_t* b, int size) {
        const size_t n = std::fread(b, 1, size_t(size), af);
        return n ? int(n) : kEndOfInput;
    };
    // The before runs pass 0 and the now runs pass kSyncEveryMs.
    TDestinationWriter writer(syncEveryMs);
    // pos is the output's current offset and size is the furthest end written so far, which
    // seeking to the end and kSeekSize use.
    int64_t pos = 0, size = 0;
    MemoryAccessAdapter maa;
    maa.on_open = [&](const std::string&, const std::string&, int) {
        // O_TRUNC because every run writes to the same path and must start from an empty file.
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd >= 0 && writer.Begin(fd, out);
    };
    maa.on_write = [&](const uint8_t* b, int n) {
        // Writes at the explicit offset pos, since the muxer may seek back to rewrite earlier
        // bytes.
        writer.Write(b, size_t(n), pos);
        pos += n;
        size = std::max(size, pos);
        return n;
    };
    maa.on_read = [&](uint8_t* b, int n) {
        // Drained first, so bytes still queued in the writer are in the file before pread reads
        // them back.
        writer.Drain();
        const ssize_t got = ::pread(writer.Fd(), b, size_t(n), pos);
        if (got > 0)
            pos += got;
        return int(got);
    };
    maa.on_seek = [&](int64_t offset, int origin) -> int64_t {
        // kSeekSize asks for the output's length and leaves pos where it is.
        if (origin == MemoryAccessAdapter::kSeekSize)
            return size;
        // Example: SEEK_END with offset -8 on a 100-byte output sets pos to 92.
        pos = origin == SEEK_SET ? offset : origin == SEEK_CUR ? pos + offset : size + offset;
        return pos;
    };
    maa.on_close = [&] {
        // Queued data is written out before the descriptor, taken back from the writer, is closed.
        writer.Drain();
        ::close(writer.Release());
    };
    Encoder enc;
    // Taken before the task is added, so the encoder's setup counts as well.
    const long long written0 = DiskWrites();
    const double cpu0 = ProcessCpu();
    const int task = enc.AddTask(fia.Name(), "-f frameinput -input_type yuv -pix_fmt uyvy422  -r 25 -s 1920x1080");
    enc.AddInput(task, wia.Name(), "-f waveinput -ar 48000 -ac 2 -sample_fmt s16");
    if (!enc.AddMemoryOutput(task, maa, out, options))
        std::fprintf(stderr, "%s\n", enc.LastError().c_str());
    enc.Start();
    // Polls every 20 ms; the encoder stops working once the frame input gives kEndOfInput.
    while (enc.Working())
        usleep(20000);
    enc.Stop(true);
    Result r;
    // Only the now runs of an MP4 row finish the file, and its wall time is measured on its own.
    if (finish) {
        const double w0 = Now();
        const QString error = TFileFinisher::Finish(out);
        r.finishWall = Now() - w0;
        if (!error.isEmpty())
            std::fprintf(stderr, "finishing failed: %s\n", error.toUtf8().constData());
    }
    ::sync();  // what the page cache still held counts too
    r.cpu = ProcessCpu() - cpu0;
    r.written = DiskWrites() - written0;
    std::fclose(vf);
    std::fclose(af);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    int repeats = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf("Usage: bench_resilience [--seconds N] [--repeats N]\n"
                        "Records N seconds (default 10) of a raw 1080i50 input at its real rate through the media layer\n"
                        "and a destination writer, for the h264/mp4 and XDCAM HD422/mxf rows, as before (no muxer\n"
                        "flushes, no fragments, data synced only at the file's end) and as now (flushes, fragments,\n"
                        "data synced every second, the MP4 finished into a regular file), and prints CPU seconds and\n"
                        "disk writes per recorded second, and the finishing step's speed in times real time (the\n"
                        "median of N runs each, default 3).\n");
            return 0;
        }
        // Arguments that match neither option are skipped without an error.
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        if (!std::strcmp(argv[i], "--repeats") && i + 1 < argc)
            repeats = std::max(1, std::atoi(argv[++i]));
    }
    // 25 frames each second: 10 s gives 250 frames.
    const int frames = seconds * 25;
    // The folder is made in the current directory and named by process id; it is removed at the
    // end.
    const fs::path dir = fs::current_path() / ("ingest-resilience-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string video = (dir / "v.yuv").string(), audio = (dir / "a.pcm").string();
    // Makes the raw input once: exactly frames uyvy422 pictures and seconds of stereo s16le tone;
    // && skips the audio when the video fails.
    const std::string gen = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " + std::to_string(frames) +
                            " -pix_fmt uyvy422 -f rawvideo " + video +
                            " && ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=" + std::to_string(seconds) + " -ac 2 -f s16le " + audio;
    if (std::system(gen.c_str()) != 0) {
        std::fprintf(stderr, "could not generate the input\n");
        return 1;
    }
    struct Row {
        const char* name;
        int index;
        const char* params;
        const char* ext;
    } rows[] = {{"h264 superfast 8M, mp4 (row 1)", 1, "yuv420p;1920;1080;superfast;8M;16:9;", "mp4"}, {"XDCAM HD422 50M, mxf (row 7)", 7, "", "mxf"}};
    std::printf("| Row | how | CPU s per s | CPU change | disk MB per s | finishing x real time |\n|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        const QString options = ExpandTemplate(FormatValue(row.index), QString::fromLatin1(row.params), 2);
        const std::string before = options.toStdString();
        // The before runs use the expanded options as they are; the now runs use them after
        // ResilientOutputOptions for the extension.
        const std::string now = ResilientOutputOptions(options, QString::fromLatin1(row.ext)).toStdString();
        const std::string out = (dir / (std::string("out.") + row.ext)).string();
        // Decides whether the now runs finish their file.
        const bool mp4 = WritesMp4(options, QString::fromLatin1(row.ext));
        // Before and now in turns; the median of the repeats counts (a shared machine is noisy).
        std::vector<Result> as, bs;
        // Before and now alternate, so slow spells of the machine fall on both.
        for (int k = 0; k < repeats; ++k) {
            as.push_back(Record(before, video, audio, out, frames, 0, false));
            bs.push_back(Record(now, video, audio, out, frames, TDestinationWriter::kSyncEveryMs, mp4));
        }
        const Result a = Median(as), b = Median(bs);
        std::printf("| %s | before | %.3f | | %.2f | |\n", row.name, a.cpu / seconds, double(a.written) / 1e6 / seconds);
        // Change example: before 0.50 and now 0.55 give +10.0 %. Finishing speed is seconds /
        // finishWall, so a 10 s file finished in 0.5 s shows 20; "–" when nothing was finished.
        std::printf("| %s | now | %.3f | %+.1f %% | %.2f | %s |\n", row.name, b.cpu / seconds, 100.0 * (b.cpu - a.cpu) / a.cpu,
                    double(b.written) / 1e6 / seconds, b.finishWall > 0 ? std::to_string(int(seconds / b.finishWall)).c_str() : "–");
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}
