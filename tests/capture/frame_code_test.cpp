// The test pattern and its burnt-in frame number, checked against FFmpeg's own reading of the
// pixel formats and after lossy encoding.
#include "capture_fixture.h"
#include "test_pattern.h"

#include <QFile>
#include <cstring>

namespace {

using capture::TestPattern;

// Y of every pixel of a 'v210' picture, 8 bits.
std::vector<std::uint8_t> V210Luma(const std::vector<std::uint8_t>& frame, int w, int h, int rowBytes)
{
    // For each of the six pixels in a 16-byte v210 group, this gives the 32-bit word and the
    // 10-bit slot holding its Y. For x = 8, the pixel is in group 1 (byte 16), and entry 2 is {1,
    // 2}, so it is read from byte 20, shifted right by 20 bits.
    static constexpr int kY[6][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {3, 0}, {3, 2}};
    // The output is packed at w bytes per row, so callers decode it with stride w and step 1.
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* g = frame.data() + static_cast<std::size_t>(row) * rowBytes + x / 6 * 16 + kY[x % 6][0] * 4;
            std::uint32_t word;
            std::memcpy(&word, g, 4);
            // Dropping the two low bits turns the 10-bit sample into an 8-bit one, e.g. 0x3AC
            // becomes 0xEB.
            y[static_cast<std::size_t>(row) * w + x] = static_cast<std::uint8_t>(((word >> (10 * kY[x % 6][1])) & 0x3FF) >> 2);
        }
    return y;
}

struct PatternCase {
    capture::PixelFormat format;
    int width, height;
};

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, BurntInNumberReadsBack)
{
    const PatternCase c = GetParam();
    TestPattern p;
    ASSERT_TRUE(p.Init(c.format, c.width, c.height));
    // The pattern's row size must match the shared rule, which covers the v210 row padding.
    EXPECT_EQ(p.RowBytes(), capture::RowBytesFor(c.format, c.width));
    std::vector<std::uint8_t> frame(p.FrameBytes());
    // The last number has a bit above the code mask set, so the expected value is masked as well.
    for (std::uint32_t number : {0u, 1u, 0x5A5A5Au, 0xFFFFFFu, 0x1000003u /* wraps to 3 */}) {
        p.Draw(frame.data(), number, number);
        long long read = -1;
        // In UYVY, Y is at byte 1 and every 2 bytes after it; ARGB is read at byte 2 of each
        // 4-byte pixel; v210 is first unpacked to 8-bit luma.
        if (c.format == capture::kPixelFormat8BitYUV)
            read = capture::DecodeFrameNumber(frame.data() + 1, c.width, c.height, p.RowBytes(), 2);
        else if (c.format == capture::kPixelFormat8BitARGB)
            read = capture::DecodeFrameNumber(frame.data() + 2, c.width, c.height, p.RowBytes(), 4);
        else
            read = capture::DecodeFrameNumber(V210Luma(frame, c.width, c.height, p.RowBytes()).data(), c.width, c.height, c.width, 1);
        EXPECT_EQ(read, number & capture::kFrameCodeMask);
    }
    // Redrawing only the moving parts gives the same picture as drawing it whole.
    std::vector<std::uint8_t> whole(p.FrameBytes());
    p.Draw(whole.data(), 41, 41);
    // The frame still holds the previous picture, so the partial redraw must overwrite every part
    // that differs for number 41.
    p.Draw(frame.data(), 41, 41, true);
    EXPECT_TRUE(frame == whole);
    // The black check is made only for the UYVY layout.
    p.Black(frame.data());
    if (c.format == capture::kPixelFormat8BitYUV) {
        EXPECT_EQ(capture::DecodeFrameNumber(frame.data() + 1, c.width, c.height, p.RowBytes(), 2), -1);
    }
}

// The sizes include widths that are not a multiple of six, so v210 rows end in a partly filled
// group.
INSTANTIATE_TEST_SUITE_P(Formats, PatternTest,
                         ::testing::Values(PatternCase{capture::kPixelFormat8BitYUV, 320, 240}, PatternCase{capture::kPixelFormat8BitYUV, 720, 486},
                                           PatternCase{capture::kPixelFormat8BitYUV, 1920, 1080},
                                           PatternCase{capture::kPixelFormat10BitYUV, 320, 240},
                                           PatternCase{capture::kPixelFormat10BitYUV, 1280, 720},
                                           PatternCase{capture::kPixelFormat10BitYUV, 1920, 1080},
                                           PatternCase{capture::kPixelFormat8BitARGB, 720, 576}));

TEST(FrameCode, RejectsPicturesWithoutCode)
{
    // A uniform mid-gray picture has no code, so decoding must report -1.
    std::vector<std::uint8_t> gray(320 * 240, 128);
    EXPECT_EQ(capture::DecodeFrameNumber(gray.data(), 320, 240, 320), -1);
    std::fill(gray.begin(), gray.end(), 235);  // all white: the guard row does not match
    EXPECT_EQ(capture::DecodeFrameNumber(gray.data(), 320, 240, 320), -1);
    EXPECT_EQ(capture::DecodeFrameNumber(gray.data(), 16, 16, 16), -1);  // too small for the grid
    // A null picture gives -1 rather than being read.
    EXPECT_EQ(capture::DecodeFrameNumber(nullptr, 320, 240, 320), -1);
}

