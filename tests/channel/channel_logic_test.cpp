// The channel panel's decisions, without a screen: status records as the test writes them, and
// status messages as engines send them.
#include "channel_logic.h"
#include "test_station.h"
#include "timecode.h"

#include <gtest/gtest.h>

namespace {

// Collects what a TChannelLogic sends and logs by putting its own lambdas into the logic's Send
// and Log members. The lambdas capture this, so the Recorder must still exist whenever the logic
// calls them.
struct Recorder {
    QStringList Sent;
    QStringList Logged;  // FileName|TimeCode|Duration
    void Attach(TChannelLogic& logic)
    {
        // Each outgoing message is appended in call order, so tests can compare whole sequences
        // and count repeats.
        logic.Send = [this](const QString& t) { Sent << t; };
        // The bool and int arguments are dropped; empty fields show as adjacent bars, e.g.
        // "|Please run Ingest as admin|".
        logic.Log = [this](bool, int, const QString& f, const QString& t, const QString& d) { Logged << f + u'|' + t + u'|' + d; };
    }
};

// Builds a TStatusRecord from comma-separated text such as "2,250,500,-40,12,55,1200@800@,". The
// later tests read its fields as capture state, frames, total, slider target, CPU, memory and
// '@'-separated levels.
TStatusRecord Record(const char* text) { return ParseStatusRecord(QByteArrayView(text)); }

struct StateCase {
    const char* Record;
    // Passed as Poll's second argument: the same recording record gives Red at 100 and Black at
    // 700.
    int Ms;
    TStartColour Colour;
    const char* Next;
    const char* Pause;
    bool Start, NextOn, PauseOn, Shift;
};

class PollStates : public ::testing::TestWithParam<StateCase> {};

// Each row polls a fresh logic once, then checks every caption, colour and enabled flag derived
// from that single record.
TEST_P(PollStates, CaptionsColoursAndEnabledControls)
{
    const StateCase& c = GetParam();
    TChannelLogic logic;
    logic.Poll(Record(c.Record), c.Ms);
    EXPECT_EQ(logic.StartColour, c.Colour);
    EXPECT_EQ(logic.NextCaption, QString::fromUtf8(c.Next));
    EXPECT_EQ(logic.PauseCaption, QString::fromUtf8(c.Pause));
    EXPECT_EQ(logic.StartEnabled, c.Start);
    EXPECT_EQ(logic.NextEnabled, c.NextOn);
    EXPECT_EQ(logic.PauseEnabled, c.PauseOn);
    EXPECT_EQ(logic.ShiftEnabled, c.Shift);
}

// Rows by capture state: 0 enables only Start; 1 turns Start grey and Next's caption to "<"; 2
// enables all four controls, with the colour set by Ms; 3 disables Start and shows "4" on Pause,
// which stays the only enabled control.
INSTANTIATE_TEST_SUITE_P(FourStates, PollStates,
                         ::testing::Values(StateCase{"0,0,0,0,0,0,,", 100, TStartColour::Black, "·", ";", true, false, false, false},
                                           StateCase{"1,0,0,0,0,0,,", 100, TStartColour::Grey, "<", ";", true, false, false, false},
                                           StateCase{"2,1,1,0,0,0,,", 100, TStartColour::Red, "·", ";", true, true, true, true},
                                           StateCase{"2,1,1,0,0,0,,", 700, TStartColour::Black, "·", ";", true, true, true, true},
                                           StateCase{"3,1,1,0,0,0,,", 100, TStartColour::Black, "·", "4", false, false, true, false}));

TEST(ChannelLogic, RecordFieldsTimesDelayMarkerAndLevels)
{
    TChannelLogic logic;
    // Announces two meters ahead of the polls; the record's level field "1200@800@" carries two
    // values to match.
    logic.ProcessLine(QStringLiteral("1?0?Meter:2??"));
    // 250 frames at the default 25 fps give 10 s; the total of 500 gives 20 s, written with ';'
    // after the hours. SelStart moves a tenth of the way from 0 toward -40: -4.
    logic.Poll(Record("2,250,500,-40,12,55,1200@800@,"), 0);
    EXPECT_EQ(logic.CaptureState, 2);
    EXPECT_EQ(logic.TimeText, QStringLiteral("00:00:10.00"));
    EXPECT_EQ(logic.TotalText, QStringLiteral("00;00:00:20"));
    EXPECT_EQ(logic.SelStart, -4);
    // The second tick goes from -4 toward -40: (-40 - -4) / 10 = -3.6, truncated to -3, gives -7.
    logic.Poll(Record("2,250,500,-40,12,55,1200@800@,"), 0);
    EXPECT_EQ(logic.SelStart, -7);  // a tenth of the way per tick
    EXPECT_EQ(logic.Cpu, 12);
    EXPECT_EQ(logic.Memory, 55);
    EXPECT_EQ(logic.VUValues, (std::vector<int>{1200, 800}));

    // Switches TimeText to the remaining time: 60 s x 25 = 1500 frames, minus the 250 elapsed,
    // leaves 1250 frames, i.e. 50 s.
    logic.Profile.Duration = 60;
    logic.ToggleElapsed();  // remaining: 60 s x 25 - 250 frames
    EXPECT_EQ(logic.TimeText, QStringLiteral("00:00:50.00"));
}

TEST(ChannelLogic, EachPanelKeepsItsOwnFrameRate)
{
    TChannelLogic pal, ntsc;
    // A report changes only this instance's rate and tick interval; pal keeps the defaults.
    ntsc.ProcessLine(QStringLiteral("1?0?Buff.Freq:29.97??"));
    EXPECT_EQ(ntsc.TimerInterval, 33);
    const TStatusRecord r = Record("2,250,250,0,0,0,,");
    pal.Poll(r, 0);
    // At 29.97 the last field counts 30 frames to a second: 250 = 8 x 30 + 10, shown as 08.10.
    ntsc.Poll(r, 0);
    EXPECT_EQ(pal.TimeText, QStringLiteral("00:00:10.00"));
    EXPECT_EQ(ntsc.TimeText, QStringLiteral("00:00:08.10"));

    // An engine whose input is not open reports -1: the times say "unknown", nothing fails.
    ntsc.ProcessLine(QStringLiteral("1?0?Buff.Freq:-1??"));
    // The text turns to the unknown form on the report itself, with no poll; the tick interval
    // stays at the last valid rate's 33 ms.
    EXPECT_EQ(ntsc.TimeText, QString::fromLatin1(kUnknownTimecode));
    EXPECT_EQ(ntsc.TimerInterval, 33);
}

TEST(ChannelLogic, FastEncodeHeldThirtyTicks)
{
    TChannelLogic logic;
    Recorder rec;
    rec.Attach(logic);
    // A slider end behind the live point plus FastForward: each recording poll sends
    // "EatBuffer:1", and after thirty ticks SelEnd has come from -10 to 0.
    logic.SelEnd = -10;
    logic.FastForward = 1;
    for (int i = 0; i < 30; ++i)
        logic.Poll(Record("2,1,1,0,0,0,,"), 0);
    EXPECT_EQ(rec.Sent.count(QStringLiteral("EatBuffer:1")), 30);
    EXPECT_EQ(logic.SelEnd, 0);
}

TEST(ChannelLogic, FullStateFillsTheProfileMenuAndTimings)
{
    TChannelLogic logic;
    Recorder rec;
    rec.Attach(logic);
    // Only "Started" asks for anything ("SendFullState"). Every other line fills fields, and
    // ChkDsk only writes to the log.
    const char* lines[] = {"1?0?Started:?2026\\12\\12-10:00:00?",
                           "1?0?ProcessID:4242??",
                           "1?0?Buff.Freq:25??",
                           "1?0?Buff.Min:-250??",
                           "1?0?Title:News??",
                           "1?0?ClrProf:??",
                           "1?0?AdProf:A?Alpha?0",
                           "1?0?AdProf:B?Beta?-1",
                           "1?0?AdProf:C?Gamma?0",
                           "1?0?RecMode:1??",
                           "1?0?Meter:2??",
                           "1?0?Timings:2@3@15@;;;?",
                           "1?0?RecLogFN:x.log??",
                           "1?0?imgWH:320?240?",
                           "1?0?ChkDsk:d:\\?2026\\12\\12-10:00:00?"};
    // ProcessLine returns a bit mask of what changed; the OR over all lines lets the test see that
    // some line raised ChMeters.
    unsigned changes = 0;
    for (const char* l : lines)
        changes |= logic.ProcessLine(QString::fromUtf8(l));
    EXPECT_EQ(rec.Sent, QStringList{QStringLiteral("SendFullState")});
    EXPECT_EQ(logic.ProcessID, 4242);
    EXPECT_EQ(logic.SliderMin, -250);
    EXPECT_EQ(logic.Title, QStringLiteral("News"));
    // The engine's menu lists sections in descending order (C, B, A). B is ticked because its last
    // field is -1, where the others carry 0.
    ASSERT_EQ(logic.Profiles.size(), 3u);
    EXPECT_EQ(logic.Profiles[0].Section, QStringLiteral("C"));
    EXPECT_EQ(logic.Profiles[2].Section, QStringLiteral("A"));
    EXPECT_TRUE(logic.Profiles[1].Checked);
    // Timings comes after RecMode:1, and its first '@' field, 2, is what RecordMode holds at the
    // end. Its third field, 15, gives FreezeDuration, and the text after the last '@' gives
    // scheduler.
    EXPECT_EQ(logic.RecordMode, 2);
    EXPECT_EQ(logic.FreezeDuration, 15);
    EXPECT_EQ(logic.scheduler, QStringLiteral(";;;"));
    EXPECT_EQ(logic.MeterCount, 2);
    EXPECT_EQ(logic.VideoWidth, 320);
    EXPECT_EQ(logic.RecLogFN, QStringLiteral("x.log"));
    EXPECT_EQ(rec.Logged, QStringList{QStringLiteral("ChkDsk:d:\\|2026\\12\\12-10:00:00|")});
    EXPECT_TRUE(changes & TChannelLogic::ChMeters);

    // The menu a standalone panel builds from its own settings file reads the same way.
    TChannelLogic own;
    // Each line is a section=title pair, and the first argument names the active section. The
    // match keeps letter case, so no entry is ticked here.
    own.LoadProfiles2Menu(QStringLiteral("B"), JoinLines({QStringLiteral("b=Beta"), QStringLiteral("A=Alpha"), QStringLiteral("C=Gamma")}));
    ASSERT_EQ(own.Profiles.size(), 3u);
    EXPECT_EQ(own.Profiles[0].Title, QStringLiteral("Gamma"));
    EXPECT_FALSE(own.Profiles[1].Checked);  // "b" is not "B"
}

TEST(ChannelLogic, NoticesLoggedRestartNotAnsweredBadNumbersDropped)
{
    TChannelLogic logic;
    Recorder rec;
    rec.Attach(logic);
    // A Restart notice is logged as "Restart" plus the channel name, with the time stamp as the
    // time code, and gets no answer.
    logic.ProcessLine(QStringLiteral("1?0?Restart:Rec3?2026\\12\\12-10:00:00?"));
    EXPECT_TRUE(rec.Sent.isEmpty());
    EXPECT_EQ(rec.Logged.last(), QStringLiteral("Restart Rec3|2026\\12\\12-10:00:00|"));

    // A line with no "word:" part logs its whole text as the time code, with an empty file name.
    logic.ProcessLine(QStringLiteral("1?3?Please run Ingest as admin??"));
    EXPECT_EQ(rec.Logged.last(), QStringLiteral("|Please run Ingest as admin|"));
    // With a leading 0, the Log notice reads as a closed file: it is logged with its duration and
    // clears CurrentFile.
    logic.ProcessLine(QStringLiteral("0?1?Log:/rec/a.mp4??00:00:10.00"));
    EXPECT_EQ(rec.Logged.last(), QStringLiteral("/rec/a.mp4||00:00:10.00"));
    EXPECT_EQ(logic.CurrentFile, QString()) << "a closed file is none being recorded";
    logic.ProcessLine(QStringLiteral("1?1?Log:/rec/b.mp4??"));
    EXPECT_EQ(logic.CurrentFile, QStringLiteral("/rec/b.mp4")) << "the file a drag of the picture carries";

    // A rate that is not a number changes nothing: 0 is returned and FrameRate keeps 25.
    EXPECT_EQ(logic.ProcessLine(QStringLiteral("1?0?Buff.Freq:fast??")), 0u);
    EXPECT_EQ(logic.FrameRate, 25);
    // A profile whose ticked field is not a number is dropped, leaving the menu empty.
    EXPECT_EQ(logic.ProcessLine(QStringLiteral("1?0?AdProf:X?Y?maybe")), 0u);
    EXPECT_TRUE(logic.Profiles.empty());

    // A remote record longer than an area is cut at the area's size, in the panel's memory.
    logic.ProcessLine(QStringLiteral("1?0?Status:") + QString(300, u'7') + QStringLiteral("??"));
    EXPECT_EQ(logic.RemoteStatus.size(), qsizetype(StatusAreaSize));
}

TEST(ChannelLogic, OperatorActions)
{
    TChannelLogic logic;
    Recorder rec;
    rec.Attach(logic);

    // A profile without encoders or destinations never asks for a manual name.
    EXPECT_FALSE(logic.NeedsManualName());
    // An encoder alone is not enough; a destination whose FileName is "Manual" is.
    logic.Profile.Encoder.resize(1);
    EXPECT_FALSE(logic.NeedsManualName());
    logic.Profile.Encoder[0].Destinations.resize(1);
    logic.Profile.Encoder[0].Destinations[0].FileName = QStringLiteral("Manual");
    EXPECT_TRUE(logic.NeedsManualName());

    logic.SliderMin = -100;
    logic.SetSliderPosition(-20);
    const QString name = QStringLiteral("a/b:c?");
    logic.StartStop(&name);
    // Order: slider position, then the manual name with '/', ':' and '?' each turned into '-',
    // then StartStop carrying the same position. SelStart follows the slider.
    EXPECT_EQ(rec.Sent, (QStringList{QStringLiteral("Buf.Pos:-20"), QStringLiteral("ManualFileN:a-b-c-"), QStringLiteral("StartStop:-20")}));
    EXPECT_EQ(logic.SelStart, -20);

    // Stopping asks only while recording, never while paused, and never with ConfirmStop off.
    logic.Poll(Record("2,1,1,0,0,0,,"), 0);
    EXPECT_TRUE(logic.NeedsStopConfirmation());
    logic.Poll(Record("3,1,1,0,0,0,,"), 0);
    EXPECT_FALSE(logic.NeedsStopConfirmation());
    logic.Poll(Record("2,1,1,0,0,0,,"), 0);
    logic.ConfirmStop = false;
    EXPECT_FALSE(logic.NeedsStopConfirmation());

    rec.Sent.clear();
    // Together these four calls send the five messages below in this order, with a ReloadTiming
    // after the mode change and after the timings.
    logic.Pause();
    logic.ChangeRecordMode(1);
    logic.SetTimings(QStringLiteral("1@2@30@12:00-13:00;;;"));
    logic.SendTimings();
    EXPECT_EQ(rec.Sent, (QStringList{QStringLiteral("PauseRec:0"), QStringLiteral("RecMode:1"), QStringLiteral("ReloadTiming"),
                                     QStringLiteral("SetTimings:1@2@30@12:00-13:00;;;"), QStringLiteral("ReloadTiming")}));

    // Profile change: log, message, countdown that asks for the process id and meters again.
    rec.Sent.clear();
    // Logs "Profile activated:" plus the section, using the third argument as the time code, and
    // shows the new title at once.
    logic.ChangeProfile(QStringLiteral("P2"), QStringLiteral("Sports"), QStringLiteral("ts"));
    EXPECT_EQ(rec.Logged.last(), QStringLiteral("Profile activated:P2|ts|"));
    EXPECT_EQ(logic.Title, QStringLiteral("Sports"));
    int ticks = 0;
    // CountDown returns true for 100 ticks. Over them it sends the profile change first, then asks
    // for the process id and the meters.
    while (logic.CountDown())
        ++ticks;
    EXPECT_EQ(ticks, 100);
    EXPECT_EQ(rec.Sent, (QStringList{QStringLiteral("ChangProf:P2"), QStringLiteral("ProcessID"), QStringLiteral("Meter")}));

    int pos = 0;
    // At width 22 TrackPosition returns false and no position comes out. At 122, x 11 gives the
    // minimum -100, and x 500 past the track is held at the maximum 0.
    EXPECT_FALSE(TChannelLogic::TrackPosition(5, 22, -100, 0, pos));  // too narrow to divide by
    ASSERT_TRUE(TChannelLogic::TrackPosition(11, 122, -100, 0, pos));
    EXPECT_EQ(pos, -100);
    ASSERT_TRUE(TChannelLogic::TrackPosition(500, 122, -100, 0, pos));
    EXPECT_EQ(pos, 0);
}

}  // namespace

