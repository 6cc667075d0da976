/*
 * Tests TPreviewPainter. It finds a PreviewSurface by station namespace and handle, and paints a
 * packed RGB24 picture into the surface's top-left corner at a requested width and height. Each
 * target pixel takes the source pixel at x * sourceWidth / targetWidth, and likewise for y. The
 * fixture makes surfaces under TestStation's namespace and fills them with 0x11, so unpainted
 * pixels stand out, then reads pixels back. Sequence counts paints, and the background fill is the
 * first.
 */
#include "picture.h"
#include "preview_painter.h"
#include "test_station.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using ingest::PreviewSurface;

class PainterTest : public ::testing::Test {
protected:
    std::unique_ptr<PreviewSurface> MakeSurface(std::uint64_t handle, int width, int height)
    {
        std::string error;
        // Create reports failure through error. EXPECT lets the caller go on with a null surface,
        // which each test then asserts on.
        auto s = PreviewSurface::Create(Space().toStdString(), handle, width, height, &error);
        EXPECT_TRUE(s) << error;
        if (s)  // a background the painter must leave alone outside its rectangle
            s->Paint([](std::uint8_t* pixels, int, int height_, int stride) { std::fill_n(pixels, height_ * stride, 0x11); });
        return s;
    }
    // R, G, B of a surface pixel (the surface keeps B, G, R, A).
    std::array<int, 3> Pixel(const PreviewSurface& s, int x, int y)
    {
        // Read copies the whole surface into FPixels. At 4 bytes a pixel, stored B, G, R, A, the
        // first three channels come back reversed.
        s.Read(FPixels);
        const std::uint8_t* p = FPixels.data() + y * s.Stride() + x * 4;
        return {p[2], p[1], p[0]};
    }
    QString Space() const { return FStation.Namespace(); }

    TestStation FStation;
    TPreviewPainter FPainter;
    std::vector<std::uint8_t> FPixels;
};

TEST_F(PainterTest, StretchesUpByRepeatingRowsAndColumns)
{
    const auto handle = PreviewSurface::NewHandle();
    auto surface = MakeSurface(handle, 40, 30);
    ASSERT_TRUE(surface);
    const TestPicture p = Numbered(4, 3);
    ASSERT_TRUE(FPainter.PaintPreview(Space(), handle, 10, 7, p.bytes.data(), p.width, p.height, p.stride));
    // 2 means the background plus this one paint.
    EXPECT_EQ(surface->Sequence(), 2u);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Inside 10 × 7, the target (x, y) shows source (x * 4 / 10, y * 3 / 7): x = 9 gives
            // 36 / 10 = 3, and y = 6 gives 18 / 7 = 2. Outside, the background stays.
            const std::array<int, 3> expected =
                x < 10 && y < 7 ? std::array<int, 3>{x * 4 / 10, y * 3 / 7, 200} : std::array<int, 3>{0x11, 0x11, 0x11};
            ASSERT_EQ(Pixel(*surface, x, y), expected) << x << "," << y;
        }
}

TEST_F(PainterTest, StretchesDownByDroppingAndClipsToTheSurface)
{
    const auto handle = PreviewSurface::NewHandle();
    auto surface = MakeSurface(handle, 40, 30);
    ASSERT_TRUE(surface);
    const TestPicture p = Numbered(100, 90);
    // The requested 50 × 45 is larger than the surface: only its top-left 40 × 30 is painted.
    ASSERT_TRUE(FPainter.PaintPreview(Space(), handle, 50, 45, p.bytes.data(), p.width, p.height, p.stride));
    // 100 × 90 drawn at 50 × 45 takes source (x * 100 / 50, y * 90 / 45) = (2x, 2y), and only 40 ×
    // 30 of it fits.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(Pixel(*surface, x, y), (std::array<int, 3>{2 * x, 2 * y, 200})) << x << "," << y;
    // A second picture goes to the same (kept) surface.
    const TestPicture q = Numbered(40, 30);
    ASSERT_TRUE(FPainter.PaintPreview(Space(), handle, 40, 30, q.bytes.data(), q.width, q.height, q.stride));
    EXPECT_EQ(Pixel(*surface, 39, 29), (std::array<int, 3>{39, 29, 200}));
    // 3 means the background and two pictures.
    EXPECT_EQ(surface->Sequence(), 3u);
}

TEST_F(PainterTest, RefusesQuietlyWhatItCannotPaint)
{
    const auto handle = PreviewSurface::NewHandle();
    auto surface = MakeSurface(handle, 8, 8);
    ASSERT_TRUE(surface);
    const TestPicture p = Numbered(4, 4);
    const std::uint8_t* b = p.bytes.data();
    // Handle 0 names no surface.
    EXPECT_FALSE(FPainter.PaintPreview(Space(), 0, 8, 8, b, 4, 4, 12));
    EXPECT_FALSE(FPainter.PaintPreview(Space(), PreviewSurface::NewHandle(), 8, 8, b, 4, 4, 12));  // no such surface
    EXPECT_FALSE(FPainter.PaintPreview(Space() + "x", handle, 8, 8, b, 4, 4, 12));                 // other station
    EXPECT_FALSE(FPainter.PaintPreview(Space(), handle, 0, 8, b, 4, 4, 12));
    EXPECT_FALSE(FPainter.PaintPreview(Space(), handle, 8, -8, b, 4, 4, 12));
    EXPECT_FALSE(FPainter.PaintPreview(Space(), handle, 8, 8, nullptr, 4, 4, 12));
    EXPECT_FALSE(FPainter.PaintPreview(Space(), handle, 8, 8, b, 4, 0, 12));
    // Four pixels need 12 bytes per row.
    EXPECT_FALSE(FPainter.PaintPreview(Space(), handle, 8, 8, b, 4, 4, 11));  // rows too short
    // Every refusal leaves the surface untouched. The final call shows the arguments were
    // otherwise valid.
    EXPECT_EQ(surface->Sequence(), 1u);                                       // nothing painted but the background
    EXPECT_TRUE(FPainter.PaintPreview(Space(), handle, 8, 8, b, 4, 4, 12));
}

TEST_F(PainterTest, FollowsTheSurfaceThePanelNames)
{
    const TestPicture p = Numbered(4, 4);
    const auto first = PreviewSurface::NewHandle(), second = PreviewSurface::NewHandle();
    auto a = MakeSurface(first, 8, 8);
    auto b = MakeSurface(second, 4, 4);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(FPainter.PaintPreview(Space(), first, 8, 8, p.bytes.data(), 4, 4, 12));
    ASSERT_TRUE(FPainter.PaintPreview(Space(), second, 4, 4, p.bytes.data(), 4, 4, 12));
    EXPECT_EQ(a->Sequence(), 2u);
    EXPECT_EQ(b->Sequence(), 2u);
    // The panel re-creates its surface under the same handle (another size): after Forget the
    // painter paints the new one.
    b.reset();
    b = MakeSurface(second, 6, 6);
    ASSERT_TRUE(b);
    // The painter holds on to the surface it found. Forget makes it look the handle up again, so
    // it reaches the new 6 × 6 surface.
    FPainter.Forget();
    ASSERT_TRUE(FPainter.PaintPreview(Space(), second, 6, 6, p.bytes.data(), 4, 4, 12));
    EXPECT_EQ(b->Sequence(), 2u);
    // 4 × 4 drawn at 6 × 6: 5 * 4 / 6 = 3 in both directions.
    EXPECT_EQ(Pixel(*b, 5, 5), (std::array<int, 3>{3, 3, 200}));
}

}  // namespace
