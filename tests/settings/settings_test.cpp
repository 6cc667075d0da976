#include "access.h"
#include "config.h"
#include "ingest_config.h"
#include "ingest_config_logic.h"
#include "inifile.h"
#include "loginpassworddlg.h"
#include "messages.h"
#include "modal_driver.h"
#include "passworddlg.h"
#include "registry.h"
#include "test_station.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A station's TConfig.ini as operators write it: some keys, a gap in the client-server entries,
// a value without "/", a login, and sections the dialog does not edit.
const char kFixture[] = "[Settings]\n"
                        "Title=Studio News\n"
                        "Rows=2\nColumns=2\nChannels=3\n"
                        "ClientServer=2\n"
                        "PVWScale=2\n"
                        "UDPMonitoring=239.1.1.2:20001\n"
                        "TimeShift=0\n"
                        "DiskSpace_Alarm=25\n"
                        "[Channels]\nCh0=STUDIO1/4\nCh2=STUDIO2\n"
                        "[Login]\n\\\\NAS\\rec=operator;AAAA\n"
                        "[Drives]\nD=/srv/recordings\n"
                        "[Formats]\nmy=mp4:-c:v libx264\n";

// Every "key=value" of every section.
QStringList AllValues(const IniFile& ini)
{
    QStringList out;
    for (const QString& section : ini.ReadSections())
        for (const QString& line : ini.ReadSectionValues(section))
            out << section + u'/' + line;
    return out;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", FConfigHome.path().toUtf8());
        Station.WriteFile("TConfig.ini", kFixture);
        ASSERT_EQ(Config.Open(Station.Dir() + "TConfig.ini"), TConfigOpen::Ok);
        SetMessageAnswerer([this](const TMessageRequest& r) {
            Boxes << r.Text;
            return QMessageBox::Ok;
        });
    }
    void TearDown() override { SetMessageAnswerer({}); }

    IniFile File() const { return IniFile(Station.Dir() + "TConfig.ini"); }

    QTemporaryDir FConfigHome;
    TestStation Station;
    TConsoleConfig Config;
    TRegistryStore Store{TRegistryStore::ProgramKey("Ingest", "")};
    QStringList Boxes;
};

TEST_F(SettingsTest, LoadShowsTheFileAndTheReadersDefaults)
{
    const TIngestConfigForm f = LoadConfigForm(Config.Ini(), Store, 4);
    EXPECT_EQ(f.Title, QString("Studio News"));
    EXPECT_EQ(f.Channels, 3);
    EXPECT_TRUE(f.ClientServer) << "2 ticks the box";
    EXPECT_EQ(f.PVWScale, 2);
    EXPECT_EQ(f.BufferSize, 250) << "what the engines use when the key is absent";
    EXPECT_EQ(f.LogSize, 10000);
    EXPECT_FALSE(f.TimeShift);
    EXPECT_EQ(f.DiskSpace_Alarm, QString("25"));
    EXPECT_EQ(f.DiskSpace_Error, QString("10"));
    EXPECT_EQ(f.UDPAddress, QString("239.1.1.2"));
    EXPECT_EQ(f.UDPPort, QString("20001"));
    EXPECT_EQ(f.ChannelRows, (QList<TChannelRow>{{"1", "STUDIO1", "4"}, {"2", "", ""}, {"3", "STUDIO2", ""}}));
    EXPECT_EQ(f.UserPassWords.size(), 4);
    EXPECT_EQ(f.LoginRows, (QList<TLoginRow>{{"\\\\NAS\\rec", "operator", "AAAA"}}));
    // Channels absent: the concurrent count; never above it.
    IniFile empty;
    EXPECT_EQ(LoadConfigForm(empty, Store, 10).Channels, 10);
    empty.SetText("[Settings]\nChannels=12\n");
    EXPECT_EQ(LoadConfigForm(empty, Store, 4).Channels, 4);
}

