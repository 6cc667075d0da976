// Side-by-side run of the media layer and the `ffmpeg` program: the same raw input (1080i50
// uyvy422 pictures and a stereo tone, written once) encoded with the same option text, wall and
// CPU time of each, and their ratios. The media layer reads the raw files through its frame and
// wave input adapters, as the recorder feeds it; `ffmpeg` reads them with its raw demuxers.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "media.h"

// The process environment handed to posix_spawnp, so the spawned ffmpeg sees the same variables as
// this program.
extern char** environ;
namespace fs = std::filesystem;
using namespace ingest::media;

namespace {

// Seconds of one run; main starts its best values at 1e9 so that the first real run always
// replaces them.
struct Times {
    double wall = 0, cpu = 0;
};

// Steady-clock seconds since an arbitrary start; only differences between two calls are used.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU time of all threads of this process, so it covers the in-process encoder's worker threads
// and the polling loop in RunMedia alike.
double ProcessCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// User plus system time of children already reaped by waitpid, so it only grows after Spawn has
// waited. Seconds and microseconds are summed apart: 1 s + 300000 us user and 0 s + 900000 us
// system gives 1 + 1.2 = 2.2 s.
double ChildrenCpu()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs args[0], found through PATH, with stdout and stderr sent to /dev/null, and waits for it.
// Returns the exit code, or -1 when the spawn fails or the child does not exit normally.
int Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    pid_t pid = 0;
    // posix_spawnp reports failure through its return value; nonzero means no child exists, so
    // there is nothing to wait for.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // Reaping the child here is what moves its CPU time into RUSAGE_CHILDREN for RunFfmpeg's
    // difference.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One case: label, size of the raw input pictures, option text given unchanged to both encoders,
// and output file extension.
struct Row {
    const char* name;
    int width, height;
    std::string options;
    const char* ext;
};

// Raw files carry no header, so size, rate, pixel and sample formats are all stated. Video is
// input 0 and audio input 1, which the row options address as [1:a]. Each option token becomes its
// own argument, with no shell in between.
Times RunFfmpeg(const Row& row, const std::string& video, const std::string& audio, const std::string& out)
{
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-f",    "rawvideo", "-pix_fmt", "uyvy422", "-s", size, "-r", "25",
                                     "-i",     video,      "-f", "s16le", "-ar",      "48000",    "-ac",     "2",  "-i", audio};
    for (const auto& t : SplitOptionText(row.options))
        args.push_back(t);
    args.push_back(out);
    Times t;
    double c0 = ChildrenCpu(), w0 = Now();
    // A failed run is only reported; its times still count toward the best.
    if (Spawn(args) != 0)
        std::fprintf(stderr, "ffmpeg failed for %s\n", row.name);
    t.wall = Now() - w0;
    t.cpu = ChildrenCpu() - c0;
    return t;
}

// The same inputs are read in this process through callbacks. For uyvy422 a frame is width ×
// height × 2 bytes: 1920 × 1080 × 2 = 4147200, and 720 × 576 × 2 = 829440.
Times RunMedia(const Row& row, const std::string& video, const std::string& audio, const std::string& out)
{
    FILE* vf = std::fopen(video.c_str(), "rb");
    FILE* af = std::fopen(audio.c_str(), "rb");
    const int frame_bytes = row.width * row.height * 2;
    FrameInputAdapter fia;
    WaveInputAdapter wia;
    // Ends input when the offered buffer cannot hold a frame or fewer than a whole frame is left,
    // so a partial last frame is dropped.
    fia.on_read_frame = [&](uint8_t* b, int size) {
        if (size < frame_bytes || std::fread(b, 1, size_t(frame_bytes), vf) != size_t(frame_bytes))
            return kEndOfInput;
        return frame_bytes;
    };
    wia.on_read_header = [](AudioHeader& h) {
        // 1920 samples × 2 channels × 2 bytes = 7680 bytes, one 25 fps frame at 48 kHz.
        h.block_bytes = 1920 * 4;  // one frame of audio per block, as the recorder delivers it
        return true;
    };
    // Short reads are passed on as they are; only a read of zero bytes ends the audio.
    wia.on_read_wave = [&](uint8_t* b, int size) {
        size_t n = std::fread(b, 1, size_t(size), af);
        return n ? int(n) : kEndOfInput;
    };
    Encoder enc;
    enc.SetThreads(0);  // as `ffmpeg` does by default
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    // The video input is added first and the wave input second, the same order as in the ffmpeg
    // command.
    int task = enc.AddTask(fia.Name(), "-f frameinput -input_type yuv -pix_fmt uyvy422  -r 25 -s " + size);
    enc.AddInput(task, wia.Name(), "-f waveinput -ar 48000 -ac 2 -sample_fmt s16");
    // A refused output is reported, but the run is still started and timed.
    if (!enc.AddOutput(task, out, row.options))
        std::fprintf(stderr, "%s: %s\n", row.name, enc.LastError().c_str());
    Times t;
    double c0 = ProcessCpu(), w0 = Now();
    std::string error;
    // Keeps only a non-empty message with a non-negative index; a later one overwrites an earlier
    // one.
    enc.on_terminate = [&](int i, const std::string& e) {
        if (i >= 0 && !e.empty())
            error = e;
    };
    enc.Start();
    // Polling every 2 ms can add up to about 2 ms to the wall time.
    while (enc.Working())
        usleep(2000);
    enc.Stop(true);
    t.wall = Now() - w0;
    t.cpu = ProcessCpu() - c0;
    if (!error.empty())
        std::fprintf(stderr, "media layer failed for %s: %s\n", row.name, error.c_str());
    // The files are closed only after Stop, since the read callbacks use them while the encoder
    // works.
    std::fclose(vf);
    std::fclose(af);
    return t;
}

