#pragma once
// The bytes of one mailbox datagram, local or relayed between computers:
//     "IMS1" LF target-mailbox LF user LF computer LF text
// The station's relay hands a frame from another computer on to a local mailbox with what it
// checked about it in front (the receiver believes it only from one of the station's users):
//     "IMR1" LF source-address LF key-id LF frame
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

// What the relay knew of a frame from another computer, and the frame itself.
struct TRelayedFrame {
    std::string Address;     // the sender's IP address
    std::string KeyId;       // the id of the key that signed it
    std::string_view Frame;  // the mailbox frame, within the decoded bytes
};

std::string EncodeRelayedFrame(std::string_view address, std::string_view keyId, std::string_view frame);
// Nothing when the bytes do not start as a relayed frame. Never throws on any input.
std::optional<TRelayedFrame> DecodeRelayedFrame(std::string_view bytes);