TEST_F(SettingsTest, UnchangedOkLeavesEveryValueAsItWas)
{
    const QStringList before = AllValues(File());
    const TIngestConfigForm f = LoadConfigForm(Config.Ini(), Store, 10);
    const TConfigSaveResult r = SaveConfigForm(Config.Ini(), Store, f, f);
    EXPECT_TRUE(r.Saved) << r.Error.toStdString();
    EXPECT_FALSE(r.AdminMismatch);
    EXPECT_EQ(AllValues(File()), before) << "no key added, none rewritten, Ch2=STUDIO2 kept as written";
    EXPECT_FALSE(NeedRestart(f, f));
    EXPECT_FALSE(Store.ValueExists(AdminPassWordName()));
}

TEST_F(SettingsTest, OkWritesWhatChanged)
{
    const TIngestConfigForm before = LoadConfigForm(Config.Ini(), Store, 10);
    TIngestConfigForm after = before;
    after.ChannelRows = {{"1", "PC1", "4"}, {"", "IGNORED", "9"}, {"3", "PC3", "7"}, {"4", "", ""}};
    after.UDPAddress.clear();
    after.LogSize = 500;
    after.TimeShift = true;
    after.LoginRows = {{"\\\\NAS\\rec", "operator", "AAAA"}, {"", "nobody", ""}, {"\\\\SRV\\news", "ed", "BBBB"}};
    after.UserPassWords[2] = "op2";
    after.AdminPassWord = after.AdminConfirm = "boss";
    const TConfigSaveResult r = SaveConfigForm(Config.Ini(), Store, before, after);
    ASSERT_TRUE(r.Saved) << r.Error.toStdString();
    const IniFile file = File();
    EXPECT_EQ(file.ReadSection("Channels"), (QStringList{"Ch0", "Ch2"})) << "gaps stay gaps; rows without a channel or a computer are left out";
    EXPECT_EQ(file.ReadString("Channels", "Ch2", ""), QString("PC3/7"));
    EXPECT_TRUE(file.ValueExists("Settings", "UDPMonitoring"));
    EXPECT_EQ(file.ReadString("Settings", "UDPMonitoring", "x"), QString());
    EXPECT_EQ(file.ReadInteger("Settings", "LogSize", 0), 500);
    EXPECT_EQ(file.ReadString("Settings", "TimeShift", ""), QString("1"));
    EXPECT_FALSE(file.ValueExists("Settings", "BufferSize")) << "the dialog never writes its own proposal";
    EXPECT_EQ(file.ReadSection("Login"), (QStringList{"\\\\NAS\\rec", "\\\\SRV\\news"}));
    EXPECT_EQ(file.ReadString("Login", "\\\\SRV\\news", ""), QString("ed;BBBB"));
    EXPECT_EQ(file.ReadString("Drives", "D", ""), QString("/srv/recordings"));
    EXPECT_EQ(file.ReadString("Formats", "my", ""), QString("mp4:-c:v libx264"));
    EXPECT_EQ(StoredPassWord(Store, false, 2), QString("op2"));
    EXPECT_EQ(StoredPassWord(Store, true, 0), QString("boss"));
    EXPECT_FALSE(Store.ValueExists("Channel3")) << "unchanged channels are not written";

    // Admin boxes that differ: the message, the old password stays, the rest is saved.
    TIngestConfigForm again = LoadConfigForm(Config.Ini(), Store, 10);
    TIngestConfigForm edited = again;
    edited.AdminPassWord = "new";
    edited.AdminConfirm = "typo";
    edited.Title = "Evening";
    const TConfigSaveResult mismatch = SaveConfigForm(Config.Ini(), Store, again, edited);
    EXPECT_TRUE(mismatch.AdminMismatch);
    EXPECT_TRUE(mismatch.Saved);
    EXPECT_EQ(StoredPassWord(Store, true, 0), QString("boss"));
    EXPECT_EQ(File().ReadString("Settings", "Title", ""), QString("Evening"));
}

