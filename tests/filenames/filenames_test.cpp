/*
 * Tests of how recording file names are made. MakeFileName builds a path from one destination of a
 * profile (root, date format and calendar, prefix, title, name pattern and the encoder's
 * extension), UniqueFileName adds an "_N" counter so that a name no file holds is returned, and
 * SafeFileName turns a title into one legal name component of at most 255 UTF-8 bytes. Each test
 * builds its profile with OneDestination and changes only the fields it checks; TestStation gives
 * the folder whose files the counters must step past.
 */
#include "filenames.h"
#include "profiles.h"
#include "station.h"
#include "test_station.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// A profile with one encoder and one destination holding the stored defaults.
TProfile OneDestination(const QString& ext)
{
    // The destination section is left empty, so LoadProfile fills it with the stored defaults; the
    // root stays at its default, which the table below expects as "c:\".
    IniFile ini;
    ini.SetText(QStringLiteral("[P]\nEncoders=1\n[PEncoder0]\nExt=%1\nDestinations=1\n[PEncoder0Path0]\n").arg(ext));
    TProfile p;
    LoadProfile(ini, QStringLiteral("P"), p);
    return p;
}

// A fixed start makes the time part exact: with the pattern "HH-NN-SS" 12:30:05 becomes
// "12-30-05".
const QDateTime kStart(QDate(2024, 3, 15), QTime(12, 30, 5));

}  // namespace

TEST(FileNames, MakeFileNameTable)
{
    const struct {
        const char* what;
        const char* dtfmt;
        bool hijri;
        const char* prefix;
        const char* title;
        const char* fileName;
        // A pattern rather than a string, because GUID names differ on every call; the doubled
        // backslashes match the "\" separators of the name.
        const char* expected;  // a regular expression
    } cases[] = {
        {"defaults", "yyyymmdd", false, "", "", "HH-NN-SS", R"(^c:\\2024031512-30-05\.mpg$)"},
        {"persian date", "yyyymmdd", true, "", "", "HH-NN-SS", R"(^c:\\1402122512-30-05\.mpg$)"},
        {"date folders", "yyyy\\mm\\dd\\", false, "News-", "", "HHNNSS", R"(^c:\\2024\\03\\15\\News-123005\.mpg$)"},
        {"title", "yyyymmdd", false, "", "Final", "HH_NN_SS", R"(^c:\\20240315Final12_30_05\.mpg$)"},
        {"guid", "yyyymmdd", false, "", "", "GUID", R"(^c:\\20240315[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.mpg$)"},
        // A "." in the date or prefix part must not swallow what follows it.
        {"dotted date and guid", "yyyy.mm.dd", false, "", "", "GUID", R"(^c:\\2024\.03\.15[0-9A-F-]{36}\.mpg$)"},
        {"dotted prefix", "yyyymmdd", false, "cam.1-", "", "HH-NN-SS", R"(^c:\\20240315cam\.1-12-30-05\.mpg$)"},
    };
    // A fresh profile for each case, so no field set by one case is seen by the next.
    for (const auto& c : cases) {
        TProfile p = OneDestination(QStringLiteral("mpg"));
        TDestination& d = p.Encoder[0].Destinations[0];
        d.DTFMT = QString::fromUtf8(c.dtfmt);
        d.PersianCalander = c.hijri;
        d.PreFix = QString::fromUtf8(c.prefix);
        d.FileName = QString::fromUtf8(c.fileName);
        // Trace of "defaults": date "20240315", then no prefix or title, then "12-30-05", then
        // ".mpg", under "c:\".
        const QString name = MakeFileName(p, 0, 0, kStart, QString::fromUtf8(c.title));
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.expected)).match(name).hasMatch()) << c.what << ": " << name.toStdString();
    }
    TProfile p = OneDestination(QStringLiteral("mpg"));
    // An encoder or destination index out of range gives an empty name rather than a failure.
    EXPECT_EQ(MakeFileName(p, 1, 0, kStart, {}), QString()) << "no such encoder";
    EXPECT_EQ(MakeFileName(p, 0, 3, kStart, {}), QString()) << "no such destination";
}

