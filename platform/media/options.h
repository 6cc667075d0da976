// Option texts in the form of the `ffmpeg` command line (internal): the program-level options
// the `ffmpeg` program treats itself, and every other option routed to the codec, format,
// scaler or resampler as an AVOption, with stream specifiers.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "av_util.h"

namespace ingest::media {

// One program-level option: "-name[:specifier] value".
struct ProgramOption {
    std::string name;       // canonical name ("c" for -vcodec, "filter" for -vf ...)
    std::string specifier;  // stream specifier, empty for all streams
    std::string value;
};

struct OptionSet {
    std::vector<ProgramOption> program;
    std::vector<std::pair<std::string, std::string>> codec;  // key with specifier, value
    Dict format;
    Dict sws;
    Dict swr;

    // Last value of a program option that is not per stream, or nullopt.
    std::optional<std::string> Value(const std::string& name) const;
    bool Flag(const std::string& name) const { return Value(name).has_value(); }
    // All values of a program option, in order (-map, -metadata).
    std::vector<std::string> Values(const std::string& name) const;
};

// Parses an option text; throws MediaError naming an unknown option or a missing value.
OptionSet ParseOptionText(const std::string& text, bool input);

// A stream as specifiers see it: its type ('v', 'a', 's', 'd', 't'), its index among the
// streams of its type and its index in its file.
struct StreamRef {
    char type = 'v';
    int type_index = 0;
    int index = 0;
};

// Whether a stream specifier ("", "v", "a:1", "2", "v:0") matches; throws MediaError for
// specifiers this layer does not know.
bool MatchStreamSpec(const std::string& specifier, const StreamRef& stream);

// Last value of a per-stream program option for this stream (as `ffmpeg` takes the last
// matching one), or nullopt.
std::optional<std::string> StreamValue(const OptionSet& options, const std::string& name, const StreamRef& stream);

// The codec options that apply to one stream with this codec, as `ffmpeg` filters them:
// specifier matched and stripped, options of other media types dropped, a leading v/a/s
// type letter stripped ("-vlevel" is "level" for video).
Dict CodecOptionsFor(const OptionSet& options, const StreamRef& stream, const AVCodec* codec, bool encoding);

}  // namespace ingest::media
