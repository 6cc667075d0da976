#pragma once
// Paints preview pictures into a console panel's preview surface (the stand-in for painting into
// the panel's window by handle).

#include "preview_surface.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// Keeps the surface of the last handle open, so that a picture a second does not map the shared
// memory again every time. A failed open is not kept: the next paint tries again.
//
// Threads: one owner thread (the engine's main thread, where preview pictures arrive).
class TPreviewPainter {
public:
    // Paints a packed RGB24 picture (rgbStride bytes per row) stretched to width × height by
    // dropping or repeating rows and columns, into the rectangle (0, 0, width, height) of the
    // surface `handle` of name space `space`, clipped to the surface's own size; the rest of the
    // surface keeps what it had. Returns false, quietly, for handle 0, an empty size, a bad
    // picture or a surface that cannot be opened. A kept surface that its panel has since removed
    // is painted unseen (the mapping stays valid) until Forget() or another handle.
    bool PaintPreview(const QString& space, quint64 handle, int width, int height, const std::uint8_t* rgb, int rgbWidth, int rgbHeight,
                      int rgbStride);
    // Closes the kept surface; call it whenever the console names a surface ("PVW"), so that a
    // panel that re-created its surface under the same handle is painted again.
    void Forget();

private:
    std::unique_ptr<ingest::PreviewSurface> FSurface;
    QString FSpace;
    std::vector<int> FColumns;  // source column of each painted column, rebuilt per paint
};
