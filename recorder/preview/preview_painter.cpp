/*
 * Stretches a packed RGB picture onto a shared preview surface by nearest-neighbour sampling,
 * keeping the opened surface between calls. PaintPreview reopens the surface only when there is
 * none or the handle or name space changed, builds the column map once per call, then fills the
 * surface's rows in its Paint callback. Forget drops the kept surface so the next paint opens it
 * anew.
 */
#include "preview_painter.h"

#include <algorithm>

bool TPreviewPainter::PaintPreview(const QString& space, quint64 handle, int width, int height, const std::uint8_t* rgb, int rgbWidth, int rgbHeight,
                                   int rgbStride)
{
    // The stride check is done in 64 bits so 3 × rgbWidth cannot overflow int.
    if (handle == 0 || width <= 0 || height <= 0 || !rgb || rgbWidth <= 0 || rgbHeight <= 0 || static_cast<long long>(rgbStride) < 3LL * rgbWidth)
        return false;
    if (!FSurface || FSurface->Handle() != handle || FSpace != space) {
        // The old mapping is released before the new one is opened; a failed open leaves nothing
        // kept.
        FSurface.reset();
        std::string error;
        FSurface = ingest::PreviewSurface::Open(space.toStdString(), handle, &error);
        if (!FSurface)
            return false;
        FSpace = space;
    }
    // Only the part of the stretched picture that lies on the surface is computed.
    const int paintWidth = std::min(width, FSurface->Width());
    const int paintHeight = std::min(height, FSurface->Height());
    FColumns.resize(static_cast<std::size_t>(paintWidth));
    for (int x = 0; x < paintWidth; ++x)
        FColumns[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<long long>(x) * rgbWidth / width);
    FSurface->Paint([&](std::uint8_t* pixels, int, int, int stride) {
        for (int y = 0; y < paintHeight; ++y) {
            const std::uint8_t* src =
                rgb + static_cast<std::size_t>(static_cast<long long>(y) * rgbHeight / height) * static_cast<std::size_t>(rgbStride);
            std::uint8_t* out = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
            for (int x = 0; x < paintWidth; ++x, out += 4) {
                const std::uint8_t* p = src + static_cast<std::size_t>(FColumns[static_cast<std::size_t>(x)]) * 3;
                out[0] = p[2];  // the surface holds B, G, R, A
                out[1] = p[1];
                out[2] = p[0];
                out[3] = 255;
            }
        }
    });
    return true;
}

void TPreviewPainter::Forget()
{
    FSurface.reset();
    FSpace.clear();
}
