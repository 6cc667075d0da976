// The editor against a real engine: OK, then "Reload" (or a restart when the editor asks for
// one), and the engine lists exactly one active profile and records with the edited settings.
#include "channelconfig.h"
#include "channelconfig_test_util.h"
#include "engine_harness.h"

#include "inifile.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>

namespace {

// Counts the AdProf messages that end in "?-1" and expects each one to name `section` right after
// the prefix. A result of 1 therefore means exactly one such message, and that it belongs to
// `section`.
int ActiveAdProfs(const EngineHarness& h, const QString& section)
{
    int n = 0;
    // Only the messages the harness hands back for this prefix are looked at, so other message
    // kinds never reach the count.
    for (const QString& m : h.WithPrefix(QStringLiteral("1?0?AdProf:")))
        if (m.endsWith(QStringLiteral("?-1"))) {
            // A non-fatal check: a message for the wrong section is reported but still counted, so
            // the caller's count shows how many there were.
            EXPECT_TRUE(m.startsWith(QStringLiteral("1?0?AdProf:") + section + u'?')) << m.toStdString();
            ++n;
        }
    return n;
}

// Asks for the full state and waits for its end; the AdProf messages of that answer.
void FullState(EngineHarness& h)
{
    // Clearing first keeps both the wait and the later counts to this answer alone; AdProf lines
    // from startup or an earlier Reload would otherwise be counted too.
    h.Messages.clear();
    h.Send(QStringLiteral("SendFullState"));
    // ASSERT in a void helper only returns from the helper, so the calling test goes on to its own
    // checks even after a timeout.
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?imgWH:")));
}

// Records about two seconds; the mp4 files of root.
QStringList Record(EngineHarness& h, const QString& root)
{
    // Cleared so the two waits below cannot be met by Log messages sent before this recording.
    h.Messages.clear();
    h.Send(QStringLiteral("StartStop:0"));
    // Non-fatal waits, so the files under root are still listed and the caller's checks on them
    // still report even if a Log line never came.
    EXPECT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 2000);
    h.Send(QStringLiteral("StartStop:"));
    EXPECT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));
    return Files(root);
}

TEST(ChannelConfigEngine, OkThenReloadRecordsTheEditedProfile)
{
    // The 5 matches the Channels/Rec5.ini file the editor opens below.
    EngineHarness h(5);
    // Both roots exist from the start, so the checks can tell a file in new/ apart from one in
    // old/ and confirm old/ stays empty.
    QDir().mkpath(h.Station.Dir() + QStringLiteral("old"));
    QDir().mkpath(h.Station.Dir() + QStringLiteral("new"));
    // One virtual card with a single 25 fps mode, enough for the channel's InputType=2 profiles.
    h.WriteConfig("[Settings]\nBufferSize=50\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n");
    // Saved by the editor before: the active profile is "Profile1", second by title.
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=Profile1\nRemotePort=%1\n"
                                  "[Profile0]\nTitle=A Spare\nInputType=2\n"
                                  "[Profile1]\nTitle=B Studio\nInputType=2\nDuration=60\nOnTime=0\nEncoders=1\n"
                                  "[Profile1Encoder0]\nTitle=mp4\nFormat=1\nFormatParams1=yuv420p;;;ultrafast;1M;;\n"
                                  "Ext=mp4\nDestinations=1\n"
                                  "[Profile1Encoder0Path0]\nTitle=disk\nRoot=%2old/\nDTFMT=yyyymmdd\n")
                       .arg(FreePort())
                       .arg(h.Station.Dir())
                       .toUtf8());
    // The cache is reset before applying, so the settings come from the config just written and
    // not from an earlier test.
    ResetStationCache();
    QString error;
    ASSERT_TRUE(ApplyStationCaptureSettings(&error));
    // The engine runs before the edit, so the test can show that Reload alone picks up the saved
    // change without a restart.
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));

    {
        TfChannelConfig dlg;
        IniFile ini(h.Station.Dir() + QStringLiteral("Channels/Rec5.ini"));
        // Profiles sort by title: "A Spare" (Profile0) comes first and "B Studio" (Profile1)
        // second, so the active one is node 1.
        dlg.Prepare(true, ini, QStringLiteral("Profile1"));
        ASSERT_EQ(dlg.Selected(), (TNodePath{1}));
        // Path 1,0,0 is profile 1, its encoder 0, and that encoder's destination 0, the node that
        // shows the Profile1Encoder0Path0 root.
        dlg.SelectNode(TNodePath{1, 0, 0});
        dlg.findChild<QLineEdit*>(QStringLiteral("eRoot"))->setText(h.Station.Dir() + QStringLiteral("new/"));
        dlg.accept();
        // Starts true so that the EXPECT_FALSE below proves Finish itself cleared it.
        bool restart = true;
        ASSERT_TRUE(dlg.Finish(dlg.result() == QDialog::Accepted, restart));
        EXPECT_FALSE(restart) << "only a destination root changed and the active section kept its name";
    }
    h.Send(QStringLiteral("Reload"));
    // The Profile message must name Profile1, the section the editor saved the active profile
    // under.
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Profile:Profile1")));
    FullState(h);
    // Two AdProf lines, one for each profile section, and only Profile1's carries the "?-1"
    // ending.
    EXPECT_EQ(ActiveAdProfs(h, QStringLiteral("Profile1")), 1);
    EXPECT_EQ(h.Count(QStringLiteral("1?0?AdProf:")), 2);
    const QStringList files = Record(h, h.Station.Dir() + QStringLiteral("new/"));
    ASSERT_EQ(files.size(), 1);
    // Format=1 with its parameters is expected to produce H.264, as probed in the recorded file.
    EXPECT_EQ(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("codec_name")), QStringLiteral("h264"));
    // No file in old/ shows the engine used the edited root and not the one it started with.
    EXPECT_TRUE(Files(h.Station.Dir() + QStringLiteral("old/")).isEmpty());
}

