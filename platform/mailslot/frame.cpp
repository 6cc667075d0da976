/*
 * Builds and parses the LF-separated mailbox datagrams. The encoders write a tag line and header
 * fields, each stripped of CR and LF by HeaderField, then the payload. The decoders peel fields
 * off the front with TakeField and reject a wrong tag. A relayed frame wraps a whole mail frame,
 * so DecodeRelayedFrame's Frame is decoded again with DecodeMailFrame; it views the input bytes,
 * which must outlive it.
 */
#include "frame.h"

namespace {

constexpr std::string_view kTag = "IMS1";
constexpr std::string_view kRelayedTag = "IMR1";

// Header fields cannot hold line breaks; a sender's odd host or user name loses them.
std::string HeaderField(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != '\n' && c != '\r')
            out += c;
    return out;
}

// Takes the bytes before the next LF; false when there is no LF.
bool TakeField(std::string_view& rest, std::string_view& field)
{
    const size_t lf = rest.find('\n');
    if (lf == std::string_view::npos)
        return false;
    field = rest.substr(0, lf);
    rest.remove_prefix(lf + 1);
    return true;
}

}  // namespace

// "hi\r\nthere" gives "hi"; text without CR or LF comes back whole, and empty text comes back
// empty.
std::string_view FirstLine(std::string_view text)
{
    const size_t end = text.find_first_of("\r\n");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

std::string EncodeMailFrame(const TMailFrame& frame)
{
    // The text is cut to one line, so no LF follows the four header terminators; the reserve
    // counts those four.
    const std::string_view text = FirstLine(frame.Text);
    std::string out;
    out.reserve(kTag.size() + frame.MailBox.size() + frame.UserName.size() + frame.Computer.size() + text.size() + 4);
    out += kTag;
    out += '\n';
    out += HeaderField(frame.MailBox);
    out += '\n';
    out += HeaderField(frame.UserName);
    out += '\n';
    out += HeaderField(frame.Computer);
    out += '\n';
    out += text;
    return out;
}

std::optional<TMailFrame> DecodeMailFrame(std::string_view bytes)
{
    std::string_view rest = bytes, tag, mailBox, user, computer;
    if (!TakeField(rest, tag) || tag != kTag)
        return std::nullopt;
    if (!TakeField(rest, mailBox) || !TakeField(rest, user) || !TakeField(rest, computer))
        return std::nullopt;
    // An empty target is refused; user and computer may be empty.
    if (mailBox.empty())
        return std::nullopt;
    // TakeField leaves no LF in a field, but a CR can still be there, which a sender's HeaderField
    // would have removed.
    for (std::string_view field : {mailBox, user, computer})
        if (field.find('\r') != std::string_view::npos)
            return std::nullopt;
    TMailFrame frame;
    frame.MailBox = mailBox;
    frame.UserName = user;
    frame.Computer = computer;
    // Everything after the fourth LF, cut again at its first CR or LF:
    // "IMS1\nBOX\nu\npc\nhello\nmore" gives Text "hello"; no text gives an empty Text.
    frame.Text = FirstLine(rest);
    return frame;
}

std::string EncodeRelayedFrame(std::string_view address, std::string_view keyId, std::string_view frame)
{
    std::string out;
    out.reserve(kRelayedTag.size() + address.size() + keyId.size() + frame.size() + 3);
    out += kRelayedTag;
    out += '\n';
    out += HeaderField(address);
    out += '\n';
    out += HeaderField(keyId);
    out += '\n';
    out += frame;
    return out;
}

std::optional<TRelayedFrame> DecodeRelayedFrame(std::string_view bytes)
{
    std::string_view rest = bytes, tag, address, keyId;
    if (!TakeField(rest, tag) || tag != kRelayedTag || !TakeField(rest, address) || !TakeField(rest, keyId))
        return std::nullopt;
    // Fields hold no LF after TakeField, so HeaderField only drops CRs here; the inner frame is
    // not checked and stays a view into bytes.
    return TRelayedFrame{HeaderField(address), HeaderField(keyId), rest};  // as an encoder would have written them
}
