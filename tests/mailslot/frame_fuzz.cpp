// The mailbox datagram parsers on arbitrary bytes: no crash; what they accept encodes back to
// a frame that decodes to the same fields.
#include "frame.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A relayed frame's header encodes back to the same bytes in front of its frame.
    if (const std::optional<TRelayedFrame> relayed = DecodeRelayedFrame(bytes)) {
        const std::string encoded = EncodeRelayedFrame(relayed->Address, relayed->KeyId, relayed->Frame);  // the frame is a view into it
        const std::optional<TRelayedFrame> again = DecodeRelayedFrame(encoded);
        if (!again || again->Address != relayed->Address || again->KeyId != relayed->KeyId || again->Frame != relayed->Frame)
            std::abort();
    }
    const std::optional<TMailFrame> frame = DecodeMailFrame(bytes);
    if (!frame)
        return 0;
    if (frame->Text.find_first_of("\r\n") != std::string::npos)
        std::abort();
    const std::optional<TMailFrame> again = DecodeMailFrame(EncodeMailFrame(*frame));
    if (!again || again->MailBox != frame->MailBox || again->UserName != frame->UserName || again->Computer != frame->Computer ||
        again->Text != frame->Text)
        std::abort();
    return 0;
}
