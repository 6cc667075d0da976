// The words of the console-engine link as a table: every word formats and parses back to its own
// entry with its fields where the receivers look for them, and the wire texts stay exact.
#include "enginecommands.h"
#include "protocol.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// An argument of the kind, as a console would send it.
QString SampleArgument(TArgumentKind kind)
{
    // Each kind maps to one text that the table test parses back. The three integer kinds share
    // "-25". A flag gets "-1", which must read back as Number 0 with Flag set. A name-value pair
    // carries its name before the first ":" and its value after it.
    switch (kind) {
    case TArgumentKind::None: return QString();
    case TArgumentKind::StrictInt:
    case TArgumentKind::OptionalInt:
    case TArgumentKind::LenientInt: return QStringLiteral("-25");
    case TArgumentKind::Flag: return QStringLiteral("-1");
    case TArgumentKind::Text: return QStringLiteral("a text, with spaces");
    case TArgumentKind::NameValue: return QStringLiteral("hue:s,1.5");
    }
    // Reached only when kind holds a value outside the listed enumerators; the empty text matches
    // the None case.
    return QString();
}

}  // namespace

TEST(ProtocolTable, EveryCommandWordFormatsAndParsesBackToItsEntry)
{
    // Words are gathered as std::string so that a word appearing twice in EngineCommands fails the
    // insert below.
    std::set<std::string> seen;
    for (const TEngineCommandInfo& c : EngineCommands) {
        SCOPED_TRACE(c.word);
        EXPECT_TRUE(seen.insert(c.word).second) << "a word twice";
        // A word holding ":", "?" or whitespace would be cut wrongly, since the splitters cut at
        // ":" and "?".
        EXPECT_FALSE(QString::fromLatin1(c.word).contains(QRegularExpression(QStringLiteral("[:?\\s]"))));
        const QString argument = SampleArgument(c.kind);
        // Words of kind None are formatted with no argument and so are the bare word; every other
        // kind takes its sample argument.
        const QString text = c.kind == TArgumentKind::None ? EngineCommandText(c.id) : EngineCommandText(c.id, argument);
        QString error;
        const std::optional<TEngineCommand> parsed = ParseEngineCommand(text, &error);
        ASSERT_TRUE(parsed) << error.toStdString();
        // Compares pointers: the parser must hand back the table entry itself, and the lookup by
        // id must give that same entry.
        EXPECT_EQ(parsed->info, &c);
        EXPECT_EQ(parsed->info, &EngineCommand(c.id));
        // Checks each kind's fields where a receiver reads them. NameValue splits at its first ":"
        // into Param and MoreParam. Text keeps its commas and spaces whole in Param. The integer
        // kinds land in Number.
        if (c.kind == TArgumentKind::NameValue) {
            EXPECT_EQ(parsed->Param, QStringLiteral("hue"));
            EXPECT_EQ(parsed->MoreParam, QStringLiteral("s,1.5"));
        } else if (c.kind == TArgumentKind::Text) {
            EXPECT_EQ(parsed->Param, argument);
        } else if (c.kind != TArgumentKind::None) {
            // "-1" as a Flag reads as Number 0 with Flag true; "-25" as any integer kind reads as
            // -25 with Flag false.
            EXPECT_EQ(parsed->Number, c.kind == TArgumentKind::Flag ? 0 : -25);
            EXPECT_EQ(parsed->Flag, c.kind == TArgumentKind::Flag);
        }
    }
}

TEST(ProtocolTable, EveryReportWordFormatsAndSplitsBackWithItsNamedFields)
{
    std::set<std::string> words;
    for (const TEngineReportInfo& r : EngineReports) {
        // The notice entry has an empty word, so the trace names it instead.
        SCOPED_TRACE(*r.word ? r.word : "(notice)");
        EXPECT_TRUE(words.insert(r.word).second) << "a word twice";
        EXPECT_FALSE(QString::fromLatin1(r.word).contains(QRegularExpression(QStringLiteral("[:?\\s]"))));
        // Every report entry must carry a non-empty meaning text.
        EXPECT_NE(*r.meaning, '\0');
        std::set<std::string> names;
        // A null slot in fields is unused and skipped. Each set name must be lowercase letters
        // only and must not repeat within its entry.
        for (const char* name : r.fields)
            if (name) {
                EXPECT_TRUE(QString::fromLatin1(name).contains(QRegularExpression(QStringLiteral("^[a-z]+$")))) << name;
                EXPECT_TRUE(names.insert(name).second) << "a field name twice: " << name;
            }
        // The values the engine puts in param1 (the argument), StartTime and Duration; a notice's
        // text holds no ":", or the console would take its start for a word.
        const QString p1 = r.id == TReportWord::Notice ? QStringLiteral("Can not open Port 7010") : QStringLiteral("/rec/a b:c.mp4");
        // A second or third field is filled only where the entry names one. An unnamed slot must
        // come back from the split as an empty string.
        const QString p2 = r.fields[1] ? QStringLiteral("2026\\12\\13-10:00:00") : QString();
        const QString p3 = r.fields[2] ? QStringLiteral("00:00:10.00") : QString();
        // Builds a whole status line: old message, log type 3, the report text, then the two extra
        // fields. p1 holds a space and a ":", so only the first ":" may cut off the word.
        const QString line = ComposeStatusMessage(false, 3, EngineReportMessage(r.id, r.fields[0] ? p1 : QString()), p2, p3);
        const TStatusMessage m = SplitStatusMessage(line);
        EXPECT_FALSE(m.NewMsg);
        EXPECT_EQ(m.LogType, 3);
        // For the notice, command comes back empty, matching the notice's empty word.
        EXPECT_EQ(m.command, QLatin1String(r.word));
        EXPECT_EQ(FindEngineReport(m.command), &r);
        EXPECT_EQ(&EngineReport(r.id), &r);
        EXPECT_EQ(m.param1, r.fields[0] ? p1 : QString());
        EXPECT_EQ(m.param2, p2);
        EXPECT_EQ(m.param3, p3);
    }
    // Lookup is exact, so the lowercase form of a known word finds nothing.
    EXPECT_EQ(FindEngineReport(QStringLiteral("log")), nullptr) << "letter case counts";
    EXPECT_EQ(FindEngineReport(QStringLiteral("NoSuchWord")), nullptr);
}