// The client-server grid shows every position key of section Channels, beyond the channel count
// too, each in the row of its number; saving keeps the numbers and the keys that name no position.
TEST_F(SettingsTest, ClientServerGridKeepsEveryEntryAndItsNumber)
{
    Config.Ini().SetText("[Settings]\nChannels=2\nClientServer=1\n"
                         "[Channels]\nCh0=A/1\nCh3=B/4\nch5=C/6\nCh01=D/7\nStudio=E/8\nCh100=F/9\n");
    ASSERT_TRUE(Config.Ini().UpdateFile());
    const QStringList before = AllValues(File());
    const TIngestConfigForm loaded = LoadConfigForm(Config.Ini(), Store, 2);
    EXPECT_EQ(loaded.ChannelRows,
              (QList<TChannelRow>{{"1", "A", "1"}, {"2", "", ""}, {"3", "", ""}, {"4", "B", "4"}, {"5", "", ""}, {"6", "C", "6"}}));
    ASSERT_TRUE(SaveConfigForm(Config.Ini(), Store, loaded, loaded).Saved);
    EXPECT_EQ(AllValues(File()), before);

    // One row edited: every other entry keeps its key; keys of no position stay as written.
    TIngestConfigForm edited = loaded;
    edited.ChannelRows[1] = {"2", "NEW", "3"};
    edited.ChannelRows[3] = {"4", "", ""};  // cleared: the entry goes
    ASSERT_TRUE(SaveConfigForm(Config.Ini(), Store, loaded, edited).Saved);
    const IniFile file = File();
    EXPECT_EQ(file.ReadString("Channels", "Ch0", ""), QString("A/1"));
    EXPECT_EQ(file.ReadString("Channels", "Ch1", ""), QString("NEW/3"));
    EXPECT_FALSE(file.ValueExists("Channels", "Ch3"));
    EXPECT_EQ(file.ReadString("Channels", "Ch5", ""), QString("C/6"));
    for (const char* key : {"Ch01", "Studio", "Ch100"})
        EXPECT_TRUE(file.ValueExists("Channels", key)) << key;

    // A smaller channel count keeps the rows that name something; a larger one adds empty rows.
    const QList<TChannelRow> fewer = ChannelRowsFor(file, 1, edited.ChannelRows);
    ASSERT_EQ(fewer.size(), 6);
    EXPECT_EQ(fewer[5], (TChannelRow{"6", "C", "6"}));
    const QList<TChannelRow> more = ChannelRowsFor(file, 8, edited.ChannelRows);
    ASSERT_EQ(more.size(), 8);
    EXPECT_EQ(more[7], (TChannelRow{"8", "", ""}));
    EXPECT_EQ(more[1], (TChannelRow{"2", "NEW", "3"}));
}

