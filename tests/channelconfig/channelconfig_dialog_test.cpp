// The channel editor on the offscreen platform: what the operator sees and what OK, Cancel and
// the capture cards of a station do to it.
#include "channelconfig.h"
#include "channelconfig_test_util.h"

#include "formats.h"
#include "inifile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {

const char* kChannel = "[Settings]\nActiveProfile=Rec4\n"
                       "[Rec4]\nTitle=News\nInputType=2\nDeckCard=1\nDeckFormat=1\nDuration=300\nEncoders=2\n"
                       "[Rec4Encoder0]\nTitle=mp4\nFormat=16\nFormatParams16=4000k;1920;1080;\nDestinations=1\n"
                       "[Rec4Encoder0Path0]\nTitle=disk\nRoot=/srv/news/\nStorageCapacity=20\n"
                       "[Rec4Encoder1]\nTitle=stream\nOutPutType=1\nDestinations=1\n"
                       "[Rec4Encoder1Path0]\nTitle=udp\nURL=udp://127.0.0.1:5000\n"
                       "[Archive]\nTitle=Archive\nInputType=0\nFileName=/srv/in.ts\n";

class ChannelConfigDialog : public EditorStation {
protected:
    void SetUp() override
    {
        EditorStation::SetUp();
        // A row whose parameters are the grid example: VBitrate, VideoWidth, VideoHeight.
        AddFormat(QStringLiteral("grid example"), QStringLiteral("mp4"),
                  QStringLiteral("-c:v libx264 -b:v #VBitrate# -s #VideoWidth#x#VideoHeight#"));
        WriteChannel(kChannel);
    }
    void TearDown() override
    {
        ResetFormats();
        EditorStation::TearDown();
    }
    template <class T> T* Child(QWidget& w, const char* name)
    {
        T* c = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(c) << name;
        return c;
    }
};

TEST_F(ChannelConfigDialog, OpensOnTheActiveProfileAndFollowsTheCards)
{
    TfChannelConfig dlg;
    IniFile ini(ChannelFile());
    dlg.Prepare(true, ini, QStringLiteral("Rec4"));
    dlg.show();
    // Profiles are listed by title: Archive, then News (the active one, selected).
    EXPECT_EQ(dlg.Selected(), (TNodePath{1}));
    auto* cards = Child<QComboBox>(dlg, "cbDecklink");
    auto* modes = Child<QComboBox>(dlg, "cbDecklinkMode");
    EXPECT_EQ(Items(cards), (QStringList{"Virtual Card 1", "Virtual Card 2", "Virtual Monitor 1"}));
    EXPECT_EQ(cards->currentIndex(), 1);
    EXPECT_EQ(Items(modes), (QStringList{"Test 320x240 25", "Test 320x240 29.97"}));
    EXPECT_EQ(modes->currentIndex(), 1);
    EXPECT_EQ(Items(Child<QComboBox>(dlg, "cbDecklinkPixelFormat")), (QStringList{"8  Bit YUV", "10 Bit YUV", "8 Bit RGB"}));
    EXPECT_EQ(Child<QComboBox>(dlg, "cbDecklinkAudio")->count(), 3);
    Grab(dlg, "channelconfig-input");

    // The monitor offers nothing to capture: chosen, it empties the dependent lists.
    cards->setCurrentIndex(2);
    emit cards->activated(2);
    EXPECT_EQ(modes->count(), 0);
    EXPECT_EQ(Child<QComboBox>(dlg, "cbDecklinkPixelFormat")->count(), 0);
    EXPECT_EQ(dlg.Logic().Profiles[1].DeckCard, 2);

    // A card leaves while the dialog is open, and comes back.
    ASSERT_EQ(Ctl({"vcard", "1", "leave"}), 0);
    ASSERT_TRUE(WaitUntil([&] { return cards->count() == 2; }));
    EXPECT_EQ(Items(cards), (QStringList{"Virtual Card 2", "Virtual Monitor 1"}));
    ASSERT_EQ(Ctl({"vcard", "1", "arrive"}), 0);
    ASSERT_TRUE(WaitUntil([&] { return cards->count() == 3; }));
    EXPECT_EQ(Items(cards), (QStringList{"Virtual Card 2", "Virtual Monitor 1", "Virtual Card 1"}));
    bool restart = false;
    EXPECT_FALSE(dlg.Finish(false, restart));
}

