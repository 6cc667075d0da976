/*
 * Exercises the channel-file layer: reading the profile list, loading profiles with their encoder
 * and destination sections, saving one profile or all of them, and comparing and copying profiles.
 * It also covers the comma text form of filters, the joined-lines form of lists and the [Settings]
 * section. Section names are built from the profile name plus EncoderN and PathM suffixes, so a
 * profile's encoder and path sections are found by name, not by nesting. Files come either from
 * TestStation, which gives each test its own folder, or from FromText, which parses text into an
 * IniFile built without a path.
 */
#include "profiles.h"
#include "test_station.h"

#include <QFile>
#include <gtest/gtest.h>
#include <functional>
#include <ostream>

// Readable failure messages for texts and lists.
void PrintTo(const QStringList& l, std::ostream* os) { *os << '{' << l.join(QStringLiteral(" | ")).toStdString() << '}'; }

namespace {

// Gives an empty array when the file cannot be opened, so a missing file fails the byte
// comparisons instead of stopping the test.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

IniFile FromText(const char* text)
{
    IniFile ini;
    ini.SetText(QString::fromUtf8(text));
    return ini;
}

// Loads into a default-constructed profile, so keys that LoadProfile does not read keep the
// TProfile defaults, which several table rows rely on.
TProfile Loaded(const IniFile& ini, const QString& section)
{
    TProfile p;
    LoadProfile(ini, section, p);
    return p;
}

// Every stored field of two profiles, with the field's name in the failure message.
void ExpectSameStored(const TProfile& a, const TProfile& b)
{
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Title, b.Title);
    EXPECT_EQ(a.InputType, b.InputType);
    EXPECT_EQ(a.DeckCard, b.DeckCard);
    EXPECT_EQ(a.DeckFormat, b.DeckFormat);
    EXPECT_EQ(a.DeckPixelFormat, b.DeckPixelFormat);
    EXPECT_EQ(a.DeckAudio, b.DeckAudio);
    EXPECT_EQ(a.FileName, b.FileName);
    EXPECT_EQ(a.URL, b.URL);
    EXPECT_EQ(a.Duration, b.Duration);
    EXPECT_EQ(a.OnTime, b.OnTime);
    // Filters are compared through their text form, so one comparison covers all twelve filter
    // values. ProfilesEqual is not used here because it ignores some stored fields, such as Title
    // and Duration.
    EXPECT_EQ(FiltersToText(a.Filters), FiltersToText(b.Filters));
    // ASSERT rather than EXPECT on the counts, because indexing the second list by the first
    // list's size could run past its end.
    ASSERT_EQ(a.Encoder.size(), b.Encoder.size());
    for (std::size_t i = 0; i < a.Encoder.size(); ++i) {
        const TEncoder& ea = a.Encoder[i];
        const TEncoder& eb = b.Encoder[i];
        EXPECT_EQ(ea.Title, eb.Title);
        EXPECT_EQ(ea.FormatIdx, eb.FormatIdx);
        // The whole FormatParams array is compared, so a parameter that moved to another index
        // also fails.
        EXPECT_EQ(ea.FormatParams, eb.FormatParams);
        EXPECT_EQ(ea.Ext, eb.Ext);
        EXPECT_EQ(ea.OutPutType, eb.OutPutType);
        ASSERT_EQ(ea.Destinations.size(), eb.Destinations.size());
        for (std::size_t j = 0; j < ea.Destinations.size(); ++j) {
            const TDestination& da = ea.Destinations[j];
            const TDestination& db = eb.Destinations[j];
            EXPECT_EQ(da.URLOut, db.URLOut);
            EXPECT_EQ(da.Title, db.Title);
            EXPECT_EQ(da.Root, db.Root);
            EXPECT_EQ(da.LogRoot, db.LogRoot);
            EXPECT_EQ(da.DTFMT, db.DTFMT);
            EXPECT_EQ(da.PreFix, db.PreFix);
            EXPECT_EQ(da.FileName, db.FileName);
            EXPECT_EQ(da.PersianCalander, db.PersianCalander);
            EXPECT_EQ(da.StorageCapacity, db.StorageCapacity);
        }
    }
}