TEST_F(SettingsTest, RestartTable)
{
    const TIngestConfigForm base = LoadConfigForm(Config.Ini(), Store, 10);
    struct Case {
        const char* what;
        std::function<void(TIngestConfigForm&)> change;
        bool restart;
    } cases[] = {
        {"time shift", [](auto& f) { f.TimeShift = !f.TimeShift; }, true},
        {"pausable", [](auto& f) { f.Pausable = !f.Pausable; }, true},
        {"filters", [](auto& f) { f.Filters = !f.Filters; }, true},
        {"overlay", [](auto& f) { f.OverlayTimecode = !f.OverlayTimecode; }, true},
        {"motion", [](auto& f) { f.MotionDetect = !f.MotionDetect; }, true},
        {"persian", [](auto& f) { f.PersianCalander = !f.PersianCalander; }, true},
        {"confirm stop", [](auto& f) { f.ConfirmStop = !f.ConfirmStop; }, true},
        {"playout", [](auto& f) { f.PlayOut = !f.PlayOut; }, true},
        {"pvw scale", [](auto& f) { f.PVWScale = 4; }, true},
        {"buffer", [](auto& f) { f.BufferSize = 100; }, true},
        {"channels", [](auto& f) { f.Channels = 2; }, true},
        {"rows", [](auto& f) { f.Rows = 3; }, true},
        {"columns", [](auto& f) { f.Columns = 1; }, true},
        {"client-server box (taken at the next start, ends no recording)", [](auto& f) { f.ClientServer = !f.ClientServer; }, false},
        {"client-server grid of a client-server console", [](auto& f) { f.ChannelRows[1].PC = "X"; }, true},
        {"title", [](auto& f) { f.Title = "t"; }, false},
        {"log size", [](auto& f) { f.LogSize = 50; }, false},
        {"disk thresholds", [](auto& f) { f.DiskSpace_Error = "5"; }, false},
        {"udp", [](auto& f) { f.UDPPort = "1"; }, false},
        {"passwords", [](auto& f) { f.AdminPassWord = f.AdminConfirm = "x"; }, false},
        {"logins", [](auto& f) { f.LoginRows.clear(); }, false},
    };
    for (const Case& c : cases) {
        TIngestConfigForm f = base;
        c.change(f);
        EXPECT_EQ(NeedRestart(base, f), c.restart) << c.what;
    }
    // In standalone mode the grid has no effect: no restart, no recording ended.
    ASSERT_TRUE(base.ClientServer);
    TIngestConfigForm standalone = base;
    standalone.ClientServer = false;
    TIngestConfigForm edited = standalone;
    ASSERT_GT(edited.ChannelRows.size(), 1);
    edited.ChannelRows[1].PC = "X";
    EXPECT_FALSE(NeedRestart(standalone, edited));
}

// The dialog itself, driven like an operator.
class DialogTest : public SettingsTest {
protected:
    TfPassWord PassWord{Store};
    TfLoginPassWord LoginPassWord;
    TfIngestConfig Dialog{Store, PassWord, LoginPassWord};
};

