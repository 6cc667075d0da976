#pragma once
// The virtual cards' picture: colour bars, a box moving along the lower third and the burnt-in
// frame number (frame_code.h), in '2vuy', 'v210' or 8-bit ARGB. The bars are drawn once; a frame
// costs one copy of them plus the small box and code cells.

#include "capture_api.h"

#include <cstdint>
#include <vector>

namespace capture {

class TestPattern {
public:
    // False for a format the pattern cannot draw or a bad size.
    bool Init(PixelFormat format, int width, int height);
    PixelFormat Format() const { return FFormat; }
    int RowBytes() const { return FRowBytes; }
    std::size_t FrameBytes() const { return static_cast<std::size_t>(FRowBytes) * FHeight; }
    // Writes frame `index` with `number` burnt in into `dst` (FrameBytes() bytes). With `update`,
    // `dst` holds a picture this pattern drew before and only the moving parts are redrawn.
    void Draw(std::uint8_t* dst, std::int64_t index, std::uint32_t number, bool update = false) const;
    // Writes a black picture (what a card shows without input).
    void Black(std::uint8_t* dst) const;

private:
    struct Group {  // the bytes of one pixel group of one colour
        std::uint8_t bytes[16];
    };
    Group MakeGroup(int y, int u, int v, int r, int g, int b) const;
    void FillRange(std::uint8_t* row, int xa, int xb, const Group& colour) const;

    PixelFormat FFormat = 0;
    int FWidth = 0, FHeight = 0, FRowBytes = 0;
    int FGroupPixels = 1, FGroupBytes = 4;
    Group FBlack{}, FWhite{};
    std::vector<std::uint8_t> FBars;  // the still background
    std::vector<std::uint8_t> FBlackFrame;
};

}  // namespace capture
