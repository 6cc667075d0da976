/*
 * Checks the table of output formats: the built-in rows, extra rows read from the console's
 * configuration, the audio splitter text, placeholder expansion and the pixel and sample format
 * names. LoadExtraFormats appends to the same table that Formats returns, so tests call
 * ResetFormats before reading it. The last suite expands each built-in row and runs it through the
 * installed ffmpeg in a shell, so each row's options are checked against a real encoder.
 */
#include "formats.h"
#include "inifile.h"
#include "test_station.h"

#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

TEST(Formats, BuiltInRows)
{
    ResetFormats();
    // Resetting first makes the count 16 even when an earlier test loaded extra rows.
    ASSERT_EQ(Formats().size(), 16u);
    EXPECT_EQ(FormatName(10), QStringLiteral("H.264 ATI   ")) << "trailing blanks are part of the name";
    EXPECT_EQ(FormatName(13), QStringLiteral("mp3    "));
    EXPECT_EQ(Formats()[11].Ext, QStringLiteral("m2t"));
    EXPECT_EQ(FormatValue(14), QStringLiteral("-vn -c:a pcm_s16le "));
    const QString row7 = FormatValue(7);
    EXPECT_TRUE(row7.contains(QStringLiteral("-lmin \"1*QP2LAMBDA\" -vtag xdv3")));
    EXPECT_TRUE(row7.contains(QStringLiteral("-intra_matrix  8,17,17,19,")));
    EXPECT_TRUE(row7.contains(QStringLiteral(",50,50,58 -inter_matrix 16,17,")));
    EXPECT_TRUE(row7.endsWith(QStringLiteral(",31,31,33 -metadata creation_time=now -acodec pcm_s24le -ar 48000 "
                                             "AudioSplitterFilterComplex -r 25  -signal_standard 4  -f mxf ")));
    // Row 7 holds two matrices of 64 values; each has 63 commas, 126 in all.
    EXPECT_EQ(row7.count(u','), 2 * 63);
}

TEST(Formats, ExtraRowsFromConsoleFile)
{
    ResetFormats();
    IniFile config;
    // Each key is a row name. The value is split at its first colon into extension and options:
    // "mov:-c:v prores_ks ..." gives extension mov and keeps the later colon inside the options. A
    // value with no colon has no extension.
    config.SetText(QStringLiteral("[Formats]\nProRes=mov:-c:v prores_ks -profile:v 3\nRaw=-f rawvideo\n"));
    LoadExtraFormats(config);
    // Extra rows are appended after the 16 built-in ones, so here they are rows 16 and 17.
    ASSERT_EQ(Formats().size(), 18u);
    EXPECT_EQ(FormatName(16), QStringLiteral("ProRes"));
    EXPECT_EQ(Formats()[16].Ext, QStringLiteral("mov"));
    EXPECT_EQ(FormatValue(16), QStringLiteral("-c:v prores_ks -profile:v 3"));
    EXPECT_EQ(Formats()[17].Ext, QString()) << "no \":\" gives no extension";
    EXPECT_EQ(FormatValue(17), QStringLiteral("-f rawvideo"));
    // Reset again so the two extra rows do not show up in later tests.
    ResetFormats();
}

TEST(Formats, AudioSplitterFilterTexts)
{
    EXPECT_EQ(AudioSplitterFilter(2),
              QStringLiteral("-filter_complex \"[1:a]channelsplit=channel_layout=stereo[a1][a2]\" -map 0:v -map \"[a1]\" -map \"[a2]\"  "));
    EXPECT_EQ(AudioSplitterFilter(8),
              QStringLiteral("-filter_complex \"[1:a]channelsplit=channel_layout=7.1[a1][a2][a3][a4][a5][a6][a7][a8]\" -map 0:v "
                             "-map \"[a1]\" -map \"[a2]\" -map \"[a3]\" -map \"[a4]\" -map \"[a5]\" -map \"[a6]\" -map \"[a7]\" -map \"[a8]\" "));
    EXPECT_EQ(AudioSplitterFilter(16),
              QStringLiteral("-filter_complex \"[1:a]channelsplit=channel_layout=hexadecagonal"
                             "[a1][a2][a3][a4][a5][a6][a7][a8][a9][a10][a11][a12][a13][a14][a15][a16]\" -map 0:v "
                             "-map \"[a1]\" -map \"[a2]\" -map \"[a3]\" -map \"[a4]\" -map \"[a5]\" -map \"[a6]\" -map \"[a7]\" "
                             "-map \"[a8]\" -map \"[a9]\" -map \"[a10]\" -map \"[a11]\" -map \"[a12]\" -map \"[a13]\" -map \"[a14]\" "
                             "-map \"[a15]\" -map \"[a16]\""));
    // Only 2, 8 and 16 channels have a layout (stereo, 7.1, hexadecagonal); any other count gives
    // empty text. The 16-channel text also lacks the trailing blanks the other two have.
    for (int channels : {0, 1, 6, 4, 32})
        EXPECT_EQ(AudioSplitterFilter(channels), QString()) << channels;
}

