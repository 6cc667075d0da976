/*
 * Tests EncodeJpeg and PreviewJpegQuality. EncodeJpeg turns a packed RGB24 picture, given by
 * pointer, width, height, row stride in bytes and quality, into a JPEG file. PreviewJpegQuality
 * maps a preview scale to a quality. The pictures come from picture.h, and the output is decoded
 * with QImage to check its size and colours.
 */
#include "picture.h"
#include "preview_jpeg.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(EncodeJpeg, GivesAJpegFileOfThePicture)
{
    // Odd sizes and padded rows: the chroma subsampling and the stride must both be honoured.
    const TestPicture p = Gradient(67, 45, 5);
    // The stride is 67 * 3 + 5 = 206 bytes, so each row ends in 5 padding bytes that must not be
    // read as pixels.
    const QByteArray jpeg = EncodeJpeg(p.bytes.data(), p.width, p.height, p.stride, 100);
    ASSERT_FALSE(jpeg.isEmpty());
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));  // a bare JPEG file, nothing in front
    EXPECT_TRUE(jpeg.endsWith("\xFF\xD9"));
    const QImage image = QImage::fromData(jpeg, "JPG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 67);
    EXPECT_EQ(image.height(), 45);
    // Corners and centre, allowed to differ by 10 per channel at quality 100.
    for (const auto& [x, y] : {std::pair{0, 0}, {66, 0}, {0, 44}, {66, 44}, {33, 22}}) {
        const QRgb c = image.pixel(x, y);
        const std::uint8_t* s = p.Pixel(x, y);
        EXPECT_LE(std::abs(qRed(c) - s[0]), 10) << x << "," << y;
        EXPECT_LE(std::abs(qGreen(c) - s[1]), 10) << x << "," << y;
        EXPECT_LE(std::abs(qBlue(c) - s[2]), 10) << x << "," << y;
    }
}

TEST(EncodeJpeg, LowerQualityGivesFewerBytes)
{
    const TestPicture p = Gradient(160, 120);
    // Scale 1 gives quality 100 and scale 8 gives 10, per the table in the last test.
    const QByteArray best = EncodeJpeg(p.bytes.data(), p.width, p.height, p.stride, PreviewJpegQuality(1));
    const QByteArray worst = EncodeJpeg(p.bytes.data(), p.width, p.height, p.stride, PreviewJpegQuality(8));
    ASSERT_FALSE(best.isEmpty());
    ASSERT_FALSE(worst.isEmpty());
    EXPECT_LT(worst.size(), best.size());
    // Out-of-range qualities are clamped, not refused.
    EXPECT_FALSE(EncodeJpeg(p.bytes.data(), p.width, p.height, p.stride, 0).isEmpty());
    EXPECT_FALSE(EncodeJpeg(p.bytes.data(), p.width, p.height, p.stride, 500).isEmpty());
}

TEST(EncodeJpeg, RefusesBadPictures)
{
    const TestPicture p = Gradient(8, 8);
    const std::uint8_t* b = p.bytes.data();
    EXPECT_TRUE(EncodeJpeg(nullptr, 8, 8, 24, 50).isEmpty());
    EXPECT_TRUE(EncodeJpeg(b, 0, 8, 24, 50).isEmpty());
    EXPECT_TRUE(EncodeJpeg(b, 8, -1, 24, 50).isEmpty());
    // Eight pixels need 24 bytes per row; 23 is too few.
    EXPECT_TRUE(EncodeJpeg(b, 8, 8, 23, 50).isEmpty());  // rows shorter than the width
    // Refused even though the stride matches the width, so the width itself is limited.
    EXPECT_TRUE(EncodeJpeg(b, 70000, 1, 210000, 50).isEmpty());
}

TEST(PreviewJpegQuality, FallsWithTheScale)
{
    // Scales 1, 2 and 4 give 100 divided by the scale. Scale 8 and any other value, 3, 0 and
    // negatives among them, give 10.
    const std::pair<int, int> cases[] = {{1, 100}, {2, 50}, {4, 25}, {8, 10}, {3, 10}, {0, 10}, {-1, 10}};
    for (const auto& [scale, quality] : cases)
        EXPECT_EQ(PreviewJpegQuality(scale), quality) << "scale " << scale;
}

}  // namespace
