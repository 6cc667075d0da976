// The encoder with files, URLs and "no file": tasks, errors, stream information, live filter
// commands, preview, progress and version checks.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media.h"
#include "media_fixture.h"

using namespace ingest::media;
using ::testing::HasSubstr;

namespace {

// A 2-second source with 25 fps video and stereo sound, made once.
const std::string& SourceFile()
{
    // Both statics live until the program ends, so the source is encoded at most once per process,
    // on the first call.
    static mt::ScratchDir dir;
    static std::string name = [] {
        std::string n = dir / "source.mp4";
        mt::Run("ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 "
                "-ac 2 -c:v libx264 -preset ultrafast -g 10 -c:a aac -shortest " +
                n);
        return n;
    }();
    return name;
}

}  // namespace

TEST(Encoder, FileToFileWithFiltersAndStreamInfo)
{
    mt::ScratchDir dir;
    Encoder enc;
    // -ss 0.5 skips half a second and -ac 1 asks for mono decoding, while the input info still
    // describes the file's own two-channel stream.
    int task = enc.AddTask(SourceFile(), "-ss 0.5 -ac 1 -analyzeduration 1000000");
    ASSERT_GE(task, 0) << enc.LastError();
    const InputInfo info = enc.GetInputInfo(task, 0);
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_EQ(info.streams[0].type, StreamInfo::Type::kVideo);
    EXPECT_EQ(info.streams[0].width, 160);
    EXPECT_DOUBLE_EQ(info.streams[0].frame_rate, 25.0);
    EXPECT_EQ(info.streams[1].type, StreamInfo::Type::kAudio);
    EXPECT_EQ(info.streams[1].sample_rate, 48000);
    EXPECT_EQ(info.streams[1].channels, 2);
    EXPECT_GT(info.file_size, 0);
    // The container duration is reported without the -ss offset.
    EXPECT_NEAR(info.duration_us / 1e6, 2.0, 0.1);
    EXPECT_THAT(info.file_info, HasSubstr("Stream #0:0"));

    const std::string out = dir / "out.mpg";
    ASSERT_TRUE(enc.AddOutput(task, out, "-c:v mpeg2video -s 80x60 -vf hflip -c:a mp2 -ar 44100 -f mpegts")) << enc.LastError();
    std::vector<int64_t> positions;
    // The second argument is the position in microseconds; the last one is about 1.5 s because
    // output starts 0.5 s into the source.
    enc.on_progress = [&](int, int64_t pos, int64_t) { positions.push_back(pos); };
    EXPECT_EQ(mt::RunToEnd(enc), "");
    const std::string probe = mt::ProbeSummary(out);
    EXPECT_THAT(probe, HasSubstr("codec_name=mpeg2video"));
    EXPECT_THAT(probe, HasSubstr("width=80|height=60"));
    EXPECT_THAT(probe, HasSubstr("nb_read_frames=37"));  // 2 s from 0.5 s: 1.5 s at 25 fps (+1 rounding)
    EXPECT_THAT(probe, HasSubstr("sample_rate=44100"));
    EXPECT_THAT(probe, HasSubstr("channels=1"));  // input -ac 1 delivered one channel
    ASSERT_FALSE(positions.empty());
    EXPECT_NEAR(positions.back() / 1e6, 1.5, 0.1);
}

TEST(Encoder, NullOutputAndOutputDuration)
{
    Encoder enc;
    int task = enc.AddTask(SourceFile(), "");
    ASSERT_GE(task, 0);
    // "-" with -f null encodes and discards, and -t 1 stops after 1 s.
    ASSERT_TRUE(enc.AddOutput(task, "-", "-t 1 -f null"));
    EXPECT_EQ(mt::RunToEnd(enc), "");
    EXPECT_FALSE(enc.Working());
    // A finished task stays counted until ClearTasks, and Start with no tasks fails with a fixed
    // message.
    EXPECT_EQ(enc.TaskCount(), 1);
    enc.ClearTasks();
    EXPECT_EQ(enc.TaskCount(), 0);
    EXPECT_FALSE(enc.Start());
    EXPECT_EQ(enc.LastError(), "No task to run");
}