// A channel file as the Windows programs leave it: UTF-8 BOM, CRLF, key and section names in
// mixed case, a key nobody knows, an encoder with two destinations and one without any.
const char* const WindowsFile = "\xEF\xBB\xBF[Settings]\r\n"
                                "ActiveProfile=Profile1\r\n"
                                "Filters=1\r\n"
                                "RecordMode=1\r\n"
                                "scheduler=1;0800;0900;\r\n"
                                "RemotePort=10000\r\n"
                                "[Profile0]\r\n"
                                "InputType=2\r\n"
                                "DeckCard=1\r\n"
                                "DeckFormat=9\r\n"
                                "DeckPixelFormat=1\r\n"
                                "DeckAudio=8\r\n"
                                "URL=\r\n"
                                "FileName=\r\n"
                                "Title=News HD\r\n"
                                "Duration=1800\r\n"
                                "OnTime=1\r\n"
                                "Filter.HueEnable=1\r\n"
                                "Filter.H=0.25\r\n"
                                "Filter.S=1.2\r\n"
                                "Filter.B=0.05\r\n"
                                "Filter.AudioFilterEnable=0\r\n"
                                "Filter.A=150\r\n"
                                "Filter.D=-3\r\n"
                                "Filter.DeInterlace=1\r\n"
                                "Filter.NREnable=0\r\n"
                                "Filter.NR=12\r\n"
                                "Filter.NF=-50\r\n"
                                "Filter.NT=w\r\n"
                                "Encoders=2\r\n"
                                "Operator=kept by nobody\r\n"
                                "[Profile0Encoder0]\r\n"
                                "Title=Archive\r\n"
                                "Format=3\r\n"
                                "Ext=mxf\r\n"
                                "OutPutType=0\r\n"
                                "FormatParams3=-b:v 50M\r\n"
                                "FormatParams30=-g 12\r\n"
                                "Destinations=2\r\n"
                                "[Profile0Encoder0Path0]\r\n"
                                "URL=udp://127.0.0.1:12345\r\n"
                                "Title=Main\r\n"
                                "Root=d:\\Archive\\\r\n"
                                "LogRoot=e:\\Logs\\\r\n"
                                "DTFMT=yyyy\\mm\\dd\\\r\n"
                                "Hijri=1\r\n"
                                "PreFix=NEWS-\r\n"
                                "FileName=HH-NN-SS\r\n"
                                "StorageCapacity=5000\r\n"
                                "[profile0encoder0path1]\r\n"
                                "url=udp://127.0.0.1:12346\r\n"
                                "TITLE=Backup\r\n"
                                "ROOT=\\\\nas\\rec\\\r\n"
                                "filename=GUID\r\n"
                                "[Profile0Encoder1]\r\n"
                                "Title=Proxy\r\n"
                                "Format=0\r\n"
                                "Ext=mp4\r\n"
                                "OutPutType=1\r\n"
                                "Destinations=0\r\n"
                                "[Profile1]\r\n"
                                "Title=Sport\r\n"
                                "InputType=1\r\n"
                                "URL=srt://127.0.0.1:9000\r\n"
                                "Duration=5\r\n";

}  // namespace

