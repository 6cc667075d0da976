/*
 * Checks how the console-engine link cuts and builds text. Fetch takes a head off at a delimiter.
 * SplitControlMessage splits console commands of the form word, ":", parameter, ":", rest.
 * SplitStatusMessage and ComposeStatusMessage handle the engine's "?"-separated status lines,
 * which hold a new flag, a log type, a message and two more fields. The password encoding and
 * RedactSecrets keep passwords whole on the wire and out of logs. Each test is a table of inputs
 * and the exact parts expected.
 */
#include "protocol.h"

#include <gtest/gtest.h>

namespace {

// Converts to std::string so gtest failure messages print the text readably.
std::string S(const QString& s) { return s.toStdString(); }

TEST(Protocol, FetchCutsAtTheFirstDelimiterOrLeavesTheTextAlone)
{
    // Each case gives the text, the delimiter, the head expected and what must remain in the text.
    // Without the delimiter the head is empty and the text stays whole. A leading delimiter gives
    // an empty head.
    const struct {
        QString text, delimiter, head, rest;
    } cases[] = {
        {"a:b:c", ":", "a", "b:c"},         {"abc", ":", "", "abc"}, {":abc", ":", "", "abc"}, {"abc:", ":", "abc", ""}, {"", ":", "", ""},
        {"1@2@3@Mon", "@", "1", "2@3@Mon"}, {"x?y", "?", "x", "y"},
    };
    for (const auto& c : cases) {
        // Fetch changes its argument in place, so each case works on a copy.
        QString text = c.text;
        EXPECT_EQ(S(Fetch(text, c.delimiter)), S(c.head)) << S(c.text);
        EXPECT_EQ(S(text), S(c.rest)) << S(c.text);
    }
}

TEST(Protocol, ControlMessageSplit)
{
    // Command runs to the first ":" and Param to the second. MoreParam is the rest, left unsplit.
    // Either side of a ":" may be empty (":x", "a::b"), and nothing is trimmed.
    const struct {
        QString text, command, param, moreParam;
    } cases[] = {
        {"Close", "Close", "", ""},
        {"StartStop:-25", "StartStop", "-25", ""},
        {"PVW:12345:640,360", "PVW", "12345", "640,360"},
        {"PVWFilter:hue:s,1.5", "PVWFilter", "hue", "s,1.5"},
        {"PVWFilter:afftdn:nr,10", "PVWFilter", "afftdn", "nr,10"},
        // A schedule holds clock times: everything after the second ":" stays whole.
        {"SetTimings:1@1@10@Mon 10:00:00-11:30:00;;;", "SetTimings", "1@1@10@Mon 10", "00:00-11:30:00;;;"},
        {"SetTimings:0@1@10@;;;", "SetTimings", "0@1@10@;;;", ""},
        {"Audio:", "Audio", "", ""},
        {":x", "", "x", ""},
        {"a::b", "a", "", "b"},
        {"", "", "", ""},
        {"Close ", "Close ", "", ""},  // words are exact: the engine will not know this one
    };
    for (const auto& c : cases) {
        const TControlMessage m = SplitControlMessage(c.text);
        EXPECT_EQ(S(m.Command), S(c.command)) << S(c.text);
        EXPECT_EQ(S(m.Param), S(c.param)) << S(c.text);
        EXPECT_EQ(S(m.MoreParam), S(c.moreParam)) << S(c.text);
    }
}

// The engine rebuilds a timings text as Param + ":" + MoreParam; the schedule must survive.
TEST(Protocol, SetTimingsRejoinKeepsTheSchedule)
{
    const struct {
        QString timings, rejoined;
    } cases[] = {
        {"1@1@10@Mon 10:00:00-11:30:00;Tue 08:15:00-09:00:00;;", "1@1@10@Mon 10:00:00-11:30:00;Tue 08:15:00-09:00:00;;"},
        {"2@0.5@30@", "2@0.5@30@:"},
        {"0@1@10@;;;", "0@1@10@;;;:"},
    };
    for (const auto& c : cases) {
        const TControlMessage m = SplitControlMessage("SetTimings:" + c.timings);
        EXPECT_EQ(S(m.Param + ":" + m.MoreParam), S(c.rejoined)) << S(c.timings);
    }
}

TEST(Protocol, StatusMessageSplit)
{
    // The fields of a status line are: "1" for a new message, the log type, the message (its word
    // runs to the first ":"), then param2 and param3. A "?" in the message shifts the fields after
    // it. Where separators are missing, the last text found fills every missing parameter ("hello"
    // fills all three).
    const struct {
        QString text;
        bool newMsg;
        int logType;
        QString command, p1, p2, p3;
    } cases[] = {
        {"1?0?Started:?2024\\01\\02-10:20:30?", true, 0, "Started", "", "2024\\01\\02-10:20:30", ""},
        {"1?0?imgWH:720?576??", true, 0, "imgWH", "720", "576", ""},
        {"1?0?imgWH:-1?-1??", true, 0, "imgWH", "-1", "-1", ""},
        // No ":" in msg: empty word, the text as p1.
        {"1?3?Please run Ingest as admin??", true, 3, "", "Please run Ingest as admin", "", ""},
        // Only the first ":" cuts the word: a drive letter stays in the file name.
        {"0?1?Log:d:\\rec\\a.ts??00:10:00.05", false, 1, "Log", "d:\\rec\\a.ts", "", "00:10:00.05"},
        {"1?1?Log:/srv/rec/a.ts?2024\\01\\02-10:20:30?", true, 1, "Log", "/srv/rec/a.ts", "2024\\01\\02-10:20:30", ""},
        {"0?1?Log:/srv/rec/a.ts??00:10:00.05", false, 1, "Log", "/srv/rec/a.ts", "", "00:10:00.05"},
        // A "?" inside the text shifts the following arguments by one.
        {"1?3?Error:http://h/x?a=1?2024\\01\\02-10:20:30?", true, 3, "Error", "http://h/x", "a=1", "2024\\01\\02-10:20:30"},
        // The first line of the set-output error: each missing parameter repeats the rest.
        {"1?3?Error:SetOutput Invalid argument", true, 3, "Error", "SetOutput Invalid argument", "SetOutput Invalid argument",
         "SetOutput Invalid argument"},
        {"1?0?AdProf:Profile1?Main?-1", true, 0, "AdProf", "Profile1", "Main", "-1"},
        {"1?0?ClrProf:??", true, 0, "ClrProf", "", "", ""},
        {"1?x?Title:News??", true, 0, "Title", "News", "", ""},   // LogType not a number: 0
        {"2?0?Title:News??", false, 0, "Title", "News", "", ""},  // only "1" is new
        {"hello", false, 0, "", "hello", "hello", "hello"},       // no "?" at all
        {"", false, 0, "", "", "", ""},
    };
    for (const auto& c : cases) {
        const TStatusMessage m = SplitStatusMessage(c.text);
        EXPECT_EQ(m.NewMsg, c.newMsg) << S(c.text);
        EXPECT_EQ(m.LogType, c.logType) << S(c.text);
        EXPECT_EQ(S(m.command), S(c.command)) << S(c.text);
        EXPECT_EQ(S(m.param1), S(c.p1)) << S(c.text);
        EXPECT_EQ(S(m.param2), S(c.p2)) << S(c.text);
        EXPECT_EQ(S(m.param3), S(c.p3)) << S(c.text);
    }
}

TEST(Protocol, ComposeStatusMessageAlwaysHasFourSeparators)
{
    // The flag is written as "1" or "0", then the log type, the message, and param2 and param3
    // after a "?" each; missing parameters are empty. A "?" inside the message is written as it
    // is, as the imgWH line shows.
    EXPECT_EQ(S(ComposeStatusMessage(true, 0, "Started:", "2024\\01\\02-10:20:30")), "1?0?Started:?2024\\01\\02-10:20:30?");
    EXPECT_EQ(S(ComposeStatusMessage(false, 1, "Log:a.ts", "", "00:00:10.00")), "0?1?Log:a.ts??00:00:10.00");
    EXPECT_EQ(S(ComposeStatusMessage(true, 3, "Please use LibAV version 7.4a")), "1?3?Please use LibAV version 7.4a??");
    EXPECT_EQ(S(ComposeStatusMessage(true, 0, "imgWH:720?576")), "1?0?imgWH:720?576??");
}

TEST(Protocol, PasswordEncodingLeavesScrambledAsciiUntouchedAndCarriesAnythingElse)
{
    // Scrambled printable-ASCII passwords are characters with the high bit set.
    QString scrambled;
    // Every character from 0x80 to 0xFF, plus plain letters, digits, "-" and "_", passes through
    // the encoding unchanged.
    for (char16_t c = 0x80; c <= 0xFF; ++c)
        scrambled += QChar(c);
    EXPECT_EQ(EncodePassword(scrambled), scrambled);
    EXPECT_EQ(EncodePassword(QStringLiteral("plain-Text_123")), QStringLiteral("plain-Text_123"));

    // The separators ":" and "?", line breaks, non-ASCII text, "%" signs, lone surrogates, a
    // surrogate pair, NUL, tab and DEL.
    const QString hard[] = {
        QStringLiteral("a:b:c"),           QStringLiteral("?x?"),
        QStringLiteral("line\r\nbreak\n"), QStringLiteral("Grüße Ŝ ж 密码"),
        QStringLiteral("100%25 %zz %"),    QString(QChar(0xD800)) + QStringLiteral("lone") + QChar(0xDC00),
        QStringLiteral("🎬 pair"),          QString(QChar(0)) + QStringLiteral("\t\x7f"),
    };
    for (const QString& pw : hard) {
        const QString wire = EncodePassword(pw);
        // The encoded text must hold nothing the splitters cut at and no line end. It must also
        // survive a UTF-8 round trip, which a lone surrogate would not.
        EXPECT_FALSE(wire.contains(u':') || wire.contains(u'?') || wire.contains(u'\n') || wire.contains(u'\r'));
        EXPECT_EQ(QString::fromUtf8(wire.toUtf8()), wire) << "must survive UTF-8";
        // Both directions of the link.
        EXPECT_EQ(DecodePassword(SplitControlMessage("SetUserPas:" + wire).Param), pw);
        EXPECT_EQ(DecodePassword(SplitStatusMessage(ComposeStatusMessage(true, 0, "UserPas:" + wire)).param1), pw);
    }
    // Text with stray "%" signs decodes to itself.
    EXPECT_EQ(DecodePassword(QStringLiteral("50% off %12")), QStringLiteral("50% off %12"));
}

// What logs and displays show of password messages.
TEST(Protocol, RedactSecretsHidesEveryPasswordText)
{
    const std::pair<QString, QString> cases[] = {
        {"SetUserPas:\xe9\xf2", "SetUserPas:***"},
        {"1?0?UserPas:p%003Aw??", "1?0?UserPas:***"},
        {"control message dropped: setuserpas:abc:def", "control message dropped: setuserpas:***"},
        {"GetUserPas", "GetUserPas"},
        {"1?0?Timings:0@1@10@??", "1?0?Timings:0@1@10@??"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(RedactSecrets(in), out) << in.toStdString();
}

}  // namespace
