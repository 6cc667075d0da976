// Input adapters with gaps and varying blocks, output adapters, the memory access adapter.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media.h"
#include "media_fixture.h"

using namespace ingest::media;
using ::testing::HasSubstr;

namespace {

// One uyvy422 frame takes kW*kH*2 = 96*64*2 = 12288 bytes, and 50 frames at 25 fps make the same 2
// s as the generated audio.
constexpr int kW = 96, kH = 64, kFrames = 50;  // 2 s at 25 fps

// extra is glued directly in front of the format arguments, so it must end with a space, as "-re "
// does.
std::string VideoOptions(const std::string& extra = "")
{
    return extra + "-f frameinput -input_type yuv -pix_fmt uyvy422  -r 25 -s " + std::to_string(kW) + "x" + std::to_string(kH);
}
// 48000 Hz stereo s16 is 4 bytes per sample frame. That is the 4 passed to FileWaveInput, and it
// gives the 2*48000*4 = 384000 bytes expected for 2 s.
const char* kWaveOptions = "-f waveinput -ar 48000 -ac 2 -sample_fmt s16";

// A growing byte vector behind the memory access adapter's callbacks.
struct MemoryFile {
    MemoryAccessAdapter adapter;
    std::vector<uint8_t> bytes;
    // One cursor shared by on_write, on_read and on_seek, the way a real file offset behaves.
    int64_t pos = 0;
    bool opened = false, closed = false;
    std::string private_data;
    int64_t fail_after = -1;  // write returns fail_code once this many bytes were written
    int fail_code = kTryAgain;

