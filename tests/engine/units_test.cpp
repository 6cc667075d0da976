// Pure helpers of the engine: clock marks for cuts, the MXF stamp's place, the settings saver.
#include "clockmark.h"
#include "dm_maa.h"
#include "inifile.h"
#include "settings_saver.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

QDateTime At(int h, int m, int s, int day = 15) { return QDateTime(QDate(2024, 3, day), QTime(h, m, s)); }

}  // namespace

TEST(ClockMarks, MarksAndPeriods)
{
    struct Case {
        QDateTime t;
        int duration;
        bool atMark;
    };
    const Case cases[] = {
        {At(10, 3, 20), 600, false},
        {At(10, 10, 0), 600, true},
        {At(10, 0, 0), 600, true},
        {At(10, 0, 10), 10, true},
        {At(10, 0, 15), 10, false},
        {At(10, 59, 50), 10, true},
        // Files longer than an hour count the second of the day: 7200 marks every second hour.
        {At(11, 0, 0), 7200, false},
        {At(12, 0, 0), 7200, true},
        {At(0, 0, 0), 7200, true},
        {At(11, 0, 0), 3600, true},
        {At(11, 0, 1), 3600, false},
        {At(11, 0, 0), 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AtClockMark(c.t, c.duration), c.atMark) << c.t.toString().toStdString() << " / " << c.duration;
}

TEST(ClockMarks, OneCutPerMarkAcrossHoursAndDays)
{
    // A file started in a period is cut at the next mark, never again within that mark's second.
    EXPECT_EQ(ClockMarkPeriod(At(10, 10, 0), 600), ClockMarkPeriod(At(10, 19, 59), 600));
    EXPECT_NE(ClockMarkPeriod(At(10, 3, 20), 600), ClockMarkPeriod(At(10, 10, 0), 600));
    // Whole-hour files: the same minute of another hour is another period.
    EXPECT_NE(ClockMarkPeriod(At(10, 0, 3), 3600), ClockMarkPeriod(At(11, 0, 0), 3600));
    // Two-hour files: 11:00 is inside the 10:00 period, 12:00 starts the next; days differ.
    EXPECT_EQ(ClockMarkPeriod(At(10, 0, 0), 7200), ClockMarkPeriod(At(11, 59, 59), 7200));
    EXPECT_NE(ClockMarkPeriod(At(11, 59, 59), 7200), ClockMarkPeriod(At(12, 0, 0), 7200));
    EXPECT_NE(ClockMarkPeriod(At(0, 0, 0, 15), 7200), ClockMarkPeriod(At(0, 0, 0, 16), 7200));
    EXPECT_EQ(ClockMarkPeriod(At(0, 0, 0), 0), -1);
}

// The cut rule reads the clock at each frame: the first frame in a later period cuts, however
// late it comes (a stalled encoder, a pause across the mark), and the new file starts at the mark.
TEST(ClockMarks, CutAtTheFirstFrameAtOrAfterTheMark)
{
    struct Case {
        const char* what;
        QDateTime started, frame;
        int duration;
        bool cut;
        QDateTime nextStart;
    };
    const Case cases[] = {
        {"before the mark", At(10, 3, 20), At(10, 9, 59), 600, false, {}},
        {"in the mark's second", At(10, 3, 20), At(10, 10, 0), 600, true, At(10, 10, 0)},
        {"a stall over the mark", At(10, 3, 20), At(10, 10, 1), 600, true, At(10, 10, 0)},
        {"a pause far past it", At(10, 3, 20), At(10, 17, 45), 600, true, At(10, 10, 0)},
        {"started at the mark", At(10, 10, 0), At(10, 19, 59), 600, false, {}},
        {"the next hour", At(10, 59, 55), At(11, 0, 2), 10, true, At(11, 0, 0)},
        {"the next day", At(23, 59, 50, 15), At(0, 0, 3, 16), 3600, true, At(0, 0, 0, 16)},
        {"two-hour files at the odd hour", At(10, 30, 0), At(11, 0, 5), 7200, false, {}},
        {"two-hour files late at the even hour", At(10, 30, 0), At(12, 0, 5), 7200, true, At(12, 0, 0)},
        {"no duration", At(10, 0, 0), At(12, 0, 0), 0, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClockMarkCutDue(c.frame, c.duration, ClockMarkPeriod(c.started, c.duration)), c.cut) << c.what;
        if (c.cut) {
            EXPECT_EQ(ClockMarkTime(c.frame.addMSecs(420), c.duration), c.nextStart) << c.what;
        }
    }
}

namespace {

// A KLV item: a 16-byte key, the length in BER form (long form when longForm), zero value bytes.
void Item(std::vector<uint8_t>& out, bool fill, size_t length, bool longForm)
{
    static const uint8_t fillKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
    static const uint8_t setKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x30, 0x00};
    out.insert(out.end(), fill ? fillKey : setKey, (fill ? fillKey : setKey) + 16);
    if (longForm || length >= 0x80) {
        out.push_back(0x83);
        out.push_back(uint8_t(length >> 16));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(length));
    } else {
        out.push_back(uint8_t(length));
    }
    out.insert(out.end(), length, 0);
}

}  // namespace

