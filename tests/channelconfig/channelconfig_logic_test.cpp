// The channel editor's decisions without a screen: the parameter grid, the tree's structure,
// the restart decision, saving with the active profile, export and import.
#include "channelconfig_logic.h"
#include "inifile.h"
#include "test_station.h"

#include <gtest/gtest.h>

namespace {

// Builds an IniFile in memory with no file name from literal text, so Load can be fed a channel
// without touching disk.
IniFile FromText(const char* text)
{
    IniFile ini;
    ini.SetText(QString::fromUtf8(text));
    return ini;
}

// Three profiles in title order A, B, C (sections Rec3, X, Profile0), B with three encoders.
const char* kChannel = "[Settings]\nActiveProfile=X\nRecordMode=1\n"
                       "[Profile0]\nTitle=C\n"
                       "[X]\nTitle=B\nEncoders=3\n"
                       "[XEncoder0]\nTitle=first\nFormat=1\nFormatParams1=yuv420p;;;ultrafast;1M;;\nDestinations=1\n"
                       "[XEncoder0Path0]\nTitle=d0\nRoot=/srv/a/\n"
                       "[XEncoder1]\nTitle=second\nFormat=0\n"
                       "[XEncoder2]\nTitle=third\nFormat=3\nFormatParams3=128k;;;2M;;;;\nDestinations=1\n"
                       "[XEncoder2Path0]\nTitle=d2\nRoot=/srv/c/\nStorageCapacity=7\n"
                       "[Rec3]\nTitle=A\n";

TEST(ChannelConfigLogic, ParameterGridRowsAndCollectedText)
{
    // The parameter names are the #Name# markers in the template, in order: VBitrate, VideoWidth,
    // VideoHeight.
    const QString templ = QStringLiteral("-b:v #VBitrate# -s #VideoWidth#x#VideoHeight#");
    using Rows = std::vector<TParamRow>;
    struct Case {
        const char* values;
        Rows rows;
    } cases[] = {
        {"4000k;1920;1080;", Rows{{"VBitrate", "4000k"}, {"VideoWidth", "1920"}, {"VideoHeight", "1080"}}},
        // Values missing at the end are empty; a last value without ";" counts as missing.
        {"4000k;", Rows{{"VBitrate", "4000k"}, {"VideoWidth", ""}, {"VideoHeight", ""}}},
        {"4000k;1920", Rows{{"VBitrate", "4000k"}, {"VideoWidth", ""}, {"VideoHeight", ""}}},
        {"", Rows{{"VBitrate", ""}, {"VideoWidth", ""}, {"VideoHeight", ""}}},
    };
    // Each value is matched to its name by position after splitting the stored text at ";".
    for (const Case& c : cases)
        EXPECT_EQ(TChannelConfigLogic::ParamRows(templ, QString::fromUtf8(c.values)), c.rows) << c.values;
    // Clearing the second value of 4000k;1920;1080; stores 4000k;;1080;.
    EXPECT_EQ(TChannelConfigLogic::CollectParams({"4000k", "", "1080"}), QStringLiteral("4000k;;1080;"));
    // A template without markers gives no rows; the stored values are then ignored.
    EXPECT_TRUE(TChannelConfigLogic::ParamRows(QStringLiteral("-vn -c:a mp3"), QStringLiteral("x;")).empty());
    // "#lone" has no closing "#", so it names no parameter.
    EXPECT_EQ(TChannelConfigLogic::ParamRows(QStringLiteral("-a #lone"), QString()).size(), 0u) << "a lone # names no parameter";
}

TEST(ChannelConfigLogic, DeletingTheMiddleEncoderKeepsTheOthersWhole)
{
    TChannelConfigLogic logic;
    // Sorted by title, the profiles are A (Rec3), B (X), C (Profile0), so X sits at index 1.
    logic.Load(FromText(kChannel), QStringLiteral("X"));
    ASSERT_EQ(logic.Profiles.size(), 3u);
    ASSERT_EQ(logic.Profiles[1].Name, QStringLiteral("X"));
    EXPECT_FALSE(logic.CanDelete(TNodePath{1})) << "a profile with encoders";
    EXPECT_FALSE(logic.CanDelete(TNodePath{1, 0})) << "an encoder with a destination";
    // Encoder 1 ("second") has no Destinations key, so it is the only deletable node under X.
    ASSERT_TRUE(logic.CanDelete(TNodePath{1, 1}));
    logic.Delete(TNodePath{1, 1});
    const TProfile& p = logic.Profiles[1];
    ASSERT_EQ(p.Encoder.size(), 2u);
    EXPECT_EQ(p.Encoder[0].Title, QStringLiteral("first"));
    // Deleting index 1 shifts "third" down to index 1; the checks after this confirm that its
    // format row, its parameters for that row, and its destination moved with it.
    EXPECT_EQ(p.Encoder[1].Title, QStringLiteral("third"));
    EXPECT_EQ(p.Encoder[1].FormatIdx, 3);
    EXPECT_EQ(p.Encoder[1].FormatParams[3], QStringLiteral("128k;;;2M;;;;"));
    ASSERT_EQ(p.Encoder[1].Destinations.size(), 1u);
    EXPECT_EQ(p.Encoder[1].Destinations[0].Root, QStringLiteral("/srv/c/"));
    // Title resolves paths against the shifted list, so 1,1,0 is now d2.
    EXPECT_EQ(logic.Title(TNodePath{1, 1, 0}), QStringLiteral("d2"));

    // The only node of a tree stays.
    TChannelConfigLogic single;
    single.Load(FromText("[Settings]\nActiveProfile=P\n[P]\nTitle=P\n"), QStringLiteral("P"));
    // A tree whose single node is its only profile refuses the delete.
    EXPECT_FALSE(single.CanDelete(TNodePath{0}));
}

TEST(ChannelConfigLogic, NeedRestartTable)
{
    struct Case {
        const char* what;
        std::function<void(TChannelConfigLogic&)> edit;
        bool restart;
    } cases[] = {
        {"nothing", [](TChannelConfigLogic&) {}, false},
        {"a title", [](TChannelConfigLogic& l) { l.Rename(TNodePath{1}, QStringLiteral("Renamed")); }, false},
        {"the duration", [](TChannelConfigLogic& l) { l.Profiles[1].Duration = 900; }, false},
        {"a destination root", [](TChannelConfigLogic& l) { l.Profiles[1].Encoder[0].Destinations[0].Root = "/x/"; }, false},
        {"an encoder added", [](TChannelConfigLogic& l) { l.Add(TNodePath{1}, QStringLiteral("new")); }, true},
        {"a destination added to the first encoder",
         [](TChannelConfigLogic& l) {
             // Encoder 0 ("first") already has one destination, so this adds a second one.
             l.Add(TNodePath{1, 0}, QStringLiteral("new"));
         },
         true},
        {"the input type", [](TChannelConfigLogic& l) { l.Profiles[0].InputType = 2; }, true},
        {"a new profile", [](TChannelConfigLogic& l) { l.NewProfile(QStringLiteral("D")); }, true},
        // Deleting the first profile moves the active one from Profile1 to Profile0.
        {"a profile before the active one deleted", [](TChannelConfigLogic& l) { l.Delete(TNodePath{0}); }, true},
    };
    for (const Case& c : cases) {
        // A channel the editor saved before: the active profile keeps its section, so only
        // the edits count.
        IniFile saved = FromText(kChannel);
        TChannelConfigLogic before;
        before.Load(saved, QStringLiteral("X"));
        // Saving renames the sections to Profile0..2 in title order, so B is stored as Profile1;
        // reloading with that name makes only the edit in each case count.
        SaveAllProfiles(before.Profiles, saved);  // in memory: the file has no name
        TChannelConfigLogic logic;
        logic.Load(saved, QStringLiteral("Profile1"));
        // B stays at index 1 after the round trip, which the cases rely on.
        ASSERT_EQ(logic.ActiveIndex(), 1);
        // A change to profile 0's input type also needs a restart, although the active profile is
        // 1.
        c.edit(logic);
        EXPECT_EQ(logic.NeedRestart(), c.restart) << c.what;
    }
}

TEST(ChannelConfigLogic, SavePointsActiveProfileAtTheActiveProfilesNewSection)
{
    TestStation station;
    // Each case loads and saves this real file, because Save writes to disk and the result is read
    // back from it.
    const QString file = station.Dir() + QStringLiteral("Channels/Rec3.ini");
    station.WriteFile(QStringLiteral("Channels/Rec3.ini"), kChannel);
    struct Case {
        const char* what;
        const char* active;
        std::function<void(TChannelConfigLogic&)> edit;
        const char* section;  // the new ActiveProfile
        const char* title;    // the title found there
    } cases[] = {
        {"active in the middle", "X", [](TChannelConfigLogic&) {}, "Profile1", "B"},
        {"active named after the engine", "Rec3", [](TChannelConfigLogic&) {}, "Profile0", "A"},
        {"active already Profile0 but sorted last", "Profile0", [](TChannelConfigLogic&) {}, "Profile2", "C"},
        {"a profile before it deleted", "Profile0", [](TChannelConfigLogic& l) { l.Delete(TNodePath{0}); }, "Profile1", "C"},
        {"the active one deleted", "Rec3", [](TChannelConfigLogic& l) { l.Delete(TNodePath{0}); }, "Profile0", "B"},
        {"section names match without regard to case", "rec3", [](TChannelConfigLogic&) {}, "Profile0", "A"},
    };
    for (const Case& c : cases) {
        IniFile ini(file);
        TChannelConfigLogic logic;
        logic.Load(ini, QString::fromUtf8(c.active));
        c.edit(logic);
        QString error;
        ASSERT_TRUE(logic.Save(ini, &error)) << error.toStdString();
        const IniFile back(file);
        const QString section = back.ReadString("Settings", "ActiveProfile", QString());
        EXPECT_EQ(section, QString::fromUtf8(c.section)) << c.what;
        // The title under the new ActiveProfile section confirms it names the same profile, not
        // just a section of that name.
        EXPECT_EQ(back.ReadString(section, "Title", QString()), QString::fromUtf8(c.title)) << c.what;
        EXPECT_EQ(back.ReadInteger("Settings", "RecordMode", 0), 1) << "channel settings stay";
        // The original text is restored so each case starts from the same three sections.
        station.WriteFile(QStringLiteral("Channels/Rec3.ini"), kChannel);
    }
    // A renamed active section alone needs no restart: the engine reads ActiveProfile on "Reload".
    IniFile ini(file);
    TChannelConfigLogic logic;
    logic.Load(ini, QStringLiteral("X"));
    EXPECT_FALSE(logic.NeedRestart()) << "X becomes Profile1, nothing else changed";
}

TEST(ChannelConfigLogic, SaveFailureIsReported)
{
    TestStation station;
    // The folder does not exist, so writing the file must fail.
    IniFile ini(station.Dir() + QStringLiteral("missing-folder/Rec1.ini"));
    TChannelConfigLogic logic;
    logic.Load(FromText(kChannel), QStringLiteral("X"));
    QString error;
    EXPECT_FALSE(logic.Save(ini, &error));
    // The failure comes with a non-empty error text for the caller to show.
    EXPECT_FALSE(error.isEmpty());
}

TEST(ChannelConfigLogic, ExportThenImportGivesTheSameProfiles)
{
    TestStation station;
    TChannelConfigLogic logic;
    logic.Load(FromText(kChannel), QStringLiteral("X"));
    // Two profiles with one name must not end in one section.
    logic.Profiles[2].Name = QStringLiteral("x");
    logic.Profiles[2].Encoder.resize(1);
    // Profile C gets an encoder of its own, so the encoder comparison after import covers more
    // than one profile.
    logic.Profiles[2].Encoder[0].Title = QStringLiteral("own");
    const QString file = station.Dir() + QStringLiteral("set.ini");
    // A file that already exists shows that exporting adds sections and keeps the ones present.
    station.WriteFile(QStringLiteral("set.ini"), "[Other]\nKeep=1\n");
    QString error;
    ASSERT_TRUE(TChannelConfigLogic::ExportProfiles(logic.Profiles, file, &error)) << error.toStdString();
    const IniFile exported(file);
    EXPECT_EQ(exported.ReadString("Other", "Keep", QString()), QStringLiteral("1")) << "existing sections stay";
    EXPECT_EQ(exported.ReadString("x_2", "Title", QString()), QStringLiteral("C"));

    TChannelConfigLogic imported;
    // The target starts with a single profile, Q.
    imported.Load(FromText("[Settings]\nActiveProfile=Q\n[Q]\nTitle=Q\n"), QStringLiteral("Q"));
    ASSERT_TRUE(imported.ImportProfiles(file, &error)) << error.toStdString();
    // "Other" is a profile of the file too (every section is); the three exported follow by title.
    ASSERT_EQ(imported.Profiles.size(), 4u);
    std::vector<TProfile> same(imported.Profiles.begin(), imported.Profiles.begin() + 3);
    // Beyond ProfileListsEqual, the loop below compares titles, encoder counts and every encoder's
    // title and FormatParams one by one.
    EXPECT_TRUE(ProfileListsEqual(same, logic.Profiles));
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(same[k].Title, logic.Profiles[k].Title);
        ASSERT_EQ(same[k].Encoder.size(), logic.Profiles[k].Encoder.size());
        for (std::size_t e = 0; e < same[k].Encoder.size(); ++e) {
            EXPECT_EQ(same[k].Encoder[e].Title, logic.Profiles[k].Encoder[e].Title);
            EXPECT_EQ(same[k].Encoder[e].FormatParams, logic.Profiles[k].Encoder[e].FormatParams);
        }
    }

