/*
 * Turns an option text in `ffmpeg` command-line form into an OptionSet and answers per-stream
 * questions about it. SplitOptionText cuts the text into tokens, and ParseOptionText matches each
 * one against the table of program options; all other options are routed as AVOptions to the codec
 * list or to the format, scaler or resampler dictionaries. MatchStreamSpec decides whether a
 * specifier selects a stream. StreamValue and CodecOptionsFor build on it to pick one stream's
 * program value and codec options.
 */
#include "options.h"

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "media.h"

namespace ingest::media {

std::vector<std::string> SplitOptionText(const std::string& text)
{
    std::vector<std::string> tokens;
    std::string token;
    // Set once a character or a quote has been seen, so a bare pair of quotes ("") still yields an
    // empty token.
    bool in_token = false;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash before a quote gives a literal quote and does not toggle quoting; a
        // backslash before anything else is kept as it is.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            token += '"';
            in_token = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            in_token = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (in_token)
                tokens.push_back(token);
            token.clear();
            in_token = false;
        } else {
            token += c;
            in_token = true;
        }
    }
    // Flushes the last token; an unclosed quote simply runs to the end of the text.
    if (in_token)
        tokens.push_back(token);
    return tokens;
}

namespace {

// One row of the program-option table: how it is written, the name it is stored under, and where
// it may appear.
struct Known {
    const char* name;       // as written
    const char* canonical;  // stored name
    const char* specifier;  // implied specifier, or nullptr
    bool has_arg;
    bool input;   // allowed for inputs
    bool output;  // allowed for outputs
};

// The options the `ffmpeg` program handles itself (the ones these option texts use).
constexpr Known kKnown[] = {
    {"f", "f", nullptr, true, true, true},
    {"c", "c", nullptr, true, true, true},
    {"codec", "c", nullptr, true, true, true},
    {"vcodec", "c", "v", true, true, true},
    {"acodec", "c", "a", true, true, true},
    {"ss", "ss", nullptr, true, true, true},
    {"t", "t", nullptr, true, true, true},
    {"re", "re", nullptr, false, true, false},
    {"r", "r", nullptr, true, true, true},
    {"s", "s", nullptr, true, true, true},
    {"pix_fmt", "pix_fmt", nullptr, true, true, true},
    {"aspect", "aspect", nullptr, true, false, true},
    {"vf", "filter", "v", true, false, true},
    {"af", "filter", "a", true, false, true},
    {"filter", "filter", nullptr, true, false, true},
    {"filter_complex", "filter_complex", nullptr, true, true, true},
    {"lavfi", "filter_complex", nullptr, true, true, true},
    {"map", "map", nullptr, true, false, true},
    {"ar", "ar", nullptr, true, true, true},
    {"ac", "ac", nullptr, true, true, true},
    {"sample_fmt", "sample_fmt", nullptr, true, true, true},
    {"vn", "vn", nullptr, false, true, true},
    {"an", "an", nullptr, false, true, true},
    {"metadata", "metadata", nullptr, true, false, true},
    {"vtag", "tag", "v", true, false, true},
    {"atag", "tag", "a", true, false, true},
    {"tag", "tag", nullptr, true, false, true},
    {"intra_matrix", "intra_matrix", nullptr, true, false, true},
    {"inter_matrix", "inter_matrix", nullptr, true, false, true},
    {"top", "top", nullptr, true, false, true},
    {"vol", "vol", nullptr, true, true, true},
    {"frames", "frames", nullptr, true, false, true},
    {"vframes", "frames", "v", true, false, true},
    {"aframes", "frames", "a", true, false, true},
    {"input_type", "input_type", nullptr, true, true, false},
    {"y", "y", nullptr, false, false, true},
    {"q", "q", nullptr, true, false, true},
    {"qscale", "q", nullptr, true, false, true},
};

// A fake-object search looks the name up on the class itself and, through AV_OPT_SEARCH_CHILDREN,
// on its child classes, without needing an allocated context.
const AVOption* FindOption(const AVClass* cls, const std::string& name, int flags = 0)
{
    return av_opt_find(&cls, name.c_str(), nullptr, flags, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

}  // namespace

// Ignores specifiers and keeps the last match, so a repeated option such as "-t 5 -t 10" yields
// "10".
std::optional<std::string> OptionSet::Value(const std::string& name) const
{
    std::optional<std::string> v;
    for (const auto& o : program)
        if (o.name == name)
            v = o.value;
    return v;
}

std::vector<std::string> OptionSet::Values(const std::string& name) const
{
    std::vector<std::string> v;
    for (const auto& o : program)
        if (o.name == name)
            v.push_back(o.value);
    return v;
}

OptionSet ParseOptionText(const std::string& text, bool input)
{
    OptionSet set;
    const auto tokens = SplitOptionText(text);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token.size() < 2 || token[0] != '-')
            throw MediaError("Unexpected argument '" + token + "' in option text");
        // The lookup uses the name without its specifier, so "-c:v" finds the row "c" and keeps
        // "v" as its specifier.
        std::string opt = token.substr(1);
        auto colon = opt.find(':');
        std::string stripped = opt.substr(0, colon);
        std::string specifier = colon == std::string::npos ? std::string() : opt.substr(colon + 1);

        const Known* known = nullptr;
        for (const auto& k : kKnown)
            if (stripped == k.name)
                known = &k;
        auto need_value = [&]() -> std::string {
            if (i + 1 >= tokens.size())
                throw MediaError("Missing argument for option '" + opt + "'.");
            return tokens[++i];
        };
        if (known) {
            if ((input && !known->input) || (!input && !known->output))
                throw MediaError("Option '" + opt + "' cannot be applied to " + (input ? "an input" : "an output"));
            ProgramOption po;
            po.name = known->canonical;
            // Example: "-vcodec:1" gives name "c" with specifier "v:1", a plain "-vcodec" gives
            // "v", and "-c:a" gives "a".
            po.specifier = known->specifier ? (specifier.empty() ? known->specifier : std::string(known->specifier) + ":" + specifier) : specifier;
            if (known->has_arg)
                po.value = need_value();
            set.program.push_back(std::move(po));
            continue;
        }
        // -b, -ab, -vb: the bit rate codec option with the implied stream type.
        if (stripped == "b" || stripped == "ab" || stripped == "vb") {
            // A plain -b means video ("b:v"), while "-b:a" keeps its own specifier; -ab and -vb
            // drop any specifier written after them.
            std::string key = stripped == "ab" ? "b:a" : stripped == "vb" ? "b:v" : specifier.empty() ? "b:v" : opt;
            set.codec.emplace_back(key, need_value());
            continue;
        }
        // Everything else is an AVOption, routed like the `ffmpeg` program does.
        const std::string value = need_value();
        bool consumed = false;
        const AVClass* cc = avcodec_get_class();
        // Accepts a codec option whose name carries a type letter, e.g. "-vlevel" where "level"
        // exists. It is stored under the full name with its specifier, and CodecOptionsFor strips
        // both later.
        if (FindOption(cc, stripped) || ((opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's') && FindOption(cc, stripped.substr(1)))) {
            set.codec.emplace_back(opt, value);
            consumed = true;
        }
        // The format lookup runs even when the codec took the option, so a name known to both
        // lands in both places. The scaler and resampler only get what neither of them took.
        if (FindOption(avformat_get_class(), opt)) {
            set.format.Set(opt, value);
            consumed = true;
        }
        if (!consumed && FindOption(sws_get_class(), opt)) {
            set.sws.Set(opt, value);
            consumed = true;
        }
        if (!consumed && FindOption(swr_get_class(), opt)) {
            set.swr.Set(opt, value);
            consumed = true;
        }
        if (!consumed)
            throw MediaError("Unrecognized option '" + opt + "'.");
    }
    return set;
}

