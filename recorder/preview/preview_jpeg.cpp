#include "preview_jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace {
struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;
}  // namespace

QByteArray EncodeJpeg(const std::uint8_t* rgb, int width, int height, int stride, int quality)
{
    // TurboJPEG's own limit is 65535 per side; the size checks keep the buffer size in range.
    if (!rgb || width <= 0 || height <= 0 || width > 65535 || height > 65535 || static_cast<long long>(stride) < 3LL * width)
        return {};
    const TjHandle tj(tjInitCompress());
    if (!tj)
        return {};
    const unsigned long bound = tjBufSize(width, height, TJSAMP_420);
    if (bound == static_cast<unsigned long>(-1) || bound > static_cast<unsigned long>(INT32_MAX))
        return {};
    // Compress straight into the result: NOREALLOC keeps TurboJPEG from swapping the buffer.
    QByteArray out(static_cast<qsizetype>(bound), Qt::Uninitialized);
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    unsigned long size = bound;
    if (tjCompress2(tj.get(), rgb, width, stride, height, TJPF_RGB, &buffer, &size, TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_NOREALLOC) != 0)
        return {};
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

int PreviewJpegQuality(int scale)
{
    switch (scale) {
    case 1: return 100;
    case 2: return 50;
    case 4: return 25;
    default: return 10;
    }
}
