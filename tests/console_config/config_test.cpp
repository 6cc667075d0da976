/*
 * Tests the console configuration reader and writer. FromText feeds INI text through IniFile into
 * ReadConsoleConfig, which checks the parsing rules and defaults without touching the disk.
 * ParseChannelEntry is checked case by case. TConsoleConfig is driven through Open and Save on
 * files that a TestStation writes to its own folder. The Save tests reopen the written file with a
 * second TConsoleConfig, so only what actually reached the disk is checked.
 */
#include "config.h"
#include "test_station.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {
// Each test states the whole file as a string; an empty string leaves every key at the fallback
// ReadConsoleConfig supplies.
TConsoleValues FromText(const char* text)
{
    IniFile ini;
    ini.SetText(QString::fromUtf8(text));
    return ReadConsoleConfig(ini);
}
}  // namespace

TEST(ConsoleConfig, AbsentKeysGiveTheStationDefaults)
{
    // With no sections at all, every value read below is a default, including the one default
    // channel entry checked at the end.
    const TConsoleValues v = FromText("");
    const TConfigSettings& s = v.Settings;
    EXPECT_EQ(s.Title, QString());
    EXPECT_EQ(s.Rows, 1);
    EXPECT_EQ(s.Columns, 1);
    EXPECT_EQ(s.Channels, 0);
    EXPECT_FALSE(s.IsClientServer());
    EXPECT_FALSE(s.PersianCalander);
    EXPECT_TRUE(s.ShowLogs);
    EXPECT_EQ(s.LogSize, 10000);
    EXPECT_FALSE(s.PlayOut);
    EXPECT_EQ(s.DiskSpace_Alarm, 20);
    EXPECT_EQ(s.DiskSpace_Error, 10);
    EXPECT_TRUE(s.MotionDetect && s.Filters && s.TimeShift && s.Pausable);
    EXPECT_TRUE(s.AskBeforeStop());
    EXPECT_FALSE(s.OverlayTimecode);
    EXPECT_EQ(s.PVWScale, 1);
    EXPECT_EQ(s.BufferSize, 250);
    EXPECT_EQ(s.UDPMonitoring, QString());
    EXPECT_EQ(s.AnalyzeDuration, 0);
    EXPECT_EQ(s.Debug, 0);
    EXPECT_EQ(s.RemotePort, 10000);
    EXPECT_EQ(v.PVW.udp, QStringLiteral("235.0.0.1:5000"));
    EXPECT_EQ(v.OverlayTimecode.FontName, QStringLiteral("tahoma"));
    EXPECT_EQ(v.OverlayTimecode.FontColor, QStringLiteral("red"));
    EXPECT_EQ(v.OverlayTimecode.Bkcolor, QStringLiteral("black"));
    EXPECT_EQ(v.Player.DeviceID, -1);
    EXPECT_EQ(v.Player.VideoFormatID, -1);
    EXPECT_EQ(v.Player.AudioFormatID, -1);
    // This default entry has no "/", so ParseChannelEntry rejects it, as the ChannelEntries cases
    // show.
    EXPECT_EQ(v.Channels.Entry(0), QStringLiteral("Ingest01"));
}

TEST(ConsoleConfig, ValuesAsTheStationWritesThem)
{
    // One file mixes every parsing rule: section and key names in any case, a hex Rows value,
    // non-numeric values that fall back, and a Ch key whose index is not a number. It also has a
    // Login key holding a UNC path whose value splits at ";" into user and password.
    const TConsoleValues v = FromText("[settings]\nrows=0x3\nCOLUMNS=2\nChannels=six\nClientServer=2\nConfirmStop=2\n"
                                      "ShowLogs=0\nFilters=5\nTimeShift=yes\nTitle=خبر شبکه\n"
                                      "[Channels]\nCh0=STUDIO1/3\nch1=STUDIO2/7\nChx=ignored\n"
                                      "[Login]\n\\\\NAS\\rec=operator;c2VjcmV0\n[Player]\nDeviceID=2\n");
    const TConfigSettings& s = v.Settings;
    EXPECT_EQ(s.Rows, 3);      // hexadecimal
    EXPECT_EQ(s.Columns, 2);   // key names without regard to case
    EXPECT_EQ(s.Channels, 0);  // not a number: the default
    // The raw 2 is kept in the field even though IsClientServer treats it as off.
    EXPECT_EQ(s.ClientServer, 2);
    EXPECT_FALSE(s.IsClientServer());  // only 1 selects client-server
    EXPECT_FALSE(s.AskBeforeStop());   // only 1 asks
    EXPECT_FALSE(s.ShowLogs);
    EXPECT_TRUE(s.Filters);    // Booleans are integers: true when not zero
    EXPECT_TRUE(s.TimeShift);  // not a number: the default
    EXPECT_EQ(s.Title, QStringLiteral("خبر شبکه"));
    // Chx has no number after Ch and is skipped, leaving only the two numbered entries.
    ASSERT_EQ(v.Channels.Entries.size(), 2u);
    EXPECT_EQ(v.Channels.Entry(1), QStringLiteral("STUDIO2/7"));
    ASSERT_EQ(v.Login.Entries.size(), 1u);
    // In C++ "\\\\NAS\\rec" is the text \\NAS\rec, and the key name comes back exactly so,
    // backslashes and all.
    EXPECT_EQ(v.Login.Entries[0].Path, QStringLiteral("\\\\NAS\\rec"));
    EXPECT_EQ(v.Login.Entries[0].User, QStringLiteral("operator"));
    // The password is returned exactly as stored in the file.
    EXPECT_EQ(v.Login.Entries[0].Password, QStringLiteral("c2VjcmV0"));
    EXPECT_EQ(v.Player.DeviceID, 2);
}