TEST(ChannelFile, WindowsFileLoadsFieldByFieldAndSurvivesSaving)
{
    TestStation station;
    station.WriteFile(QStringLiteral("Channels/Rec1.ini"), WindowsFile);
    const QString path = station.Dir() + QStringLiteral("Channels/Rec1.ini");
    IniFile ini(path);

    // Entries read Section=Title, one per profile. [Settings] and the encoder and path sections
    // are not listed as profiles.
    EXPECT_EQ(ReadProfileList(ini), (QStringList{QStringLiteral("Profile0=News HD"), QStringLiteral("Profile1=Sport")}));
    std::vector<TProfile> profiles;
    LoadAllProfiles(ini, profiles);
    ASSERT_EQ(profiles.size(), 2u);

    const TProfile& p = profiles[0];
    EXPECT_EQ(p.Name, QStringLiteral("Profile0"));
    EXPECT_EQ(p.Title, QStringLiteral("News HD"));
    EXPECT_EQ(p.InputType, 2);
    EXPECT_EQ(p.DeckCard, 1);
    EXPECT_EQ(p.DeckFormat, 9);
    EXPECT_EQ(p.DeckPixelFormat, 1);
    EXPECT_EQ(p.DeckAudio, 8);
    EXPECT_EQ(p.Duration, 1800);
    EXPECT_TRUE(p.OnTime);
    // The text order is HueEnable,H,S,B,AudioFilterEnable,A,D,DeInterlace,NREnable,NR,NF,NT.
    // Booleans set to 1 in the file print as -1 and cleared ones as 0, so HueEnable=1 and
    // DeInterlace=1 give the two -1 entries.
    EXPECT_EQ(FiltersToText(p.Filters), QStringLiteral("-1,0.25,1.2,0.05,0,150,-3,-1,0,12,-50,w"));
    ASSERT_EQ(p.Encoder.size(), 2u);
    const TEncoder& e0 = p.Encoder[0];
    EXPECT_EQ(e0.Title, QStringLiteral("Archive"));
    EXPECT_EQ(e0.FormatIdx, 3);
    EXPECT_EQ(e0.Ext, QStringLiteral("mxf"));
    EXPECT_EQ(e0.OutPutType, 0);
    // Only the keys FormatParams3 and FormatParams30 exist, so every other index below
    // FormatParamCount must read as empty. The array index is the number in the key name.
    for (int k = 0; k < FormatParamCount; ++k) {
        const QString expected = k == 3 ? QStringLiteral("-b:v 50M") : k == 30 ? QStringLiteral("-g 12") : QString();
        EXPECT_EQ(e0.FormatParams[std::size_t(k)], expected) << k;
    }
    ASSERT_EQ(e0.Destinations.size(), 2u);
    const TDestination& d0 = e0.Destinations[0];
    EXPECT_EQ(d0.URLOut, QStringLiteral("udp://127.0.0.1:12345"));
    EXPECT_EQ(d0.Title, QStringLiteral("Main"));
    // Backslashes in values are kept as written, with no escape handling, and the trailing
    // backslash of a root survives as well.
    EXPECT_EQ(d0.Root, QStringLiteral("d:\\Archive\\"));
    EXPECT_EQ(d0.LogRoot, QStringLiteral("e:\\Logs\\"));
    EXPECT_EQ(d0.DTFMT, QStringLiteral("yyyy\\mm\\dd\\"));
    // The file key is Hijri, and the loader stores it in PersianCalander.
    EXPECT_TRUE(d0.PersianCalander);
    EXPECT_EQ(d0.PreFix, QStringLiteral("NEWS-"));
    EXPECT_EQ(d0.FileName, QStringLiteral("HH-NN-SS"));
    EXPECT_EQ(d0.StorageCapacity, 5000);
    // Lower- and upper-case names, missing keys read as their defaults.
    const TDestination& d1 = e0.Destinations[1];
    EXPECT_EQ(d1.URLOut, QStringLiteral("udp://127.0.0.1:12346"));
    EXPECT_EQ(d1.Title, QStringLiteral("Backup"));
    EXPECT_EQ(d1.Root, QStringLiteral("\\\\nas\\rec\\"));
    EXPECT_EQ(d1.FileName, QStringLiteral("GUID"));
    // This section has no DTFMT key, so the destination default yyyymmdd appears. LogRoot has no
    // default and stays empty.
    EXPECT_EQ(d1.DTFMT, QStringLiteral("yyyymmdd"));
    EXPECT_EQ(d1.LogRoot, QString());
    EXPECT_FALSE(d1.PersianCalander);
    const TEncoder& e1 = p.Encoder[1];
    EXPECT_EQ(e1.Title, QStringLiteral("Proxy"));
    EXPECT_EQ(e1.OutPutType, 1);
    // Destinations=0 loads no destinations rather than one default entry.
    EXPECT_TRUE(e1.Destinations.empty());

    const TProfile& sport = profiles[1];
    EXPECT_EQ(sport.InputType, 1);
    EXPECT_EQ(sport.URL, QStringLiteral("srt://127.0.0.1:9000"));
    // The file says Duration=5. Values below ten load as 10, as the Duration rows of
    // LoadProfileCase also check.
    EXPECT_EQ(sport.Duration, 10);
    // Sport has no Filter keys, so its filters are the defaults, the same text that a profile
    // loaded from an empty file gives.
    EXPECT_EQ(FiltersToText(sport.Filters), QStringLiteral("0,0,1,0,0,100,0,0,0,12,-50,w"));

    // Saved in place and read again from disk: the same profiles, the file keeps its BOM, its
    // CRLF lines, the channel settings and the unknown key.
    for (const TProfile& q : profiles)
        ASSERT_TRUE(SaveProfile(q, ini, q.Name)) << ini.LastError().toStdString();
    // Raw bytes from disk, for the BOM and line-ending checks below.
    const QByteArray saved = ReadAll(path);
    EXPECT_TRUE(saved.startsWith("\xEF\xBB\xBF[Settings]\r\n"));
    EXPECT_FALSE(saved.contains("\n\n")) << "LF-only line";
    // Equal counts mean every LF in the file is preceded by a CR.
    EXPECT_EQ(saved.count("\n"), saved.count("\r\n"));
    IniFile again(path);
    // Operator is not a profile field, yet saving Profile0 in place kept it, so SaveProfile
    // rewrites its own keys instead of replacing the whole section.
    EXPECT_EQ(again.ReadString(QStringLiteral("Profile0"), QStringLiteral("Operator"), QString()), QStringLiteral("kept by nobody"));
    // The file wrote this key as scheduler, so reading it as Scheduler shows that key lookup
    // ignores case.
    EXPECT_EQ(again.ReadString(QStringLiteral("Settings"), QStringLiteral("Scheduler"), QString()), QStringLiteral("1;0800;0900;"));
    std::vector<TProfile> reloaded;
    LoadAllProfiles(again, reloaded);
    ASSERT_EQ(reloaded.size(), profiles.size());
    for (std::size_t k = 0; k < profiles.size(); ++k)
        ExpectSameStored(reloaded[k], profiles[k]);
    // Saving what was read back changes nothing more.
    for (const TProfile& q : reloaded)
        ASSERT_TRUE(SaveProfile(q, again, q.Name));
    // Byte-for-byte equal to the first save: once SaveProfile has written the file, saving the
    // loaded profiles again is stable.
    EXPECT_EQ(ReadAll(path), saved);
}

