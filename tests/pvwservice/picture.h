#pragma once
// Test pictures in the packed RGB24 form the media layer's preview event gives.

#include <cstdint>
#include <vector>

struct TestPicture {
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* Pixel(int x, int y) const { return bytes.data() + y * stride + x * 3; }
};

// A smooth gradient (JPEG keeps it close) with `pad` unused bytes at the end of every row.
inline TestPicture Gradient(int width, int height, int pad = 0)
{
    TestPicture p{width, height, width * 3 + pad, {}};
    p.bytes.assign(static_cast<std::size_t>(p.stride) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* q = p.bytes.data() + y * p.stride + x * 3;
            q[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            q[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            q[2] = 128;
        }
    return p;
}

// Every pixel different: R = x, G = y, B = 200, so a painted pixel names its source.
inline TestPicture Numbered(int width, int height)
{
    TestPicture p{width, height, width * 3, {}};
    p.bytes.resize(static_cast<std::size_t>(p.stride) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* q = p.bytes.data() + y * p.stride + x * 3;
            q[0] = static_cast<std::uint8_t>(x);
            q[1] = static_cast<std::uint8_t>(y);
            q[2] = 200;
        }
    return p;
}
