#pragma once
// The virtual test-signal cards behind the capture API, and their outside switches.
//
// Cards are always present: `cards` capture cards "Virtual Card 1" … and `monitors` output-only
// cards "Virtual Monitor 1" … (no input, no modes), announced in that order. Each capture card
// offers the configured display modes and delivers, on its own thread and at the exact mode
// rate, the test pattern (test_pattern.h) with the frame number burnt in and a tone per audio
// channel, in audio packets of the broadcast cadence (1920 samples a frame at 25, 1602/1601 to
// 8008 per five frames at 30000/1001, 960 at 50). The burnt-in number is the frame's index since
// StartStreams (modulo 2^24), the same as its stream time divided by the frame duration.
//
// Switches live in a small shared-memory block of the station (VirtualCardControl), so that a
// test or an operator can flip them while the cards run inside an engine process: freeze the
// picture, take away the input signal (frames flagged kFrameFlagNoInputSource, black, silent),
// drop frames (arrivals with the audio packet but without the picture), make a card leave or
// arrive. A card reads them once per frame. Switches stay as set (a card that left stays away)
// until they are set back; `ingest-ctl vcard` sets them.

#include "capture_api.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "shared_memory.h"

namespace capture {

constexpr int kMaxVirtualCards = 16;  // capture cards and monitors together

// Every mode the virtual cards know, in the order the cards list them.
const std::vector<DisplayMode>& VirtualModeCatalogue();

struct VirtualCardsConfig {
    std::string space;               // the station's name space (switches, busy marks)
    int cards = 2;                   // capture cards
    int monitors = 0;                // output-only cards
    std::vector<std::string> modes;  // names from the catalogue, in list order; empty: all
    // The timecode the capture cards deliver with each picture, as real cards deliver RP 188:
    // empty none; "clock" the time of day of the picture on this computer's clock (the house
    // clock, without INGEST_TIME_OFFSET); "HH:MM:SS:FF" (";FF" drop-frame) a free-running code
    // that starts at that value with the first picture of each start of the streams.
    std::string timecode;
};

// Frame `k` of a code counted at `fps` whole frames a second (30 or 60 with dropFrame, whose
// labels skip 2 or 4 frame numbers each minute but every tenth), wrapping at 24 hours.
Timecode TimecodeOfFrame(std::int64_t k, int fps, bool dropFrame);
// The frame number of a code (the inverse of TimecodeOfFrame).
std::int64_t FrameOfTimecode(const Timecode& timecode, int fps);
// Reads "HH:MM:SS:FF" or "HH:MM:SS;FF"; false when text is no such code.
bool ParseTimecodeText(const std::string& text, Timecode* timecode);

// Sets the cards of this process (before CreateDiscovery; a new configuration gives new device
// objects, old ones keep working as long as they are held). False with `error` for an unknown
// mode name or card counts outside 0 … kMaxVirtualCards.
bool ConfigureVirtualCards(const VirtualCardsConfig& config, std::string* error);

// The switches of a station's virtual cards, in shared memory (created on first use). Card
// numbers are 0-based here. Every call is lock-free and may come from any thread or process.
class VirtualCardControl {
public:
    // Dropping frames without end.
    static constexpr std::uint32_t kDropAlways = 0xFFFFFFFFu;

    bool Open(const std::string& space, std::string* error);
    bool IsOpen() const { return FMemory.IsMapped(); }
    // Removes the station's switch block (tests clean up with it).
    static void Remove(const std::string& space);

    void SetFreeze(int card, bool on);
    bool Freeze(int card) const;
    void SetNoSignal(int card, bool on);
    bool NoSignal(int card) const;
    // Drops the next `count` frames (kDropAlways: until set to 0).
    void SetDropFrames(int card, std::uint32_t count);
    std::uint32_t DropFrames(int card) const;
    // True (and one pending drop used up) when this frame is to be dropped.
    bool TakeDrop(int card);
    void SetPresent(int card, bool present);
    bool Present(int card) const;

    // Marks the card's input as held by `owner` (a value unique to the holder on this computer);
    // false when another live holder has it. Holders are process ids in the upper 32 bits; a
    // holder whose process has ended (even if its id now names another process) holds nothing.
    bool Claim(int card, std::uint64_t owner);
    void Release(int card, std::uint64_t owner);
    // True while a live holder other than `owner` holds the input (owner 0: any holder).
    bool HeldByOther(int card, std::uint64_t owner) const;

private:
    struct Card;
    struct Block;
    Card* At(int card) const;
    ingest::SharedMemory FMemory;
};

}  // namespace capture