// One expansion case: a template or a built-in row, the parameter text with each value ending in
// ";", the channel count, and the exact result.
struct ExpandCase {
    const char* name;
    const char* templ;  // nullptr: built-in row `row`
    int row;
    const char* params;
    int channels;
    const char* expected;
};

class Expand : public testing::TestWithParam<ExpandCase> {};

TEST_P(Expand, Table)
{
    const ExpandCase& c = GetParam();
    ResetFormats();
    // A null template means the text of built-in row `row` after the reset.
    const QString templ = c.templ ? QString::fromUtf8(c.templ) : FormatValue(c.row);
    EXPECT_EQ(ExpandTemplate(templ, QString::fromUtf8(c.params), c.channels), QString::fromUtf8(c.expected));
}

// Values are taken only when closed by ";": "720;576;16:9" yields 720 and 576, and the aspect is
// lost. A placeholder with no value is removed together with its option, so "-b:v #VBitrate#"
// vanishes. A single "#" stays as it is. With 1 channel the splitter text is empty, so the first
// splitter word becomes nothing and the second is kept.
INSTANTIATE_TEST_SUITE_P(
    Formats, Expand,
    testing::Values(
        ExpandCase{"row1Full", nullptr, 1, "yuv420p;1920;1080;veryfast;8M;16:9;", 2,
                   "-pix_fmt yuv420p -c:a aac -b:a 64k -g 12 -s 1920x1080 -c:v libx264 -preset veryfast  -b:v 8M -aspect 16:9"},
        ExpandCase{"row1Empty", nullptr, 1, ";;;veryfast;;;", 2, " -c:a aac -b:a 64k -g 12  -c:v libx264 -preset veryfast   "},
        ExpandCase{"row0EmptyText", nullptr, 0, "", 2, "-c:v h264 -g 50    -preset superfast -pix_fmt yuv420p  -f mpegts"},
        ExpandCase{"noTrailingSemicolonLosesLastValue", nullptr, 0, "720;576;16:9", 2,
                   "-c:v h264 -g 50  -s 720x576  -preset superfast -pix_fmt yuv420p  -f mpegts"},
        ExpandCase{"row5PhaseAnd8Channels", nullptr, 5, "t;", 8,
                   "-pix_fmt yuv420p -aspect 16:9 -c:v dvvideo  -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg  "
                   "-signal_standard 4  -metadata creation_time=now -c:a pcm_s16le -b:a 48000 -vf \"phase=t\"  "
                   "-filter_complex \"[1:a]channelsplit=channel_layout=7.1[a1][a2][a3][a4][a5][a6][a7][a8]\" -map 0:v "
                   "-map \"[a1]\" -map \"[a2]\" -map \"[a3]\" -map \"[a4]\" -map \"[a5]\" -map \"[a6]\" -map \"[a7]\" -map \"[a8]\"  -f mxf"},
        ExpandCase{"row6NoPhaseSixChannels", nullptr, 6, ";", 6,
                   "-pix_fmt yuv420p -c:v dvvideo  -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg  "
                   "-signal_standard 4  -metadata creation_time=now -c:a pcm_s16le -b:a 48000   -f mxf"},
        ExpandCase{"allOccurrencesOfBitrate", "-b:v #VBitrate# -x -b:v #VBitrate#", 0, "", 2, " -x "},
        ExpandCase{"firstOccurrenceOfPreset", "-preset #preset# -preset #preset#", 0, "", 2, " "},
        ExpandCase{"unknownEmptyPlaceholderDeleted", "-a #Unknown# -b", 0, "", 2, "-a  -b"},
        ExpandCase{"knownPlaceholderWithoutItsOption", "-size #VideoWidth#", 0, ";", 2, "-size "},
        ExpandCase{"loneHashStays", "-a #x# -b #", 0, "1;", 2, "-a 1 -b #"}, ExpandCase{"valueWithHashEnds", "#a# #b#", 0, "#c#;;", 2, " "},
        ExpandCase{"splitterWordOnlyFirst", "AudioSplitterFilterComplex AudioSplitterFilterComplex", 0, "", 1, " AudioSplitterFilterComplex"}),
    [](const testing::TestParamInfo<ExpandCase>& i) { return std::string(i.param.name); });

TEST(Formats, PixelAndSampleFormatNames)
{
    EXPECT_EQ(PixelFormatName(15), QStringLiteral("uyvy422"));
    EXPECT_EQ(PixelFormatName(66), QStringLiteral("yuv422p10le"));
    EXPECT_EQ(PixelFormatName(155), QStringLiteral("yuv440p10be"));
    // Indices 2 and -1 have no name and give "unknown pix_fmt".
    EXPECT_EQ(PixelFormatName(2), QStringLiteral("unknown pix_fmt"));
    EXPECT_EQ(PixelFormatName(25), QStringLiteral("argb"));  // a capture card's 32-bit frames
    EXPECT_EQ(PixelFormatName(-1), QStringLiteral("unknown pix_fmt"));
    const struct {
        int n;
        const char *codec, *format;
        int bits;
    } samples[] = {{0, "pcm_s8le", "s8", 8}, {1, "pcm_s16le", "s16", 16}, {8, "pcm_s16le", "s16", 16}, {2, "pcm_s32le", "s32", 32}, {3, "", "", 0},
                   {-4, "", "", 0}};
    // Index 8 maps like 1 to 16-bit PCM. Index 3 and negative indices give empty names and 0 bits.
    for (const auto& s : samples) {
        EXPECT_EQ(SampleCodecName(s.n), QLatin1String(s.codec)) << s.n;
        EXPECT_EQ(SampleFormatName(s.n), QLatin1String(s.format)) << s.n;
        EXPECT_EQ(BitsPerSample(s.n), s.bits) << s.n;
    }
}