// Writes each raw file with ffmpeg's lavfi sources only if it is absent. Audio lasts frames / 25
// seconds: 100 frames give 4 s of a 440 Hz tone.
void Generate(const std::string& video, const std::string& audio, int w, int h, int frames)
{
    if (!fs::exists(video)) {
        std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=25 -frames:v " +
                          std::to_string(frames) + " -pix_fmt uyvy422 -f rawvideo " + video;
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not generate %s\n", video.c_str());
    }
    if (!fs::exists(audio)) {
        std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=" + std::to_string(frames / 25.0) + " -ac 2 -f s16le " + audio;
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not generate %s\n", audio.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = 100;
    int repeats = 2;
    bool keep = false;  // --keep: stop after the first row and keep its outputs for checking
    // Arguments that match no option are ignored.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf("Usage: media_bench [--frames N] [--repeats N] [--keep]\n"
                        "Encodes the same raw 1080i50 uyvy422 input (and 720x576 for DV) with the media layer and with\n"
                        "the installed ffmpeg program, using the same option texts, and prints wall and CPU times and\n"
                        "their ratios (media layer / ffmpeg; at most 1.0 is the goal). Default: 100 frames, 2 repeats\n"
                        "(the best of the repeats counts).\n");
            return 0;
        }
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--repeats") && i + 1 < argc)
            repeats = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--keep"))
            keep = true;
    }
    // The directory name includes the process id, so runs started at the same time use separate
    // files.
    const fs::path dir = fs::temp_directory_path() / ("ingest-media-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Splits the stereo input 1 into two mono streams and maps them with the video, which gives
    // two audio tracks in the MXF rows.
    const std::string split2 = "-filter_complex \"[1:a]channelsplit=channel_layout=stereo[a1][a2]\" -map 0:v -map \"[a1]\" -map \"[a2]\"  ";
    const std::vector<Row> rows = {
        {"h264 superfast (row 1)", 1920, 1080,
         "-pix_fmt yuv420p -c:a aac -b:a 64k -g 12 -s 1920x1080 -c:v libx264 -preset superfast  -b:v 8M -aspect 16:9", "mp4"},
        {"XDCAM HD422 50M (row 7)", 1920, 1080,
         "-pix_fmt yuv422p -vcodec mpeg2video -flags +ildct -non_linear_quant 1 -top 1 -dc 10 -qmin 3  -qmax 10  -lmin "
         "\"1*QP2LAMBDA\" -vtag xdv3 -sc_threshold 1000000000  -g 12 -bf 2 -aspect 16:9 -b:v 50000k -minrate 50000k "
         "-maxrate 50000k -bufsize 36408333 -color_primaries bt709 -color_trc bt709 -colorspace bt709  -video_format "
         "component  -color_range 1 -metadata creation_time=now -acodec pcm_s24le -ar 48000 " +
             split2 + " -r 25  -signal_standard 4  -f mxf ",
         "mxf"},
        {"DV 720x576 (row 6)", 720, 576,
         "-pix_fmt yuv420p -c:v dvvideo  -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg  "
         "-signal_standard 4  -metadata creation_time=now -c:a pcm_s16le -b:a 48000 -vf \"phase=b\"  " +
             split2 + " -f mxf",
         "mxf"},
    };
    std::printf("| Row | frames | ffmpeg wall s | media wall s | wall ratio | ffmpeg CPU s | media CPU s | CPU ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        const std::string tag = std::to_string(row.width) + "x" + std::to_string(row.height);
        const std::string video = (dir / ("v" + tag + ".yuv")).string();
        const std::string audio = (dir / "a.pcm").string();
        Generate(video, audio, row.width, row.height, frames);
        // Wall and CPU minima are taken separately and may come from different repeats.
        Times best_f{1e9, 1e9}, best_m{1e9, 1e9};
        for (int r = 0; r < repeats; ++r) {
            // Each repeat writes both outputs again with the same names, replacing the previous
            // ones.
            Times f = RunFfmpeg(row, video, audio, (dir / (std::string("ffmpeg.") + row.ext)).string());
            Times m = RunMedia(row, video, audio, (dir / (std::string("media.") + row.ext)).string());
            best_f = {std::min(best_f.wall, f.wall), std::min(best_f.cpu, f.cpu)};
            best_m = {std::min(best_m.wall, m.wall), std::min(best_m.cpu, m.cpu)};
        }
        // Ratios are media layer over ffmpeg: 2.0 s against 2.5 s prints 0.80, below 1 meaning the
        // media layer was faster.
        std::printf("| %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", row.name, frames, best_f.wall, best_m.wall, best_m.wall / best_f.wall,
                    best_f.cpu, best_m.cpu, best_m.cpu / best_f.cpu);
        std::fflush(stdout);
        // With --keep the loop ends after the first row, and the directory with both inputs and
        // outputs stays in place.
        if (keep) {
            std::printf("  outputs kept: %s/{ffmpeg,media}.%s\n", dir.c_str(), row.ext);
            break;
        }
        // Only the video is removed per row; a.pcm keeps one name and length for every row, so
        // later rows reuse it.
        fs::remove(video);
    }
    if (!keep)
        fs::remove_all(dir);
    return 0;
}