    MemoryFile()
    {
        // Records that open ran and keeps its second argument, which the test compares with the
        // name given to AddMemoryOutput; returning true accepts the open.
        adapter.on_open = [this](const std::string&, const std::string& data, int) {
            opened = true;
            private_data = data;
            return true;
        };
        adapter.on_write = [this](const uint8_t* b, int n) {
            // The check is on the file's size, not on the total bytes written: once the size
            // reaches fail_after, every later write fails, even one that overwrites earlier bytes
            // after a seek back.
            if (fail_after >= 0 && int64_t(bytes.size()) >= fail_after)
                return fail_code;
            // A write that reaches past the end grows the vector; a write after a seek into the
            // middle overwrites in place.
            if (size_t(pos + n) > bytes.size())
                bytes.resize(size_t(pos + n));
            std::memcpy(bytes.data() + pos, b, size_t(n));
            pos += n;
            return n;
        };
        adapter.on_read = [this](uint8_t* b, int n) {
            // k is the bytes left after pos, capped at n; zero or less (pos at or past the end)
            // reports end of data with 0.
            int k = int(std::min<int64_t>(n, int64_t(bytes.size()) - pos));
            if (k <= 0)
                return 0;
            std::memcpy(b, bytes.data() + pos, size_t(k));
            pos += k;
            return k;
        };
        adapter.on_seek = [this](int64_t off, int origin) -> int64_t {
            // A size query: it answers the current length without moving pos.
            if (origin == MemoryAccessAdapter::kSeekSize)
                return int64_t(bytes.size());
            // The base is chosen by origin; for example SEEK_END with off -8 on a 100-byte file
            // moves pos to 92. A negative target returns -1 and leaves pos unchanged, while a
            // target past the end is accepted and the next write fills the gap with zeros through
            // resize.
            int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? pos : int64_t(bytes.size());
            if (base + off < 0)
                return -1;
            return pos = base + off;
        };
        adapter.on_close = [this] { closed = true; };
    }
    // Copies the collected bytes into a real file so ffprobe and ffmpeg can check them.
    void Save(const std::string& file) const
    {
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

}  // namespace

// The video says "not yet" on every third call, and the audio arrives in varying blocks with its
// own gaps; the lossless output must still match both inputs exactly.
TEST(InputAdapters, GapsAndVaryingBlocksComeOutCompleteAndInOrder)
{
    mt::ScratchDir dir;
    const std::string raw = mt::RawVideo(kW, kH, "uyvy422", "25", kFrames);
    const std::string pcm = mt::RawAudio(2, 48000, 2.0);
    mt::FileFrameInput video(raw, kW * kH * 2, 3);  // every third call: "not yet"
    mt::FileWaveInput audio(pcm, 4, true, 4);       // blocks of varying size, gaps too
    // The header callbacks see the header the encoder built from the options; returning true
    // accepts it.
    video.adapter.on_read_header = [](VideoHeader& h) { return h.width == kW && h.pix_fmt >= 0; };
    audio.adapter.on_read_header = [](AudioHeader& h) {
        // Writes into the header: 1920*4 = 7680 bytes is 1920 stereo s16 sample frames, which is
        // 40 ms at 48000 Hz, one video frame's worth.
        h.block_bytes = 1920 * 4;
        return h.sample_rate == 48000 && h.channels == 2;
    };
    Encoder enc;
    int task = enc.AddTask(video.adapter.Name(), VideoOptions());
    ASSERT_GE(task, 0) << enc.LastError();
    // The audio joins the task as a second input, so AddInput is expected to return index 1.
    ASSERT_EQ(enc.AddInput(task, audio.adapter.Name(), kWaveOptions), 1) << enc.LastError();
    const std::string out = dir / "lossless.nut";
    // rawvideo and pcm_s16le are lossless, so the frame hashes can be compared with the raw input.
    ASSERT_TRUE(enc.AddOutput(task, out, "-c:v rawvideo -c:a pcm_s16le"));
    EXPECT_EQ(mt::RunToEnd(enc), "");
    EXPECT_EQ(video.frames, kFrames);
    EXPECT_EQ(audio.bytes, 2 * 48000 * 4);

    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const std::string video_hashes = mt::FrameHashes(out, "-map 0:v");
    // framemd5 gives one hash line per frame, so the line count is the frame count.
    EXPECT_EQ(std::count(video_hashes.begin(), video_hashes.end(), '\n'), kFrames);
    EXPECT_EQ(video_hashes, mt::DecodedHashes("-f rawvideo -pix_fmt uyvy422 -s " + size + " -r 25 -i " + raw))
        << "the pictures differ from the input";
    // Compares the md5 of the encoded audio stream with the md5 of the raw PCM file decoded the
    // same way.
    EXPECT_EQ(mt::Run("ffmpeg -v error -i " + out + " -map 0:a -f md5 -"),
              mt::Run("ffmpeg -v error -f s16le -ar 48000 -ac 2 -i " + pcm + " -f md5 -"));
}

TEST(InputAdapters, EndOfInputFinishesAPlayableFileAtTheNativeRate)
{
    mt::ScratchDir dir;
    const std::string raw = mt::RawVideo(kW, kH, "uyvy422", "25", kFrames);
    const std::string pcm = mt::RawAudio(2, 48000, 2.0);
    mt::FileFrameInput video(raw, kW * kH * 2);
    mt::FileWaveInput audio(pcm, 4, false);
    Encoder enc;
    // -re reads the input at its native rate, so the run takes at least the 2 s of content.
    int task = enc.AddTask(video.adapter.Name(), VideoOptions("-re "));
    ASSERT_GE(task, 0) << enc.LastError();
    ASSERT_EQ(enc.AddInput(task, audio.adapter.Name(), kWaveOptions), 1);
    const std::string out = dir / "paced.mp4";
    ASSERT_TRUE(enc.AddOutput(task, out, "-pix_fmt yuv420p -c:a aac -b:a 64k -g 12 -c:v libx264 -preset ultrafast"));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mt::RunToEnd(enc), "");
    // -re: 2 s of frames are not read faster than 2 s (a lower bound only).
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1800));
    EXPECT_NEAR(mt::ProbeDuration(out), 2.0, 0.05);
    const std::string probe = mt::ProbeSummary(out);
    EXPECT_THAT(probe, HasSubstr("codec_name=h264"));
    // 50 frames counted by ffprobe: no frame was lost or duplicated by the pacing.
    EXPECT_THAT(probe, HasSubstr("nb_read_frames=50"));
    EXPECT_THAT(probe, HasSubstr("codec_name=aac"));
}

