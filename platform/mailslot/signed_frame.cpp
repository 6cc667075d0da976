#include "signed_frame.h"

#include <chrono>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace {

constexpr std::string_view kTag = "IMA1";
constexpr size_t kMacBytes = 32;
constexpr size_t kNonceBytes = 16;

std::string Hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> Unhex(std::string_view text)
{
    if (text.size() % 2)
        return std::nullopt;
    std::string out(text.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = char(hi * 16 + lo);
    }
    return out;
}

bool Mac(const std::string& key, std::string_view data, unsigned char (&out)[kMacBytes])
{
    unsigned int length = 0;
    return HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length) &&
           length == kMacBytes;
}

bool TakeField(std::string_view& rest, std::string_view& field)
{
    const size_t lf = rest.find('\n');
    if (lf == std::string_view::npos)
        return false;
    field = rest.substr(0, lf);
    rest.remove_prefix(lf + 1);
    return true;
}

// AES-256-CTR: the same call seals and opens.
bool Crypt(const std::string& key, std::string_view iv, std::string_view in, std::string& out)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx || key.size() != 32 || iv.size() != kNonceBytes) {
        EVP_CIPHER_CTX_free(ctx);
        return false;
    }
    out.resize(in.size());
    int n = 0, tail = 0;
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                       reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
                    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, reinterpret_cast<const unsigned char*>(in.data()),
                                      int(in.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1 && size_t(n + tail) == in.size();
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

std::optional<int64_t> ParseMs(std::string_view text)
{
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<TStationKey> ParseStationKey(std::string_view text)
{
    while (!text.empty() && std::strchr(" \t\r\n", text.front()))
        text.remove_prefix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.back()))
        text.remove_suffix(1);
    if (text.size() != 2 * kStationKeyBytes)
        return std::nullopt;
    std::optional<std::string> bytes = Unhex(text);
    if (!bytes)
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes->data(), bytes->size(), digest, &length, EVP_sha256(), nullptr))
        return std::nullopt;
    TStationKey key{std::move(*bytes), Hex(std::string_view(reinterpret_cast<const char*>(digest), 4)), {}};
    OPENSSL_cleanse(digest, sizeof digest);
    // A key of its own for the cipher, so that the MAC key never does two jobs.
    unsigned char cipher[kMacBytes];
    if (!Mac(key.Bytes, "ingest mailbox frame cipher", cipher))
        return std::nullopt;
    key.Cipher.assign(reinterpret_cast<const char*>(cipher), kMacBytes);
    OPENSSL_cleanse(cipher, sizeof cipher);
    return key;
}

std::string NewStationKeyText()
{
    unsigned char bytes[kStationKeyBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    std::string text = Hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)) + "\n";
    OPENSSL_cleanse(bytes, sizeof bytes);
    return text;
}

int64_t UnixTimeMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string SignFrame(const TStationKey& key, std::string_view nameSpace, int64_t unixMs, std::string_view nonce, std::string_view inner)
{
    std::string out;
    out.reserve(kTag.size() + key.Id.size() + nameSpace.size() + 20 + 2 * kNonceBytes + inner.size() + kMacBytes + 5);
    out += kTag;
    out += '\n';
    out += key.Id;
    out += '\n';
    for (char c : nameSpace)  // a name space never holds a line break; keep the frame parseable
        if (c != '\n')
            out += c;
    out += '\n';
    out += std::to_string(unixMs);
    out += '\n';
    out += Hex(nonce.substr(0, kNonceBytes));
    out += '\n';
    std::string sealed;
    if (!Crypt(key.Cipher, nonce.substr(0, kNonceBytes), inner, sealed))
        return {};
    out += sealed;
    unsigned char mac[kMacBytes];
    if (!Mac(key.Bytes, out, mac))
        return {};
    out.append(reinterpret_cast<const char*>(mac), kMacBytes);
    return out;
}

std::string SignFrame(const TStationKey& key, std::string_view nameSpace, std::string_view inner)
{
    unsigned char nonce[kNonceBytes];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        return {};
    return SignFrame(key, nameSpace, UnixTimeMs(), std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce), inner);
}

const char* FrameVerdictText(TFrameVerdict verdict)
{
    switch (verdict) {
    case TFrameVerdict::Accepted: return "accepted";
    case TFrameVerdict::Malformed: return "malformed";
    case TFrameVerdict::BadSignature: return "wrong signature";
    case TFrameVerdict::WrongNamespace: return "for another station";
    case TFrameVerdict::Stale: return "outside the time window";
    case TFrameVerdict::Replayed: return "replayed";
    }
    return "";
}

TFrameVerifier::TFrameVerifier(TStationKey key, std::string nameSpace, size_t capacity)
    : FKey(std::move(key)), FNamespace(std::move(nameSpace)), FCapacity(capacity < 1 ? 1 : capacity)
{}

TFrameVerdict TFrameVerifier::Check(std::string_view bytes, int64_t nowUnixMs, std::string_view& inner)
{
    if (bytes.size() < kTag.size() + 1 + kMacBytes || bytes.substr(0, kTag.size()) != kTag || bytes[kTag.size()] != '\n')
        return TFrameVerdict::Malformed;
    const std::string_view body = bytes.substr(0, bytes.size() - kMacBytes);
    unsigned char mac[kMacBytes];
    if (!Mac(FKey.Bytes, body, mac) || CRYPTO_memcmp(mac, bytes.data() + body.size(), kMacBytes) != 0)
        return TFrameVerdict::BadSignature;

    // Signed by the station key: the fields are the sender's own.
    std::string_view rest = body.substr(kTag.size() + 1), keyId, nameSpace, time, nonce;
    if (!TakeField(rest, keyId) || !TakeField(rest, nameSpace) || !TakeField(rest, time) || !TakeField(rest, nonce))
        return TFrameVerdict::Malformed;
    const std::optional<int64_t> ms = ParseMs(time);
    if (!ms || nonce.size() != 2 * kNonceBytes)
        return TFrameVerdict::Malformed;
    if (nameSpace != FNamespace)
        return TFrameVerdict::WrongNamespace;
    if (*ms < nowUnixMs - kMaxClockSkewMs || *ms > nowUnixMs + kMaxClockSkewMs)
        return TFrameVerdict::Stale;

    // Nonces older than the window can go: their frames are refused as stale anyway.
    while (!FByTime.empty() && FByTime.begin()->first < nowUnixMs - kMaxClockSkewMs) {
        FSeen.erase(FByTime.begin()->second);
        FByTime.erase(FByTime.begin());
    }
    if (*ms <= FFloorMs)
        return TFrameVerdict::Replayed;
    const std::optional<std::string> iv = Unhex(nonce);
    if (!iv)
        return TFrameVerdict::Malformed;
    std::string key(nonce);
    if (FSeen.count(key))
        return TFrameVerdict::Replayed;
    if (FSeen.size() >= FCapacity) {
        FFloorMs = std::max(FFloorMs, FByTime.begin()->first);
        FSeen.erase(FByTime.begin()->second);
        FByTime.erase(FByTime.begin());
        if (*ms <= FFloorMs)
            return TFrameVerdict::Replayed;
    }
    if (!Crypt(FKey.Cipher, *iv, rest, FPlain))
        return TFrameVerdict::Malformed;
    FSeen.insert(key);
    FByTime.emplace(*ms, std::move(key));
    inner = FPlain;
    return TFrameVerdict::Accepted;
}