// FFmpeg: runs it on files of `dir`, returns the named output file's bytes.
QByteArray Ffmpeg(const QStringList& args, const QString& output)
{
    // `-y` lets a rerun overwrite earlier outputs; a non-zero exit records a test failure and
    // returns an empty array, so the caller's size checks fail too.
    const int code = RunProgram(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    if (code != 0) {
        ADD_FAILURE() << "ffmpeg failed with " << code;
        return {};
    }
    QFile f(output);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `count` raw frames back to back, numbered from `first` upward; a failed assertion ends
// the helper early and leaves the file short.
void WriteFrames(const QString& path, capture::PixelFormat format, int w, int h, std::uint32_t first, int count)
{
    TestPattern p;
    ASSERT_TRUE(p.Init(format, w, h));
    std::vector<std::uint8_t> frame(p.FrameBytes());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < count; ++i) {
        p.Draw(frame.data(), i, first + static_cast<std::uint32_t>(i));
        f.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    }
}

// The same picture in '2vuy' and 'v210', each read by FFmpeg's own decoder, gives the same
// colours: the 10-bit packing (including the row padding) is what the format defines.
TEST(FrameCodeFfmpeg, V210AndUyvyDecodeToTheSamePicture)
{
    TestStation station;
    for (const auto& [w, h] : {std::pair{320, 240}, std::pair{1280, 720}}) {
        const QString size = QStringLiteral("%1x%2").arg(w).arg(h);
        const QString uyvy = station.Dir() + QStringLiteral("in.uyvy"), v210 = station.Dir() + QStringLiteral("in.v210");
        WriteFrames(uyvy, capture::kPixelFormat8BitYUV, w, h, 77, 2);
        WriteFrames(v210, capture::kPixelFormat10BitYUV, w, h, 77, 2);
        const QString a = station.Dir() + QStringLiteral("a.rgb"), b = station.Dir() + QStringLiteral("b.rgb");
        const QByteArray fromUyvy =
            Ffmpeg({"-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", size, "-i", uyvy, "-f", "rawvideo", "-pix_fmt", "rgb24", a}, a);
        const QByteArray fromV210 = Ffmpeg({"-f", "v210", "-s", size, "-i", v210, "-f", "rawvideo", "-pix_fmt", "rgb24", b}, b);
        // rgb24 uses 3 bytes per pixel over two frames, e.g. 2 × 320 × 240 × 3 = 460800 bytes.
        ASSERT_EQ(fromUyvy.size(), 2LL * w * h * 3);
        ASSERT_EQ(fromV210.size(), fromUyvy.size()) << size.toStdString();
        long long diff = 0;
        for (qsizetype i = 0; i < fromUyvy.size(); ++i)
            diff += std::abs(static_cast<int>(static_cast<std::uint8_t>(fromUyvy[i])) - static_cast<int>(static_cast<std::uint8_t>(fromV210[i])));
        // The mean absolute difference per byte must stay under 2 levels, which allows for the
        // 8-bit versus 10-bit rounding.
        EXPECT_LT(static_cast<double>(diff) / static_cast<double>(fromUyvy.size()), 2.0) << size.toStdString();
        const auto* rgb = reinterpret_cast<const std::uint8_t*>(fromV210.constData());
        // Offset 1 with step 3 reads the green byte of each rgb24 pixel; the second frame starts
        // w·h·3 bytes in.
        EXPECT_EQ(capture::DecodeFrameNumber(rgb + 1, w, h, w * 3, 3), 77);
        EXPECT_EQ(capture::DecodeFrameNumber(rgb + w * h * 3 + 1, w, h, w * 3, 3), 78);
    }
}

// After MPEG-2 at a low bit rate and scaling to half size, every frame number still reads.
TEST(FrameCodeFfmpeg, NumberSurvivesLossyEncodingAndScaling)
{
    TestStation station;
    const QString raw = station.Dir() + QStringLiteral("in.uyvy"), ts = station.Dir() + QStringLiteral("out.ts"),
                  gray = station.Dir() + QStringLiteral("out.gray");
    // With 25 frames, the numbers run from 0xABCDE0 to 0xABCDF8, so consecutive codes differ in
    // several low bits.
    constexpr std::uint32_t kFirst = 0xABCDE0;
    constexpr int kCount = 25;
    WriteFrames(raw, capture::kPixelFormat8BitYUV, 720, 576, kFirst, kCount);
    // A low bit rate and a 12-frame group of pictures force heavy compression and both intra and
    // predicted frames.
    Ffmpeg({"-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "720x576", "-r", "25", "-i", raw, "-c:v", "mpeg2video", "-b:v", "800k", "-g", "12", ts},
           ts);
    const QByteArray y = Ffmpeg({"-i", ts, "-vf", "scale=360:288", "-f", "rawvideo", "-pix_fmt", "gray", gray}, gray);
    // Gray output is one byte per pixel: 360 × 288 per frame for 25 frames.
    ASSERT_EQ(y.size(), 360LL * 288 * kCount);
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(capture::DecodeFrameNumber(reinterpret_cast<const std::uint8_t*>(y.constData()) + i * 360 * 288, 360, 288, 360), kFirst + i)
            << "frame " << i;
}

}  // namespace
