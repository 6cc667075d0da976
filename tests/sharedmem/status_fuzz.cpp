// The status record reader on arbitrary bytes: never crashes, and a record composed from what
// it read parses back to the same fields (levels: the ones that fit).
#include "statusrecord.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TStatusRecord r = ParseStatusRecord(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    TStatusText text;
    ComposeStatusRecord(r, text);
    if (text.Size > StatusAreaSize || text.View().back() != ',')
        std::abort();
    const TStatusRecord back = ParseStatusRecord(QByteArrayView(text.Bytes.data(), qsizetype(text.Size)));
    if (back.CaptureState != r.CaptureState || back.VideoFrameCount != r.VideoFrameCount || back.TotalFrameCount != r.TotalFrameCount ||
        back.Delay != r.Delay || back.Cpu != r.Cpu || back.Memory != r.Memory || back.DroppedFrames != r.DroppedFrames ||
        back.Levels.size() > r.Levels.size() || !std::equal(back.Levels.begin(), back.Levels.end(), r.Levels.begin()))
        std::abort();
    return 0;
}
