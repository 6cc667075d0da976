// The live filter adjuster: the exact texts its controls send to the engine's mailbox (caught
// by a real mailbox held by the test), Cancel, OK and storing the result.
#include "filterconfig.h"

#include "event_wait.h"
#include "inifile.h"
#include "mailslot_component.h"
#include "test_station.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QWidget>

#include <cmath>
#include <numbers>

namespace {

// The engine's mailbox "Rec7", held by the test, on a station of its own.
class FilterDialog : public ::testing::Test {
protected:
    // Declared before Engine, so it is constructed before the mailbox and destroyed after it.
    TestStation Station;
    // Opens the test's mailbox before any dialog exists, so every text sent to "Rec7" lands in
    // Received. The profile's Recorder is set to the same name.
    void SetUp() override
    {
        Engine.SetMailBox(QStringLiteral("Rec7"));
        // Keeps only the fourth argument, the message text, in arrival order.
        Engine.OnNewMessage = [this](TMailSlotComponent*, const QString&, const QString&, const QString& text) { Received << text; };
        Engine.SetActive(true);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the
        // mailbox.
        ASSERT_TRUE(Engine.Active());
        Profile.Recorder = QStringLiteral("Rec7");
        Profile.Name = QStringLiteral("Profile0");
        Profile.Title = QStringLiteral("P");
        // Hue is held in radians: -50 / 100 * pi = -1.5708, which the dialog shows as -1.57 on
        // slider position -50. The 12, -50 and "w" are the noise reduction, floor and type values
        // the first test reads back.
        Profile.Filters = TFilter{false, -50 / 100.0 * std::numbers::pi, 1, 0, false, 100, 0, false, false, 12, -50, "w"};
    }
    // Runs the event loop until `count` texts arrived; then gives stragglers a moment.
    QStringList Take(int count)
    {
        // Waits up to 10 s for at least `count` texts; on timeout the failure lists what did
        // arrive, joined by " | ". With count 0 the wait ends at once.
        EXPECT_TRUE(WaitUntil([&] { return Received.size() >= count; }, 10000)) << Received.join(" | ").toStdString();
        // Nothing else may follow: wait a little for texts that should not come.
        WaitUntil([] { return false; }, 200);
        QStringList out = Received;
        // Clearing means each Take sees only texts sent after the previous one.
        Received.clear();
        return out;
    }
    template <class T> T* Child(QWidget& w, const char* name)
    {
        // Searches all descendants for the type and object name. When none is found, a non-fatal
        // failure naming it is recorded and findChild's result is returned as it is.
        T* c = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(c) << name;
        return c;
    }
    // Matches buttons by their visible caption, not their object name, and clicks the first match.
    // With no match it records a failure and clicks nothing.
    void Click(QWidget& w, const QString& caption)
    {
        for (QPushButton* b : w.findChildren<QPushButton*>())
            if (b->text() == caption) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << caption.toStdString();
    }