TEST(MxfStamp, OnlyInsideOneFillItem)
{
    struct Case {
        const char* what;
        std::vector<std::pair<bool, size_t>> items;  // fill?, value length
        bool covers;
    };
    const Case cases[] = {
        // 2800 bytes of metadata, then a fill item whose value holds [2827, 2865).
        {"fill covers", {{false, 2780}, {true, 400}}, true},
        {"metadata set at the offsets (the layout of our muxer)", {{false, 2740}, {false, 400}}, false},
        {"fill ends inside the stamp", {{false, 2780}, {true, 40}}, false},
        {"fill starts inside the stamp", {{false, 2820}, {true, 400}}, false},
        {"file shorter than the stamp", {{false, 100}, {true, 50}}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file;
        for (auto [fill, length] : c.items)
            Item(file, fill, length, true);
        EXPECT_EQ(MxfFillCovers(file.data(), qint64(file.size()), 2827, 2865), c.covers) << c.what;
    }
    std::vector<uint8_t> shortForm;
    Item(shortForm, false, 0x10, false);
    EXPECT_FALSE(MxfFillCovers(shortForm.data(), qint64(shortForm.size()), 2827, 2865));
    EXPECT_FALSE(MxfFillCovers(shortForm.data(), 0, 2827, 2865));
}

// Saves land in the order asked (the newest content of a file wins), and a save that fails is
// reported, not lost in silence.
TEST(SettingsSaver, SavesInOrderAndReportsFailures)
{
    QTemporaryDir dir;
    TOwnerQueue queue;
    TDebugLog log;
    QStringList reports;
    TReportSink sink(queue, log, [&](bool, TMsgType, const QString& msg, const QString&, const QString&) { reports << msg; });
    {
        TSettingsSaver saver(sink);
        IniFile file(dir.path() + QStringLiteral("/Rec0.ini"));
        for (int i = 1; i <= 50; ++i) {
            file.WriteInteger(QStringLiteral("Settings"), QStringLiteral("RecordMode"), i);
            saver.Save(file);
        }
        QFile(dir.path() + QStringLiteral("/a-file")).open(QIODevice::WriteOnly);  // no folder can be made there
        IniFile lost(dir.path() + QStringLiteral("/a-file/Rec1.ini"));
        lost.WriteInteger(QStringLiteral("Settings"), QStringLiteral("RecordMode"), 1);
        saver.Save(lost);
        ASSERT_TRUE(saver.Flush(10000));
        EXPECT_EQ(IniFile(file.FileName()).ReadInteger(QStringLiteral("Settings"), QStringLiteral("RecordMode"), 0), 50);
    }
    queue.RunPending();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Error:Can not save ")) && reports[0].contains(QStringLiteral("Rec1.ini")))
        << reports[0].toStdString();
}