TEST(ConsoleConfig, ChannelEntries)
{
    // Each case gives the entry text, whether it should parse, and the PC name and number expected
    // on success.
    const struct {
        const char* Text;
        bool Ok;
        const char* Pc;
        int Number;
    } cases[] = {
        {"STUDIO2/7", true, "STUDIO2", 7}, {" pc-a / 12 ", true, "pc-a", 12}, {"Ingest01", false, "", 0},  // the default: no "/"
        {"STUDIO2/", false, "", 0},        {"STUDIO2/x7", false, "", 0},      {"/7", false, "", 0},       {"STUDIO2/-1", false, "", 0},
    };
    // Spaces around both parts are trimmed, as " pc-a / 12 " shows. An empty PC name, a missing or
    // non-numeric number and a negative number all fail.
    for (const auto& c : cases) {
        // Sentinel values: on failure pc must keep its old text, so partial output written before
        // a rejection would be caught.
        QString pc = QStringLiteral("unchanged");
        int n = -99;
        // The entry text is streamed on failure so the output names the failing case.
        EXPECT_EQ(ParseChannelEntry(QString::fromUtf8(c.Text), pc, n), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(pc, QString::fromUtf8(c.Pc));
            EXPECT_EQ(n, c.Number);
        } else {
            EXPECT_EQ(pc, QStringLiteral("unchanged"));
        }
    }
}