TEST(FileNames, SuccessiveDottedNamesDiffer)
{
    // Before the extension mend, every GUID name of a dotted date collapsed to the same name.
    TProfile p = OneDestination(QStringLiteral("mp4"));
    p.Encoder[0].Destinations[0].DTFMT = QStringLiteral("yyyy.mm.dd");
    p.Encoder[0].Destinations[0].FileName = QStringLiteral("GUID");
    // Two calls must give two GUIDs; equal names would mean the first "." of the date had been
    // taken as the start of the extension.
    EXPECT_NE(MakeFileName(p, 0, 0, kStart, {}), MakeFileName(p, 0, 0, kStart, {}));
}

TEST(FileNames, ManualNamesCountUp)
{
    TestStation station;
    TProfile p = OneDestination(QStringLiteral("mp4"));
    TDestination& d = p.Encoder[0].Destinations[0];
    d.Root = station.Dir() + QStringLiteral("rec/");
    // No date part, so the name is the root, the prefix and the counter alone.
    d.DTFMT = QString();
    d.PreFix = QStringLiteral("show");
    d.FileName = QStringLiteral("Manual");
    const QString first = MakeFileName(p, 0, 0, kStart, {});
    // With no file there yet the count starts at 1; each written file moves the next name one up.
    EXPECT_EQ(first, station.Dir() + QStringLiteral("rec/show_1.mp4"));
    station.WriteFile(QStringLiteral("rec/show_1.mp4"), "x");
    EXPECT_EQ(MakeFileName(p, 0, 0, kStart, {}), station.Dir() + QStringLiteral("rec/show_2.mp4"));
    station.WriteFile(QStringLiteral("rec/show_2.mp4"), "x");
    EXPECT_EQ(MakeFileName(p, 0, 0, kStart, {}), station.Dir() + QStringLiteral("rec/show_3.mp4"));
}

TEST(FileNames, UniqueFileNameRules)
{
    TestStation station;
    station.WriteFile(QStringLiteral("a.mp4"), "x");
    station.WriteFile(QStringLiteral("a_1.mp4"), "x");
    const QString dir = station.Dir();
    // "a.mp4" and "a_1.mp4" exist, so the counter steps to 2; with the third argument true the
    // expected answer is "a_1.mp4" although that file was written.
    EXPECT_EQ(UniqueFileName(dir + QStringLiteral("a.mp4"), QStringLiteral(".mp4"), false), dir + QStringLiteral("a_2.mp4"));
    EXPECT_EQ(UniqueFileName(dir + QStringLiteral("a.mp4"), QStringLiteral(".mp4"), true), dir + QStringLiteral("a_1.mp4"));
    EXPECT_EQ(UniqueFileName(dir + QStringLiteral("a.mp4"), QStringLiteral(".ts"), false), dir + QStringLiteral("a_2.mp4"))
        << "\".ts\" takes the name's own extension";
    // An empty name stays empty.
    EXPECT_EQ(UniqueFileName(QString(), QStringLiteral(".mp4"), false), QString());
    // Windows-style drive names are checked on the mapped folder.
    QDir(dir).mkpath(QStringLiteral("Drives/d/rec"));
    station.WriteFile(QStringLiteral("Drives/d/rec/m_1.mxf"), "x");
    // The existing "m_1.mxf" is found under the station's Drives/d/rec folder, yet the answer
    // keeps the drive form of the name.
    EXPECT_EQ(UniqueFileName(QStringLiteral("d:\\rec\\m"), QStringLiteral(".mxf"), false), QStringLiteral("d:\\rec\\m_2.mxf"));
}

