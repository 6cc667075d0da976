#pragma once
// The local audio monitor: plays 16-bit interleaved stereo blocks through an ALSA device on a
// thread of its own. A computer without a sound device simply has no monitor: Start fails
// with a reason and nothing else happens.
//
// Threads: Start, Stop and Running are called on the owner's thread; the source callback runs
// on the monitor's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class TAudioMonitor {
public:
    // Fills `buffer` with the next block (whole stereo sample frames, at most `capacity` bytes)
    // and returns its size; 0 when no sound is ready (silence of one block is played instead).
    using Source = std::function<int(uint8_t* buffer, int capacity)>;

    TAudioMonitor() = default;
    ~TAudioMonitor() { Stop(); }
    TAudioMonitor(const TAudioMonitor&) = delete;
    TAudioMonitor& operator=(const TAudioMonitor&) = delete;

    // Opens the device (e.g. "default") for 48 kHz stereo at about 40 ms latency and starts
    // playing. blockBytes is the largest block the source delivers. False with `error` set when
    // the device cannot be opened.
    bool Start(const std::string& device, int sampleRate, int blockBytes, Source source, std::string* error);
    void Stop();
    bool Running() const { return FRunning.load(); }
    // Sample frames handed to the device so far (sound and silence).
    int64_t FramesPlayed() const { return FPlayed.load(); }

private:
    void Run();

    void* FPcm = nullptr;  // snd_pcm_t*, owned by the monitor thread while it runs
    Source FSource;
    std::vector<uint8_t> FBlock;
    std::thread FThread;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStop{false};
    std::atomic<int64_t> FPlayed{0};
};