TEST(ChannelConfigEngine, RenamedActiveSectionNeedsOnlyAReload)
{
    // The 6 matches the Channels/Rec6.ini file opened below.
    EngineHarness h(6);
    h.WriteConfig("[Settings]\nBufferSize=50\n[VirtualCards]\nCount=1\nModes=Test 320x240 25\n");
    // A channel never touched by the editor: its profile is named after the engine.
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=Rec6\nRemotePort=%1\n"
                                  "[Rec6]\nTitle=Studio\nInputType=2\nDuration=60\nOnTime=0\nEncoders=1\n"
                                  "[Rec6Encoder0]\nTitle=mp4\nFormat=1\nFormatParams1=yuv420p;;;ultrafast;1M;;\n"
                                  "Ext=mp4\nDestinations=1\n[Rec6Encoder0Path0]\nTitle=disk\nRoot=%2rec/\n"
                                  "[Other]\nTitle=Another\n")
                       .arg(FreePort())
                       .arg(h.Station.Dir())
                       .toUtf8());
    ResetStationCache();
    QString error;
    // The station settings are applied before the engine starts, as in the first test.
    ASSERT_TRUE(ApplyStationCaptureSettings(&error));
    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));

    bool restart = false;
    {
        TfChannelConfig dlg;
        IniFile ini(h.Station.Dir() + QStringLiteral("Channels/Rec6.ini"));
        // The dialog is accepted with no edits, so any change in the file comes from the save
        // alone.
        dlg.Prepare(true, ini, QStringLiteral("Rec6"));
        dlg.accept();
        ASSERT_TRUE(dlg.Finish(true, restart));
    }
    EXPECT_FALSE(restart) << "Rec6 is now Profile1 with the same settings: the engine reads the new name on Reload";
    // The file is read back only after the dialog is gone, so this sees what Finish wrote to disk.
    const IniFile saved(h.Station.Dir() + QStringLiteral("Channels/Rec6.ini"));
    // "Another" (section Other) sorts before "Studio" (section Rec6), so Rec6 is saved second, as
    // Profile1.
    EXPECT_EQ(saved.ReadString("Settings", "ActiveProfile", QString()), QStringLiteral("Profile1"));

    // What the panel does without a restart.
    h.Messages.clear();
    // Cleared before Reload so the wait below cannot match the Profile line sent at startup.
    h.Send(QStringLiteral("Reload"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Profile:Profile1")));
    FullState(h);
    EXPECT_EQ(ActiveAdProfs(h, QStringLiteral("Profile1")), 1);
    // The root is unchanged (rec/), so one file there shows the renamed active profile still
    // drives the recording.
    const QStringList files = Record(h, h.Station.Dir() + QStringLiteral("rec/"));
    EXPECT_EQ(files.size(), 1) << "the active profile still records";
}

// The operator's whole job: a channel as the panel first writes it, set up in the editor (card
// input, file length, an encoder with its format and parameters, a destination), then the
// restart the editor asks for, and the engine records exactly that.
TEST(ChannelConfigEngine, ChannelSetUpFromScratchRecordsWhatWasSet)
{
    // The 9 matches Channels/Rec9.ini. The engine is started only after the save, standing in for
    // the restart.
    EngineHarness h(9);
    // Two virtual cards with two modes, so picking index 1 in each combo below is a real choice
    // and not a default.
    h.WriteConfig("[Settings]\nBufferSize=50\n[VirtualCards]\nCount=2\nModes=Test 320x240 25,Test 320x240 29.97\n");
    // The channel has only a titled profile: no input, no encoders and no destinations, so every
    // setting the engine uses comes from the editor.
    h.WriteChannel(QStringLiteral("[Settings]\nActiveProfile=Rec9\nRemotePort=%1\n[Rec9]\nTitle=Rec9\n").arg(FreePort()).toUtf8());
    ResetStationCache();
    QString error;
    ASSERT_TRUE(ApplyStationCaptureSettings(&error));
    const QString root = h.Station.Dir() + QStringLiteral("rec/");

    bool restart = false;
    {
        TfChannelConfig dlg;
        IniFile ini(h.Station.Dir() + QStringLiteral("Channels/Rec9.ini"));
        dlg.Prepare(true, ini, QStringLiteral("Rec9"));
        dlg.show();
        // `setCurrentIndex` alone does not emit `activated`, which Qt emits only for user choices,
        // so the signal is emitted by hand to run the dialog's user-choice handlers. An ASSERT in
        // the lambda only leaves the lambda.
        auto pick = [&](const char* name, int index) {
            auto* combo = dlg.findChild<QComboBox*>(QString::fromLatin1(name));
            ASSERT_TRUE(combo) << name;
            ASSERT_LT(index, combo->count()) << name;
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        };
        // Button 2 is the input type the other channels in these tests store as InputType=2.
        dlg.findChild<QButtonGroup*>(QStringLiteral("rgInputType"))->button(2)->click();
        pick("cbDecklink", 1);
        pick("cbDecklinkMode", 1);  // Test 320x240 29.97
        dlg.findChild<QSpinBox*>(QStringLiteral("seDuration"))->setValue(600);
        dlg.findChild<QCheckBox*>(QStringLiteral("cbOnTime"))->setChecked(false);

        // This adds an encoder; the Profile0Encoder0 section checked after saving shows where it
        // lands.
        dlg.AddItem(QStringLiteral("archive"));
        pick("cbFormats", 1);  // h264-mp4
        auto* grid = dlg.findChild<QTableWidget*>(QStringLiteral("vleFormatParams"));
        // Format row 1 has six parameters, and each value below fills one row of column 1 in this
        // order.
        ASSERT_EQ(grid->rowCount(), 6);
        const char* values[] = {"yuv420p", "160", "120", "ultrafast", "500k", ""};
        for (int r = 0; r < 6; ++r)
            grid->item(r, 1)->setText(QString::fromLatin1(values[r]));

        dlg.AddItem(QStringLiteral("disk"));
        dlg.findChild<QLineEdit*>(QStringLiteral("eRoot"))->setText(root);
        // The backslash ends a folder part. The file is later expected in a subfolder named four
        // digits, dash, two digits, dash, two digits.
        dlg.findChild<QComboBox*>(QStringLiteral("cbDTFMT"))->setCurrentText(QStringLiteral("yyyy-mm-dd\\"));
        dlg.findChild<QLineEdit*>(QStringLiteral("ePostFix"))->setText(QStringLiteral("news-"));
        Grab(dlg, "channelconfig-from-scratch");
        dlg.accept();
        ASSERT_TRUE(dlg.Finish(dlg.result() == QDialog::Accepted, restart));
    }
    // Only a restart makes the engine take over input and encoder changes, and the engine here is
    // started only after saving.
    EXPECT_TRUE(restart) << "input and encoders changed";
    const IniFile saved(h.Station.Dir() + QStringLiteral("Channels/Rec9.ini"));
    // Rec9 is the only profile, so it is saved as Profile0.
    EXPECT_EQ(saved.ReadString("Profile0Encoder0", "FormatParams1", QString()), QStringLiteral("yuv420p;160;120;ultrafast;500k;;"));
    EXPECT_EQ(saved.ReadInteger("Profile0", "Duration", 0), 600);

    h.StartEngine();
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?0?Openned:")));
    // Exactly one Profile line, naming the saved section Profile0.
    EXPECT_EQ(h.Count(QStringLiteral("1?0?Profile:Profile0")), 1);
    h.Send(QStringLiteral("StartStop:0"));
    // Unlike the Record helper, these waits are fatal: without a recording there are no files to
    // check.
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("1?1?Log:")));
    Pause(h, 2000);
    h.Send(QStringLiteral("StartStop:"));
    ASSERT_TRUE(h.WaitForMessage(QStringLiteral("0?1?Log:")));

    QStringList files;
    // The search is recursive because the file lies in the dated subfolder under root, not in root
    // itself.
    for (QDirIterator it(root, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    ASSERT_EQ(files.size(), 1);
    const QFileInfo file(files[0]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")).match(file.dir().dirName()).hasMatch())
        << "the daily folder: " << files[0].toStdString();
    EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("news-"))) << files[0].toStdString();
    EXPECT_EQ(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("codec_name")), QStringLiteral("h264"));
    // 160x120 comes from the width and height typed into the grid, not from the card's 320x240
    // mode.
    EXPECT_EQ(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("width")), QStringLiteral("160"));
    EXPECT_EQ(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("height")), QStringLiteral("120"));
    // 30000/1001 is the 29.97 mode picked as cbDecklinkMode index 1, so the card choice reached
    // the engine.
    EXPECT_EQ(ProbeStream(files[0], QStringLiteral("v:0"), QStringLiteral("r_frame_rate")), QStringLiteral("30000/1001")) << "the chosen card mode";
}

}  // namespace
