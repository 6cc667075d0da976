#include "preview_helper.h"

#include <algorithm>
#include <cstring>

namespace capture {

namespace {

inline std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Limited-range BT.601 YUV (8-bit) to B, G, R, A bytes.
inline void PutYuv(std::uint8_t* out, int y, int u, int v)
{
    const int c = (y - 16) * 298, d = u - 128, e = v - 128;
    out[0] = Clamp((c + 516 * d + 128) >> 8);
    out[1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
    out[2] = Clamp((c + 409 * e + 128) >> 8);
    out[3] = 255;
}

inline std::uint32_t Word(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// Pixel x of a 'v210' row as 8-bit Y, U, V.
inline void V210Pixel(const std::uint8_t* row, int x, int* y, int* u, int* v)
{
    const std::uint8_t* g = row + x / 6 * 16;
    const std::uint32_t w0 = Word(g), w1 = Word(g + 4), w2 = Word(g + 8), w3 = Word(g + 12);
    auto f = [](std::uint32_t w, int i) { return static_cast<int>((w >> (10 * i)) & 0x3FF) >> 2; };
    // Chroma pairs: pixels 0-1 (Cb0 Cr0), 2-3 (Cb1 Cr1), 4-5 (Cb2 Cr2).
    static constexpr int kY[6][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {3, 0}, {3, 2}};  // word, field
    const std::uint32_t words[4] = {w0, w1, w2, w3};
    const int i = x % 6;
    *y = f(words[kY[i][0]], kY[i][1]);
    switch (i / 2) {
    case 0: *u = f(w0, 0), *v = f(w0, 2); break;
    case 1: *u = f(w1, 1), *v = f(w2, 0); break;
    default: *u = f(w2, 2), *v = f(w3, 1); break;
    }
}

}  // namespace

Result ScreenPreviewHelper::Initialize(ingest::PreviewSurface* surface)
{
    if (!surface)
        return kResultInvalidArg;
    FSurface = surface;
    return kResultOk;
}

Result ScreenPreviewHelper::SetFrame(const VideoInputFrame* frame)
{
    FFrame = frame;
    return kResultOk;
}

Result ScreenPreviewHelper::Paint()
{
    if (!FSurface || !FFrame)
        return kResultWrongState;
    const VideoInputFrame& f = *FFrame;
    const PixelFormat format = f.GetPixelFormat();
    const int fw = f.GetWidth(), fh = f.GetHeight(), rowBytes = f.GetRowBytes();
    if (format != kPixelFormat8BitYUV && format != kPixelFormat10BitYUV && format != kPixelFormat8BitARGB && format != kPixelFormat8BitBGRA)
        return kResultInvalidArg;
    if (fw <= 0 || fh <= 0 || rowBytes < RowBytesFor(format, fw) || !f.GetBytes())
        return kResultInvalidArg;
    const int sw = FSurface->Width();
    if (static_cast<int>(FColumns.size()) != sw || FColumnsFrom != fw) {
        FColumns.resize(static_cast<std::size_t>(sw));
        for (int x = 0; x < sw; ++x)
            FColumns[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<long long>(x) * fw / sw);
        FColumnsFrom = fw;
    }
    const std::uint8_t* bytes = f.GetBytes();
    FSurface->Paint([&](std::uint8_t* pixels, int width, int height, int stride) {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = bytes + static_cast<std::size_t>(static_cast<long long>(y) * fh / height) * rowBytes;
            std::uint8_t* out = pixels + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < width; ++x, out += 4) {
                const int sx = FColumns[static_cast<std::size_t>(x)];
                switch (format) {
                case kPixelFormat8BitYUV: {
                    const std::uint8_t* pair = src + (sx & ~1) * 2;
                    PutYuv(out, pair[(sx & 1) ? 3 : 1], pair[0], pair[2]);
                    break;
                }
                case kPixelFormat10BitYUV: {
                    int yy, u, v;
                    V210Pixel(src, sx, &yy, &u, &v);
                    PutYuv(out, yy, u, v);
                    break;
                }
                case kPixelFormat8BitARGB: {
                    const std::uint8_t* p = src + sx * 4;
                    out[0] = p[3], out[1] = p[2], out[2] = p[1], out[3] = 255;
                    break;
                }
                default: std::memcpy(out, src + sx * 4, 4); break;
                }
            }
        }
    });
    return kResultOk;
}

}  // namespace capture