// The texts consoles, engines, scripts and stored logs already rely on.
TEST(ProtocolTable, WireTextsStayExact)
{
    EXPECT_EQ(EngineCommandText(TCommandWord::SendFullState), QStringLiteral("SendFullState"));
    EXPECT_EQ(EngineCommandText(TCommandWord::StartStop, QStringLiteral("-100")), QStringLiteral("StartStop:-100"));
    EXPECT_EQ(EngineCommandText(TCommandWord::SetUserPas, QString()), QStringLiteral("SetUserPas:")) << "an empty argument still has its colon";
    // The id and the wire word differ: BufPos is sent as "Buf.Pos".
    EXPECT_EQ(EngineCommandText(TCommandWord::BufPos, QStringLiteral("0")), QStringLiteral("Buf.Pos:0"));
    EXPECT_EQ(EngineCommandText(TCommandWord::SendWritState), QStringLiteral("SendWritState"));
    EXPECT_EQ(EngineReportMessage(TReportWord::BuffMin, QStringLiteral("-99")), QStringLiteral("Buff.Min:-99"));
    EXPECT_EQ(EngineReportMessage(TReportWord::ClrProf), QStringLiteral("ClrProf:"));
    EXPECT_EQ(EngineReportMessage(TReportWord::Openned, QStringLiteral("News")), QStringLiteral("Openned:News"));
    // EngineReportMessage keeps the "?" inside the argument. The status splitter later takes it as
    // a field separator, as the imgWH cases in protocol_test show.
    EXPECT_EQ(EngineReportMessage(TReportWord::imgWH, QStringLiteral("720?576")), QStringLiteral("imgWH:720?576"));
    // A notice is the bare text, with no word and no ":".
    EXPECT_EQ(EngineReportMessage(TReportWord::Notice, QStringLiteral("Please run Ingest as admin")), QStringLiteral("Please run Ingest as admin"));
}

TEST(ProtocolTable, UnknownWordsAreLoggedAtOnceThenAtMostOnceAMinute)
{
    // Due(ms) gives one summary line, or an empty text. The first word is reported at once, at
    // 1000. Later words wait until 60000 ms after the last line: 60999 is one short and 61000 is
    // due.
    TUnknownWords u;
    EXPECT_EQ(u.Due(0), QString()) << "nothing to say";
    u.Add(QStringLiteral("NoSuch"));
    EXPECT_EQ(u.Due(1000), QStringLiteral("1 message(s) with an unknown command word (the last \"NoSuch\"), 1 since the start"));
    u.Add(QStringLiteral("Other"));
    u.Add(QStringLiteral("Bad\nWord"));
    EXPECT_EQ(u.Due(2000), QString());
    EXPECT_EQ(u.Due(60999), QString());
    // "2" counts the words since the line at 1000 (Other and Bad\nWord) and "3" counts all of
    // them. The line break in the last word is shown as "?".
    EXPECT_EQ(u.Due(61000), QStringLiteral("2 message(s) with an unknown command word (the last \"Bad?Word\"), 3 since the start"));
    // With no word added since the last line, Due stays empty however late it is called.
    EXPECT_EQ(u.Due(200000), QString()) << "no new word, no line";
    EXPECT_EQ(u.Total(), 3);
    u.Add(QString(500, u'x'));
    // The last word is shown cut to its first 40 characters; here 500 becomes 40.
    EXPECT_EQ(u.Due(200001), QStringLiteral("1 message(s) with an unknown command word (the last \"%1\"), 4 since the start").arg(QString(40, u'x')));
}
