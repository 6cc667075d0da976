/*
 * Checks ParseStatusRecord and ComposeStatusRecord on the comma-terminated status record that
 * fills a status area of StatusAreaSize bytes. A table of byte strings drives one parameterized
 * test that compares all eight fields. Area pads most rows to the full area and can leave the tail
 * of an earlier, longer record behind the new one. Separate tests check the composed text, that
 * levels which do not fit are dropped while the eighth field is kept, and the area name for a
 * channel.
 */
#include "statusrecord.h"

#include <gtest/gtest.h>

namespace {

// One table row: a name that becomes the test's suffix, the bytes given to the parser, and the
// record it must yield.
struct ParseCase {
    const char* name;
    QByteArray bytes;
    TStatusRecord expected;
};

// Compares field by field so a failure names the field that differs. Levels compare as whole
// vectors, count included.
void ExpectRecord(const TStatusRecord& r, const TStatusRecord& e)
{
    EXPECT_EQ(r.CaptureState, e.CaptureState);
    EXPECT_EQ(r.VideoFrameCount, e.VideoFrameCount);
    EXPECT_EQ(r.TotalFrameCount, e.TotalFrameCount);
    EXPECT_EQ(r.Delay, e.Delay);
    EXPECT_EQ(r.Cpu, e.Cpu);
    EXPECT_EQ(r.Memory, e.Memory);
    EXPECT_EQ(r.Levels, e.Levels);
    EXPECT_EQ(r.DroppedFrames, e.DroppedFrames);
}

// The whole area as a reader sees it: the record, then what is left of earlier ones.
QByteArray Area(const QByteArray& record, const QByteArray& leftOver = {})
{
    // Pads the leftover to the area size with zero bytes, then overwrites its start. For example,
    // "3,12" over "2,250,500,…" gives "3,120,500,…", which is the halfRewritten row that yields
    // frames 120.
    QByteArray area = leftOver.leftJustified(qsizetype(StatusAreaSize), '\0');
    area.replace(0, record.size(), record);
    return area;
}

}  // namespace

class StatusParse : public testing::TestWithParam<ParseCase> {};

TEST_P(StatusParse, TakesTheCommaTerminatedFieldsInOrder) { ExpectRecord(ParseStatusRecord(GetParam().bytes), GetParam().expected); }

// All-zero and garbage input give all zeros. "cutShort" has no padding and no final comma, so its
// third field is ignored. Levels stop at the first bad token or at a level without "@". An
// oversized state falls back to 0 while later fields still parse. A missing eighth field reads as
// 0.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusParse,
    testing::Values(ParseCase{"full", Area("2,250,500,-40,12,55,1200@800@,7,"), {2, 250, 500, -40, 12, 55, {1200, 800}, 7}},
                    ParseCase{"sevenFields", Area("2,250,500,-40,12,55,1200@800@,"), {2, 250, 500, -40, 12, 55, {1200, 800}, 0}},
                    ParseCase{
                        "shorterAfterLonger", Area("0,1,2,0,5,6,,", "2,25000000,50000000,-400,99,99,32767@32767@32767@,"), {0, 1, 2, 0, 5, 6, {}}},
                    ParseCase{"shorterLevelsAfterLonger", Area("2,3,4,0,1,1,9@,", "2,3,4,0,1,1,9@9@9@9@,"), {2, 3, 4, 0, 1, 1, {9}}},
                    ParseCase{"idle", Area(QByteArray(IdleStatusRecord.data(), qsizetype(IdleStatusRecord.size()))), {0, 0, 0, 0, 0, 0, {}}},
                    ParseCase{"freshArea", Area(""), {0, 0, 0, 0, 0, 0, {}}},
                    ParseCase{"halfRewritten", Area("3,12", "2,250,500,-40,12,55,1@,"), {3, 120, 500, -40, 12, 55, {1}}},
                    ParseCase{"cutShort", "2,250,50", {2, 250, 0, 0, 0, 0, {}}},
                    ParseCase{"garbage", Area("x,\xff\xfe,12a,,--,9 9,@@,"), {0, 0, 0, 0, 0, 0, {}}},
                    ParseCase{"levelsStopAtFirstError", Area("2,1,1,0,0,0,100@x@200@,"), {2, 1, 1, 0, 0, 0, {100}}},
                    ParseCase{"levelWithoutAt", Area("2,1,1,0,0,0,100@200,"), {2, 1, 1, 0, 0, 0, {100}}},
                    ParseCase{"largeCounters", Area("2,9000000000,9000000001,0,0,0,,"), {2, 9000000000LL, 9000000001LL, 0, 0, 0, {}}},
                    ParseCase{"stateOutOfRange", Area("99999999999,1,1,0,0,0,,"), {0, 1, 1, 0, 0, 0, {}}},
                    ParseCase{"statusMessageText", "1,0,75,-3,40,60,0@0@,", {1, 0, 75, -3, 40, 60, {0, 0}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Each level is followed by "@" and every field ends with a comma. A default record gives zeros
// and an empty levels field.
TEST(StatusRecord, ComposesTheEightFields)
{
    TStatusText text;
    ComposeStatusRecord(TStatusRecord{2, 250, 500, -40, 12, 55, {1200, 800}, 3}, text);
    EXPECT_EQ(text.View(), "2,250,500,-40,12,55,1200@800@,3,");
    ComposeStatusRecord(TStatusRecord{}, text);
    EXPECT_EQ(text.View(), "0,0,0,0,0,0,,0,");
}

// Thirty-two loud channels do not fit into 200 bytes: the record keeps the levels that fit and
// still ends with its eighth field.
TEST(StatusRecord, LevelsThatDoNotFitAreLeftOut)
{
    // With a 200-byte area the fixed fields take 65 bytes ("2," plus 11+11+12+4+4, a levels comma,
    // and 20 for INT64_MAX). That leaves room for at most 22 six-byte "32767@" levels.
    TStatusRecord big{2, 9000000000LL, 9000000000LL, -2000000000, 100, 100, std::vector<int>(32, 32767), INT64_MAX};
    TStatusText text;
    ComposeStatusRecord(big, text);
    ASSERT_LE(text.Size, StatusAreaSize);
    EXPECT_EQ(text.View().back(), ',');
    const TStatusRecord back = ParseStatusRecord(QByteArrayView(text.Bytes.data(), qsizetype(text.Size)));
    EXPECT_EQ(back.TotalFrameCount, 9000000000LL);
    EXPECT_EQ(back.Delay, -2000000000);
    EXPECT_EQ(back.DroppedFrames, INT64_MAX);
    EXPECT_GT(back.Levels.size(), 10u);
    EXPECT_LT(back.Levels.size(), 32u);
    EXPECT_EQ(back.Levels, std::vector<int>(back.Levels.size(), 32767));
}

TEST(StatusRecord, ChannelNamesTheArea) { EXPECT_EQ(StatusAreaName(12), QStringLiteral("Rec12")); }
