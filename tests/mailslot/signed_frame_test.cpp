// Signed frames between computers: what a relay accepts and what it drops, and why.
#include "frame.h"
#include "signed_frame.h"

#include <gtest/gtest.h>

namespace {

// Both keys are written out in full so that every run signs and checks with the same bytes;
// kOtherKey differs from kKey only in its first byte.
const TStationKey kKey = *ParseStationKey("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
const TStationKey kOtherKey = *ParseStationKey("ff112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
constexpr int64_t kNow = 1'800'000'000'000;

// Fifteen 'n' bytes plus one byte from i make a 16-byte nonce, so each small i gives its own nonce
// and no two cases of a test collide by accident.
std::string Nonce(int i) { return std::string(15, 'n') + char(i); }

// ParseStationKey accepts exactly 64 hex digits in either letter case, with surrounding spaces or
// a newline allowed, and refuses 63, 66, a non-hex digit or empty text.
TEST(SignedFrame, KeyFileTextsAndIds)
{
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0\n", true},
        {"  00112233445566778899AABBCCDDEEFF0F1E2D3C4B5A69788796A5B4C3D2E1F0  ", true},
        {"00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f", false},     // 63 digits
        {"00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0aa", false},  // 66
        {"g0112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseStationKey(c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ(ParseStationKey(cases[1].text)->Bytes, kKey.Bytes) << "letter case of the digits does not matter";
    // The key Id is 8 bytes long, and keys that differ even in one byte get different Ids.
    EXPECT_EQ(kKey.Id.size(), 8u);
    EXPECT_NE(kKey.Id, kOtherKey.Id);

    // Two calls to NewStationKeyText give different texts, each of which parses as a key.
    const std::string fresh = NewStationKeyText();
    ASSERT_TRUE(ParseStationKey(fresh));
    EXPECT_NE(fresh, NewStationKeyText());
    EXPECT_EQ(fresh.find(kKey.Bytes), std::string::npos);
}

// All cases share one verifier and run in order, so "the same frame again" is a replay only
// because the first case was just accepted. Every other signed case uses its own nonce, so that
// only the intended check can fail.
TEST(SignedFrame, OnlyTheStationsFreshUnseenFramesPass)
{
    const std::string inner = EncodeMailFrame({"Rec3", "operator", "pcA", "StartStop:0"});
    const std::string good = SignFrame(kKey, "north", kNow, Nonce(1), inner);
    EXPECT_EQ(good.find("StartStop"), std::string::npos) << "the text does not cross the network readable";
    EXPECT_EQ(good.find("operator"), std::string::npos);
    std::string tampered = good;
    // Flipping one bit 40 bytes from the end changes sealed bytes, so the check must report
    // BadSignature rather than Malformed.
    tampered[tampered.size() - 40] ^= 1;  // a bit of the sealed text
    struct Case {
        const char* what;
        std::string bytes;
        TFrameVerdict verdict;
    };
    // The 29 s cases pass and the 31 s cases are Stale in both directions, which places the window
    // between those two offsets.
    const Case cases[] = {
        {"signed by the station", good, TFrameVerdict::Accepted},
        {"the same frame again", good, TFrameVerdict::Replayed},
        {"another key", SignFrame(kOtherKey, "north", kNow, Nonce(2), inner), TFrameVerdict::BadSignature},
        {"a text changed on the way", tampered, TFrameVerdict::BadSignature},
        {"unsigned", inner, TFrameVerdict::Malformed},
        {"cut short", good.substr(0, 20), TFrameVerdict::Malformed},
        {"another station's name space", SignFrame(kKey, "south", kNow, Nonce(3), inner), TFrameVerdict::WrongNamespace},
        {"31 s old", SignFrame(kKey, "north", kNow - 31'000, Nonce(4), inner), TFrameVerdict::Stale},
        {"31 s ahead", SignFrame(kKey, "north", kNow + 31'000, Nonce(5), inner), TFrameVerdict::Stale},
        {"29 s old", SignFrame(kKey, "north", kNow - 29'000, Nonce(6), inner), TFrameVerdict::Accepted},
        {"29 s ahead", SignFrame(kKey, "north", kNow + 29'000, Nonce(7), inner), TFrameVerdict::Accepted},
        {"new nonce, same text", SignFrame(kKey, "north", kNow, Nonce(8), inner), TFrameVerdict::Accepted},
    };
    TFrameVerifier verifier(kKey, "north");
    for (const Case& c : cases) {
        std::string_view got;
        // got is compared only for accepted frames, where it must equal the inner frame as it was
        // before signing.
        EXPECT_EQ(verifier.Check(c.bytes, kNow, got), c.verdict) << c.what;
        if (c.verdict == TFrameVerdict::Accepted) {
            EXPECT_EQ(got, inner) << c.what;
        }
    }
}

// A full nonce cache forgets its oldest entry and from then on refuses everything as old as it,
// so that no replay passes; entries whose time has left the window are forgotten on their own.
TEST(SignedFrame, ReplayCacheIsBoundedAndNeverLetsAReplayThrough)
{
    const std::string inner = EncodeMailFrame({"Rec1", "u", "pc", "Meter"});
    // With a cache of three nonces, five frames stamped kNow to kNow+4 and checked at kNow+10 all
    // pass, and the two oldest (kNow and kNow+1) are evicted.
    TFrameVerifier verifier(kKey, "", 3);
    std::string_view got;
    std::vector<std::string> frames;
    for (int i = 0; i < 5; ++i)
        frames.push_back(SignFrame(kKey, "", kNow + i, Nonce(i), inner));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(verifier.Check(frames[size_t(i)], kNow + 10, got), TFrameVerdict::Accepted) << i;
    EXPECT_EQ(verifier.Remembered(), 3u);
    // Even the evicted frames 0 and 1 are refused, because their time is no newer than the oldest
    // forgotten entry.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(verifier.Check(frames[size_t(i)], kNow + 10, got), TFrameVerdict::Replayed) << i;
    EXPECT_EQ(verifier.Check(SignFrame(kKey, "", kNow + 1, Nonce(40), inner), kNow + 10, got), TFrameVerdict::Replayed)
        << "as old as a forgotten nonce";
    // At kNow+40'000 the three remembered entries are about 40 s old and fall out of the window.
    // The new frame is 20 s old and is accepted, which leaves one entry.
    EXPECT_EQ(verifier.Check(SignFrame(kKey, "", kNow + 20'000, Nonce(41), inner), kNow + 40'000, got), TFrameVerdict::Accepted);
    EXPECT_EQ(verifier.Remembered(), 1u) << "nonces out of the window are forgotten";
}

}  // namespace