bool MatchStreamSpec(const std::string& specifier, const StreamRef& s)
{
    if (specifier.empty())
        return true;
    const char* p = specifier.c_str();
    // Handles a type letter ('V' counts as video), alone or followed by ":n", which compares the
    // index within that type. A bare number compares the index in the file. Anything else, such as
    // "v:" or "p:0", throws.
    if (std::strchr("vasdtV", *p) && (p[1] == 0 || p[1] == ':')) {
        char t = *p == 'V' ? 'v' : *p;
        if (t != s.type)
            return false;
        if (p[1] == 0)
            return true;
        p += 2;
        char* end = nullptr;
        long n = std::strtol(p, &end, 10);
        if (end == p || *end)
            throw MediaError("Invalid stream specifier: " + specifier);
        return n == s.type_index;
    }
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p || *end)
        throw MediaError("Invalid stream specifier: " + specifier);
    return n == s.index;
}

// Example: with "-c:v h264 -c:v:1 hevc", stream v:1 gets "hevc", and v:0 gets "h264".
std::optional<std::string> StreamValue(const OptionSet& options, const std::string& name, const StreamRef& stream)
{
    std::optional<std::string> v;
    for (const auto& o : options.program)
        if (o.name == name && MatchStreamSpec(o.specifier, stream))
            v = o.value;
    return v;
}

Dict CodecOptionsFor(const OptionSet& options, const StreamRef& stream, const AVCodec* codec, bool encoding)
{
    Dict out;
    // av_opt_find then accepts only options carrying all of these flags: encode or decode, plus
    // the stream's media type.
    int flags = encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    char prefix = 0;
    if (stream.type == 'v') {
        prefix = 'v';
        flags |= AV_OPT_FLAG_VIDEO_PARAM;
    } else if (stream.type == 'a') {
        prefix = 'a';
        flags |= AV_OPT_FLAG_AUDIO_PARAM;
    } else if (stream.type == 's') {
        prefix = 's';
        flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
    }
    const AVClass* cc = avcodec_get_class();
    for (const auto& [full_key, value] : options.codec) {
        auto colon = full_key.find(':');
        std::string key = full_key.substr(0, colon);
        // A specifier that does not match this stream skips the option; a key without one applies
        // to every stream.
        if (colon != std::string::npos && !MatchStreamSpec(full_key.substr(colon + 1), stream))
            continue;
        auto find = [&](const AVClass* cls, const std::string& k) {
            return cls && av_opt_find(&cls, k.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ);
        };
        // The key is kept as it is when the generic codec class or the codec's private class knows
        // it, and also when no codec is given. Otherwise a leading letter of this stream's type is
        // stripped, e.g. "vlevel" becomes "level" for video. Options found in neither place are
        // dropped.
        if (find(cc, key) || !codec || find(codec->priv_class, key))
            out.Set(key, value);
        else if (key[0] == prefix && find(cc, key.substr(1)))
            out.Set(key.substr(1), value);
    }
    return out;
}

}  // namespace ingest::media