TEST(ChannelFile, SaveProfileWritesKeysInItsOrderAndDropsEmptyParameters)
{
    TestStation station;
    const QString path = station.Dir() + QStringLiteral("Channels/Rec2.ini");
    IniFile ini(path);
    TProfile p;
    p.Title = QStringLiteral("T");
    p.Encoder.resize(1);
    p.Encoder[0].FormatParams[3] = QStringLiteral("-crf 20");
    p.Encoder[0].Destinations.resize(1);
    // A fresh IniFile on a path with no file yet. The profile keeps its defaults apart from the
    // title, one parameter and one default destination.
    ASSERT_TRUE(SaveProfile(p, ini, QStringLiteral("P")));
    // Encoder sections are named profile name plus EncoderN, and path sections add PathM. They are
    // created in that order after the profile section.
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("P"), QStringLiteral("PEncoder0"), QStringLiteral("PEncoder0Path0")}));
    // The profile section holds its keys in this fixed order, with the filter keys after OnTime
    // and Encoders last.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("P")).join(u' '),
              QStringLiteral("InputType DeckCard DeckFormat DeckPixelFormat DeckAudio URL FileName Title Duration OnTime "
                             "Filter.HueEnable Filter.H Filter.S Filter.B Filter.AudioFilterEnable Filter.A Filter.D "
                             "Filter.DeInterlace Filter.NREnable Filter.NR Filter.NF Filter.NT Encoders"));
    // Of the FormatParams keys, only FormatParams3 is written, since it is the only non-empty
    // entry.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("PEncoder0")).join(u' '), QStringLiteral("Title Format Ext OutPutType FormatParams3 Destinations"));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("PEncoder0Path0")).join(u' '),
              QStringLiteral("URL Title Root LogRoot DTFMT Hijri PreFix FileName StorageCapacity"));

    // An entry that became empty loses its key; encoder and path sections beyond the new
    // counts stay in the file but are not listed as profiles.
    p.Encoder[0].FormatParams[3].clear();
    p.Encoder[0].FormatParams[7] = QStringLiteral("-g 50");
    p.Encoder[0].Destinations.clear();
    ASSERT_TRUE(SaveProfile(p, ini, QStringLiteral("P")));
    // A new IniFile on the same path, so these checks see what reached the disk.
    IniFile disk(path);
    // The key whose value became empty is removed, not written as an empty value.
    EXPECT_FALSE(disk.ValueExists(QStringLiteral("PEncoder0"), QStringLiteral("FormatParams3")));
    EXPECT_EQ(disk.ReadString(QStringLiteral("PEncoder0"), QStringLiteral("FormatParams7"), QString()), QStringLiteral("-g 50"));
    EXPECT_EQ(disk.ReadInteger(QStringLiteral("PEncoder0"), QStringLiteral("Destinations"), -1), 0);
    // The stale PEncoder0Path0 section stays in the file; Destinations=0 now hides it from
    // loading.
    EXPECT_TRUE(disk.SectionExists(QStringLiteral("PEncoder0Path0")));
    // Only P is listed, under its title T; its path section is not taken for a profile, even when
    // left over.
    EXPECT_EQ(ReadProfileList(disk), QStringList{QStringLiteral("P=T")});
}

TEST(ChannelFile, SaveAllProfilesRenamesSectionsInArrayOrder)
{
    TestStation station;
    // Zed comes before Alpha in the file, and ActiveProfile names Zed.
    station.WriteFile(QStringLiteral("Channels/Rec3.ini"), "[Settings]\nActiveProfile=Zed\n[Zed]\nTitle=Last\nEncoders=1\n[ZedEncoder0]\nTitle=E\n"
                                                           "[Alpha]\nTitle=First\n");
    const QString path = station.Dir() + QStringLiteral("Channels/Rec3.ini");
    IniFile ini(path);
    std::vector<TProfile> profiles;
    LoadAllProfiles(ini, profiles);  // list order: First (Alpha), Last (Zed)
    ASSERT_EQ(profiles.size(), 2u);
    // SaveAllProfiles names the sections Profile0, Profile1 and so on in the vector's order. So
    // Alpha becomes Profile0, and Zed becomes Profile1 along with its encoder. The old Alpha, Zed
    // and ZedEncoder0 sections are gone from the file.
    ASSERT_TRUE(SaveAllProfiles(profiles, ini));
    IniFile disk(path);
    EXPECT_EQ(disk.ReadSections(),
              (QStringList{QStringLiteral("Settings"), QStringLiteral("Profile0"), QStringLiteral("Profile1"), QStringLiteral("Profile1Encoder0")}));
    EXPECT_EQ(disk.ReadString(QStringLiteral("Profile0"), QStringLiteral("Title"), QString()), QStringLiteral("First"));
    EXPECT_EQ(disk.ReadString(QStringLiteral("Profile1Encoder0"), QStringLiteral("Title"), QString()), QStringLiteral("E"));
    // ActiveProfile is left as it was, still naming Zed, even though no Zed section remains.
    EXPECT_EQ(disk.ReadString(QStringLiteral("Settings"), QStringLiteral("ActiveProfile"), QString()), QStringLiteral("Zed"));

    // A file that cannot be written is reported, not hidden.
    IniFile unwritable(station.Dir() + QStringLiteral("no/such/folder/Rec3.ini"));
    // The folder does not exist, so writing fails: SaveAllProfiles returns false and LastError
    // holds a message.
    EXPECT_FALSE(SaveAllProfiles(profiles, unwritable));
    EXPECT_FALSE(unwritable.LastError().isEmpty());
}

// Profile listing: the rows are (file text, expected list).
struct ListCase {
    // The row name, which the name generator below also uses as the test's suffix.
    const char* name;
    const char* text;
    QStringList expected;
};

