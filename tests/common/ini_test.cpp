/*
 * Tests the INI reader and writer: how values read with defaults, how edits keep the order and
 * spelling already present, how a file read from disk is written back, and what a save does on
 * failure and to file modes. Most tests give IniFile a path in a TestStation scratch folder, while
 * the table and writing tests work on text through SetText. Section and key names match without
 * regard to case throughout.
 */
#include "inifile.h"
#include "test_station.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives the file's exact bytes, including any BOM and CRLF, or an empty array when the file cannot
// be opened.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString S = QStringLiteral("S");

}  // namespace

// One reading case: the file text, then what one key reads as.
struct ReadCase {
    const char* name;
    const char* text;
    const char* key;
    const char* asString;  // nullptr: key absent, default returned
    int asInt;             // with default -7
    bool asBool;           // with default false
    double asFloat;        // with default -1.5
};

class IniRead : public testing::TestWithParam<ReadCase> {};

// Reads one key four ways, each with a distinct default, so a returned default shows that the key
// was absent or did not parse as that type.
TEST_P(IniRead, ReadsWithDefaults)
{
    const ReadCase& c = GetParam();
    IniFile ini;
    ini.SetText(QString::fromUtf8(c.text));
    // No case's value equals this default, so emptyValue, which expects the empty string, proves
    // that an empty value is returned as found rather than replaced by the default.
    const QString def = QStringLiteral("<def>");
    EXPECT_EQ(ini.ReadString(S, QString::fromLatin1(c.key), def), c.asString ? QString::fromUtf8(c.asString) : def);
    EXPECT_EQ(ini.ReadInteger(S, QString::fromLatin1(c.key), -7), c.asInt);
    EXPECT_EQ(ini.ReadBool(S, QString::fromLatin1(c.key), false), c.asBool);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(S, QString::fromLatin1(c.key), -1.5), c.asFloat);
}

// Worked rows: 0x1F and $ff read as the integers 31 and 255 but not as reals, so ReadFloat gives
// -1.5. 99999999999 is too large for an int, so ReadInteger gives -7 while ReadFloat reads it.
// 0,25 is no real, since only a dot separates decimals. ReadBool is true for a nonzero whole
// number or the word True. Of two equal keys, the first wins.
INSTANTIATE_TEST_SUITE_P(
    Table, IniRead,
    testing::Values(
        ReadCase{"decimal", "[S]\nK=42\n", "K", "42", 42, true, 42}, ReadCase{"negative", "[S]\nK=-3\n", "K", "-3", -3, true, -3},
        ReadCase{"hex", "[S]\nK=0x1F\n", "K", "0x1F", 31, true, -1.5}, ReadCase{"delphiHex", "[S]\nK=$ff\n", "K", "$ff", 255, true, -1.5},
        ReadCase{"caseOfNames", "[s]\nk=5\n", "K", "5", 5, true, 5}, ReadCase{"missingKey", "[S]\nOther=1\n", "K", nullptr, -7, false, -1.5},
        ReadCase{"missingSection", "[T]\nK=1\n", "K", nullptr, -7, false, -1.5},
        ReadCase{"textForNumber", "[S]\nK=abc\n", "K", "abc", -7, false, -1.5}, ReadCase{"trueWord", "[S]\nK=True\n", "K", "True", -7, true, -1.5},
        ReadCase{"falseWord", "[S]\nK=false\n", "K", "false", -7, false, -1.5}, ReadCase{"zero", "[S]\nK=0\n", "K", "0", 0, false, 0},
        ReadCase{"real", "[S]\nK=0.25\n", "K", "0.25", -7, false, 0.25}, ReadCase{"commaReal", "[S]\nK=0,25\n", "K", "0,25", -7, false, -1.5},
        ReadCase{"exponent", "[S]\nK=1.5E-3\n", "K", "1.5E-3", -7, false, 0.0015},
        ReadCase{"outOfRange", "[S]\nK=99999999999\n", "K", "99999999999", -7, true, 99999999999.0},
        ReadCase{"blanksTrimmed", "[S]\n  K  =  12  \n", "K", "12", 12, true, 12}, ReadCase{"emptyValue", "[S]\nK=\n", "K", "", -7, false, -1.5},
        ReadCase{"valueWithEquals", "[S]\nK=a=b\n", "K", "a=b", -7, false, -1.5}, ReadCase{"firstOfTwins", "[S]\nK=1\nK=2\n", "K", "1", 1, true, 1},
        ReadCase{"malformedLinesSkipped", "[S]\ngarbage line\n=novalue\n[broken\nK=9\n", "K", "9", 9, true, 9},
        ReadCase{"commentNotAKey", "[S]\n;K=1\n", "K", nullptr, -7, false, -1.5},
        ReadCase{"crlfAndBom", "\xEF\xBB\xBF[S]\r\nK=8\r\n", "K", "8", 8, true, 8},
        ReadCase{"invalidUtf8", "[S]\nK=\xC3\x28\xFF\nL=1\n", "K", "\xEF\xBF\xBD(\xEF\xBF\xBD", -7, false, -1.5},
        ReadCase{"persianValue", "[S]\nK=\xD8\xB4\xD8\xA8\xDA\xA9\xD9\x87\n", "K", "\xD8\xB4\xD8\xA8\xDA\xA9\xD9\x87", -7, false, -1.5}),
    [](const testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// A key already present is changed where it stands and keeps its spelling, a new key goes to the
// end of its section, and a new section goes to the end of the text after a blank line.
TEST(IniFile, KeepsOrderAppendsNewKeysAndEdits)
{
    IniFile ini;
    ini.SetText(QStringLiteral("[B]\nz=1\na=2\n[A]\nk=3\n"));
    // Section b matches [B], so M lands after a in B rather than in a new section.
    ini.WriteString(QStringLiteral("b"), QStringLiteral("M"), QStringLiteral("new"));
    ini.WriteInteger(QStringLiteral("B"), QStringLiteral("Z"), 10);  // existing key keeps its place and spelling
    ini.WriteBool(QStringLiteral("C"), QStringLiteral("flag"), true);
    ini.WriteFloat(QStringLiteral("C"), QStringLiteral("r"), 0.1);
    EXPECT_EQ(ini.ReadSections(), QStringList({"B", "A", "C"}));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("B")), QStringList({"z", "a", "M"}));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("C")), QStringList({"flag=1", "r=0.1"}));
    ini.DeleteKey(QStringLiteral("B"), QStringLiteral("A"));
    ini.EraseSection(QStringLiteral("a"));
    EXPECT_EQ(ini.Text(), QStringLiteral("[B]\nz=10\nM=new\n\n[C]\nflag=1\nr=0.1\n"));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("A")));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("c"), QStringLiteral("FLAG")));
}