TEST(Encoder, BadInputGivesClearErrors)
{
    mt::ScratchDir dir;
    Encoder enc;
    // A negative task index marks failure, and LastError holds the library's text.
    EXPECT_LT(enc.AddTask(dir / "missing.mp4", ""), 0);
    EXPECT_THAT(enc.LastError(), HasSubstr("No such file or directory"));
    EXPECT_LT(enc.AddTask(SourceFile(), "-bogus 1"), 0);
    EXPECT_EQ(enc.LastError(), "Unrecognized option 'bogus'.");

    int task = enc.AddTask(SourceFile(), "");
    ASSERT_GE(task, 0);
    EXPECT_FALSE(enc.AddOutput(task, dir / "x.mp4", "-c:v nosuchcodec"));
    EXPECT_EQ(enc.LastError(), "Unknown encoder 'nosuchcodec'");
    EXPECT_FALSE(enc.AddOutput(task, dir / "x.nosuchext", ""));
    EXPECT_THAT(enc.LastError(), HasSubstr("Unable to choose an output format"));
    EXPECT_FALSE(enc.Start());  // a task without output does not start
    EXPECT_EQ(enc.LastError(), "A task has no output");

    // Errors found while the task sets up end the task with the text.
    struct Case {
        const char* options;
        const char* error;
    };
    // Some options are rejected by AddOutput at once and others only when the run starts; the loop
    // accepts the error text from either place.
    const Case cases[] = {
        {"-vf \"hue=s=\" -f null", "Error parsing the filter chain"},
        {"-vf nosuchfilter -f null", "Error parsing the filter chain"},
        {"-c:v mpeg2video -nosuch_but_codec_opt 1 -f null", "Unrecognized option"},
        {"-c:v mpeg2video -skip_frame all -f null", "is not an encoding option"},
        {"-map \"[nolabel]\" -f null", "does not exist in any defined filter graph"},
        {"-c:v mpeg2video -pix_fmt nosuchfmt -f null", "Unknown pixel format"},
    };
    for (const auto& c : cases) {
        // A fresh encoder per case keeps one case's error out of the next.
        Encoder e;
        int t = e.AddTask(SourceFile(), "");
        ASSERT_GE(t, 0);
        if (!e.AddOutput(t, "-", c.options)) {
            EXPECT_THAT(e.LastError(), HasSubstr(c.error)) << c.options;
            continue;
        }
        EXPECT_THAT(mt::RunToEnd(e), HasSubstr(c.error)) << c.options;
    }
}

TEST(Encoder, UrlThatNeverAnswersEndsByTimeoutOrStop)
{
    // A listening socket that never accepts: the connection hangs in the HTTP request.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    // Port 0 was bound, so the kernel chose the port; getsockname reads it back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/live";

    Encoder enc;
    enc.SetReadTimeout(500);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_LT(enc.AddTask(url, ""), 0);
    EXPECT_FALSE(enc.LastError().empty());
    // Only a bound against hanging, far above the 500 set as the read time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));

    // Without a time-out, Stop from another thread ends the wait.
    Encoder enc2;
    // enc2 has no read time-out, so AddTask blocks until Stop(false) arrives from this thread
    // after 300 ms.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        enc2.Stop(false);
    });
    EXPECT_LT(enc2.AddTask(url, ""), 0);
    stopper.join();
    EXPECT_THAT(enc2.LastError(), HasSubstr("Immediate exit requested"));
    close(fd);
}