TEST(ConsoleConfig, OpenRefusesWhatItCannotRead)
{
    // TestStation gives a folder of its own with no TConfig.ini yet, so the first Open reports
    // Missing.
    TestStation st;
    TConsoleConfig config;
    EXPECT_EQ(config.Open(st.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Missing);
    EXPECT_EQ(ConfigOpenMessage(TConfigOpen::Missing), QStringLiteral("TConfig.ini not found!"));

    // Saved by an editor in a Windows code page: "Title=Télé" in Latin-1.
    st.WriteFile(QStringLiteral("TConfig.ini"), QByteArray("[Settings]\r\nTitle=T\xe9l\xe9\r\nRows=2\r\n"));
    // A byte that is not valid UTF-8 makes Open refuse the whole file instead of guessing a code
    // page.
    EXPECT_EQ(config.Open(st.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::NotUtf8);
    // After the refusal the object stays closed and the Rows=2 in the file is not read. Save
    // returns false, so the file on disk keeps the bytes the editor saved.
    EXPECT_FALSE(config.IsOpen());
    EXPECT_EQ(config.Settings.Rows, 1);
    EXPECT_FALSE(config.Save());  // never written over
    EXPECT_EQ(ConfigOpenMessage(TConfigOpen::NotUtf8), QStringLiteral("Please change codepage of TCinfig.ini to utf8 and run again"));

    // UTF-16 as Notepad writes "Unicode".
    st.WriteFile(QStringLiteral("TConfig.ini"), QByteArray("\xff\xfe[\0S\0]\0", 8));
    // The same object is reused; a UTF-16 file is refused with the same result.
    EXPECT_EQ(config.Open(st.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::NotUtf8);

    // A byte-order mark is fine.
    st.WriteFile(QStringLiteral("TConfig.ini"), QByteArray("\xEF\xBB\xBF[Settings]\nRows=2\n"));
    // A leading UTF-8 byte-order mark is skipped, so the section header after it is still
    // recognised and Rows reads as 2.
    EXPECT_EQ(config.Open(st.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    EXPECT_EQ(config.Settings.Rows, 2);
}

TEST(ConsoleConfig, SaveWritesTheSchemaAndKeepsTheRest)
{
    TestStation st;
    // The file holds keys outside the schema (MyKey and the Drives and Formats sections) and a
    // Channels entry at index 5 that the saved list no longer has.
    st.WriteFile(QStringLiteral("TConfig.ini"), QByteArray("[Settings]\nRows=2\nMyKey=kept\n[Drives]\nD=/srv/rec\n[Formats]\nMyTS=ts:-f mpegts\n"
                                                           "[Channels]\nCh5=OLD/5\n"));
    TConsoleConfig config;
    ASSERT_EQ(config.Open(st.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    config.Settings.Title = QStringLiteral("Morning & Night");
    config.Settings.ClientServer = 1;
    config.Settings.LogSize = 100;
    // Entries now holds only an index 0 entry; Save rewrites the whole Channels section, so Ch5 is
    // gone afterwards.
    config.Channels.Entries = {{0, QStringLiteral("STUDIO1/3")}};
    // The "=" inside the password must survive the round trip even though the line itself is split
    // at its first "=".
    config.Login.Entries.push_back({QStringLiteral("\\\\NAS\\rec"), QStringLiteral("op"), QStringLiteral("x=y")});
    ASSERT_TRUE(config.Save()) << config.LastError().toStdString();

    QFile f(st.Dir() + QStringLiteral("TConfig.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));  // UTF-8 with a byte-order mark

    // A second object reads the file as a later start would, so it sees only what Save wrote.
    TConsoleConfig again;
    ASSERT_EQ(again.Open(st.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    EXPECT_EQ(again.Settings.Title, QStringLiteral("Morning & Night"));
    EXPECT_TRUE(again.Settings.IsClientServer());
    EXPECT_EQ(again.Settings.LogSize, 100);
    // Rows was never changed in memory, so the hand-written 2 is still there.
    EXPECT_EQ(again.Settings.Rows, 2);
    ASSERT_EQ(again.Channels.Entries.size(), 1u);  // the section is replaced whole
    EXPECT_EQ(again.Channels.Entry(0), QStringLiteral("STUDIO1/3"));
    ASSERT_EQ(again.Login.Entries.size(), 1u);
    EXPECT_EQ(again.Login.Entries[0].Password, QStringLiteral("x=y"));
    // Ini() exposes the raw file, which shows that unknown keys and sections were kept.
    EXPECT_EQ(again.Ini().ReadString(QStringLiteral("Settings"), QStringLiteral("MyKey"), QString()), QStringLiteral("kept"));
    EXPECT_EQ(again.Ini().ReadString(QStringLiteral("Drives"), QStringLiteral("D"), QString()), QStringLiteral("/srv/rec"));
    EXPECT_EQ(again.Ini().ReadString(QStringLiteral("Formats"), QStringLiteral("MyTS"), QString()), QStringLiteral("ts:-f mpegts"));
}

// One write policy for every writer: only what changed goes into the file.
TEST(ConsoleConfig, SaveWritesOnlyWhatChanged)
{
    TestStation st;
    // LogSize is written at its default value, and Player has a DeviceID; nothing else is in the
    // file.
    st.WriteFile(QStringLiteral("TConfig.ini"), QByteArray("[Settings]\nRows=2\nLogSize=10000\n[Player]\nDeviceID=0\n"));
    TConsoleConfig config;
    ASSERT_EQ(config.Open(st.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    config.Player.VideoFormatID = 4;  // what the player's output setup changes
    ASSERT_TRUE(config.Save()) << config.LastError().toStdString();
    QFile f(st.Dir() + QStringLiteral("TConfig.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("VideoFormatID=4")));
    EXPECT_TRUE(text.contains(QStringLiteral("LogSize=10000"))) << "a key written by hand stays, even at its default";
    // Every name here still holds its default in memory and was absent from the file, so Save must
    // not add it.
    for (const char* absent : {"Title=", "BufferSize=", "ShowLogs=", "[OverlayTimecode]", "[PVW]", "[Channels]", "[Login]", "AudioFormatID="})
        EXPECT_FALSE(text.contains(QString::fromLatin1(absent))) << absent << " was never changed:\n" << text.toStdString();
}
