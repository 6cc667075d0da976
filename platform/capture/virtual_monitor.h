#pragma once
// The output side of the monitor-only virtual cards ("Virtual Monitor N").
//
// A monitor shows one picture per frame period of its mode, from its own clock, and reads the
// frame number the virtual cards burn in (frame_code.h) from every picture it shows. What it saw
// is kept in a small shared-memory block of the station (VirtualMonitorBoard), so that
// `ingest-ctl vcard N status` and tests read it from any process while a player runs and after it
// ended; the board is reset when an output is enabled again.

#include "capture_api.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "shared_memory.h"

namespace capture {

class VirtualCardControl;

// What one monitor has shown since its output was last enabled.
struct MonitorStats {
    bool active = false;           // an output holds the monitor now
    std::uint32_t modeCode = 0;    // the mode last enabled
    std::uint64_t shown = 0;       // pictures shown (each once)
    std::uint64_t late = 0;        // periods the last picture stayed because the next came late
    std::int64_t first = -1;       // first readable frame number (-1: none yet)
    std::int64_t last = -1;        // last readable frame number
    std::uint64_t lost = 0;        // numbers skipped between two pictures shown one after the other
    std::uint64_t repeated = 0;    // pictures whose number was not above the one before
    std::uint64_t unreadable = 0;  // pictures without a readable number
};

// The monitors' board in shared memory. Card numbers are 0-based and count capture cards too,
// as in VirtualCardControl. Lock-free; any thread or process.
class VirtualMonitorBoard {
public:
    bool Open(const std::string& space, std::string* error);
    static void Remove(const std::string& space);
    bool Read(int card, MonitorStats* stats) const;

    // Writers (the monitor's own threads).
    void Reset(int card, std::uint32_t modeCode);
    void SetActive(int card, bool active);
    void Shown(int card, long long number, std::uint64_t latePeriods);

private:
    struct Slot;
    Slot* At(int card) const;
    ingest::SharedMemory FMemory;
};

// The output of monitor `card` (0-based, after the capture cards) offering `modes`.
std::shared_ptr<Output> CreateVirtualMonitorOutput(int card, std::vector<DisplayMode> modes, std::shared_ptr<VirtualCardControl> control,
                                                   const std::string& space);

}  // namespace capture