    // A file without profiles, or no file, leaves the working copy as it was.
    station.WriteFile(QStringLiteral("empty.ini"), "[Settings]\nA=1\n");
    // The Settings section alone counts as no profile, so the import fails.
    EXPECT_FALSE(imported.ImportProfiles(station.Dir() + QStringLiteral("empty.ini"), &error));
    EXPECT_FALSE(imported.ImportProfiles(station.Dir() + QStringLiteral("none.ini"), &error));
    // Neither failed import touched the four profiles already loaded.
    EXPECT_EQ(imported.Profiles.size(), 4u);
}

TEST(ChannelConfigLogic, StorageCapacityAcceptsWholeNumbersOnly)
{
    // An empty text reads as 0, surrounding spaces are trimmed, and anything else that is not a
    // non-negative whole number fitting qint64 is rejected; 20 nines exceed the 19-digit qint64
    // range.
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"", 0},
        {"0", 0},
        {"500", 500},
        {" 12 ", 12},
        {"12a", std::nullopt},
        {"1O", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(TChannelConfigLogic::ParseStorageCapacity(QString::fromUtf8(text)), value) << text;
}

TEST(ChannelConfigLogic, TreeNodesAndFirstNodeByTitle)
{
    TChannelConfigLogic logic;
    // E (Early) sorts before N (News), and E's encoder is also titled News.
    logic.Load(FromText("[Settings]\nActiveProfile=N\n[E]\nTitle=Early\nEncoders=1\n[EEncoder0]\nTitle=News\n"
                        "[N]\nTitle=News\n"),
               QStringLiteral("N"));
    // The encoder of the earlier profile comes first in tree order.
    EXPECT_EQ(logic.FindNode(QStringLiteral("News")), (TNodePath{0, 0}));
    // A title found nowhere gives a path of level -1.
    EXPECT_EQ(logic.FindNode(QStringLiteral("Nothing")).Level(), -1);
    const TNodePath added = logic.NewProfile(QStringLiteral("Fresh"));
    EXPECT_EQ(added, TNodePath{2});
    // The new section is named Rec2 here, after its index 2.
    EXPECT_EQ(logic.Profiles[2].Name, QStringLiteral("Rec2"));
    EXPECT_TRUE(logic.Profiles[2].Encoder.empty());
    // New items start from the stored defaults, not from zeros (a grey, silent, nameless channel).
    EXPECT_EQ(logic.Profiles[2].Duration, 60);
    EXPECT_TRUE(logic.Profiles[2].OnTime);
    EXPECT_EQ(FiltersToText(logic.Profiles[2].Filters), QStringLiteral("0,0,1,0,0,100,0,0,0,12,-50,w"));
    EXPECT_EQ(logic.Add(TNodePath{2}, QStringLiteral("enc")), (TNodePath{2, 0}));
    // A destination can only be added under an encoder, and nothing can be added under a
    // destination, which gives -1.
    EXPECT_EQ(logic.Add(TNodePath{2, 0}, QStringLiteral("dest")), (TNodePath{2, 0, 0}));
    const TDestination& d = logic.Profiles[2].Encoder[0].Destinations[0];
    EXPECT_EQ(d.Title, QStringLiteral("dest"));
    EXPECT_EQ(d.FileName, QStringLiteral("HH-NN-SS"));
    EXPECT_EQ(d.DTFMT, QStringLiteral("yyyymmdd"));
    EXPECT_EQ(logic.Add(TNodePath{2, 0, 0}, QStringLiteral("none")).Level(), -1);
    // Six nodes: E, its encoder, N, Fresh, enc and dest.
    EXPECT_EQ(logic.Nodes().size(), 6u);
}

}  // namespace
