// Option texts: the splitter and the routing of options to the parts that consume them.
#include <gtest/gtest.h>

#include "media.h"
#include "options.h"

using namespace ingest::media;

// The cases pin down the splitter's quoting rules. Runs of spaces separate tokens. Double quotes
// group spaces and are dropped. Single quotes stay inside the token. An empty pair of double
// quotes adds nothing to a token but stands alone as one empty token. A backslash keeps the next
// double quote as a literal character. Empty text yields no tokens.
TEST(SplitOptionText, QuotesAsTheTemplatesUseThem)
{
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"  -c:v h264 -g 50  -s 64x48 ", {"-c:v", "h264", "-g", "50", "-s", "64x48"}},
        {"-lmin \"1*QP2LAMBDA\" -qmin 3", {"-lmin", "1*QP2LAMBDA", "-qmin", "3"}},
        {"-filter_complex \"[1:a]channelsplit=channel_layout=stereo[a1][a2]\" -map 0:v -map \"[a1]\"",
         {"-filter_complex", "[1:a]channelsplit=channel_layout=stereo[a1][a2]", "-map", "0:v", "-map", "[a1]"}},
        {"-af afftdn='nr=12.00:nf=-50:nt=w':om='o' -vol 100", {"-af", "afftdn='nr=12.00:nf=-50:nt=w':om='o'", "-vol", "100"}},
        {"-vf \"phase=t\" -metadata creation_time=now", {"-vf", "phase=t", "-metadata", "creation_time=now"}},
        {"-metadata title=\"a b\"\"\" -x \\\"q\\\"", {"-metadata", "title=a b", "-x", "\"q\""}},
        {"", {}},
        {"\"\"", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitOptionText(c.text), c.tokens) << c.text;
}

TEST(ParseOptionText, RoutesEveryOptionWhereFfmpegPutsIt)
{
    OptionSet o = ParseOptionText("-c:v mpeg2video -flags +ildct -g 12 -bf 2 -preset fast -vlevel 4.2 -b:v 50000k -signal_standard 4 "
                                  "-sws_flags lanczos -vn -top 1 -f mxf",
                                  false);
    std::vector<std::string> codec_keys;
    for (const auto& [k, v] : o.codec)
        codec_keys.push_back(k);
    // Codec keys keep the order of the text and keep their stream specifier ("b:v"). The test
    // expects -c:v, -top, -vn, -f, -signal_standard and -sws_flags to be routed elsewhere.
    EXPECT_EQ(codec_keys, (std::vector<std::string>{"flags", "g", "bf", "preset", "vlevel", "b:v"}));
    EXPECT_TRUE(o.format.Has("signal_standard"));
    EXPECT_TRUE(o.sws.Has("sws_flags"));
    EXPECT_TRUE(o.Flag("vn"));
    EXPECT_EQ(o.Value("f").value_or(""), "mxf");
    EXPECT_EQ(StreamValue(o, "c", {'v', 0, 0}).value_or(""), "mpeg2video");
    // The 'v' specifier of -c:v does not match a stream whose first field is 'a', so no value
    // comes back.
    EXPECT_FALSE(StreamValue(o, "c", {'a', 0, 1}).has_value());
    EXPECT_EQ(StreamValue(o, "top", {'v', 0, 0}).value_or(""), "1");

    // The bit rate lands only on the stream its specifier names; -vlevel is "level" for video.
    const AVCodec* mpeg2 = avcodec_find_encoder_by_name("mpeg2video");
    const AVCodec* pcm = avcodec_find_encoder_by_name("pcm_s16le");
    // The encoder decides which collected keys apply, so the same option set yields different
    // dictionaries for video and for audio.
    Dict v = CodecOptionsFor(o, {'v', 0, 0}, mpeg2, true);
    Dict a = CodecOptionsFor(o, {'a', 0, 1}, pcm, true);
    EXPECT_TRUE(v.Has("b") && v.Has("g") && v.Has("level") && v.Has("flags"));
    EXPECT_FALSE(v.Has("preset"));  // a libx264 option: unused by mpeg2video, as in ffmpeg
    EXPECT_FALSE(a.Has("b") || a.Has("g") || a.Has("level"));
}

TEST(ParseOptionText, RejectsWhatNothingConsumes)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"-c:v h264 -foo 1", "Unrecognized option 'foo'."},
        {"-c:v", "Missing argument for option 'c:v'."},
        {"stray", "Unexpected argument 'stray' in option text"},
        {"-re", "Option 're' cannot be applied to an output"},
    };
    for (const auto& c : cases) {
        try {
            ParseOptionText(c.text, false);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const MediaError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // Metadata specifiers are refused with an error rather than treated as a non-match.
    EXPECT_THROW(MatchStreamSpec("m:language:eng", {'v', 0, 0}), MediaError);
    EXPECT_TRUE(MatchStreamSpec("a:1", {'a', 1, 3}));
    EXPECT_FALSE(MatchStreamSpec("a:1", {'a', 0, 3}));
    EXPECT_TRUE(MatchStreamSpec("3", {'a', 0, 3}));
}
