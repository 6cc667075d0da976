/*
 * Paints the engine's pictures into a preview surface that another process created. Open maps the
 * surface named by space and handle, then builds one scaler from the output format's packed UYVY
 * pictures to the surface's size in BGRA. Render scales each picture straight into the surface's
 * pixels under the surface's lock while the shared flag holds. Close drops both.
 */
#include "renderers.h"

#include "preview_surface.h"

#include <atomic>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

class PreviewRenderer final : public TPlayoutRenderer {
public:
    PreviewRenderer(std::string space, std::uint64_t handle, std::shared_ptr<std::atomic<bool>> enabled)
        : FSpace(std::move(space)), FHandle(handle), FEnabled(std::move(enabled))
    {}
    std::string Name() const override { return "preview"; }

    bool Open(const TPlayoutFormat& format, std::string* error) override
    {
        FSurface = ingest::PreviewSurface::Open(FSpace, FHandle, error);
        if (!FSurface)
            return false;
        // There is one scaler for the renderer's life, so every picture must have the size given
        // to Open. The destination is the surface's own size, not the output's.
        FScaler.reset(sws_getContext(format.width, format.height, AV_PIX_FMT_UYVY422, FSurface->Width(), FSurface->Height(), AV_PIX_FMT_BGRA,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
        if (!FScaler) {
            *error = "cannot scale to the preview";
            return false;
        }
        return true;
    }

    bool Render(const TPlayoutPicture& picture, std::string*) override
    {
        // When switched off it still answers true, so the engine keeps this renderer and the
        // surface keeps its last picture.
        if (!FEnabled->load())
            return true;
        FSurface->Paint([&](std::uint8_t* pixels, int, int, int stride) {
            const std::uint8_t* src[1] = {picture.bytes};
            const int srcStride[1] = {picture.rowBytes};
            std::uint8_t* dst[1] = {pixels};
            const int dstStride[1] = {stride};
            sws_scale(FScaler.get(), src, srcStride, 0, picture.height, dst, dstStride);
        });
        return true;
    }

    void Close() override
    {
        FScaler.reset();
        FSurface.reset();
    }

private:
    const std::string FSpace;
    const std::uint64_t FHandle;
    const std::shared_ptr<std::atomic<bool>> FEnabled;
    std::unique_ptr<ingest::PreviewSurface> FSurface;
    std::unique_ptr<SwsContext, SwsFree> FScaler;
};

}  // namespace

std::unique_ptr<TPlayoutRenderer> NewPreviewRenderer(const std::string& space, std::uint64_t handle, std::shared_ptr<std::atomic<bool>> enabled)
{
    return std::make_unique<PreviewRenderer>(space, handle, std::move(enabled));
}