// Reals use a dot, at most 15 significant digits, and an uppercase E with no plus sign or leading
// zeros. 1/3 becomes fifteen threes, so the read-back check allows a relative error of 1e-14.
TEST(IniFile, WritesRealsWithDotAndBooleansAsDigits)
{
    const struct {
        double v;
        const char* text;
    } cases[] = {{0.5, "0.5"}, {12, "12"}, {-50, "-50"}, {1.0 / 3, "0.333333333333333"}, {1e20, "1E20"}, {1.25e-5, "1.25E-5"}};
    IniFile ini;
    for (const auto& c : cases) {
        ini.WriteFloat(S, QStringLiteral("R"), c.v);
        EXPECT_EQ(ini.ReadString(S, QStringLiteral("R"), {}), QLatin1String(c.text));
        EXPECT_NEAR(ini.ReadFloat(S, QStringLiteral("R"), 0), c.v, std::abs(c.v) * 1e-14);
    }
    // A boolean is written as a digit: 0 here, and 1 for true as the previous test shows.
    ini.WriteBool(S, QStringLiteral("B"), false);
    EXPECT_EQ(ini.ReadString(S, QStringLiteral("B"), {}), QStringLiteral("0"));
}

// Reads a settings file as it is written on Windows and saves it without edits; a second reader
// must then see the same values in every section.
TEST(IniFile, WindowsChannelFileRoundTripKeepsEveryValue)
{
    TestStation station;
    const QByteArray windows = "\xEF\xBB\xBF[Settings]\r\nActiveProfile=Profile0\r\nrecordmode=1\r\n"
                               "scheduler=1111111@08:00:00@09:00:00@;\r\n\r\n[Profile0]\r\nTitle=\xD8\xAE\xD8\xA8\xD8\xB1\r\n"
                               "InputType=2\r\nFilter.H=0.5\r\n; a comment\r\n\r\n[Profile0Encoder0]\r\nFormatParams1=-b:v 5M -g 12\r\n";
    station.WriteFile(QStringLiteral("Channels/Rec1.ini"), windows);
    const QString path = station.Dir() + QStringLiteral("Channels/Rec1.ini");

    IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("settings"), QStringLiteral("RecordMode"), 0), 1);
    EXPECT_EQ(ini.ReadString(QStringLiteral("PROFILE0"), QStringLiteral("title"), {}), QString::fromUtf8("\xD8\xAE\xD8\xA8\xD8\xB1"));
    ASSERT_TRUE(ini.UpdateFile()) << ini.LastError().toStdString();
    EXPECT_EQ(ReadAll(path), windows) << "an unchanged file is written back byte for byte (BOM, CRLF, spelling, comment)";

    IniFile again(path);
    for (const QString& section : ini.ReadSections())
        EXPECT_EQ(again.ReadSectionValues(section), ini.ReadSectionValues(section));
}

TEST(IniFile, MissingOrUnreadableFileReadsEmpty)
{
    TestStation station;
    IniFile missing(station.Dir() + QStringLiteral("nothing.ini"));
    EXPECT_TRUE(missing.ReadSections().isEmpty());
    IniFile folder(station.Dir());  // a folder is not readable as a file
    EXPECT_EQ(folder.ReadInteger(S, QStringLiteral("K"), 3), 3);
}