// Every built-in row, expanded with realistic parameters, run by the installed ffmpeg over one
// second of generated picture (input 0) and tone (input 1). Rows for hardware this machine lacks
// must fail with the encoder's own complaint; every other row must produce a file.
struct RowRun {
    // Built-in row to expand, with its parameter text and channel count.
    int row;
    const char* params;
    int channels;
    const char* size;     // input picture size
    const char* failure;  // expected text in ffmpeg's output for hardware rows, else nullptr
};

class RowWithFfmpeg : public testing::TestWithParam<RowRun> {};

TEST_P(RowWithFfmpeg, Runs)
{
    const RowRun& r = GetParam();
    ResetFormats();
    TestStation station;
    // The output file is named with the row's own extension, in the test's own folder.
    const QString out = station.Dir() + QStringLiteral("row.") + Formats()[size_t(r.row)].Ext;
    const QString options = ExpandTemplate(FormatValue(r.row), QString::fromLatin1(r.params), r.channels);
    QString tones;
    // One sine per channel at 300 Hz, 400 Hz and so on, joined by "|". Its channel count matches
    // the one the options were expanded for, since the splitter reads [1:a], this tone input.
    for (int c = 0; c < r.channels; ++c)
        tones += QStringLiteral("%1sin(%2*2*PI*t)").arg(c ? QStringLiteral("|") : QString()).arg(300 + 100 * c);
    // Run through /bin/sh so the quotes inside the expanded options are split the way a shell
    // splits them.
    const QString command = QStringLiteral("ffmpeg -nostdin -hide_banner -y -f lavfi -i testsrc=size=%1:rate=25:duration=1 "
                                           "-f lavfi -i 'aevalsrc=%2:s=48000:d=1' %3 '%4'")
                                .arg(QLatin1String(r.size), tones, options, out);
    QProcess ffmpeg;
    // Merged channels put ffmpeg's stderr into the log that the checks search.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // Each row gets two minutes; running longer fails the test here.
    ASSERT_TRUE(ffmpeg.waitForFinished(120000)) << command.toStdString();
    const QString log = QString::fromUtf8(ffmpeg.readAll());
    // A hardware row only needs a non-zero exit and the expected encoder name somewhere in the
    // log.
    if (r.failure) {
        EXPECT_NE(ffmpeg.exitCode(), 0);
        EXPECT_TRUE(log.contains(QLatin1String(r.failure))) << log.toStdString();
        return;
    }
    // On failure the command and the last 3000 characters of the log are shown.
    EXPECT_EQ(ffmpeg.exitCode(), 0) << command.toStdString() << "\n" << log.right(3000).toStdString();
    EXPECT_GT(QFileInfo(out).size(), 0);
}

// Rows 9 to 12 expect failure messages naming nvenc or amf encoders. Rows 7 to 12 use 1920x1080
// input and rows 13 to 15 a 320x240 input.
INSTANTIATE_TEST_SUITE_P(
    Formats, RowWithFfmpeg,
    testing::Values(RowRun{0, "720;576;16:9;", 2, "720x576", nullptr}, RowRun{1, "yuv420p;720;576;superfast;2M;16:9;", 2, "720x576", nullptr},
                    RowRun{2, "720;576;6M;6M;6M;4:3;", 2, "720x576", nullptr}, RowRun{3, "128k;720;576;6M;6M;6M;4:3;", 2, "720x576", nullptr},
                    RowRun{4, "4:3;", 2, "720x576", nullptr}, RowRun{5, "t;", 2, "720x576", nullptr}, RowRun{6, ";", 2, "720x576", nullptr},
                    RowRun{7, "", 2, "1920x1080", nullptr}, RowRun{8, "superfast;", 2, "1920x1080", nullptr},
                    RowRun{9, "fast;8M;1920;1080;16:9;", 2, "1920x1080", "nvenc"}, RowRun{10, "speed;8M;1920;1080;16:9;", 2, "1920x1080", "h264_amf"},
                    RowRun{11, "fast;8M;1920;1080;16:9;", 2, "1920x1080", "nvenc"}, RowRun{12, "8M;1920;1080;16:9;", 2, "1920x1080", "hevc_amf"},
                    RowRun{13, "", 2, "320x240", nullptr}, RowRun{14, "", 2, "320x240", nullptr}, RowRun{15, "", 2, "320x240", nullptr}),
    [](const testing::TestParamInfo<RowRun>& i) { return "row" + std::to_string(i.param.row); });
