// Same meaning as `ffmpeg`: the built-in format rows (parameters filled in by hand), the filter
// examples and the channel splits, encoded from the same raw signals through the media layer
// (frame and wave input adapters) and through the installed `ffmpeg` program (fed the same raw
// files); the ffprobe stream summaries and the decoded frames must be the same.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media.h"
#include "media_fixture.h"

// Passed to posix_spawnp so the child runs with the test's own environment, including the PATH
// used to find ffmpeg.
extern char** environ;

using namespace ingest::media;

namespace {

// Splits the stereo audio of input 1 into two mono outputs mapped after the video of input 0. The
// trailing spaces exercise the splitter.
const std::string kSplit2 = "-filter_complex \"[1:a]channelsplit=channel_layout=stereo[a1][a2]\" -map 0:v -map \"[a1]\" -map \"[a2]\"  ";
const std::string kSplit8 = "-filter_complex \"[1:a]channelsplit=channel_layout=7.1[a1][a2][a3][a4][a5][a6][a7][a8]\" -map 0:v -map \"[a1]\" "
                            "-map \"[a2]\" -map \"[a3]\" -map \"[a4]\" -map \"[a5]\" -map \"[a6]\" -map \"[a7]\" -map \"[a8]\" ";
// Builds the same split for 16 channels, giving "[a1]" through "[a16]" in the graph and one -map
// for each label.
std::string Split16()
{
    std::string t = "-filter_complex \"[1:a]channelsplit=channel_layout=hexadecagonal";
    for (int i = 1; i <= 16; ++i)
        t += "[a" + std::to_string(i) + "]";
    t += "\" -map 0:v";
    for (int i = 1; i <= 16; ++i)
        t += " -map \"[a" + std::to_string(i) + "]\"";
    return t;
}

// Custom quantization matrices given as comma lists, each one a single token with no spaces.
const std::string kXdcamMatrices =
    "-intra_matrix  8,17,17,19,17,19,21,21,21,21,21,21,23,22,23,24,24,24,24,24,24,24,25,25,25,26,26,26,29,29,29,26,26,"
    "26,25,25,27,27,28,29,29,29,31,32,32,31,31,30,30,33,33,34,34,34,38,38,37,37,43,43,44,50,50,58 -inter_matrix 16,17,"
    "17,18,18,18,19,19,19,19,20,20,20,20,20,21,21,21,21,21,21,22,22,22,22,22,22,22,23,23,23,23,23,23,23,23,24,24,24,25,"
    "24,24,24,25,26,26,26,26,25,27,27,27,27,27,28,28,28,28,30,30,30,31,31,33";

// One parameter set: the raw signal to generate, the option text shared by both encoders, and what
// to compare afterwards.
struct Row {
    const char* name;
    int width, height;
    const char* pix_fmt;  // of the raw input
    // Appended to the frame input's option text. A non-empty value switches the test to the v210
    // raw file path.
    const char* vcodec;   // raw input codec option ("" or "-vcodec v210")
    int frames;
    int channels;
    std::string options;
    const char* ext;
    bool hashes;  // decoded frames must match too
};

std::vector<Row> Rows()
{
    return {
        {"row0_h264_mpg", 320, 180, "uyvy422", "", 12, 2, "-c:v h264 -g 50  -s 256x144  -preset superfast -pix_fmt yuv420p -aspect 16:9 -f mpegts",
         "mpg", true},
        {"row1_h264_mp4", 320, 180, "uyvy422", "", 12, 2,
         "-pix_fmt yuv420p -c:a aac -b:a 64k -g 12 -s 256x144 -c:v libx264 -preset veryfast  -b:v 8M -aspect 16:9", "mp4", true},
        {"row2_mpeg2_pcm", 320, 180, "uyvy422", "", 12, 2,
         "-c:v mpeg2video -s 256x144 -b:v 4M  -minrate 4M -maxrate 4M -aspect 16:9 -c:a pcm_s16be -f vob", "mpg", true},
        {"row3_mpeg2", 320, 180, "uyvy422", "", 12, 2,
         "-c:v mpeg2video -c:a mp3 -b:a 128k -s 256x144 -b:v 4M  -minrate 2M -maxrate 6M -aspect 16:9 -f mpegts", "mpg", true},
        {"row4_dv_avi", 720, 576, "uyvy422", "", 6, 2, "-pix_fmt yuv420p -aspect 16:9 -c:v dvvideo -c:a pcm_s16le -b:a 48000 -ac 2", "avi", true},
        {"row5_mxf_dv_169_8ch", 720, 576, "uyvy422", "", 6, 8,
         "-pix_fmt yuv420p -aspect 16:9 -c:v dvvideo  -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg  "
         "-signal_standard 4  -metadata creation_time=now -c:a pcm_s16le -b:a 48000 -vf \"phase=t\"  " +
             kSplit8 + " -f mxf",
         "mxf", true},
        {"row6_mxf_dv_2ch", 720, 576, "uyvy422", "", 6, 2,
         "-pix_fmt yuv420p -c:v dvvideo  -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg  "
         "-signal_standard 4  -metadata creation_time=now -c:a pcm_s16le -b:a 48000 -vf \"phase=b\"  " +
             kSplit2 + " -f mxf",
         "mxf", true},
        {"row7_xdcamhd422", 1920, 1080, "uyvy422", "", 6, 2,
         "-pix_fmt yuv422p -vcodec mpeg2video -flags +ildct -non_linear_quant 1 -top 1 -dc 10 -qmin 3  -qmax 10  -lmin "
         "\"1*QP2LAMBDA\" -vtag xdv3 -sc_threshold 1000000000  -g 12 -bf 2 -aspect 16:9 -b:v 50000k -minrate 50000k "
         "-maxrate 50000k -bufsize 36408333 -color_primaries bt709 -color_trc bt709 -colorspace bt709  -video_format "
         "component  -color_range 1 " +
             kXdcamMatrices + " -metadata creation_time=now -acodec pcm_s24le -ar 48000 " + kSplit2 + " -r 25  -signal_standard 4  -f mxf ",
         "mxf", true},
        {"row8_xdcam_long50_16ch", 320, 180, "uyvy422", "", 12, 16,
         "-pix_fmt yuv422p10le -vcodec libx264 -vlevel 4.2 -preset veryfast -b:v 50M -bufsize 100M  -g 12  -bf 2 -aspect "
         "16:9  -color_primaries bt709 -color_trc bt709 -colorspace bt709  -acodec pcm_s24le -ar 48000 -metadata "
         "creation_time=now -acodec pcm_s24le -ar 48000 " +
             Split16() + " -r 50  -signal_standard 4  -f mxf ",
         "mxf", true},
        {"row13_mp3", 320, 180, "uyvy422", "", 12, 2, "-vn -c:a mp3", "mp4", true},
        {"row14_wav", 320, 180, "uyvy422", "", 12, 2, "-vn -c:a pcm_s16le ", "wav", true},
        {"row15_audio_copy", 320, 180, "uyvy422", "", 12, 2, "-vn -c:a copy", "wav", true},
        {"filters_example", 320, 180, "uyvy422", "", 12, 2,
         "-vf hue=b=0.05:s=1.20:h=0.00,yadif -af afftdn='nr=12.00:nf=-50:nt=w':om='o' -vol 100 "
         "-c:v h264 -g 50  -s 256x144  -preset superfast -pix_fmt yuv420p -aspect 16:9 -f mpegts",
         "mpg", true},
        {"filters_deinterlace_nr", 320, 180, "uyvy422", "", 12, 2, "-vf hue=b=0:s=1:h=0.5 -af volume=0.5 -vol 256 -c:v mpeg2video -c:a mp2 -f mpegts",
         "mpg", true},
        {"v210_input", 320, 180, "yuv422p10le", "-vcodec v210", 8, 2, "-c:v ffv1 -c:a pcm_s16le", "mkv", true},
        {"fractional_rate", 320, 180, "uyvy422", "", 12, 2, "-c:v mpeg2video -c:a mp2 -f mpegts", "mpg", true},
    };
}

// Runs args[0], found through PATH, with stdout sent to /dev/null and stderr written to the log
// file. It returns the exit status, or -1 if the spawn fails or the child did not exit normally.
int Spawn(const std::vector<std::string>& args, const std::string& log)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // Blocks until the child ends; the test has no timeout of its own here.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SameMeaningAsFfmpeg : public ::testing::TestWithParam<Row> {};

}  // namespace

