#pragma once
// The frame number the virtual cards burn into their pictures, and its reader.
//
// The code is a grid of 8 × 4 large cells near the top left corner: the first row is a fixed
// guard pattern, the other three rows hold the number's 24 bits, most significant first (white
// = 1, black = 0). Cells are at least 16 × 16 pixels and their place is a fixed fraction of the
// picture, so the number survives lossy encoding and scaling of the whole picture.

#include <cstddef>
#include <cstdint>

namespace capture {

constexpr int kFrameCodeColumns = 8;
constexpr int kFrameCodeRows = 4;
constexpr std::uint32_t kFrameCodeGuard = 0xB2;     // row 0, left to right, MSB first
constexpr std::uint32_t kFrameCodeMask = 0xFFFFFF;  // numbers are burnt modulo 2^24

struct FrameCodeLayout {
    int x0 = 0, y0 = 0;  // top left corner of the grid
    int cellWidth = 0, cellHeight = 0;
};

// The grid of a picture of this size; cell positions and widths are multiples of 6 pixels (so a
// cell starts on a 'v210' group). A picture too small for the grid gives cellWidth 0.
FrameCodeLayout FrameCodeLayoutFor(int width, int height);

// Reads the number from a decoded picture. `samples` points to the brightness of pixel (0, 0):
// the Y plane of a YUV picture (limited or full range), the first Y byte of UYVY data (pixel
// stride 2), or the green byte of RGB data (pixel stride 3 or 4). Returns the number, or -1 when
// the picture carries no readable code (no signal, wrong guard, a cell neither black nor white).
long long DecodeFrameNumber(const std::uint8_t* samples, int width, int height, std::ptrdiff_t rowStride, int pixelStride = 1);

}  // namespace capture
