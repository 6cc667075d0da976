/*
 * Checks the text the filter module builds for the encoder's command line. It covers which filters
 * appear and in what order, colour texts turned into hex, the timecode overlay text and its font
 * lookup, and frame rate formatting. Defaults gives the neutral values that each test then changes
 * a few at a time.
 */
#include "filters.h"
#include "test_station.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Neutral values, with every enable flag left as TFilter's own default. The edge-case test shows
// these give no filter text at all.
TFilter Defaults()
{
    TFilter f;
    f.S = 1;
    f.A = 100;
    f.NR = 12;
    f.NF = -50;
    f.NT = QStringLiteral("w");
    return f;
}

}  // namespace

TEST(Filters, ActiveFiltersExample)
{
    TFilter f = Defaults();
    f.HueEnable = true;
    f.S = 1.2;
    f.B = 0.05;
    f.DeInterlace = true;
    f.NREnable = true;
    f.AudioFilterEnable = true;
    TFilterContext c;
    c.FiltersEnable = true;
    // Expected order: hue, then yadif for de-interlacing, inside one -vf; afftdn under -af; -vol
    // last. Hue values keep two decimals, and the noise floor is a whole number.
    EXPECT_EQ(ActiveFilters(f, c, false, 0, false),
              QStringLiteral(" -vf hue=b=0.05:s=1.20:h=0.00,yadif -af afftdn='nr=12.00:nf=-50:nt=w':om='o' -vol 100"));
}

TEST(Filters, ActiveFiltersEdgeCases)
{
    TFilter f = Defaults();
    TFilterContext c;
    EXPECT_EQ(ActiveFilters(f, c, true, 0, false), QStringLiteral(" ")) << "all off: a single blank";
    f.AudioFilterEnable = true;
    f.HueEnable = true;
    // With FiltersEnable false, hue is left out even though it is enabled, but -vol appears as
    // soon as the audio flag is set.
    EXPECT_EQ(ActiveFilters(f, c, true, 0, false), QStringLiteral(" -vol 100")) << "volume does not depend on FiltersEnable";
    c.FiltersEnable = true;
    c.FreezeThreshold = 1;
    c.FreezeDuration = 10;
    // Freeze threshold 1 becomes n=0.001 and duration 10 becomes d=10. The scale argument 4 adds
    // iw/4:ih/4, and freezedetect and scale both come before hue.
    EXPECT_EQ(ActiveFilters(f, c, true, 4, false),
              QStringLiteral(" -vf freezedetect=n=0.001:d=10,scale=\"iw/4:ih/4\",hue=b=0.00:s=1.00:h=0.00 -vol 100"));
    c.FiltersEnable = false;
    // The scale is still added when FiltersEnable is false, while freezedetect and hue drop out.
    EXPECT_EQ(ActiveFilters(f, c, true, 2, false), QStringLiteral(" -vf scale=\"iw/2:ih/2\" -vol 100"));
}

TEST(Filters, ColourTexts)
{
    const struct {
        const char* text;
        const char* hex;
    } cases[] = {{"red", "0xFF0000"},   {"lime", "0x00FF00"}, {"black", "0x000000"},     {"clNavy", "0x000080"},
                 {"White", "0xFFFFFF"}, {"255", "0xFF0000"},  {"$00FF0000", "0x0000FF"}, {"0x00FF00", "0x00FF00"}};
    // Accepted forms: names in any case and with a "cl" prefix, a decimal number, "$" hex and "0x"
    // hex. Decimal 255 gives 0xFF0000 and "$00FF0000" gives 0x0000FF, so these two forms swap byte
    // order, while "0x" text is kept as written.
    for (const auto& c : cases)
        EXPECT_EQ(ColorToHex(QLatin1String(c.text)), QString::fromLatin1(c.hex)) << c.text;
    // Unknown names, empty text, negative numbers and values above 0xFFFFFF all give no value.
    for (const char* bad : {"reddish", "", "-1", "0x1000000"})
        EXPECT_FALSE(ColorToHex(QLatin1String(bad)).has_value()) << bad;
}

TEST(Filters, OverlayTimecode)
{
    TestStation station;
    TOvetlayTC tc;
    tc.Pos = 3;
    tc.Offset = 2;
    tc.FontSize = 24;
    tc.FontColor = QStringLiteral("0xFF0000");
    // 25 * 3661 + 4 frames at 25 fps is 1 h 1 min 1 s plus 4 frames, expected as 01:01:01:04 with
    // escaped colons. Font size 24 is expected as 64 at width 1920.
    const QString text = OverlayTCFilter(tc, 25 * 3661 + 4, 25, 1920);
    EXPECT_TRUE(text.startsWith(QStringLiteral("drawtext=text_shaping=1:fontfile='"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(":fontsize=64:fontcolor=0xFF0000:timecode='01\\:01\\:01\\:04':r=25"))) << text.toStdString();
    // Position 3 with offset 2 puts the text at h/10 from the left and bottom edges. box=1 is
    // present here and drops out once TransParent is set to 1 below.
    EXPECT_TRUE(text.endsWith(QStringLiteral(":x=h/10:y=h-text_h-h/10:box=1:borderw=1:bordercolor=0x2F0000"))) << text.toStdString();

    tc.Pos = 9;
    tc.Offset = 0;
    tc.TransParent = 1;
    EXPECT_TRUE(OverlayTCFilter(tc, 0, 25, 720).endsWith(QStringLiteral(":x=(w-text_w)/2:y=(h-text_h)/2:borderw=1:bordercolor=0x2F0000")));
    // An offset of 12 or more never divides by zero or a negative number.
    tc.Pos = 0;
    tc.Offset = 14;
    EXPECT_TRUE(OverlayTCFilter(tc, 0, 25, 720).contains(QStringLiteral(":x=h/1:y=h/1"))) << OverlayTCFilter(tc, 0, 25, 720).toStdString();
    // The font file exists: the station's own first, then the system's.
    const QString font = TimecodeFontFile(QStringLiteral("tahoma"));
    EXPECT_TRUE(QFileInfo::exists(font)) << font.toStdString();
    station.WriteFile(QStringLiteral("Fonts/tahoma.ttf"), "font");
    EXPECT_EQ(TimecodeFontFile(QStringLiteral("tahoma")), station.Dir() + QStringLiteral("Fonts/tahoma.ttf"));
}

TEST(Filters, FrameRateText)
{
    EXPECT_EQ(FrameRateText(25), QStringLiteral("25"));
    EXPECT_EQ(FrameRateText(30000.0 / 1001), QStringLiteral("29.97002997003"));
    // A negative rate is printed as it is, not rejected.
    EXPECT_EQ(FrameRateText(-1), QStringLiteral("-1"));
}
