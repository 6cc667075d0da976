#include "frame_code.h"

#include <algorithm>

namespace capture {

namespace {
int RoundUp6(int v) { return (v + 5) / 6 * 6; }
}  // namespace

FrameCodeLayout FrameCodeLayoutFor(int width, int height)
{
    FrameCodeLayout l;
    l.x0 = RoundUp6(width / 16);
    l.y0 = height / 12;
    l.cellWidth = RoundUp6(std::max(16, width / 20));
    l.cellHeight = std::max(16, height / 15);
    if (l.x0 + kFrameCodeColumns * l.cellWidth > width || l.y0 + kFrameCodeRows * l.cellHeight > height)
        l.cellWidth = l.cellHeight = 0;
    return l;
}

long long DecodeFrameNumber(const std::uint8_t* samples, int width, int height, std::ptrdiff_t rowStride, int pixelStride)
{
    const FrameCodeLayout l = FrameCodeLayoutFor(width, height);
    if (!samples || l.cellWidth == 0 || pixelStride < 1)
        return -1;
    std::uint32_t bits = 0;
    for (int row = 0; row < kFrameCodeRows; ++row) {
        for (int col = 0; col < kFrameCodeColumns; ++col) {
            // The middle half of the cell: edges blur under compression and scaling.
            const int xa = l.x0 + col * l.cellWidth + l.cellWidth / 4;
            const int xb = l.x0 + col * l.cellWidth + l.cellWidth * 3 / 4;
            const int ya = l.y0 + row * l.cellHeight + l.cellHeight / 4;
            const int yb = l.y0 + row * l.cellHeight + l.cellHeight * 3 / 4;
            long sum = 0, count = 0;
            for (int y = ya; y < yb; ++y) {
                const std::uint8_t* line = samples + y * rowStride;
                for (int x = xa; x < xb; ++x) {
                    sum += line[static_cast<std::ptrdiff_t>(x) * pixelStride];
                    ++count;
                }
            }
            const long mean = sum / count;
            if (mean > 80 && mean < 170)
                return -1;  // neither black nor white: not our code
            bits = (bits << 1) | (mean >= 170 ? 1u : 0u);
        }
    }
    if ((bits >> 24) != kFrameCodeGuard)
        return -1;
    return bits & kFrameCodeMask;
}

}  // namespace capture