TEST(Encoder, LiveHueCommandChangesLaterFramesAndPreviewShowsIt)
{
    mt::ScratchDir dir;
    Encoder enc;
    // -re paces the 2 s source in real time, so a command sent after 800 ms affects only the later
    // frames.
    int task = enc.AddTask(SourceFile(), "-re");
    ASSERT_GE(task, 0);
    const std::string out = dir / "hue.mkv";
    // The hue filter instance is what SendFilterCommand addresses by the name "hue".
    ASSERT_TRUE(enc.AddOutput(task, out, "-an -vf hue=s=1 -c:v ffv1 -pix_fmt yuv444p"));
    std::mutex m;
    int previews = 0;
    bool grey_preview = false;
    enc.SetPreview(true, 100);
    // Runs on an encoder thread, hence the mutex shared with on_log and the final checks.
    enc.on_preview = [&](const PreviewPicture& p) {
        std::lock_guard lock(m);
        ++previews;
        // After "s 0" every pixel is grey: R == G == B.
        bool grey = true;
        // Samples every 7th pixel in each direction, allowing a difference of 2 for rounding in
        // the RGB conversion.
        for (int y = 0; y < p.height; y += 7)
            for (int x = 0; x < p.width; x += 7) {
                const uint8_t* px = p.rgb + y * p.stride + x * 3;
                grey &= std::abs(px[0] - px[1]) <= 2 && std::abs(px[1] - px[2]) <= 2;
            }
        grey_preview |= grey;
    };
    std::vector<std::string> errors;
    enc.on_log = [&](LogLevel level, const std::string& line) {
        std::lock_guard lock(m);
        if (level == LogLevel::kError)
            errors.push_back(line);
    };
    ASSERT_TRUE(enc.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(enc.SendFilterCommand("hue", "s", "0"));
    // An unknown command is still accepted by SendFilterCommand; its failure appears as exactly
    // one error log line.
    EXPECT_TRUE(enc.SendFilterCommand("hue", "nosuchcommand", "1"));  // reported, not fatal
    // Polls Working() because this test runs the encoder with Start, not RunToEnd.
    while (enc.Working())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    enc.Stop(true);
    EXPECT_EQ(enc.LastError(), "");
    {
        std::lock_guard lock(m);
        EXPECT_GT(previews, 3);
        EXPECT_TRUE(grey_preview);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_THAT(errors[0], HasSubstr("Filter command hue nosuchcommand 1 failed"));
    }
    // The first frames keep their colour, the last ones have none: U and V planes flat at 128.
    std::string stats = mt::Run("ffprobe -v error -f lavfi \"movie=" + out +
                                ",signalstats\" -show_entries frame_tags=lavfi.signalstats.SATAVG "
                                "-of csv=p=0");
    std::vector<double> sat;
    std::istringstream in(stats);
    for (std::string line; std::getline(in, line);)
        sat.push_back(std::atof(line.c_str()));
    // One saturation value per frame, 50 in all; the first frame must have colour and the last
    // none.
    ASSERT_EQ(sat.size(), 50u);
    EXPECT_GT(sat.front(), 0.0);
    EXPECT_EQ(sat.back(), 0.0);
}

TEST(Encoder, StreamsToAUdpUrlOnLoopback)
{
    // Port 0 again: the kernel picks a free UDP port on loopback, read back with getsockname.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    timeval tv{0, 200000};  // the receiver looks at `done` this often
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // 8 MiB of receive buffer, so datagrams sent faster than real time (there is no -re) are not
    // dropped before the receiver reads them.
    int rcvbuf = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    std::atomic<int64_t> bytes{0};
    std::atomic<int> bad_sync{0};
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        uint8_t buf[2048];
        while (!done) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // A time-out returns -1, which just sends the loop back to check done.
            if (n <= 0)
                continue;
            // pkt_size=1316 is 7 transport stream packets of 188 bytes, and each one must start
            // with the sync byte 0x47.
            for (ssize_t i = 0; i < n; i += 188)
                bad_sync += buf[i] != 0x47;
            bytes += n;
        }
    });
    Encoder enc;
    int task = enc.AddTask(SourceFile(), "");
    ASSERT_GE(task, 0);
    const std::string url = "udp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "?pkt_size=1316";
    ASSERT_TRUE(enc.AddOutput(task, url, "-c:v mpeg2video -c:a mp2 -f mpegts")) << enc.LastError();
    EXPECT_EQ(mt::RunToEnd(enc), "");
    // Gives the last datagrams time to arrive before the receiver is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    receiver.join();
    close(fd);
    EXPECT_GT(bytes.load(), 10000);
    EXPECT_EQ(bad_sync.load(), 0);
}

TEST(Encoder, StopFinishesTheFile)
{
    mt::ScratchDir dir;
    Encoder enc;
    int task = enc.AddTask(SourceFile(), "-re");
    ASSERT_GE(task, 0);
    const std::string out = dir / "stopped.mp4";
    ASSERT_TRUE(enc.AddOutput(task, out, "-c:v libx264 -preset ultrafast -c:a aac"));
    ASSERT_TRUE(enc.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Stopped after about 0.7 s of paced input; Stop(true) must still leave a finished file with a
    // shorter, nonzero duration.
    enc.Stop(true);
    EXPECT_FALSE(enc.Working());
    double d = mt::ProbeDuration(out);
    EXPECT_GT(d, 0.2);
    EXPECT_LT(d, 1.9);
}

TEST(Encoder, VersionsAndThreads)
{
    EXPECT_EQ(CheckLibraryVersions(), "");
    // rfind with position 0 returns 0 only when the text starts with "5.1".
    EXPECT_EQ(LibraryVersionText().rfind("5.1", 0), 0u) << LibraryVersionText();
    EXPECT_GE(Encoder::DefaultThreads(), 1);
    EXPECT_LE(Encoder::DefaultThreads(), 4);
}