TEST(FileNames, SafeFileName)
{
    // The byte counts matter because the 255-byte cut never splits a character.
    const QString e = QStringLiteral("\u00e9");         // 2 bytes of UTF-8
    const QString clef = QStringLiteral("\U0001D11E");  // 4 bytes, a surrogate pair
    struct Case {
        const char* what;
        QString in, out;
    };
    const Case cases[] = {
        {"separators and wildcards", QStringLiteral("a\\b/c:d?e*f\"g<h>i|j"), QStringLiteral("a-b-c-d-e-f-g-h-i-j")},
        {"no way up", QStringLiteral("../../etc"), QStringLiteral("..-..-etc")},
        {"plain", QStringLiteral("Rec3-0-00"), QStringLiteral("Rec3-0-00")},
        {"NUL", QStringLiteral("abc") + QChar(0) + QStringLiteral("tail"), QStringLiteral("abctail")},
        {"line breaks, tab, escape, DEL, C1", QStringLiteral("a\nb\r\tc\x1b\x7f\u0085d"), QStringLiteral("abcd")},
        {"a lone surrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), QStringLiteral("ab")},
        {"letters of any script stay", QStringLiteral("\u062E\u0628\u0631 ") + e + clef, QStringLiteral("\u062E\u0628\u0631 ") + e + clef},
        {"255 bytes stay", QString(255, u'x'), QString(255, u'x')},
        {"256 bytes are cut to 255", QString(256, u'x'), QString(255, u'x')},
        {"never inside a 2-byte character", QString(254, u'x') + e, QString(254, u'x')},
        {"never inside a 4-byte character", QString(252, u'x') + clef, QString(252, u'x')},
        {"a 4-byte character that fits", QString(251, u'x') + clef + QStringLiteral("y"), QString(251, u'x') + clef},
        {"400 two-byte characters", QString(400, QChar(0xE9)), QString(127, QChar(0xE9))},
        {"empty", QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeFileName(c.in), c.out) << c.what;
}

// Names of files as the engine makes them: the file-name part stays one component of at most
// 255 bytes with its extension and retry suffix, and retries stay readable.
TEST(FileNames, LongTitlesKeepTheirExtensionAndRetryNumbers)
{
    TestStation station;
    TProfile p = OneDestination(QStringLiteral("mp4"));
    p.Encoder[0].Destinations[0].Root = station.Dir();
    p.Encoder[0].Destinations[0].DTFMT = QString();
    // The title is already cut to 254 bytes, so MakeFileName has to shorten it again to leave room
    // for ".mp4".
    const QString title = SafeFileName(QString(400, QChar(0xE9)));
    const QString name = MakeFileName(p, 0, 0, kStart, title);
    EXPECT_TRUE(name.startsWith(station.Dir()));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".mp4")));
    // The name plus seven bytes for a retry suffix must still fit in one component.
    EXPECT_LE(QFileInfo(name).fileName().toUtf8().size() + 7, 255 + 1) << "room for a retry suffix";
    station.WriteFile(QFileInfo(name).fileName(), "x");
    // The file now exists, so the retry inserts "_1" before the extension and stays within 255
    // bytes.
    const QString retry = UniqueFileName(name, QStringLiteral(".mp4"), false);
    EXPECT_TRUE(retry.endsWith(QStringLiteral("_1.mp4"))) << retry.toStdString();
    EXPECT_LE(QFileInfo(retry).fileName().toUtf8().size(), 255);
}

// The temporary-folder rule: only the user's own $TMPDIR, and only as the start of a name.
TEST(FileNames, TemporaryFolderRuleMatchesTheUsersTmpdirAsAPrefix)
{
    TestStation station;
    // The caller's TMPDIR is kept and put back at the end, so later tests see it unchanged; an
    // unset one stays unset.
    const QByteArray old = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/var/tmp/op");
    // A name under $TMPDIR is moved into AppDir() and numbered there; the same text in the middle
    // of a path does not count.
    EXPECT_EQ(UniqueFileName(QStringLiteral("/var/tmp/op/x.wav"), QStringLiteral(".wav"), true), AppDir() + QStringLiteral("x_1.wav"));
    EXPECT_EQ(UniqueFileName(QStringLiteral("/srv/var/tmp/op/x.wav"), QStringLiteral(".wav"), true), QStringLiteral("/srv/var/tmp/op/x_1.wav"))
        << "inside a name is not the temporary folder";
    qunsetenv("TMPDIR");
    // With TMPDIR unset even "/tmp" paths only get their counter and stay where they are.
    EXPECT_EQ(UniqueFileName(QStringLiteral("/tmp/rec/x.wav"), QStringLiteral(".wav"), true), QStringLiteral("/tmp/rec/x_1.wav"))
        << "without TMPDIR nothing moves into the station folder";
    EXPECT_EQ(UniqueFileName(QStringLiteral("/srv/tmp/x.wav"), QStringLiteral(".wav"), true), QStringLiteral("/srv/tmp/x_1.wav"));
    if (!old.isNull())
        qputenv("TMPDIR", old);
}
