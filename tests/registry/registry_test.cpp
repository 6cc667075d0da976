#include "registry.h"
#include "test_station.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Points XDG_CONFIG_HOME (and HOME) at a temporary folder for one test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FOldXdg = qgetenv("XDG_CONFIG_HOME");
        FOldHome = qgetenv("HOME");
        qputenv("XDG_CONFIG_HOME", Config().toUtf8());
        qputenv("HOME", (FDir.path() + "/home").toUtf8());
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", FOldXdg);
        qputenv("HOME", FOldHome);
    }
    QString Config() const { return FDir.path() + "/config"; }

    QTemporaryDir FDir;
    QByteArray FOldXdg, FOldHome;
};

TEST_F(RegistryTest, ValuesOfAllKindsSurviveInTheKeysFile)
{
    const QString key = TRegistryStore::ProgramKey("Recorder", "3");
    EXPECT_EQ(key, QString(R"(Software\Kelo\Recorder3)"));
    {
        TRegistryStore store(key);
        EXPECT_TRUE(store.FileName().startsWith(Config() + "/ingest/"));
        EXPECT_TRUE(store.RegWriteString("Channel3", "secret")) << store.LastError().toStdString();
        EXPECT_TRUE(store.RegWriteInteger("TfIngest.Width", -1280));
        EXPECT_TRUE(store.RegWriteBool("sbAlwaysOnTop", true));
        EXPECT_TRUE(store.RegWriteBool("Flat", false));
    }
    // A new store (as in the next process) reads what the first wrote.
    const TRegistryStore store(key);
    EXPECT_TRUE(QFileInfo::exists(store.FileName()));
    EXPECT_EQ(store.RegReadString("Channel3", "def"), "secret");
    EXPECT_EQ(store.RegReadString("channel3", "def"), "secret");  // names match without case
    EXPECT_EQ(store.RegReadInteger("TfIngest.Width", 7), -1280);
    EXPECT_TRUE(store.RegReadBool("sbAlwaysOnTop", false));
    EXPECT_FALSE(store.RegReadBool("Flat", true));
    // The store holds passwords: the file is the user's alone.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    EXPECT_FALSE(QFile::permissions(store.FileName()) & others);
    EXPECT_FALSE(QFile::permissions(QFileInfo(store.FileName()).absolutePath()) & others);
}

TEST(TRegistryStore, TheRunningProgramsKeyIsItsNameAndFirstArgument)
{
    static int argc = 3;
    static char name[] = "/opt/x/Recorder.bin", first[] = "7", second[] = "12345";
    static char* argv[] = {name, first, second, nullptr};
    QCoreApplication app(argc, argv);
    // The program file is this test's own; its name without extension ends the key.
    EXPECT_EQ(TRegistryStore::ThisProgramKey(), QString(R"(Software\Kelo\registry_tests7)"));
}

TEST_F(RegistryTest, MissingOrUnreadableValuesGiveTheDefault)
{
    TRegistryStore store(TRegistryStore::ProgramKey("Ingest", ""));
    // No file at all yet.
    EXPECT_EQ(store.RegReadString("Theme", "Auric"), "Auric");
    EXPECT_EQ(store.RegReadInteger("gpChannels", 240), 240);
    EXPECT_TRUE(store.RegReadBool("sbAlwaysOnTop", true));
    EXPECT_FALSE(store.ValueExists("Theme"));
    // A text where a number is asked for.
    ASSERT_TRUE(store.RegWriteString("gpChannels", "tall"));
    EXPECT_EQ(store.RegReadInteger("gpChannels", 240), 240);
    EXPECT_TRUE(store.RegReadBool("gpChannels", true));
    // An empty text is a value, not a missing one.
    ASSERT_TRUE(store.RegWriteString("Channel0", ""));
    EXPECT_EQ(store.RegReadString("Channel0", "def"), "");
    EXPECT_TRUE(store.ValueExists("Channel0"));
    // A value name cannot be empty.
    EXPECT_FALSE(store.RegWriteString("", "x"));
    EXPECT_EQ(store.RegReadString("", "def"), "def");
}

