#include "test_pattern.h"

#include "frame_code.h"

#include <algorithm>
#include <cstring>

namespace capture {

namespace {
int RoundUp6(int v) { return (v + 5) / 6 * 6; }

struct Bar {
    int y, u, v, r, g, b;
};
// 75 % colour bars (BT.601 limited-range YUV and full-range RGB).
constexpr Bar kBars[8] = {
    {180, 128, 128, 191, 191, 191}, {162, 44, 142, 191, 191, 0}, {131, 156, 44, 0, 191, 191}, {112, 72, 58, 0, 191, 0},
    {84, 184, 198, 191, 0, 191},    {65, 100, 212, 191, 0, 0},   {35, 212, 114, 0, 0, 191},   {16, 128, 128, 0, 0, 0},
};

void Put32(std::uint8_t* p, std::uint32_t w)
{
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}
}  // namespace

int RowBytesFor(PixelFormat format, int width)
{
    if (width <= 0)
        return 0;
    switch (format) {
    case kPixelFormat8BitYUV: return width * 2;
    case kPixelFormat10BitYUV: return (width + 47) / 48 * 128;  // 128 bytes for every started group of 48 pixels
    case kPixelFormat8BitARGB:
    case kPixelFormat8BitBGRA:
    case kPixelFormat10BitRGB: return width * 4;
    default: return 0;
    }
}

TestPattern::Group TestPattern::MakeGroup(int y, int u, int v, int r, int g, int b) const
{
    Group grp{};
    switch (FFormat) {
    case kPixelFormat8BitYUV: {
        const std::uint8_t uyvy[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(v),
                                      static_cast<std::uint8_t>(y)};
        std::memcpy(grp.bytes, uyvy, 4);
        break;
    }
    case kPixelFormat10BitYUV: {
        // Six pixels in four little-endian words: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5.
        const std::uint32_t Y = static_cast<std::uint32_t>(y) << 2, U = static_cast<std::uint32_t>(u) << 2, V = static_cast<std::uint32_t>(v) << 2;
        Put32(grp.bytes + 0, U | (Y << 10) | (V << 20));
        Put32(grp.bytes + 4, Y | (U << 10) | (Y << 20));
        Put32(grp.bytes + 8, V | (Y << 10) | (U << 20));
        Put32(grp.bytes + 12, Y | (V << 10) | (Y << 20));
        break;
    }
    default: {
        const std::uint8_t argb[4] = {255, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
        std::memcpy(grp.bytes, argb, 4);
        break;
    }
    }
    return grp;
}

bool TestPattern::Init(PixelFormat format, int width, int height)
{
    FFormat = format;
    switch (format) {
    case kPixelFormat8BitYUV: FGroupPixels = 2, FGroupBytes = 4; break;
    case kPixelFormat10BitYUV: FGroupPixels = 6, FGroupBytes = 16; break;
    case kPixelFormat8BitARGB: FGroupPixels = 1, FGroupBytes = 4; break;
    default: return false;
    }
    if (width < 2 || height < 2 || width % 2 != 0 || width > 8192 || height > 8192)
        return false;
    FWidth = width;
    FHeight = height;
    FRowBytes = RowBytesFor(format, width);
    FBlack = MakeGroup(16, 128, 128, 0, 0, 0);
    FWhite = MakeGroup(235, 128, 128, 255, 255, 255);
    FBars.assign(FrameBytes(), 0);
    FBlackFrame.assign(FrameBytes(), 0);
    for (int i = 0; i < 8; ++i) {
        const Bar& c = kBars[i];
        const Group g = MakeGroup(c.y, c.u, c.v, c.r, c.g, c.b);
        const int xa = RoundUp6(width * i / 8), xb = RoundUp6(width * (i + 1) / 8);
        FillRange(FBars.data(), xa, xb, g);
    }
    for (int y = 1; y < height; ++y)
        std::memcpy(FBars.data() + static_cast<std::size_t>(y) * FRowBytes, FBars.data(), FRowBytes);
    for (int y = 0; y < height; ++y)
        FillRange(FBlackFrame.data() + static_cast<std::size_t>(y) * FRowBytes, 0, width, FBlack);
    return true;
}

void TestPattern::FillRange(std::uint8_t* row, int xa, int xb, const Group& colour) const
{
    // xa is a multiple of 6 (a group start in every format); the end is clipped to the picture
    // and, for 'v210', completed to a whole group, which the row padding has room for.
    xb = std::min(xb, FWidth);
    if (FFormat == kPixelFormat10BitYUV)
        xb = RoundUp6(xb);
    if (xb <= xa)
        return;
    // One group, then doubling copies of what is already filled.
    std::uint8_t* start = row + xa / FGroupPixels * FGroupBytes;
    const std::size_t total = static_cast<std::size_t>((xb - xa + FGroupPixels - 1) / FGroupPixels) * FGroupBytes;
    std::size_t filled = static_cast<std::size_t>(FGroupBytes);
    std::memcpy(start, colour.bytes, filled);
    while (filled < total) {
        const std::size_t n = std::min(filled, total - filled);
        std::memcpy(start + filled, start, n);
        filled += n;
    }
}

void TestPattern::Draw(std::uint8_t* dst, std::int64_t index, std::uint32_t number, bool update) const
{
    // The moving box: lower third, one step to the right per frame. An update restores only the
    // box's band; the code cells below are all overwritten anyway.
    const int bandTop = FHeight * 2 / 3, bandBottom = FHeight * 5 / 6;
    if (update) {
        const std::size_t from = static_cast<std::size_t>(bandTop) * FRowBytes;
        std::memcpy(dst + from, FBars.data() + from, static_cast<std::size_t>(bandBottom - bandTop) * FRowBytes);
    } else {
        std::memcpy(dst, FBars.data(), FBars.size());
    }
    const int boxWidth = RoundUp6(FWidth / 12), step = std::max(6, RoundUp6(FWidth / 80));
    const int travel = std::max(6, (FWidth - boxWidth) / 6 * 6);
    const int bx = static_cast<int>((index * step) % travel) / 6 * 6;
    for (int y = bandTop; y < bandBottom; ++y)
        FillRange(dst + static_cast<std::size_t>(y) * FRowBytes, bx, bx + boxWidth, FWhite);
    // The frame number.
    const FrameCodeLayout l = FrameCodeLayoutFor(FWidth, FHeight);
    if (l.cellWidth == 0)
        return;
    const std::uint32_t bits = (kFrameCodeGuard << 24) | (number & kFrameCodeMask);
    for (int row = 0; row < kFrameCodeRows; ++row) {
        for (int col = 0; col < kFrameCodeColumns; ++col) {
            const int bit = 31 - (row * kFrameCodeColumns + col);
            const Group& g = (bits >> bit) & 1u ? FWhite : FBlack;
            const int xa = l.x0 + col * l.cellWidth;
            for (int y = l.y0 + row * l.cellHeight; y < l.y0 + (row + 1) * l.cellHeight; ++y)
                FillRange(dst + static_cast<std::size_t>(y) * FRowBytes, xa, xa + l.cellWidth, g);
        }
    }
}

void TestPattern::Black(std::uint8_t* dst) const { std::memcpy(dst, FBlackFrame.data(), FBlackFrame.size()); }

}  // namespace capture
