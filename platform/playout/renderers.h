#pragma once
// The renderers of the playout engine: output cards (the monitor-only virtual cards), network
// streams and a sound device; and the output formats a card offers.

#include "playout.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Names of the capture API's cards with a picture output ("Virtual Monitor 1", ...), in order.
std::vector<std::string> PlayoutCardNames();
// The display modes of a card with output, as output formats; empty when there is no such card.
std::vector<TPlayoutFormat> PlayoutCardFormats(const std::string& card);
// The format of `formats` that fits a picture of this size and rate best: same size and rate,
// else same rate, else the first. `formats` must not be empty.
TPlayoutFormat BestPlayoutFormat(const std::vector<TPlayoutFormat>& formats, int width, int height, double fps);

// Output to a card of the capture API, paced by the card's clock. Open fails with a reason when
// the card does not exist, has no output, is held by another output or lacks the format.
std::unique_ptr<TPlayoutRenderer> NewCardRenderer(const std::string& card);

// A network stream through libavformat: MPEG-TS over "udp://HOST:PORT" or "srt://HOST:PORT", or
// any URL or file libavformat writes (the format from the URL, MPEG-TS for udp and srt). The
// pictures are encoded to H.264 (`bitrate` bits a second), the sound to AAC stereo.
std::unique_ptr<TPlayoutRenderer> NewNetworkRenderer(const std::string& url, int bitrate = 4000000);

// The sound to a local ALSA device ("default", "hw:0", ...). Open fails with a reason when the
// device does not exist or cannot play 48 kHz stereo.
std::unique_ptr<TPlayoutRenderer> NewSoundRenderer(const std::string& device);
// The console's sound monitor on `device`: silent while `enabled` is false, and optional: a
// computer without a sound device plays without it.
std::unique_ptr<TPlayoutRenderer> NewMonitorSoundRenderer(const std::string& device, std::shared_ptr<std::atomic<bool>> enabled);

// The console's picture area: preview surface `handle` of station name space `space` (created by
// the panel), painted with every picture while `enabled` holds.
std::unique_ptr<TPlayoutRenderer> NewPreviewRenderer(const std::string& space, std::uint64_t handle, std::shared_ptr<std::atomic<bool>> enabled);

// Library messages below errors stay out of standard error (programs without a log of their own).
void QuietPlayoutLibraries();

// Size and frame rate of the first picture stream of a media file, as an output format without a
// name (25 frames a second when the file tells none); false with a reason.
bool ProbePlayoutFile(const std::string& path, TPlayoutFormat* format, std::string* error);