    TMailSlotComponent Engine;
    QStringList Received;
    // The profile handed to Prepare; tests that must compare against the original copy it first.
    TProfile Profile;
};

TEST_F(FilterDialog, ControlsSendTheirExactTexts)
{
    // Every page enabled, so that its reset buttons can be pressed.
    Profile.Filters.HueEnable = Profile.Filters.AudioFilterEnable = Profile.Filters.NREnable = true;
    // Prepare loads the controls from the profile; the checks below show that loading sets
    // positions and labels without sending.
    TfFilterConfig dlg;
    dlg.Prepare(Profile, QStringLiteral("."));
    dlg.show();
    // Take(0) still waits the full 200 ms, so a text sent late by loading would be caught here.
    EXPECT_TRUE(Take(0).isEmpty()) << "nothing is sent while the controls load";
    // -1.5708 / pi * 100 gives position -50.
    EXPECT_EQ(Child<QSlider>(dlg, "tbHue")->value(), -50) << "the hue slider goes back to -50";
    EXPECT_EQ(Child<QLabel>(dlg, "lHue")->text(), QStringLiteral("-1.57"));
    // Noise reduction sits on the slider times 100: 12 dB is 1200, labelled with two decimals.
    EXPECT_EQ(Child<QSlider>(dlg, "tbNR")->value(), 1200) << "noise controls start from the profile";
    EXPECT_EQ(Child<QLabel>(dlg, "lNR")->text(), QStringLiteral("12.00dB"));
    EXPECT_EQ(Child<QLabel>(dlg, "lNF")->text(), QStringLiteral("-50dB"));

    // One slider move: the slider's object name, its new position, the exact text the engine must
    // receive and the text expected on its label.
    struct Move {
        const char* slider;
        int position;
        const char* text;
        const char* label;
    } moves[] = {
        {"tbBrightness", 15, "PVWFilter:hue:b,1.50", "1.50"}, {"tbBrightness", -15, "PVWFilter:hue:b,-1.50", "-1.50"},
        {"tbHue", 100, "PVWFilter:hue:H,3.14", "3.14"},       {"tbSaturation", 15, "PVWFilter:hue:s,1.5", "1.5"},
        {"tbSaturation", 0, "PVWFilter:hue:s,0", "0"},        {"tbAudioGain", 150, "PVWFilter:volume:150", "150"},
        {"tbDelay", -7, "PVWFilter:delay:-7", "-7"},          {"tbNR", 50, "PVWFilter:afftdn:nr,0.5", "0.50dB"},
        {"tbNF", -20, "PVWFilter:afftdn:nf,-20", "-20dB"},
    };
    // The table fixes each slider's scaling. Brightness and saturation divide by 10: 15 gives 1.50
    // and 1.5, one with two decimals and one without. Hue maps 100 to pi (3.14), and noise
    // reduction divides by 100 (50 gives 0.5, labelled 0.50dB). Volume, delay and noise floor pass
    // the position through.
    for (const Move& m : moves) {
        Child<QSlider>(dlg, m.slider)->setValue(m.position);
        EXPECT_EQ(Take(1), QStringList{QString::fromUtf8(m.text)}) << m.slider;
        // The label name is "l" plus the slider name without its "tb": "tbNR" + 2 is "NR", giving
        // "lNR".
        EXPECT_EQ(Child<QLabel>(dlg, (QByteArray("l") + (m.slider + 2)).constData())->text(), QString::fromUtf8(m.label));
    }
    // The dialog's own profile holds the last value per slider: brightness ends at -1.5 from -15,
    // saturation at 0.
    const TFilter& f = dlg.Logic().Profile.Filters;
    EXPECT_EQ(f.B, -1.5);
    EXPECT_EQ(f.S, 0);
    EXPECT_EQ(f.A, 150);
    EXPECT_EQ(f.D, -7);
    EXPECT_EQ(f.NR, 0.5);
    EXPECT_EQ(f.NF, -20);

    // Resets move their slider and so send; the noise type stores and sends like them.
    const std::pair<const char*, const char*> resets[] = {
        {"S", "PVWFilter:hue:s,1"},
        {"B", "PVWFilter:hue:b,0.00"},
        {"H", "PVWFilter:hue:H,0.00"},
        {"Volume", "PVWFilter:volume:100"},
        {"Delay", "PVWFilter:delay:0"},
        {"Noise reduction", "PVWFilter:afftdn:nr,12"},
        {"Noise floor", "PVWFilter:afftdn:nf,-50"},
    };
    // Resets go to fixed values, not the profile's starting ones: hue goes to 0.00 though it
    // started at -1.57. Each text keeps its slider's format, so "s,1" has no decimals and "b,0.00"
    // has two.
    for (const auto& [caption, text] : resets) {
        Click(dlg, QString::fromUtf8(caption));
        EXPECT_EQ(Take(1), QStringList{QString::fromUtf8(text)}) << caption;
    }
    // The label is back at 12.00dB, so the reset moved the slider rather than only sending a text.
    EXPECT_EQ(Child<QLabel>(dlg, "lNR")->text(), QStringLiteral("12.00dB"));
    auto* type = Child<QComboBox>(dlg, "cbNoiseType");
    // Index 1 is sent as "v"; changing the box both sends the text and stores the type in the
    // dialog's profile.
    type->setCurrentIndex(1);
    EXPECT_EQ(Take(1), QStringList{"PVWFilter:afftdn:nt,v"});
    EXPECT_EQ(dlg.Logic().Profile.Filters.NT, QStringLiteral("v"));
    Click(dlg, QStringLiteral("Noise type"));
    EXPECT_EQ(Take(1), QStringList{"PVWFilter:afftdn:nt,w"});
    EXPECT_EQ(dlg.Logic().Profile.Filters.NT, QStringLiteral("w"));
    // Play/pause sends a bare command with no PVWFilter prefix.
    Click(dlg, QStringLiteral("Play/Pause input"));
    EXPECT_EQ(Take(1), QStringList{"PauseInput"});

    // A screenshot of tab 1 is saved only when the environment variable names a folder; otherwise
    // nothing is written.
    const QString dir = qEnvironmentVariable("INGEST_TEST_ARTEFACTS");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        Child<QTabWidget>(dlg, "PageControl")->setCurrentIndex(1);
        dlg.grab().save(dir + QStringLiteral("/filterconfig-hue.png"));
    }
}

TEST_F(FilterDialog, CancelSendsTheStartingValuesBack)
{
    TfFilterConfig dlg;
    dlg.Prepare(Profile, QStringLiteral("."));
    Child<QSlider>(dlg, "tbAudioGain")->setValue(150);
    Child<QSlider>(dlg, "tbBrightness")->setValue(3);
    // Draining the two move texts leaves Take after Finish with only what Cancel sends.
    EXPECT_EQ(Take(2).size(), 2);
    TProfile before = Profile;
    // Starts true, so the last check proves that Cancel sets it to false rather than leaving it
    // alone.
    bool restart = true;
    EXPECT_FALSE(dlg.Finish(false, Profile, restart));
    // Only the two moved controls are sent back, brightness before volume, each with its starting
    // value; sliders that did not move send nothing.
    EXPECT_EQ(Take(2), (QStringList{"PVWFilter:hue:b,0.00", "PVWFilter:volume:100"})) << "exactly the controls that move back";
    EXPECT_EQ(FiltersToText(Profile.Filters), FiltersToText(before.Filters)) << "the profile is untouched";
    EXPECT_FALSE(restart);
}