TEST(OutputAdapters, DecodedFramesAndAudioReachTheCallbacks)
{
    const std::string raw = mt::RawVideo(kW, kH, "uyvy422", "25", kFrames);
    const std::string pcm = mt::RawAudio(2, 48000, 2.0);
    mt::ScratchDir dir;
    // A file with both streams, decoded back through the output adapters.
    const std::string src = dir / "src.nut";
    // ffv1 and pcm_s16le keep the source exact, so the output adapters receive known sizes.
    mt::Run("ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s 96x64 -r 25 -i " + raw + " -f s16le -ar 48000 -ac 2 -i " + pcm +
            " -c:v ffv1 -c:a pcm_s16le " + src);
    FrameOutputAdapter foa;
    WaveOutputAdapter woa;
    VideoHeader vh;
    AudioHeader ah;
    int frames = 0, bad = 0;
    int64_t audio_bytes = 0, last_pts = -1;
    foa.on_write_header = [&](const VideoHeader& h) { vh = h; };
    // bad counts frames of the wrong size or with a pts that is not increasing; last_pts starts at
    // -1 so a first pts of 0 passes.
    foa.on_write_frame = [&](const uint8_t*, int size, int64_t pts) {
        ++frames;
        bad += size != kW * kH * 2 || pts <= last_pts;
        last_pts = pts;
    };
    woa.on_write_header = [&](const AudioHeader& h) { ah = h; };
    woa.on_write_wave = [&](const uint8_t*, int size) { audio_bytes += size; };
    Encoder enc;
    // "-ac 2" is an input option of the task.
    int task = enc.AddTask(src, "-ac 2");
    ASSERT_GE(task, 0) << enc.LastError();
    // The adapter's Name() stands in for the output name, and -f picks the kind of adapter it is
    // looked up in.
    ASSERT_TRUE(enc.AddOutput(task, foa.Name(), "-f rawyuv -c:v rawvideo -pix_fmt uyvy422")) << enc.LastError();
    ASSERT_TRUE(enc.AddOutput(task, woa.Name(), "-f waveoutput -c:a pcm_s16le -ar 48000 -ac 2 ")) << enc.LastError();
    EXPECT_EQ(mt::RunToEnd(enc), "");
    EXPECT_EQ(vh.width, kW);
    EXPECT_EQ(vh.pix_fmt, 15 /* uyvy422 */);
    EXPECT_EQ(vh.frame_bytes, kW * kH * 2);
    EXPECT_EQ(vh.rate_num, 25);
    EXPECT_EQ(ah.sample_rate, 48000);
    EXPECT_EQ(ah.channels, 2);
    EXPECT_EQ(ah.sample_fmt, 1 /* s16 */);
    EXPECT_EQ(frames, kFrames);
    EXPECT_EQ(bad, 0);
    // 384000 bytes: all 2 s of stereo s16 at 48000 Hz reached on_write_wave.
    EXPECT_EQ(audio_bytes, 2 * 48000 * 4);
    // An adapter name that is no adapter is refused at once.
    EXPECT_FALSE(enc.AddOutput(task, "999999", "-f rawyuv -c:v rawvideo"));
    EXPECT_THAT(enc.LastError(), HasSubstr("No rawyuv adapter named '999999'"));
}

