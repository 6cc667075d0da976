#pragma once
// The bytes of one mailbox datagram, local or relayed between computers:
//     "IMS1" LF target-mailbox LF user LF computer LF text
// The text is UTF-8 and holds one line only: everything from the first CR or LF on is cut,
// on sending and again on receipt, because a receiver delivers only the first line.

#include <optional>
#include <string>
#include <string_view>

struct TMailFrame {
    std::string MailBox;   // the target name as the sender wrote it (the relay forwards by it)
    std::string UserName;  // sender's user name
    std::string Computer;  // sender's computer name
    std::string Text;      // first line only
};

// The text up to (not including) its first CR or LF.
std::string_view FirstLine(std::string_view text);

std::string EncodeMailFrame(const TMailFrame& frame);
// The frame, or nothing when the bytes are not a well-formed frame (wrong tag, missing field,
// empty target name). Never throws on any input.
std::optional<TMailFrame> DecodeMailFrame(std::string_view bytes);
