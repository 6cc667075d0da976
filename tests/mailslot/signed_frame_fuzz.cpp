// The relay's signed-frame check on arbitrary bytes: no crash; forged bytes never pass; a frame
// signed around any bytes passes once and is refused as a replay after that.
#include "signed_frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TStationKey key = *ParseStationKey("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    constexpr int64_t now = 1'800'000'000'000;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TFrameVerifier verifier(key, "ns", 8);
    std::string_view inner;
    if (verifier.Check(bytes, now, inner) == TFrameVerdict::Accepted)
        std::abort();  // would mean a MAC forged by chance

    const std::string nonce = std::string(bytes.substr(0, 16)) + std::string(16 - std::min<size_t>(16, size), 'x');
    const std::string signedFrame = SignFrame(key, "ns", now, nonce, bytes);
    if (verifier.Check(signedFrame, now, inner) != TFrameVerdict::Accepted || inner != bytes)
        std::abort();
    if (verifier.Check(signedFrame, now, inner) != TFrameVerdict::Replayed)
        std::abort();
    return 0;
}