TEST_F(FilterDialog, OkReportsWhetherARestartIsNeeded)
{
    // One opening: what the user changes between Prepare and Finish, and whether Finish must then
    // ask for a restart.
    struct Case {
        const char* what;
        std::function<void(QWidget&)> change;
        bool restart;
    } cases[] = {
        {"no change", [](QWidget&) {}, false},
        {"audio enable ticked", [](QWidget& w) { w.findChild<QCheckBox*>("cbAudioFilterEnable")->setChecked(true); }, true},
        {"delay moved", [](QWidget& w) { w.findChild<QSlider*>("tbDelay")->setValue(4); }, true},
        {"de-interlace ticked", [](QWidget& w) { w.findChild<QCheckBox*>("cbDeInterlaceFilter")->setChecked(true); }, true},
    };
    TfFilterConfig dlg;  // one dialog for every opening, as in the console
    for (const Case& c : cases) {
        // A fresh copy of the unchanged profile for each case, so earlier cases do not carry over.
        TProfile p = Profile;
        dlg.Prepare(p, QStringLiteral("."));
        c.change(dlg);
        // Starts opposite to the expectation, so a Finish that leaves the flag untouched fails the
        // check.
        bool restart = !c.restart;
        EXPECT_TRUE(dlg.Finish(true, p, restart));
        EXPECT_EQ(restart, c.restart) << c.what;
        // Drains whatever the change sent, so the next case starts with an empty list.
        Take(0);
    }
    // Ticking an "Enable" box enables its sliders only at the next opening.
    TProfile p = Profile;
    dlg.Prepare(p, QStringLiteral("."));
    // gpHue holds the hue controls. It stays disabled while its box is being ticked and follows
    // the stored flag only when Prepare runs again.
    auto* grid = dlg.findChild<QWidget*>("gpHue");
    EXPECT_FALSE(grid->isEnabled());
    dlg.findChild<QCheckBox*>("cbHueFilterEnable")->setChecked(true);
    EXPECT_FALSE(grid->isEnabled());
    bool restart = false;
    ASSERT_TRUE(dlg.Finish(true, p, restart));
    EXPECT_TRUE(p.Filters.HueEnable);
    // The same dialog object, prepared with the profile that OK just wrote.
    dlg.Prepare(p, QStringLiteral("."));
    EXPECT_TRUE(grid->isEnabled());
}

TEST_F(FilterDialog, OkResultIsStoredWhereTheChannelKeepsIt)
{
    TestStation& station = Station;
    const QString file = station.Dir() + QStringLiteral("Channels/Rec7.ini");
    // The channel file starts with a Settings section and a profile section holding only a Title.
    station.WriteFile(QStringLiteral("Channels/Rec7.ini"), "[Settings]\nActiveProfile=Profile0\n[Profile0]\nTitle=P\n");
    Profile.Filters.S = 0.5;
    Profile.Filters.HueEnable = true;
    QString error;
    // With false and a file name, the filter keys are written straight into that profile's
    // section; no sender is given.
    ASSERT_TRUE(StoreAdjustedFilters(Profile, false, file, QStringLiteral("Profile0"), {}, &error));
    const IniFile saved(file);
    // The read would return the default 1 if the key were missing, so 0.5 proves the write.
    EXPECT_EQ(saved.ReadFloat("Profile0", "Filter.S", 1), 0.5);
    EXPECT_TRUE(saved.ReadBool("Profile0", "Filter.HueEnable", false));
    // Title survives, so writing the filters keeps the other keys of the section.
    EXPECT_EQ(saved.ReadString("Profile0", "Title", QString()), QStringLiteral("P"));

    // Client-server: the engine saves, told by "SaveFilters:".
    TMailSlotComponent panel;
    // The panel sends to "Rec7" on station ".", which is the fixture's Engine, so Take sees the
    // command. In this mode no file name is passed.
    auto send = [&](const QString& text) { panel.SendMessage(QStringLiteral("."), QStringLiteral("Rec7"), text); };
    ASSERT_TRUE(StoreAdjustedFilters(Profile, true, QString(), QStringLiteral("Profile0"), send, &error));
    EXPECT_EQ(Take(1), QStringList{QStringLiteral("SaveFilters:") + FiltersToText(Profile.Filters)});

    // A file that cannot be written is reported.
    EXPECT_FALSE(StoreAdjustedFilters(Profile, false, station.Dir() + QStringLiteral("none/Rec7.ini"), QStringLiteral("Profile0"), {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
