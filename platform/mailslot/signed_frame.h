#pragma once
// Frames between computers, sealed with the station key:
//     "IMA1" LF key-id LF name-space LF unix-time-ms LF nonce LF sealed-frame MAC
// key-id is the first 8 hexadecimal digits of the key's SHA-256 (names the key in logs, never
// reveals it), name-space the station's (INGEST_NAMESPACE), nonce 32 hexadecimal digits of fresh
// random bytes, sealed-frame the local datagram (frame.h) encrypted with AES-256-CTR (key derived
// from the station key, the nonce as counter block; passwords never cross the network readable)
// and MAC the 32 bytes of HMAC-SHA256 under the station key over everything before it.
//
// A receiver accepts a frame only with the right MAC, its own name space, a time within
// kMaxClockSkewMs of its own clock and a nonce it has not seen; anything else is dropped and
// counted by reason.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

inline constexpr size_t kStationKeyBytes = 32;
inline constexpr int64_t kMaxClockSkewMs = 30000;

struct TStationKey {
    std::string Bytes;   // kStationKeyBytes raw bytes: the MAC key
    std::string Id;      // 8 hexadecimal digits of SHA-256(Bytes)
    std::string Cipher;  // the encryption key derived from Bytes
};

// The key from a key file's text: 64 hexadecimal digits, surrounding white space ignored.
std::optional<TStationKey> ParseStationKey(std::string_view text);
// A new key as a key file holds it: 64 hexadecimal digits and a line break. Empty when the
// system has no random bytes to give.
std::string NewStationKeyText();

// Wall-clock time in milliseconds since 1970, as frames carry it.
int64_t UnixTimeMs();

// Signs a mailbox frame; nonce must hold 16 bytes.
std::string SignFrame(const TStationKey& key, std::string_view nameSpace, int64_t unixMs, std::string_view nonce, std::string_view inner);
// Signs a mailbox frame with the time now and a fresh nonce. Empty when no random bytes.
std::string SignFrame(const TStationKey& key, std::string_view nameSpace, std::string_view inner);

enum class TFrameVerdict { Accepted, Malformed, BadSignature, WrongNamespace, Stale, Replayed };
inline constexpr size_t kFrameVerdicts = 6;
const char* FrameVerdictText(TFrameVerdict verdict);

// Checks signed frames for one station. Remembers the nonces of accepted frames until their
// time leaves the window; when more than capacity are remembered, the oldest is forgotten and
// nothing as old as it is accepted any more, so a replay never gets through a full cache.
// One thread uses an object (the relay's reader).
class TFrameVerifier {
public:
    static constexpr size_t kDefaultCapacity = 65536;

    TFrameVerifier(TStationKey key, std::string nameSpace, size_t capacity = kDefaultCapacity);

    // On Accepted, inner is the mailbox frame (valid until the next call).
    TFrameVerdict Check(std::string_view bytes, int64_t nowUnixMs, std::string_view& inner);

    size_t Remembered() const { return FSeen.size(); }

private:
    std::string FPlain;  // the last accepted frame, decrypted
    const TStationKey FKey;
    const std::string FNamespace;
    const size_t FCapacity;
    std::unordered_set<std::string> FSeen;        // nonces of accepted frames
    std::multimap<int64_t, std::string> FByTime;  // frame time -> nonce, for forgetting
    int64_t FFloorMs = INT64_MIN;                 // frames at or before this time are refused
};