TEST_F(ChannelConfigDialog, WithoutAdminOnlyTheActiveProfilesPage)
{
    TfChannelConfig dlg;
    IniFile ini(ChannelFile());
    dlg.Prepare(false, ini, QStringLiteral("Rec4"));
    dlg.show();
    EXPECT_FALSE(Child<QWidget>(dlg, "pLeft")->isVisible());
    EXPECT_EQ(Child<QStackedWidget>(dlg, "PageControl")->currentWidget()->objectName(), QStringLiteral("tsInput"));
    EXPECT_EQ(dlg.Selected(), (TNodePath{1}));
}

TEST_F(ChannelConfigDialog, DurationPresetsAndPages)
{
    TfChannelConfig dlg;
    IniFile ini(ChannelFile());
    dlg.Prepare(true, ini, QStringLiteral("Rec4"));
    dlg.show();
    auto* duration = Child<QSpinBox>(dlg, "seDuration");
    EXPECT_TRUE(Child<QToolButton>(dlg, "sbDuration300")->isChecked());
    duration->setValue(45);
    for (int s : {60, 300, 600, 900, 1800, 3600})
        EXPECT_FALSE(Child<QToolButton>(dlg, QStringLiteral("sbDuration%1").arg(s).toLatin1().constData())->isChecked());
    duration->setValue(900);
    EXPECT_TRUE(Child<QToolButton>(dlg, "sbDuration900")->isChecked());
    Child<QToolButton>(dlg, "sbDuration3600")->click();
    EXPECT_EQ(duration->value(), 3600);
    EXPECT_EQ(dlg.Logic().Profiles[1].Duration, 3600);

    // A file destination shows its file fields; storage takes whole numbers only.
    dlg.SelectNode(TNodePath{1, 0, 0});
    EXPECT_TRUE(Child<QGroupBox>(dlg, "gbFileOutput")->isVisible());
    EXPECT_FALSE(Child<QGroupBox>(dlg, "gbStreamOutput")->isVisible());
    auto* storage = Child<QLineEdit>(dlg, "eStorageCapacity");
    EXPECT_EQ(storage->text(), QStringLiteral("20"));
    storage->selectAll();
    QTest::keyClicks(storage, QStringLiteral("5x0"));
    EXPECT_EQ(storage->text(), QStringLiteral("50"));
    EXPECT_EQ(dlg.Logic().Profiles[1].Encoder[0].Destinations[0].StorageCapacity, 50);
    Grab(dlg, "channelconfig-destination");
    // A destination of a stream-output encoder shows only the URL.
    dlg.SelectNode(TNodePath{1, 1, 0});
    EXPECT_FALSE(Child<QGroupBox>(dlg, "gbFileOutput")->isVisible());
    EXPECT_TRUE(Child<QGroupBox>(dlg, "gbStreamOutput")->isVisible());
    EXPECT_EQ(Child<QLineEdit>(dlg, "eURLOut")->text(), QStringLiteral("udp://127.0.0.1:5000"));
}

TEST_F(ChannelConfigDialog, GridEditIsKeptWhenOkFollowsTheKeystroke)
{
    TfChannelConfig dlg;
    IniFile ini(ChannelFile());
    dlg.Prepare(true, ini, QStringLiteral("Rec4"));
    dlg.show();
    dlg.SelectNode(TNodePath{1, 0});
    auto* grid = Child<QTableWidget>(dlg, "vleFormatParams");
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("VBitrate"));
    EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral("VideoWidth"));
    EXPECT_EQ(grid->item(2, 0)->text(), QStringLiteral("VideoHeight"));
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("1920"));
    EXPECT_EQ(Child<QLineEdit>(dlg, "eExt")->text(), QStringLiteral("mp4"));
    Grab(dlg, "channelconfig-formats");

    // Clear the second value in the cell editor and press OK while the editor is still open.
    grid->setCurrentCell(1, 1);
    grid->editItem(grid->item(1, 1));
    auto* editor = grid->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    EXPECT_EQ(dlg.Logic().Profiles[1].Encoder[0].FormatParams[16], QStringLiteral("4000k;;1080;")) << "kept on the keystroke";
    dlg.accept();
    bool restart = true;
    ASSERT_TRUE(dlg.Finish(dlg.result() == QDialog::Accepted, restart));
    const IniFile back(ChannelFile());
    const QString active = back.ReadString("Settings", "ActiveProfile", QString());
    EXPECT_EQ(active, QStringLiteral("Profile1"));
    EXPECT_EQ(back.ReadString(active + "Encoder0", "FormatParams16", QString()), QStringLiteral("4000k;;1080;"));
    EXPECT_FALSE(restart) << "a format value and the active section renamed from Rec4 need only a reload";
}

