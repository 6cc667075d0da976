// The mailbox datagram parser on arbitrary bytes: no crash; what it accepts encodes back to
// a frame that decodes to the same fields.
#include "frame.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<TMailFrame> frame = DecodeMailFrame(std::string_view(reinterpret_cast<const char*>(data), size));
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