// Encodes the same raw video and PCM twice, once through the media layer and once through ffmpeg,
// then compares the probe summaries and, when asked, the frame hashes.
TEST_P(SameMeaningAsFfmpeg, StreamsAndFramesMatch)
{
    const Row& row = GetParam();
    mt::ScratchDir dir;
    // Only the fractional_rate row uses the 30000/1001 rate.
    const std::string rate = std::string(row.name) == "fractional_rate" ? "30000/1001" : "25";
    const std::string raw_fmt = std::string(row.vcodec).empty() ? row.pix_fmt : "v210";
    std::string raw;
    int frame_bytes;
    if (raw_fmt == "v210") {
        raw = dir / "v210.raw";
        mt::Run("ffmpeg -v error -f lavfi -i testsrc2=s=" + std::to_string(row.width) + "x" + std::to_string(row.height) + ":r=25 -frames:v " +
                std::to_string(row.frames) + " -c:v v210 -f rawvideo " + raw);
        // v210 packs 48 pixels into 128 bytes per row, with the width rounded up. For example,
        // width 320 gives (320+47)/48 = 7 blocks, so 896 bytes per row, and 896 × 180 = 161280
        // bytes per frame.
        frame_bytes = (row.width + 47) / 48 * 128 * row.height;
    } else {
        raw = mt::RawVideo(row.width, row.height, row.pix_fmt, rate, row.frames);
        // Two bytes per pixel, which assumes a packed 4:2:2 format such as uyvy422 (every non-v210
        // row uses it). For example, 320 × 180 × 2 = 115200.
        frame_bytes = row.width * row.height * 2;
    }
    // Audio as long as the video. For example, 12 frames last 0.48 s at 25, or 12 / (30000/1001) ≈
    // 0.4004 s at the fractional rate.
    const double seconds = row.frames / (rate == "25" ? 25.0 : 30000.0 / 1001);
    const std::string pcm = mt::RawAudio(row.channels, 48000, seconds);
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);

    // The media layer, the way the recording encoder is fed.
    const std::string ours = dir / (std::string("ours.") + row.ext);
    {
        // Reads the raw file in blocks of frame_bytes, one picture per read.
        mt::FileFrameInput video(raw, frame_bytes);
        // Blocks of 1024 sample frames, as the raw PCM demuxer of `ffmpeg` reads them, so that PCM
        // packets are cut alike.
        mt::FileWaveInput audio(pcm, 2 * row.channels, false);
        audio.adapter.on_read_header = [&](AudioHeader& h) {
            // For example, two channels give 1024 × 2 × 2 = 4096 bytes per block.
            h.block_bytes = 1024 * 2 * row.channels;
            return true;
        };
        Encoder enc;
        enc.SetThreads(0);  // as `ffmpeg` chooses, so that multi-threaded encoders give the same bits
        int task = enc.AddTask(video.adapter.Name(), std::string("-f frameinput -input_type yuv -pix_fmt ") + row.pix_fmt + " " + row.vcodec +
                                                         " -r " + rate + " -s " + size);
        ASSERT_GE(task, 0) << enc.LastError();
        // The audio must be input 1, because the filter texts refer to it as [1:a] and to the
        // video as 0:v.
        ASSERT_EQ(enc.AddInput(task, audio.adapter.Name(), "-f waveinput -ar 48000 -ac " + std::to_string(row.channels) + " -sample_fmt s16"), 1)
            << enc.LastError();
        ASSERT_TRUE(enc.AddOutput(task, ours, row.options)) << enc.LastError();
        // An empty string means the run succeeded; any other text is printed as the failure.
        ASSERT_EQ(mt::RunToEnd(enc), "");
    }

    // The reference program with the same option text, split the same way.
    const std::string theirs = dir / (std::string("theirs.") + row.ext);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y"};
    if (raw_fmt == "v210")
        args.insert(args.end(), {"-f", "v210"});  // the raw v210 reader: packets of v210 frame size
    else
        args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", row.pix_fmt});
    // Inputs are given in the same order as the media layer's, video then audio, so 0:v and [1:a]
    // name the same streams in both runs.
    args.insert(args.end(), {"-s", size, "-r", rate, "-i", raw, "-f", "s16le", "-ar", "48000", "-ac", std::to_string(row.channels), "-i", pcm});
    // The same splitter is used, so both programs receive identical tokens, including the unquoted
    // filter graphs.
    for (const auto& t : SplitOptionText(row.options))
        args.push_back(t);
    args.push_back(theirs);
    // On failure, ffmpeg's stderr log is shown.
    ASSERT_EQ(Spawn(args, dir / "ffmpeg.log"), 0) << mt::Run("cat " + (dir / "ffmpeg.log"));

    const std::string probe = mt::ProbeSummary(ours);
    // Guards against passing only because both summaries are empty.
    EXPECT_FALSE(probe.empty());
    EXPECT_EQ(probe, mt::ProbeSummary(theirs));
    if (row.hashes) {
        const std::string hashes = mt::FrameHashes(ours);
        EXPECT_FALSE(hashes.empty());
        EXPECT_EQ(hashes, mt::FrameHashes(theirs));
    }
}

// Names each instance after the row's name field.
INSTANTIATE_TEST_SUITE_P(Rows, SameMeaningAsFfmpeg, ::testing::ValuesIn(Rows()),
                         [](const auto& row_info) { return std::string(row_info.param.name); });
