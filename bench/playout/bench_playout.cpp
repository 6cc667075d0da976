// CPU of playing a 1080i50 H.264 file in real time to a virtual monitor, against the ffmpeg
// program decoding the same file at its rate ("-re") to a null output, as a ratio (goal: at most
// 1.1). The file is made first with ffmpeg (a moving test picture, 1920x1080, 25 interlaced
// frames a second, with a tone as AAC stereo sound that both decode).
#include "playout.h"
#include "renderers.h"
#include "virtual_cards.h"
#include "virtual_monitor.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Turns seconds and microseconds into fractional seconds: 2 s and 500000 µs give 2.5.
double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// User plus system CPU of every thread of this process so far; the playout decodes inside this
// process, so the difference around it is its cost.
double SelfCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// User plus system CPU of the children that have already been waited for; std::system waits for
// its child, so the finished ffmpeg run shows up here.
double ChildrenCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// Runs the command through the shell and returns its wait status, which is 0 only when it ran and
// exited with 0.
int Run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::printf("Usage: bench_playout [--seconds N]\n\n"
                        "CPU of playing a 1080i50 H.264 file with sound, N seconds (default 10), in real time to a\n"
                        "virtual monitor, against 'ffmpeg -re' decoding the same file to a null output.\n");
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    // mkdtemp replaces the six X characters in place, so the buffer must be writable; it then
    // holds the folder name that is removed at the end.
    char folder[] = "/tmp/bench_playout.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string file = std::string(folder) + "/1080i50.mp4";
    // The test file lasts the given number of seconds, so both decoders below run about that long
    // in real time.
    if (Run("ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000"
            " -t " +
            std::to_string(seconds) +
            " -c:v libx264 -preset veryfast -b:v 15M -flags +ildct+ilme -x264opts tff=1 -pix_fmt yuv420p"
            " -c:a aac -ac 2 -b:a 192k " +
            file) != 0) {
        std::fprintf(stderr, "bench_playout: ffmpeg cannot make the test file\n");
        return 1;
    }

    // ffmpeg -re to null.
    const double childBefore = ChildrenCpu();
    const auto ffStart = std::chrono::steady_clock::now();
    // -re makes ffmpeg read at the file's own rate, so it runs as long as the playout and the two
    // CPU figures cover the same span.
    Run("ffmpeg -v error -re -i " + file + " -f null -");
    const double ffWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - ffStart).count();
    const double ffCpu = ChildrenCpu() - childBefore;

    // The playout engine to "Virtual Monitor 1".
    std::string error;
    // The process id gives each run a name space of its own, so the virtual cards of runs side by
    // side do not clash.
    const std::string space = "bench_playout_" + std::to_string(getpid());
    if (!capture::ConfigureVirtualCards({space, 0, 1, {"HD 1080i 50"}}, &error)) {
        std::fprintf(stderr, "bench_playout: %s\n", error.c_str());
        return 1;
    }
    // Set by the event handler and polled by the loop below, hence atomic.
    std::atomic<bool> ended{false};
    TPlayout playout;
    playout.SetSettings(TPlayoutSettings{0});
    playout.SetEventHandler([&](const TPlayoutEvent& e) {
        // An Error event ends the wait as well, so a failed open does not leave the loop polling
        // forever.
        if (e.kind == TPlayoutEventKind::Ended || e.kind == TPlayoutEventKind::Error)
            ended = true;
    });
    playout.AddRenderer(NewCardRenderer("Virtual Monitor 1"));
    // Starts in the first format the monitor lists; at(0) throws when it lists none.
    if (!playout.Start(PlayoutCardFormats("Virtual Monitor 1").at(0), &error)) {
        std::fprintf(stderr, "bench_playout: %s\n", error.c_str());
        return 1;
    }
    // CPU and time are taken after Start, so the setup is left out, while opening, playing and
    // shutdown are counted.
    const double selfBefore = SelfCpu();
    const auto start = std::chrono::steady_clock::now();
    playout.Open(file);
    while (!ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    playout.Shutdown();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = SelfCpu() - selfBefore;
    capture::VirtualCardControl::Remove(space);
    capture::VirtualMonitorBoard::Remove(space);
    Run(std::string("rm -rf ") + folder);

    std::printf("| playout of 1080i50 H.264 to a virtual monitor | %.2f s CPU in %.1f s (%.0f%% of a core), %llu pictures, "
                "%llu waits |\n",
                cpu, wall, 100 * cpu / wall, static_cast<unsigned long long>(playout.Rendered()), static_cast<unsigned long long>(playout.Stalls()));
    std::printf("| ffmpeg -re decoding the same file to null | %.2f s CPU in %.1f s (%.0f%% of a core) |\n", ffCpu, ffWall, 100 * ffCpu / ffWall);
    // The ratio is shown as 0 when ffmpeg used no measurable CPU, so there is no division by zero.
    std::printf("| ratio playout / ffmpeg (goal at most 1.1) | %.2f |\n", ffCpu > 0 ? cpu / ffCpu : 0.0);
    return 0;
}