TEST_F(ChannelConfigDialog, CancelAfterImportLeavesTheFileByteForByte)
{
    const QByteArray before = ReadAll(ChannelFile());
    Station.WriteFile(QStringLiteral("set.ini"), "[S1]\nTitle=Imported\nInputType=1\nURL=udp://x\n");
    TMessageRequest seen;
    Answer([&](const TMessageRequest& r) {
        seen = r;
        return QMessageBox::Ok;
    });
    {
        TfChannelConfig dlg;
        IniFile ini(ChannelFile());
        dlg.Prepare(true, ini, QStringLiteral("Rec4"));
        dlg.ImportFrom(Station.Dir() + QStringLiteral("set.ini"));
        EXPECT_EQ(Child<QTreeWidget>(dlg, "tv")->topLevelItem(0)->text(0), QStringLiteral("Imported"));
        dlg.reject();
        bool restart = false;
        EXPECT_FALSE(dlg.Finish(false, restart));
        EXPECT_TRUE(restart) << "reported in both cases";
    }
    EXPECT_EQ(ReadAll(ChannelFile()), before);

    // OK after an import saves the imported set as the channel's profiles.
    TfChannelConfig dlg;
    IniFile ini(ChannelFile());
    dlg.Prepare(true, ini, QStringLiteral("Rec4"));
    dlg.ImportFrom(Station.Dir() + QStringLiteral("nothing.ini"));
    EXPECT_EQ(seen.Icon, QMessageBox::Critical) << "a missing file is an error, the working copy stays";
    EXPECT_EQ(dlg.Logic().Profiles.size(), 2u);
    dlg.ImportFrom(Station.Dir() + QStringLiteral("set.ini"));
    dlg.ExportTo(Station.Dir() + QStringLiteral("again.ini"));
    EXPECT_EQ(seen.Text, QStringLiteral("Export completed."));
    EXPECT_EQ(IniFile(Station.Dir() + QStringLiteral("again.ini")).ReadString("S1", "URL", QString()), QStringLiteral("udp://x"));
    dlg.accept();
    const IniFile back(ChannelFile());
    EXPECT_EQ(back.ReadString("Profile0", "URL", QString()), QStringLiteral("udp://x"));
    EXPECT_EQ(back.ReadString("Settings", "ActiveProfile", QString()), QStringLiteral("Profile0"));
    EXPECT_FALSE(back.SectionExists("Rec4"));
}

TEST_F(ChannelConfigDialog, AddDeleteRenameThroughTheTree)
{
    std::vector<QString> asked;
    Answer([&](const TMessageRequest& r) {
        asked.push_back(r.Text);
        return QMessageBox::Yes;
    });
    TfChannelConfig dlg;
    IniFile ini(ChannelFile());
    dlg.Prepare(true, ini, QStringLiteral("Rec4"));
    auto* tree = Child<QTreeWidget>(dlg, "tv");
    dlg.SelectNode(TNodePath{0});
    dlg.AddItem(QStringLiteral("enc"));
    EXPECT_EQ(dlg.Selected(), (TNodePath{0, 0}));
    EXPECT_EQ(Child<QStackedWidget>(dlg, "PageControl")->currentWidget()->objectName(), QStringLiteral("tsFormats"));
    dlg.AddItem(QStringLiteral("dest"));
    EXPECT_EQ(dlg.Selected(), (TNodePath{0, 0, 0}));
    QTreeWidgetItem* dest = tree->currentItem();
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->text(0), QStringLiteral("dest"));
    dest->setText(0, QStringLiteral("renamed"));
    EXPECT_EQ(dlg.Logic().Profiles[0].Encoder[0].Destinations[0].Title, QStringLiteral("renamed"));
    dlg.DeleteItem();
    EXPECT_EQ(asked.back(), QStringLiteral("Are you sure to delete Destination ?"));
    EXPECT_TRUE(dlg.Logic().Profiles[0].Encoder[0].Destinations.empty());
    EXPECT_EQ(dlg.Selected(), (TNodePath{0, 0}));
    dlg.NewProfile(QStringLiteral("Fresh"));
    EXPECT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(dlg.Selected(), (TNodePath{2}));
    dlg.DeleteItem();
    EXPECT_EQ(asked.back(), QStringLiteral("Are you sure to delete Profile ?"));
    EXPECT_EQ(tree->topLevelItemCount(), 2);
}

}  // namespace