TEST_F(DialogTest, OkWithoutTouchingAndCancel)
{
    const QStringList before = AllValues(File());
    bool restart = true;
    OnNextModal([](QWidget* w) {
        auto* d = qobject_cast<TfIngestConfig*>(w);
        EXPECT_EQ(d->pcConfig->currentIndex(), 0);
        EXPECT_EQ(d->tbBufferSize->value(), 250);
        EXPECT_EQ(d->seChannels->maximum(), 4);
        EXPECT_EQ(d->vleUsers->rowCount(), 4);
        EXPECT_EQ(d->vleUsers->item(3, 0)->text(), QString("Channel3"));
        SaveGrab(d, "settings_general");
        d->pcConfig->setCurrentIndex(1);
        SaveGrab(d, "settings_channels");
        d->pcConfig->setCurrentIndex(2);
        d->pcPassWord->setCurrentIndex(2);
        SaveGrab(d, "settings_login");
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(Dialog.DoActive(Config, 4, restart));
    EXPECT_FALSE(restart);
    EXPECT_EQ(AllValues(File()), before);
    EXPECT_TRUE(Boxes.isEmpty());

    OnNextModal([](QWidget* w) {
        auto* d = qobject_cast<TfIngestConfig*>(w);
        d->eTitle->setText("changed");
        d->reject();
    });
    EXPECT_FALSE(Dialog.DoActive(Config, 4, restart));
    EXPECT_EQ(AllValues(File()), before);
}

TEST_F(DialogTest, EditsReachTheFileTheStoreAndTheCaller)
{
    bool restart = false;
    OnNextModal([this](QWidget* w) {
        auto* d = qobject_cast<TfIngestConfig*>(w);
        d->cbFilters->click();
        d->seChannels->setValue(4);  // one more grid row, filled from the file
        EXPECT_EQ(d->sgChannels->rowCount(), 4);
        d->sgChannels->item(1, 1)->setText("STUDIO9");
        d->sgChannels->item(1, 2)->setText("2");
        d->eUDPAddress->clear();
        d->eAdminPassWord->setText("boss");
        d->eAdminConfirm->setText("boss");
        d->vleUsers->item(1, 1)->setText("op1");
        // A new login row with its password typed in the login dialog.
        d->tbAddLogin->click();
        const int row = d->sgLogin->rowCount() - 1;
        d->sgLogin->item(row, 0)->setText("\\\\SRV\\news");
        d->sgLogin->item(row, 1)->setText("ed");
        OnNextModal(
            [](QWidget* p) {
                p->findChild<QLineEdit*>("ePassWord")->setText("share-pw");
                p->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            },
            d);
        d->EditLoginPassWord(row);
        EXPECT_FALSE(d->sgLogin->item(row, 2)->text().isEmpty());
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(Dialog.DoActive(Config, 4, restart));
    EXPECT_TRUE(restart);
    EXPECT_FALSE(Config.Settings.Filters) << "the caller's values are the saved ones";
    EXPECT_EQ(Config.Settings.Channels, 4);
    EXPECT_EQ(Config.Settings.UDPMonitoring, QString());
    const IniFile file = File();
    EXPECT_EQ(file.ReadString("Channels", "Ch1", ""), QString("STUDIO9/2"));
    EXPECT_EQ(file.ReadString("Channels", "Ch2", ""), QString("STUDIO2/"));
    QString login = file.ReadString("Login", "\\\\SRV\\news", "");
    ASSERT_TRUE(login.startsWith("ed;"));
    EXPECT_EQ(TfLoginPassWord::DecryptString(login.mid(3)), QString("share-pw"));
    EXPECT_EQ(StoredPassWord(Store, false, 1), QString("op1"));

    // Now guarded: a wrong admin password opens nothing.
    OnNextModal([](QWidget* p) {
        p->findChild<QLineEdit*>("ePassWord")->setText("nope");
        p->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_FALSE(Dialog.DoActive(Config, 4, restart));
    EXPECT_EQ(Boxes, QStringList{"PassWord is incorrect!"});
    // The right one opens it; both boxes emptied removes the protection.
    OnNextModal([](QWidget* p) {
        p->findChild<QLineEdit*>("ePassWord")->setText("boss");
        p->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        OnNextModal(
            [](QWidget* w) {
                auto* d = qobject_cast<TfIngestConfig*>(w);
                EXPECT_EQ(d->eAdminPassWord->text(), QString("boss"));
                d->eAdminPassWord->clear();
                d->eAdminConfirm->setText("different");
                d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            },
            p);
    });
    EXPECT_TRUE(Dialog.DoActive(Config, 4, restart));
    EXPECT_EQ(Boxes.last(), QString("Admin password is not match!"));
    EXPECT_EQ(StoredPassWord(Store, true, 0), QString("boss"));
}

TEST_F(DialogTest, LoginGridPlusAndMinus)
{
    Dialog.ShowForm(LoadConfigForm(Config.Ini(), Store, 10), 10);
    ASSERT_EQ(Dialog.sgLogin->rowCount(), 1);
    Dialog.tbAddLogin->click();
    EXPECT_EQ(Dialog.sgLogin->rowCount(), 2);
    Dialog.sgLogin->setCurrentCell(0, 0);
    Dialog.tbDeleteLogin->click();
    EXPECT_EQ(Dialog.sgLogin->rowCount(), 1);
    Dialog.tbDeleteLogin->click();  // the last row is cleared, not removed
    EXPECT_EQ(Dialog.sgLogin->rowCount(), 1);
    EXPECT_EQ(Dialog.sgLogin->item(0, 0)->text(), QString());
    Dialog.tbAddLogin->click();  // an empty single row is reused
    EXPECT_EQ(Dialog.sgLogin->rowCount(), 1);
    EXPECT_TRUE(Dialog.Form().LoginRows.isEmpty());
}

}  // namespace