// Reports dispatch by the engines' word table: a word's handler runs, and a word no handler
// knows (a newer engine's, a typo, another letter case, garbage) is logged as it came by the
// default rule, changes nothing and sends nothing.
struct DispatchCase {
    const char* Line;
    // The change mask ProcessLine must return for the line.
    unsigned Changes;
    const char* Sent;    // "" none
    const char* Logged;  // "" none: FileName|TimeCode|Duration
};

class ReportDispatch : public ::testing::TestWithParam<DispatchCase> {};

// Each row runs one line through a fresh logic and checks the returned mask, everything sent and
// everything logged, so an unknown word must leave all three empty apart from its log entry.
TEST_P(ReportDispatch, HandlerOrDefaultRule)
{
    const DispatchCase& c = GetParam();
    TChannelLogic logic;
    Recorder rec;
    rec.Attach(logic);
    EXPECT_EQ(logic.ProcessLine(QString::fromUtf8(c.Line)), c.Changes);
    EXPECT_EQ(rec.Sent.join(u'\n'), QString::fromUtf8(c.Sent));
    EXPECT_EQ(rec.Logged.join(u'\n'), QString::fromUtf8(c.Logged));
}

// Notes on the rows: "Meter:99999" still counts as a meter change, while "Meter:two" is dropped
// without a log. Lower-case "started" is unknown and gets only the default log. The unknown word
// is logged with its first two fields, and the third field is left out. Empty, punctuation-only
// and non-ASCII lines are logged as they came, not rejected.
INSTANTIATE_TEST_SUITE_P(
    Words, ReportDispatch,
    ::testing::Values(DispatchCase{"1?0?Started:?2026\\12\\13-10:00:00?", TChannelLogic::ChStarted, "SendFullState", ""},
                      DispatchCase{"1?0?imgWH:720?576??", TChannelLogic::ChImgWH, "", ""},
                      DispatchCase{"1?0?Meter:99999??", TChannelLogic::ChMeters, "", ""},
                      DispatchCase{"1?0?ChkDsk:/rec/?2026\\12\\13-10:00:00?", TChannelLogic::ChNone, "", "ChkDsk:/rec/|2026\\12\\13-10:00:00|"},
                      DispatchCase{"1?0?Scandisk:News?s?00:00:01.00", TChannelLogic::ChNone, "", "Scandisk : News|s|00:00:01.00"},
                      DispatchCase{"1?3?Error:disk full?s?", TChannelLogic::ChNone, "", "disk full|s|"},
                      DispatchCase{"1?0?Mended:/rec/a.mp4?s?1234", TChannelLogic::ChNone, "", "Mended|/rec/a.mp4|s"},
                      DispatchCase{"1?0?NoSuchWord:a?b?c", TChannelLogic::ChNone, "", "NoSuchWord|a|b"},
                      DispatchCase{"1?0?started:?s?", TChannelLogic::ChNone, "", "started||s"},
                      DispatchCase{"1?0?Meter:two??", TChannelLogic::ChNone, "", ""}, DispatchCase{"", TChannelLogic::ChNone, "", "||"},
                      DispatchCase{"???:::", TChannelLogic::ChNone, "", "?|::|::"},
                      DispatchCase{"x?y?\xc3\xa9:\x01?", TChannelLogic::ChNone, "", "\xc3\xa9|\x01|"}));