// A save that fails part way must return false with a message and leave the old file's bytes as
// they were.
TEST(IniFile, FailedSaveReportsAndLeavesOldFileIntact)
{
    TestStation station;
    const QString path = station.Dir() + QStringLiteral("TConfig.ini");
    const QByteArray old = "[Settings]\nKeep=1\n";
    station.WriteFile(QStringLiteral("TConfig.ini"), old);

    // The child runs with a file-size limit, so the save hits EFBIG as on a full disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Past the limit the kernel sends SIGXFSZ, which ends the process by default; with the
        // signal ignored, the write fails with EFBIG instead and UpdateFile sees the error.
        std::signal(SIGXFSZ, SIG_IGN);
        // 64 bytes leaves room for the old 18-byte file but not for the 4096 added characters, so
        // only the new save crosses the limit.
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        IniFile ini(path);
        ini.WriteString(QStringLiteral("Settings"), QStringLiteral("Big"), QString(4096, u'x'));
        // The child reports through its exit code alone, 0 only when the save failed and LastError
        // names it; _exit skips the exit handlers that this copy of the process inherited.
        const bool saved = ini.UpdateFile();
        const bool reported = ini.LastError().contains(QStringLiteral("Can not save"));
        ::_exit(!saved && reported ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save must fail and say why";
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(QDir(station.Dir()).entryList(QStringList{QStringLiteral("*.tmp-*")}, QDir::Files).size(), 0) << "no temporary file is left behind";
}

TEST(IniFile, SaveIntoMissingFolderFailsCleanly)
{
    TestStation station;
    IniFile ini(station.Dir() + QStringLiteral("no/such/folder/x.ini"));
    ini.WriteString(S, QStringLiteral("K"), QStringLiteral("v"));
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_FALSE(ini.LastError().isEmpty());
}

// A new file gets what open() would give it under the process's umask (a station shared by a group
// sets 007, so its group may write what any of its programs saves), never readable by the world;
// a replaced file keeps its mode.
TEST(IniFile, NewFileFollowsUmaskReplacedFileKeepsMode)
{
    TestStation station;
    // With umask 007 a new file gets 0666 & ~0007 = 0660, the mode the last check expects; the old
    // umask is kept so it can be restored.
    const mode_t old = ::umask(0007);
    IniFile shared(station.Dir() + QStringLiteral("shared.ini"));
    shared.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("1"));
    EXPECT_TRUE(shared.UpdateFile());
    ::umask(0022);
    // Under umask 022, open() would give 0644, yet 0640 is expected: the world bits are cleared
    // whatever the umask allows.
    IniFile own(station.Dir() + QStringLiteral("own.ini"));
    own.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("1"));
    EXPECT_TRUE(own.UpdateFile());
    // Rewriting shared.ini while the umask is 022 must keep its 0660, because a replaced file
    // keeps its mode instead of taking one from the umask.
    shared.WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("2"));
    EXPECT_TRUE(shared.UpdateFile());
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(shared.FileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    ASSERT_EQ(::stat(QFile::encodeName(own.FileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Settings files hold passwords: a save never leaves them readable by other users, and a file
// that is replaced keeps its owner, group and the permissions of owner and group.
TEST(IniFile, SavedFilesAreNotWorldReadableAndKeepOwnerAndGroup)
{
    TestStation station;
    const QString name = station.Dir() + QStringLiteral("TConfig.ini");
    struct Case {
        const char* what;
        int before;  // -1: no file yet
        int after;
    };
    // Only the world bits are taken away: 0666 becomes 0660 and 0644 becomes 0640, while the owner
    // and group bits stay.
    const Case cases[] = {{"a new file", -1, 0640},
                          {"0644 loses the world bit", 0644, 0640},
                          {"0660 stays the group's", 0660, 0660},
                          {"0666", 0666, 0660},
                          {"0600 stays private", 0600, 0600}};
    for (const Case& c : cases) {
        QFile::remove(name);
        if (c.before >= 0) {
            station.WriteFile(QStringLiteral("TConfig.ini"), "[Login]\n");
            ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), mode_t(c.before)), 0);
        }
        IniFile ini(name);
        ini.WriteString(QStringLiteral("Login"), QStringLiteral("\\\\srv\\rec"), QStringLiteral("op;secret"));
        ASSERT_TRUE(ini.UpdateFile()) << ini.LastError().toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(c.after)) << c.what;
    }
    if (::geteuid() != 0)
        return;  // giving a file to another owner needs root
    // After the file is given to another owner and group, a save by root must keep them rather
    // than hand the file to root.
    ASSERT_EQ(::chown(QFile::encodeName(name).constData(), 65534, 65534), 0);
    IniFile ini(name);
    ini.WriteString(QStringLiteral("Settings"), QStringLiteral("Title"), QStringLiteral("x"));
    ASSERT_TRUE(ini.UpdateFile());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}