// Runs the memory output test once per container named in INSTANTIATE_TEST_SUITE_P.
class MemoryOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(MemoryOutput, FileWrittenOnlyThroughCallbacksIsValid)
{
    mt::ScratchDir dir;
    const std::string raw = mt::RawVideo(kW, kH, "uyvy422", "25", kFrames);
    const std::string pcm = mt::RawAudio(2, 48000, 2.0);
    mt::FileFrameInput video(raw, kW * kH * 2);
    mt::FileWaveInput audio(pcm, 4, false);
    MemoryFile mem;
    Encoder enc;
    int task = enc.AddTask(video.adapter.Name(), VideoOptions());
    ASSERT_GE(task, 0);
    ASSERT_EQ(enc.AddInput(task, audio.adapter.Name(), kWaveOptions), 1);
    const std::string ext = GetParam();
    const std::string options =
        ext == "mxf" ? "-pix_fmt yuv422p -c:v mpeg2video -b:v 5M -c:a pcm_s16le -r 25 -f mxf" : "-c:v libx264 -preset ultrafast -c:a aac";
    // The name is handed to on_open as its data argument, which is checked below.
    ASSERT_TRUE(enc.AddMemoryOutput(task, mem.adapter, "D:\\rec\\file." + ext, options)) << enc.LastError();
    EXPECT_EQ(mt::RunToEnd(enc), "");
    EXPECT_TRUE(mem.opened);
    EXPECT_TRUE(mem.closed);
    EXPECT_EQ(mem.private_data, "D:\\rec\\file." + ext);
    const std::string file = dir / ("out." + ext);
    mem.Save(file);
    EXPECT_NEAR(mt::ProbeDuration(file), 2.0, 0.05);
    EXPECT_THAT(mt::ProbeSummary(file), HasSubstr("nb_read_frames=50"));
    // 2>&1 brings ffmpeg's error text into the result, so an empty string means the whole file
    // decoded without errors.
    EXPECT_EQ(mt::Run("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, MemoryOutput, ::testing::Values("mp4", "mxf"));

TEST(MemoryOutputFailure, WriteErrorsAreReportedNotFatal)
{
    // Both kTryAgain and a negative code are expected to end the task with the same "Error
    // writing" text and to still close the adapter.
    for (int code : {kTryAgain, -5}) {
        const std::string raw = mt::RawVideo(kW, kH, "uyvy422", "25", kFrames);
        mt::FileFrameInput video(raw, kW * kH * 2);
        MemoryFile mem;
        // Writes start failing once the memory file has reached 20000 bytes.
        mem.fail_after = 20000;
        mem.fail_code = code;
        Encoder enc;
        int task = enc.AddTask(video.adapter.Name(), VideoOptions());
        ASSERT_GE(task, 0);
        ASSERT_TRUE(enc.AddMemoryOutput(task, mem.adapter, "x.mp4", "-c:v mpeg4 -q:v 2"));
        const std::string error = mt::RunToEnd(enc);
        EXPECT_THAT(error, HasSubstr("Error writing")) << code;
        EXPECT_TRUE(mem.closed);
        // A refused open is reported too.
        MemoryFile refuse;
        // Refusing the open must end the run with an error that names the output, without on_close
        // being called.
        refuse.adapter.on_open = [](const std::string&, const std::string&, int) { return false; };
        Encoder e2;
        mt::FileFrameInput v2(raw, kW * kH * 2);
        int t2 = e2.AddTask(v2.adapter.Name(), VideoOptions());
        ASSERT_TRUE(e2.AddMemoryOutput(t2, refuse.adapter, "y.mp4", "-c:v mpeg4"));
        EXPECT_THAT(mt::RunToEnd(e2), HasSubstr("could not open 'y.mp4'"));
        EXPECT_FALSE(refuse.closed);
    }
}

TEST(InputAdapters, FilterLogLinesReachTheEncodersLog)
{
    // A still picture through the freeze detector: its log line is what motion detection reads.
    std::vector<uint8_t> still(size_t(kW * kH * 2), 0x80);
    FrameInputAdapter fia;
    int sent = 0;
    fia.on_read_frame = [&](uint8_t* b, int size) {
        // Ends after 25 frames (1 s at 25 fps), or as soon as the buffer offered is too small for
        // a frame.
        if (sent == 25 || size < int(still.size()))
            return kEndOfInput;
        ++sent;
        std::memcpy(b, still.data(), still.size());
        return int(still.size());
    };
    Encoder enc;
    int task = enc.AddTask(fia.Name(), VideoOptions());
    ASSERT_GE(task, 0);
    // freezedetect reports a freeze once frames stay within noise 0.001 for 0.2 s, which is 5
    // frames at 25 fps.
    ASSERT_TRUE(enc.AddOutput(task, "-", "-vf freezedetect=n=0.001:d=0.2 -f null"));
    std::vector<std::string> lines;
    // Set before RunToEnd, which keeps this handler, forwards each line to it and restores it at
    // the end.
    enc.on_log = [&](LogLevel, const std::string& line) { lines.push_back(line); };
    EXPECT_EQ(mt::RunToEnd(enc), "");
    bool freeze = false;
    for (const auto& l : lines)
        freeze |= l.find("lavfi.freezedetect.freeze_start") != std::string::npos;
    EXPECT_TRUE(freeze);
}

TEST(InputAdapters, V210FramesWithCaptureSizedBuffers)
{
    // The capture card's 10-bit frames come in buffers larger than the v210 picture; the header
    // callback declares that size and the pictures are still decoded as v210.
    mt::ScratchDir dir;
    const int w = 192, h = 108, frames = 5;
    // v210 packs 48 pixels into 128 bytes, rounding each row up: (192+47)/48 = 4 groups, 512 bytes
    // per row, 512*108 = 55296 bytes per frame; the buffer is 4096 bytes more, 59392.
    const int v210_bytes = (w + 47) / 48 * 128 * h;
    const int buffer_bytes = v210_bytes + 4096;
    const std::string raw = dir / "in.v210";
    mt::Run("ffmpeg -v error -f lavfi -i testsrc2=s=192x108:r=25 -frames:v 5 -c:v v210 -f rawvideo " + raw);
    FILE* f = fopen(raw.c_str(), "rb");
    ASSERT_TRUE(f);
    FrameInputAdapter fia;
    fia.on_read_header = [&](VideoHeader& hd) {
        // Declares the larger buffer size, so on_read_frame is called with size == buffer_bytes;
        // any other size ends the input.
        hd.frame_bytes = buffer_bytes;
        return true;
    };
    fia.on_read_frame = [&](uint8_t* b, int size) {
        if (size != buffer_bytes || fread(b, 1, size_t(v210_bytes), f) != size_t(v210_bytes))
            return kEndOfInput;
        // The padding is filled with 0xEE, so the hashes would change if any padding were decoded
        // as picture data.
        std::memset(b + v210_bytes, 0xEE, size_t(buffer_bytes - v210_bytes));
        return size;
    };
    Encoder enc;
    int task = enc.AddTask(fia.Name(), "-f frameinput -input_type yuv -pix_fmt yuv422p10le -vcodec v210 -r 25 -s 192x108");
    ASSERT_GE(task, 0) << enc.LastError();
    const std::string out = dir / "out.mkv";
    ASSERT_TRUE(enc.AddOutput(task, out, "-c:v ffv1"));
    EXPECT_EQ(mt::RunToEnd(enc), "");
    // Closed only after the run, because on_read_frame reads from f until the input ends.
    fclose(f);
    const std::string hashes = mt::FrameHashes(out);
    EXPECT_EQ(std::count(hashes.begin(), hashes.end(), '\n'), frames);
    // The reference decodes the unpadded v210 file directly; equal hashes mean the padding was
    // skipped.
    EXPECT_EQ(hashes, mt::DecodedHashes("-f v210 -s 192x108 -r 25 -i " + raw));
}
