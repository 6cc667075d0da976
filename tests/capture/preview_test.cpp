// The preview surface between processes' threads, and the card preview helper painting into it.
#include "capture_fixture.h"
#include "preview_helper.h"
#include "preview_surface.h"
#include "test_pattern.h"

namespace {

using ingest::PreviewSurface;

// Rejection comes first: handle 0, a zero width, an oversized width, and opening a handle nobody
// created, which also fills error. Then one side creates the surface and another opens it. Pixels
// painted through the opened writer must arrive in the creator's Read.
TEST_F(CaptureTest, PreviewSurfaceCreateOpenPaintRead)
{
    const std::string space = FStation.Namespace().toStdString();
    std::string error;
    EXPECT_FALSE(PreviewSurface::Create(space, 0, 100, 100, &error)) << "handle 0 means no surface";
    EXPECT_FALSE(PreviewSurface::Create(space, 5, 0, 100, &error));
    EXPECT_FALSE(PreviewSurface::Create(space, 5, 100000, 100, &error));
    EXPECT_FALSE(PreviewSurface::Open(space, 0, &error));
    // NewHandle gives a nonzero number that names no surface until Create is called with it, so
    // the Open that follows still fails.
    const std::uint64_t handle = PreviewSurface::NewHandle();
    EXPECT_NE(handle, 0u);
    EXPECT_FALSE(PreviewSurface::Open(space, handle, &error));
    EXPECT_FALSE(error.empty());

    auto panel = PreviewSurface::Create(space, handle, 64, 48, &error);
    ASSERT_TRUE(panel) << error;
    // While the first surface lives, a second Create with the same handle fails.
    EXPECT_FALSE(PreviewSurface::Create(space, handle, 64, 48, &error)) << "a handle names one surface";
    auto writer = PreviewSurface::Open(space, handle, &error);
    ASSERT_TRUE(writer) << error;
    EXPECT_EQ(writer->Width(), 64);
    EXPECT_EQ(writer->Height(), 48);
    EXPECT_EQ(panel->Sequence(), 0u);
    // The painter gets four bytes a pixel and the row stride. Each pixel stores x, y, 7 and 255,
    // so pixel (20, 10) reads back 20 and 10 in its first two bytes.
    writer->Paint([](std::uint8_t* pixels, int w, int h, int stride) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = pixels + y * stride + x * 4;
                p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 7, p[3] = 255;
            }
    });
    std::vector<std::uint8_t> out;
    // Read returns the sequence, 0 before the paint and 1 after one. It copies the pixels packed
    // without stride: 64 * 48 * 4 = 12288 bytes.
    EXPECT_EQ(panel->Read(out), 1u);
    ASSERT_EQ(out.size(), 64u * 48 * 4);
    // In the packed copy, index (10 * 64 + 20) * 4 = 2640 is row 10, column 20.
    EXPECT_EQ(out[(10 * 64 + 20) * 4 + 0], 20);
    EXPECT_EQ(out[(10 * 64 + 20) * 4 + 1], 10);
    panel.reset();  // the creator removes the name
    EXPECT_FALSE(PreviewSurface::Open(space, handle, &error));
}

// A frame of the test pattern as the API hands it over.
class PatternFrame : public capture::VideoInputFrame {
public:
    // One pattern frame is drawn once into a buffer of the pattern's FrameBytes. GetRowBytes
    // reports the pattern's own row bytes, so a reader walks the same layout.
    PatternFrame(capture::PixelFormat format, int w, int h) : FW(w), FH(h), FFormat(format)
    {
        FPattern.Init(format, w, h);
        FBytes.resize(FPattern.FrameBytes());
        FPattern.Draw(FBytes.data(), 0, 1234);
    }
    std::uint32_t GetFlags() const override { return 0; }
    // The stream time is always 0 with a duration of 40; the third argument is ignored.
    capture::Result GetStreamTime(std::int64_t* t, std::int64_t* d, std::int64_t) const override
    {
        *t = 0, *d = 40;
        return capture::kResultOk;
    }
    int GetWidth() const override { return FW; }
    int GetHeight() const override { return FH; }
    int GetRowBytes() const override { return FPattern.RowBytes(); }
    capture::PixelFormat GetPixelFormat() const override { return FFormat; }
    const std::uint8_t* GetBytes() const override { return FBytes.data(); }

private:
    int FW, FH;
    capture::PixelFormat FFormat;
    capture::TestPattern FPattern;
    std::vector<std::uint8_t> FBytes;
};

// Parameterised on pixel format, so the same painting check runs for each format in the
// instantiation below.
class PreviewHelperTest : public CaptureTest, public ::testing::WithParamInterface<capture::PixelFormat> {};

// The helper scales the bars into the surface with their colours, in every format it knows.
TEST_P(PreviewHelperTest, PaintsScaledBars)
{
    std::string error;
    auto surface = PreviewSurface::Create(FStation.Namespace().toStdString(), PreviewSurface::NewHandle(), 200, 150, &error);
    ASSERT_TRUE(surface) << error;
    capture::ScreenPreviewHelper helper;
    // Painting before Initialize is refused as the wrong state.
    EXPECT_EQ(helper.Paint(), capture::kResultWrongState);
    ASSERT_EQ(helper.Initialize(surface.get()), capture::kResultOk);
    PatternFrame frame(GetParam(), 720, 576);
    helper.SetFrame(&frame);
    ASSERT_EQ(helper.Paint(), capture::kResultOk);
    std::vector<std::uint8_t> px;
    ASSERT_EQ(surface->Read(px), 1u);
    // Bar centres on a row between the code grid and the moving box: B, G, R of 75 % bars.
    const int expected[8][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0}, {191, 0, 191}, {0, 0, 191}, {191, 0, 0}, {0, 0, 0}};
    // The row is 150 * 55 / 100 = 82. Bar centres are 200 * (2 * bar + 1) / 16, e.g. bar 0 at x 12
    // and bar 7 at x 187. A tolerance of 4 per byte absorbs conversion and scaling.
    const int y = 150 * 55 / 100;
    for (int bar = 0; bar < 8; ++bar) {
        const int x = 200 * (2 * bar + 1) / 16;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[static_cast<std::size_t>((y * 200 + x) * 4 + c)], expected[bar][c], 4) << "bar " << bar << " byte " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PreviewHelperTest,
                         ::testing::Values(capture::kPixelFormat8BitYUV, capture::kPixelFormat10BitYUV, capture::kPixelFormat8BitARGB));

}  // namespace
