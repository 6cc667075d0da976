#pragma once
// Paints captured frames into a preview surface, scaled to the surface's size (nearest pixel:
// a preview needs speed, not filtering). Knows '2vuy', 'v210' and 8-bit ARGB/BGRA frames.
//
// Threads: SetFrame and Paint run on the capture thread (from a ScreenPreviewCallback); the
// frame given to SetFrame is used only until Paint returns.

#include "capture_api.h"
#include "preview_surface.h"

#include <vector>

namespace capture {

class ScreenPreviewHelper {
public:
    // `surface` is not owned and must outlive the helper's use; null is refused.
    Result Initialize(ingest::PreviewSurface* surface);
    Result SetFrame(const VideoInputFrame* frame);
    // Paints the frame set last; kResultWrongState before Initialize or without a frame,
    // kResultInvalidArg for a pixel format it cannot paint.
    Result Paint();

private:
    ingest::PreviewSurface* FSurface = nullptr;
    const VideoInputFrame* FFrame = nullptr;
    // Source column for each surface column, kept while frame and surface widths stay the same.
    std::vector<int> FColumns;
    int FColumnsFrom = 0;
};

}  // namespace capture