class ProfileList : public testing::TestWithParam<ListCase> {};

// Each row's text is parsed with FromText, so no file on disk is involved.
TEST_P(ProfileList, ListsEachProfileOnce) { EXPECT_EQ(ReadProfileList(FromText(GetParam().text)), GetParam().expected); }

// The sortedByTitle row puts B (Alpha) before C, which has no Title and is listed under its own
// name, before A (zulu). The encoder and path sections of A are never listed. The last rows use
// profile names that are prefixes of others (News and News2, Profile1 and Profile10), or own
// sections written in another case. In each of them, encoder and path sections are matched to
// their own profile and no extra entry appears.
INSTANTIATE_TEST_SUITE_P(Table, ProfileList,
                         testing::Values(ListCase{"empty", "", {}}, ListCase{"settingsOnly", "[settings]\nRecordMode=1\n", {}},
                                         ListCase{"sortedByTitleWithoutCase",
                                                  "[A]\nTitle=zulu\n[B]\nTitle=Alpha\n[C]\n[AEncoder0]\nTitle=x\n[AEncoder0Path0]\n",
                                                  {"B=Alpha", "C=C", "A=zulu"}},
                                         ListCase{"sameTitleBySection", "[Y]\nTitle=Same\n[X]\nTitle=Same\n", {"X=Same", "Y=Same"}},
                                         // A profile whose name extends a listed one is a profile of its own.
                                         ListCase{"newsAndNews2",
                                                  "[News]\nEncoders=1\n[NewsEncoder0]\n[News2]\nEncoders=1\n[News2Encoder0]\n[News2Encoder0Path0]\n",
                                                  {"News2=News2", "News=News"}},
                                         ListCase{"profile1AndProfile10",
                                                  "[Profile1]\nTitle=One\n[Profile1Encoder0]\n[Profile10]\nTitle=Ten\n[Profile10Encoder0]\n",
                                                  {"Profile1=One", "Profile10=Ten"}},
                                         ListCase{"ownSectionsInOtherCase", "[News]\n[newsencoder0]\n[NEWSENCODER0PATH0]\n", {"News=News"}}),
                         [](const auto& row) { return std::string(row.param.name); });

// LoadProfile on damaged or sparse files: each row checks what the profile reads as.
struct LoadCase {
    const char* name;
    const char* text;
    // Called with the profile loaded from section P of the row's text; it holds that row's
    // expectations.
    std::function<void(const TProfile&)> check;
};

class LoadProfileCase : public testing::TestWithParam<LoadCase> {};

// Always loads section P, so rows without a [P] section test a missing profile.
TEST_P(LoadProfileCase, LoadsWithDefaults) { GetParam().check(Loaded(FromText(GetParam().text), QStringLiteral("P"))); }