TEST_F(RegistryTest, EveryProgramKeyHasItsOwnFile)
{
    TRegistryStore three(TRegistryStore::ProgramKey("Recorder", "3"));
    TRegistryStore four(TRegistryStore::ProgramKey("Recorder", "4"));
    TRegistryStore console(TRegistryStore::ProgramKey("Ingest", ""));
    TRegistryStore second(TRegistryStore::ProgramKey("Ingest", "second"));
    ASSERT_TRUE(three.RegWriteString("Channel3", "three"));
    ASSERT_TRUE(four.RegWriteString("Channel3", "four"));
    ASSERT_TRUE(console.RegWriteString("Theme", "Auric"));
    EXPECT_EQ(three.RegReadString("Channel3", ""), "three");
    EXPECT_EQ(four.RegReadString("Channel3", ""), "four");
    EXPECT_EQ(second.RegReadString("Theme", "none"), "none");
    const QStringList files = QDir(Config() + "/ingest").entryList(QDir::Files);
    EXPECT_EQ(files.size(), 3) << files.join(", ").toStdString();
    // Keys that only a careless mapping would mix up, and a key too long for a file name.
    const QString keys[] = {"Software\\Kelo\\a.b",
                            "Software\\Kelo\\a\\b",
                            "Software\\Kelo\\a/b",
                            "Software\\Kelo\\..",
                            "Software\\Kelo\\" + QString(300, 'x'),
                            "Software\\Kelo\\" + QString(300, 'x') + "y"};
    for (const QString& k : keys)
        ASSERT_TRUE(TRegistryStore(k).RegWriteString("Key", k)) << k.toStdString();
    for (const QString& k : keys) {
        const TRegistryStore s(k);
        EXPECT_EQ(s.RegReadString("Key", ""), k);
        EXPECT_EQ(QFileInfo(s.FileName()).absolutePath(), Config() + "/ingest");
    }
}

TEST_F(RegistryTest, AnyTextRoundTrips)
{
    // Scrambled passwords are 8-bit texts: non-breaking spaces, NEL, "=" and "%" all occur.
    const QString texts[] = {
        "plain",
        " leading and trailing ",
        "a=b;c[d]",
        "line\r\nbreak\n",
        "%41 is not A",
        "%",
        QString::fromUtf8("\u00A0x\u0085"),
        QString(QChar(0xFEFF)) + "bom",
        "tab\tinside",
        QString::fromUtf8("Channel ۱ \U0001F600"),
        QString(1, QChar(0xD800)) + "lone",
    };
    TRegistryStore store(TRegistryStore::ProgramKey("Ingest", ""));
    int i = 0;
    for (const QString& t : texts) {
        // The same texts as value names, as the console's scrambled admin value name is one.
        const QString name = QString("n%1").arg(i++) + t;
        ASSERT_TRUE(store.RegWriteString(name, t)) << store.LastError().toStdString();
        ASSERT_TRUE(store.RegWriteString(t, name));
    }
    const TRegistryStore reread(store.Key());
    i = 0;
    for (const QString& t : texts) {
        const QString name = QString("n%1").arg(i++) + t;
        EXPECT_EQ(reread.RegReadString(name, "def"), t);
        EXPECT_EQ(reread.RegReadString(t, "def"), name);
    }
}

TEST_F(RegistryTest, WithoutXdgConfigHomeTheHomeConfigFolderHoldsTheStore)
{
    for (const QByteArray& xdg : {QByteArray(), QByteArray("relative/config")}) {
        if (xdg.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdg);  // a relative folder is ignored
        TRegistryStore store(TRegistryStore::ProgramKey("Recorder", "1"));
        EXPECT_EQ(QFileInfo(store.FileName()).absolutePath(), FDir.path() + "/home/.config/ingest");
        ASSERT_TRUE(store.RegWriteInteger("x", 1)) << store.LastError().toStdString();
        EXPECT_EQ(store.RegReadInteger("x", 0), 1);
    }
}

}  // namespace
