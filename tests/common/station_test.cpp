/*
 * Tests how the station folder is found, from INGEST_HOME or from where the program is installed,
 * along with the fallbacks for TConfig.ini, the Common and Fonts folders, and how Windows drive
 * paths become native paths through the [Drives] section.
 */
#include "station.h"
#include "test_station.h"

#include <QDir>
#include <gtest/gtest.h>

TEST(Station, AppDirFollowsIngestHome)
{
    TestStation station;
    EXPECT_EQ(AppDir(), station.Dir());
    EXPECT_EQ(StationNamespace(), station.Namespace());
}

TEST(Station, InstalledProgramsUseTheSystemStation)
{
    struct Case {
        const char* program;
        const char* home;
        const char* station;
    };
    // Only the exact folders /usr/bin/ and /usr/lib/ingest/ map to /var/lib/ingest/, and only when
    // no home is given; a given home wins and gains a trailing slash, and any other program folder
    // is the station itself.
    const Case cases[] = {
        {"/usr/bin/", "", "/var/lib/ingest/"},                                 // the console from the desktop entry
        {"/usr/lib/ingest/", "", "/var/lib/ingest/"},                          // ingest-ctl-media
        {"/usr/bin/", "/srv/news", "/srv/news/"},                              // INGEST_HOME still names another
        {"/home/op/src/build/main/bin/", "", "/home/op/src/build/main/bin/"},  // a build folder
        {"/usr/bin/x/", "", "/usr/bin/x/"},                                    // only the folders themselves
        {"/opt/ingest/", "/var/lib/ingest", "/var/lib/ingest/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StationDirFor(QLatin1String(c.program), QLatin1String(c.home)), QLatin1String(c.station)) << c.program << " " << c.home;
}

TEST(Station, ConfigFileNameFallsBackTwoLevelsUp)
{
    TestStation outer;
    // A program folder two levels below a folder that holds TConfig.ini.
    outer.WriteFile(QStringLiteral("TConfig.ini"), "[Settings]\n");
    QDir(outer.Dir()).mkpath(QStringLiteral("a/b"));
    qputenv("INGEST_HOME", QFile::encodeName(outer.Dir() + QStringLiteral("a/b")));
    // Each test here resets after changing the home or the [Drives] section and before any lookup.
    ResetStationCache();
    EXPECT_EQ(ConfigFileName(), outer.Dir() + QStringLiteral("TConfig.ini"));
    // Once the program folder has its own file, that one wins.
    outer.WriteFile(QStringLiteral("a/b/TConfig.ini"), "[Settings]\n");
    // No reset comes before this check: the lookup is expected to find the new file at once.
    EXPECT_EQ(ConfigFileName(), outer.Dir() + QStringLiteral("a/b/TConfig.ini"));
}

TEST(Station, FontsAndCommonFolders)
{
    TestStation outer;
    QDir(outer.Dir()).mkpath(QStringLiteral("prog"));
    qputenv("INGEST_HOME", QFile::encodeName(outer.Dir() + QStringLiteral("prog")));
    ResetStationCache();
    // With neither folder present, the two lookups fall back to different candidates; once
    // Common/Fonts exists it is preferred, and prog/Fonts beside the program beats it.
    EXPECT_EQ(CommonDir(), outer.Dir() + QStringLiteral("Common/")) << "first candidate when nothing exists";
    EXPECT_EQ(FontsDir(), outer.Dir() + QStringLiteral("Fonts/")) << "last candidate when nothing exists";
    QDir(outer.Dir()).mkpath(QStringLiteral("Common/Fonts"));
    EXPECT_EQ(CommonDir(), outer.Dir() + QStringLiteral("Common/"));
    EXPECT_EQ(FontsDir(), outer.Dir() + QStringLiteral("Common/Fonts/"));
    QDir(outer.Dir()).mkpath(QStringLiteral("prog/Fonts"));
    EXPECT_EQ(FontsDir(), outer.Dir() + QStringLiteral("prog/Fonts/"));
}

TEST(Station, NativePathTable)
{
    TestStation station;
    station.WriteFile(QStringLiteral("TConfig.ini"), "[Drives]\nD=/srv/recordings\ne=/mnt/e/\n");
    ResetStationCache();
    const QString home = station.Dir();
    // Drive letters match in either case and map through [Drives], with or without a trailing
    // slash there; an unlisted letter such as c maps under Drives/ in the station, and paths
    // without a drive only have their backslashes turned.
    const struct {
        QString text, native;
    } cases[] = {
        {"d:\\News\\2024\\a.mp4", "/srv/recordings/News/2024/a.mp4"},
        {"D:\\", "/srv/recordings/"},
        {"e:\\x", "/mnt/e/x"},
        {"c:\\", home + "Drives/c/"},
        {"C:\\rec\\yyyy\\", home + "Drives/c/rec/yyyy/"},
        {"/srv/rec/a.ts", "/srv/rec/a.ts"},
        {"relative\\file.ts", "relative/file.ts"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativePath(c.text), c.native) << c.text.toStdString();
}

TEST(Station, DriveRoot)
{
    TestStation station;
    EXPECT_EQ(DriveRoot(QStringLiteral("c:\\rec\\a.mp4")), QStringLiteral("c:\\"));
    // For a native path the root is the top folder of its file system, /proc/ here.
    EXPECT_EQ(DriveRoot(QStringLiteral("/proc/self/status")), QStringLiteral("/proc/"));
    // A path that does not exist yet is measured on the nearest folder that does.
    EXPECT_EQ(DriveRoot(QStringLiteral("/proc/no/such/folder")), QStringLiteral("/proc/"));
}