INSTANTIATE_TEST_SUITE_P(
    Table, LoadProfileCase,
    testing::Values(LoadCase{"missingSection", "[Settings]\nRecordMode=2\n",
                             [](const TProfile& p) {
                                 EXPECT_EQ(p.Name, QStringLiteral("P"));
                                 // With no section and no Title key, the title falls back to the
                                 // section name.
                                 EXPECT_EQ(p.Title, QStringLiteral("P"));
                                 // A missing Duration reads as 60, while values below ten read as
                                 // 10 in the rows below.
                                 EXPECT_EQ(p.Duration, 60);
                                 EXPECT_TRUE(p.Encoder.empty());
                                 EXPECT_FALSE(p.OnTime) << "no encoder: OnTime is never read";
                                 EXPECT_EQ(FiltersToText(p.Filters), QStringLiteral("0,0,1,0,0,100,0,0,0,12,-50,w"));
                             }},
                    LoadCase{"durationFiveIsTen", "[P]\nDuration=5\n", [](const TProfile& p) { EXPECT_EQ(p.Duration, 10); }},
                    LoadCase{"durationZeroIsTen", "[P]\nDuration=0\n", [](const TProfile& p) { EXPECT_EQ(p.Duration, 10); }},
                    LoadCase{"durationNegativeIsTen", "[P]\nDuration=-30\n", [](const TProfile& p) { EXPECT_EQ(p.Duration, 10); }},
                    LoadCase{"durationText", "[P]\nDuration=long\n", [](const TProfile& p) { EXPECT_EQ(p.Duration, 60); }},
                    LoadCase{"defaultsFromSettings", "[Settings]\nInputType=1\nOnTime=0\n[P]\nEncoders=1\n",
                             [](const TProfile& p) {
                                 // [P] has no InputType or OnTime, so both come from [Settings].
                                 // The Encoders=1 line is what makes OnTime get read at all.
                                 EXPECT_EQ(p.InputType, 1);
                                 EXPECT_FALSE(p.OnTime);
                             }},
                    LoadCase{"onTimeReadWithEncoder", "[P]\nEncoders=1\n", [](const TProfile& p) { EXPECT_TRUE(p.OnTime); }},
                    LoadCase{"wrongTypes",
                             "[P]\nInputType=file\nDeckCard=one\nFilter.S=much\nFilter.A=loud\nFilter.HueEnable=maybe\n"
                             "Encoders=two\n",
                             [](const TProfile& p) {
                                 // Values that do not parse read as each field's default: 0, 0, 1,
                                 // 100 and false. Encoders=two gives no encoders.
                                 EXPECT_EQ(p.InputType, 0);
                                 EXPECT_EQ(p.DeckCard, 0);
                                 EXPECT_EQ(p.Filters.S, 1);
                                 EXPECT_EQ(p.Filters.A, 100);
                                 EXPECT_FALSE(p.Filters.HueEnable);
                                 EXPECT_TRUE(p.Encoder.empty());
                             }},
                    LoadCase{"negativeCounts", "[P]\nEncoders=-2\n[PEncoder0]\nDestinations=-1\n",
                             [](const TProfile& p) { EXPECT_TRUE(p.Encoder.empty()); }},
                    LoadCase{"countsBeyondSections", "[P]\nEncoders=3\n[PEncoder0]\nTitle=Only\nDestinations=2\n",
                             [](const TProfile& p) {
                                 // Encoders=3 with only PEncoder0 present: missing encoder
                                 // sections still produce encoders with default fields, and the
                                 // title of encoder 2 reads as 2.
                                 ASSERT_EQ(p.Encoder.size(), 3u);
                                 EXPECT_EQ(p.Encoder[0].Title, QStringLiteral("Only"));
                                 EXPECT_EQ(p.Encoder[2].Title, QStringLiteral("2"));
                                 ASSERT_EQ(p.Encoder[0].Destinations.size(), 2u);
                                 const TDestination& d = p.Encoder[0].Destinations[1];
                                 // The second path of encoder 0 has no section, so every field is
                                 // its default, and its title reads as 01.
                                 EXPECT_EQ(d.Title, QStringLiteral("01"));
                                 EXPECT_EQ(d.Root, QStringLiteral("c:\\"));
                                 EXPECT_EQ(d.URLOut, QStringLiteral("udp://127.0.0.1:12345"));
                                 EXPECT_EQ(d.DTFMT, QStringLiteral("yyyymmdd"));
                                 EXPECT_EQ(d.FileName, QStringLiteral("HH-NN-SS"));
                                 EXPECT_EQ(d.StorageCapacity, 0);
                             }},
                    LoadCase{"hugeCountsBounded", "[P]\nEncoders=2000000000\n[PEncoder0]\nDestinations=2147483647\n",
                             [](const TProfile& p) {
                                 // Counts are capped at MaxProfileItems, so a huge count cannot
                                 // allocate billions of entries; the cap applies to destinations
                                 // too.
                                 ASSERT_EQ(p.Encoder.size(), std::size_t(MaxProfileItems));
                                 EXPECT_EQ(p.Encoder[0].Destinations.size(), std::size_t(MaxProfileItems));
                             }},
                    LoadCase{"storageCapacity64Bit", "[P]\nEncoders=1\n[PEncoder0]\nDestinations=1\n[PEncoder0Path0]\nStorageCapacity=8589934592\n",
                             [](const TProfile& p) { EXPECT_EQ(p.Encoder[0].Destinations[0].StorageCapacity, 8589934592LL); }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ChannelFile, LoadingKeepsOnTimeOfAProfileWithoutEncoders)
{
    TProfile p;
    p.OnTime = true;
    // LoadProfile writes into a profile that is already filled, so a field it skips keeps the
    // caller's value, even though both [Settings] and [P] hold OnTime=0.
    LoadProfile(FromText("[Settings]\nOnTime=0\n[P]\nOnTime=0\n"), QStringLiteral("P"), p);
    EXPECT_TRUE(p.OnTime) << "a profile without encoders keeps its OnTime";
}

TEST(Profiles, EqualityComparesWhatNeedsARestart)
{
    // Two encoders with one destination on the first, so the rows can drop an encoder, clear the
    // first one's destinations and resize the second one's.
    TProfile base = Loaded(FromText("[P]\nEncoders=2\n[PEncoder0]\nDestinations=1\n"), QStringLiteral("P"));
    // Changes that need a restart.
    const std::vector<std::pair<const char*, std::function<void(TProfile&)>>> restart = {
        {"InputType", [](TProfile& p) { p.InputType = 2; }},
        {"DeckCard", [](TProfile& p) { p.DeckCard = 1; }},
        {"DeckFormat", [](TProfile& p) { p.DeckFormat = 1; }},
        {"DeckPixelFormat", [](TProfile& p) { p.DeckPixelFormat = 1; }},
        {"DeckAudio", [](TProfile& p) { p.DeckAudio = 1; }},
        {"FileName", [](TProfile& p) { p.FileName = QStringLiteral("a.ts"); }},
        {"URL", [](TProfile& p) { p.URL = QStringLiteral("udp://127.0.0.1:1"); }},
        {"H", [](TProfile& p) { p.Filters.H = 0.5; }},
        {"S", [](TProfile& p) { p.Filters.S = 0.5; }},
        {"B", [](TProfile& p) { p.Filters.B = 0.5; }},
        {"A", [](TProfile& p) { p.Filters.A = 5; }},
        {"D", [](TProfile& p) { p.Filters.D = 5; }},
        {"DeInterlace", [](TProfile& p) { p.Filters.DeInterlace = true; }},
        {"NR", [](TProfile& p) { p.Filters.NR = 5; }},
        {"NF", [](TProfile& p) { p.Filters.NF = 5; }},
        {"NT", [](TProfile& p) { p.Filters.NT = QStringLiteral("v"); }},
        {"encoders", [](TProfile& p) { p.Encoder.pop_back(); }},
        {"firstDestinations", [](TProfile& p) { p.Encoder[0].Destinations.clear(); }},
    };
    // Changes that do not.
    const std::vector<std::pair<const char*, std::function<void(TProfile&)>>> same = {
        {"Title", [](TProfile& p) { p.Title = QStringLiteral("x"); }},
        {"Duration", [](TProfile& p) { p.Duration = 11; }},
        {"OnTime", [](TProfile& p) { p.OnTime = !p.OnTime; }},
        {"HueEnable", [](TProfile& p) { p.Filters.HueEnable = true; }},
        {"AudioFilterEnable", [](TProfile& p) { p.Filters.AudioFilterEnable = true; }},
        {"NREnable", [](TProfile& p) { p.Filters.NREnable = true; }},
        {"encoderFormat", [](TProfile& p) { p.Encoder[0].FormatIdx = 4; }},
        {"secondDestinations", [](TProfile& p) { p.Encoder[1].Destinations.resize(3); }},
        {"destinationRoot", [](TProfile& p) { p.Encoder[0].Destinations[0].Root = QStringLiteral("e:\\"); }},
    };
    // Each change is made to a fresh copy of base. It must show both in ProfilesEqual and in a
    // two-profile list where only the second entry differs.
    for (const auto& [name, change] : restart) {
        TProfile p = base;
        change(p);
        EXPECT_FALSE(ProfilesEqual(base, p)) << name;
        EXPECT_FALSE(ProfileListsEqual({base, base}, {base, p})) << name;
    }
    // Changes that must not count: the title, the timing fields, the filter enable flags, the
    // encoder format and anything about destinations other than the first encoder's count.
    for (const auto& [name, change] : same) {
        TProfile p = base;
        change(p);
        EXPECT_TRUE(ProfilesEqual(base, p)) << name;
        EXPECT_TRUE(ProfileListsEqual({base, p}, {base, base})) << name;
    }
    // Lists of different lengths differ even when every shared position matches; two empty lists
    // are equal.
    EXPECT_FALSE(ProfileListsEqual({base}, {base, base}));
    EXPECT_TRUE(ProfileListsEqual({}, {}));
}

TEST(Profiles, CopiesAreDeep)
{
    TProfile source = Loaded(FromText("[P]\nTitle=Src\nEncoders=1\n[PEncoder0]\nFormatParams2=x\nDestinations=1\n"), QStringLiteral("P"));
    TProfile copy;
    // Copies into a default profile. After that, every stored field matches, and the edits below
    // to the title, a parameter, a root and the destination count leave the source as it was.
    CopyProfile(source, copy);
    ExpectSameStored(copy, source);
    copy.Title = QStringLiteral("Copy");
    copy.Encoder[0].FormatParams[2] = QStringLiteral("y");
    copy.Encoder[0].Destinations[0].Root = QStringLiteral("z:\\");
    copy.Encoder[0].Destinations.emplace_back();
    EXPECT_EQ(source.Title, QStringLiteral("Src"));
    EXPECT_EQ(source.Encoder[0].FormatParams[2], QStringLiteral("x"));
    EXPECT_EQ(source.Encoder[0].Destinations[0].Root, QStringLiteral("c:\\"));
    EXPECT_EQ(source.Encoder[0].Destinations.size(), 1u);

    std::vector<TProfile> list{source, copy};
    std::vector<TProfile> listCopy;
    // Fills the empty listCopy with both profiles, including the copy's extra destination.
    CopyProfiles(list, listCopy);
    ASSERT_EQ(listCopy.size(), 2u);
    ExpectSameStored(listCopy[1], copy);
}

TEST(Filters, TextFormRoundTrips)
{
    // A profile loaded from an empty IniFile gives the default filters.
    TFilter f = Loaded(IniFile(), QStringLiteral("P")).Filters;
    EXPECT_EQ(FiltersToText(f), QStringLiteral("0,0,1,0,0,100,0,0,0,12,-50,w"));
    f.HueEnable = true;
    f.H = -0.5;
    f.S = 1.25;
    f.B = 0.05;
    f.NREnable = true;
    f.NT = QStringLiteral("c");
    const QString text = FiltersToText(f);
    // HueEnable and NREnable print as -1, the doubles in their shortest form, and NT as its text.
    EXPECT_EQ(text, QStringLiteral("-1,-0.5,1.25,0.05,0,100,0,0,-1,12,-50,c"));
    TFilter back;
    ASSERT_TRUE(TextToFilters(text, back));
    EXPECT_EQ(FiltersToText(back), text);
}

TEST(Filters, TextToFiltersReadsWordsAndRejectsDamagedText)
{
    TFilter f;
    // Truth words are accepted in any letter case, and NR accepts a fraction.
    ASSERT_TRUE(TextToFilters(QStringLiteral("TRUE,1.5,2,0,false,80,4,True,0,6.5,-40,v"), f));
    EXPECT_TRUE(f.HueEnable);
    EXPECT_EQ(f.H, 1.5);
    EXPECT_EQ(f.S, 2);
    EXPECT_FALSE(f.AudioFilterEnable);
    EXPECT_EQ(f.A, 80);
    EXPECT_EQ(f.D, 4);
    EXPECT_TRUE(f.DeInterlace);
    EXPECT_EQ(f.NR, 6.5);
    EXPECT_EQ(f.NF, -40);
    EXPECT_EQ(f.NT, QStringLiteral("v"));

    const TFilter before = f;
    // Rejected inputs: empty text, eleven or ten fields instead of twelve, a non-number, a
    // fraction for A, an NF of 99999999999 and nan for H.
    for (const char* bad : {"", "0,0,1,0,0,100,0,0,0,12,-50", "0,0,1,0,0,100,0,0,0,12", "x,0,1,0,0,100,0,0,0,12,-50,w",
                            "0,0,1,0,0,1.5,0,0,0,12,-50,w", "0,0,1,0,0,100,0,0,0,12,99999999999,w", "0,nan,1,0,0,100,0,0,0,12,-50,w"}) {
        EXPECT_FALSE(TextToFilters(QString::fromLatin1(bad), f)) << bad;
        // After each failed parse, f still prints the text it had, so a rejected string changes no
        // field.
        EXPECT_EQ(FiltersToText(f), FiltersToText(before)) << bad;
    }
}

TEST(Lists, JoinLinesPutsTheSeparatorAfterEveryLine)
{
    const QStringList list{QStringLiteral("Profile0=News"), QStringLiteral("Profile1=Sport")};
    const QString joined = JoinLines(list);
    EXPECT_EQ(joined, QStringLiteral("Profile0=News") + QChar(0x06D2) + QStringLiteral("Profile1=Sport") + QChar(0x06D2));
    // Splitting the joined text gives the list back, because the trailing separator does not
    // produce an extra empty line.
    EXPECT_EQ(SplitJoinedLines(joined), list);
    // An empty list joins to an empty string, and splitting an empty string gives no lines rather
    // than one empty line.
    EXPECT_EQ(JoinLines({}), QString());
    EXPECT_TRUE(SplitJoinedLines(QString()).isEmpty());
}

namespace {

TEST(ChannelSettings, ReadWithDefaultsAndActiveProfileMadeOnce)
{
    // With no [Settings] section, every field takes its default: empty texts, RecordMode 0,
    // FreezeDuration 10 and FreezeThreshold 1.
    const TChannelSettings none = ReadChannelSettings(FromText(""));
    EXPECT_TRUE(none.ActiveProfile.isEmpty());
    EXPECT_TRUE(none.Scheduler.isEmpty());
    EXPECT_EQ(none.RecordMode, 0);
    EXPECT_EQ(none.FreezeDuration, 10);
    EXPECT_EQ(none.FreezeThreshold, 1);
    const TChannelSettings set = ReadChannelSettings(
        FromText("[Settings]\nActiveProfile=P\nScheduler=1,2;08:00-09:00;;\nRecordMode=2\nFreezeDuration=30\nFreezeThreshold=x\n"));
    EXPECT_EQ(set.ActiveProfile, QStringLiteral("P"));
    // Scheduler is kept as raw text; its separators are not parsed here.
    EXPECT_EQ(set.Scheduler, QStringLiteral("1,2;08:00-09:00;;"));
    EXPECT_EQ(set.RecordMode, 2);
    EXPECT_EQ(set.FreezeDuration, 30);
    EXPECT_EQ(set.FreezeThreshold, 1) << "a damaged value reads as the default";

    TestStation station;
    const QString path = station.Dir() + QStringLiteral("Rec4.ini");
    IniFile file(path);
    // The file does not exist yet. EnsureActiveProfile writes ActiveProfile and a profile section
    // of that name whose Title is the name, and returns true on success.
    ASSERT_TRUE(EnsureActiveProfile(file, QStringLiteral("Rec4")));
    EXPECT_EQ(IniFile(path).ReadString("Settings", "ActiveProfile", QString()), QStringLiteral("Rec4"));
    EXPECT_EQ(IniFile(path).ReadString("Rec4", "Title", QString()), QStringLiteral("Rec4"));
    IniFile other(path);
    // A second IniFile on the same path sets another active profile and writes it to disk, so the
    // next call meets a file that already has one.
    other.WriteString("Settings", "ActiveProfile", "P");
    ASSERT_TRUE(other.UpdateFile());
    IniFile again(path);
    // Called again with Rec4, it returns true but leaves ActiveProfile as P.
    ASSERT_TRUE(EnsureActiveProfile(again, QStringLiteral("Rec4")));
    EXPECT_EQ(IniFile(path).ReadString("Settings", "ActiveProfile", QString()), QStringLiteral("P")) << "an active profile stays";
}

}  // namespace
