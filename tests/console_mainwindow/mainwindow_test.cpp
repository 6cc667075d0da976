/*
 * Tests for the ingest console window TfIngest, its grid planner PlanGrid and its log memo
 * TLogMemo. Most tests write a TConfig.ini into a ConsoleStation fixture and build the window from
 * a TIngestParts bundle made by Parts. The bundle can swap in test factories for the player, the
 * channel panels, the settings dialog, restart and network login. Channel panels are TStandInPanel
 * objects that record the commands sent to them (Sent) and the methods called on them (Calls).
 * Message boxes are answered in order from the fixture's Answers queue, and each question asked is
 * recorded in Asked for the test to inspect.
 */
#include "console_fixture.h"
#include "about.h"
#include "grid_plan.h"
#include "gauge.h"
#include "ingest.h"
#include "event_wait.h"
#include "inifile.h"
#include "registry.h"
#include "standin_panel.h"
#include "statistic.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTimer>

namespace {
// Per-user store key shared by every test: Parts hands it to the window, and tests write or read
// the same key through TRegistryStore to preset or check what the window stores.
const QString kKey = QStringLiteral("Software\\Kelo\\IngestTest");

// Builds the parts bundle for a station, using its TConfig.ini path and the shared store key;
// tests then override single factories before constructing the window.
TIngestParts Parts(const ConsoleStation& st)
{
    TIngestParts parts;
    parts.ConfigFile = st.ConfigFile();
    parts.RegistryKey = kKey;
    // Every path reports 100 << 30 bytes, which is 100 GiB of free space, so disk-space checks
    // never depend on the machine running the tests.
    parts.FreeSpace = [](const QString&) { return qint64(100) << 30; };
    return parts;
}
// Casts the i-th channel frame without any check, so it is only valid when the frames are
// TStandInPanel or derived from it, as the default and the TSlowPanel factories produce.
TStandInPanel* Panel(TfIngest& w, int i) { return static_cast<TStandInPanel*>(w.ChannelFrames()[size_t(i)]); }

// A player cell that remembers what it was asked.
class TTestPlayer : public TPlayerPanel {
public:
    using TPlayerPanel::TPlayerPanel;
    // Each override only appends its call, formatted with its arguments, to Calls, so tests can
    // check which calls the window made and in what order.
    void Init(TConsoleConfig&) override { Calls << QStringLiteral("Init"); }
    void PreviewEnable(bool audio, bool video) override { Calls << QStringLiteral("PreviewEnable(%1,%2)").arg(audio).arg(video); }
    void Open(const QString& channel, const QString& recLogFN, const QString& fileName) override
    {
        Calls << QStringLiteral("Open(%1,%2,%3)").arg(channel, recLogFN, fileName);
    }
    QStringList Calls;
};

// Builds a [Settings] section, writing PlayOut as 1 or 0; `more` is appended after ClientServer,
// so it can add further Settings keys or open new sections. For example, (2, 2, 3, true) gives
// Rows=2, Columns=2, Channels=3, PlayOut=1, ClientServer=0.
QString ConfigText(int rows, int columns, int channels, bool playOut, int clientServer = 0, const QString& more = {})
{
    return QStringLiteral("[Settings]\nRows=%1\nColumns=%2\nChannels=%3\nPlayOut=%4\nClientServer=%5\n")
               .arg(rows)
               .arg(columns)
               .arg(channels)
               .arg(playOut ? 1 : 0)
               .arg(clientServer) +
           more;
}
}  // namespace

// The grid table: panel count, player cell and clock placement.
TEST(ConsoleGrid, PlanTable)
{
    // Each row is the input settings followed by the expected plan: panel count, whether a player
    // cell exists, whether the clock sits in the grid and its cell index (-1 when it is not in the
    // grid).
    const struct {
        int Rows, Columns, Channels;
        bool PlayOut;
        int ClientServer;
        int Panels;
        bool Player;
        bool ClockInGrid;
        int ClockCell;
    } cases[] = {
        {2, 2, 6, false, 0, 4, false, false, -1},   // more channels than cells: no clock cell
        {2, 2, 3, true, 0, 3, true, false, -1},     // player takes the fourth cell, clock to the bar
        {2, 2, 2, false, 0, 2, false, true, 2},     // clock in the third cell, fourth empty
        {2, 2, 2, true, 0, 2, true, true, 3},       // player third, clock fourth
        {1, 1, 0, false, 0, 0, false, true, 0},     // no channels: only the clock
        {4, 4, 16, false, 0, 10, false, true, 10},  // a standalone console runs at most 10
        {2, 2, 3, true, 1, 0, false, true, 3},      // client-server: bad entries leave their cells empty
        {0, 50, 3, false, 0, 3, false, true, 3},    // rows and columns held within 1..10
        {2, 2, 3, true, 2, 3, true, false, -1},     // ClientServer=2 counts as standalone
    };
    for (const auto& c : cases) {
        TConsoleValues v;
        v.Settings.Rows = c.Rows;
        v.Settings.Columns = c.Columns;
        v.Settings.Channels = c.Channels;
        v.Settings.PlayOut = c.PlayOut;
        v.Settings.ClientServer = c.ClientServer;
        const TGridPlan plan = PlanGrid(v);
        // Labels any failure with the inputs of the case being checked, since every case runs
        // inside one loop.
        SCOPED_TRACE(QStringLiteral("%1x%2 ch=%3 playout=%4 cs=%5")
                         .arg(c.Rows)
                         .arg(c.Columns)
                         .arg(c.Channels)
                         .arg(c.PlayOut)
                         .arg(c.ClientServer)
                         .toStdString());
        EXPECT_EQ(int(plan.Panels.size()), c.Panels);
        EXPECT_EQ(plan.Player, c.Player);
        EXPECT_EQ(plan.ClockInGrid, c.ClockInGrid);
        EXPECT_EQ(plan.ClockCell, c.ClockCell);
    }
}

// In client-server mode each channel entry is COMPUTER/number: the number gives the panel's name
// and tag, and the computer gives its IngestPC.
TEST(ConsoleGrid, ClientServerEntries)
{
    TConsoleValues v;
    v.Settings.Rows = 2;
    v.Settings.Columns = 2;
    v.Settings.Channels = 3;
    v.Settings.ClientServer = 1;
    // Index 2 has no entry, so the default value used for it has no recorder number and must show
    // up as the single problem.
    v.Channels.Entries = {{0, QStringLiteral("STUDIO1/3")}, {1, QStringLiteral("STUDIO2/7")}};  // Ch2 absent: "Ingest01"
    const TGridPlan plan = PlanGrid(v);
    // The concurrent count follows Channels (3), even though only two panels are built.
    EXPECT_EQ(plan.ConcurrentEncoding, 3);
    ASSERT_EQ(plan.Panels.size(), 2u);
    EXPECT_EQ(plan.Panels[1].Name, QStringLiteral("Rec7"));
    EXPECT_EQ(plan.Panels[1].Tag, 7);
    EXPECT_EQ(plan.Panels[1].IngestPC, QStringLiteral("STUDIO2"));
    // The panel for entry 1 keeps cell 1, so a bad entry leaves a gap instead of shifting later
    // panels.
    EXPECT_EQ(plan.Panels[1].Cell, 1);
    ASSERT_EQ(plan.Problems.size(), 1);
    EXPECT_TRUE(plan.Problems[0].contains(QStringLiteral("Ch2=Ingest01")));
}

// The window places what the plan says: player, clock in the grid or in the status bar.
TEST(ConsoleWindow, CellsAsPlanned)
{
    {
        ConsoleStation st;
        // Six channels fill all four cells, so the clock cell is not built and the title label
        // moves into the status bar.
        st.WriteConfig(ConfigText(2, 2, 6, false, 0, QStringLiteral("Title=Studio\n")));
        TfIngest w(Parts(st));
        w.resize(800, 500);
        w.show();
        ASSERT_EQ(w.ChannelFrames().size(), 4u);
        EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("gpDateTime")), nullptr);
        EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("lDate")), nullptr);
        EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("lKeloCo")), nullptr);
        auto* title = w.findChild<QLabel*>(QStringLiteral("lTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("gpStatus"))->isAncestorOf(title));
        EXPECT_EQ(title->text(), QStringLiteral("Studio"));
        // Lets pending layout and paint events run before the window is grabbed to an image.
        Pump(30);
        SaveGrab(w, QStringLiteral("console-2x2-full"));
    }
    {
        ConsoleStation st;
        st.WriteConfig(ConfigText(2, 2, 3, true));
        TIngestParts parts = Parts(st);
        TTestPlayer* player = nullptr;
        // The factory stores the player it creates, so the test can inspect the instance the
        // window uses; it is created with the window's widget as parent.
        parts.MakePlayer = [&player](QWidget* p) { return player = new TTestPlayer(p); };
        TfIngest w(std::move(parts));
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(w.Player(), player);
        // Construction alone calls only Init; previews are not enabled at this point.
        EXPECT_EQ(player->Calls, QStringList{QStringLiteral("Init")});
        EXPECT_EQ(player->objectName(), QStringLiteral("Player"));
        EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("gpDateTime")), nullptr);
    }
    {
        ConsoleStation st;
        // Two channels and no player leave two free cells, so the clock goes into the grid and
        // shows the product label.
        st.WriteConfig(ConfigText(2, 2, 2, false));
        TfIngest w(Parts(st));
        auto* clock = w.findChild<QWidget*>(QStringLiteral("gpDateTime"));
        ASSERT_NE(clock, nullptr);
        EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("gpChannels"))->isAncestorOf(clock));
        EXPECT_NE(w.findChild<QLabel*>(QStringLiteral("lKeloCo")), nullptr);
        EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("lKeloCo"))->text(), QStringLiteral("Kelo Tumi Ingest"));
    }
}

// One panel per tick; the clock slows to a second once all are up, and keeps its half second
// without panels.
TEST(ConsoleWindow, StagedPanelStart)
{
    ConsoleStation st;
    st.WriteConfig(ConfigText(2, 2, 3, false));
    TfIngest w(Parts(st));
    w.show();  // the show runs the first tick
    // Panels start one per clock tick, so after the first tick only panel 0 is up.
    EXPECT_EQ(w.PanelsInitialised(), 1);
    EXPECT_TRUE(Panel(w, 0)->Initialised());
    EXPECT_FALSE(Panel(w, 1)->Initialised());
    // The clock runs at 500 ms while panels are still being started.
    EXPECT_EQ(w.ClockTimer().interval(), 500);
    w.ClockTick();
    EXPECT_EQ(w.PanelsInitialised(), 2);
    w.ClockTick();
    EXPECT_EQ(w.PanelsInitialised(), 3);
    // After the third and last panel, the interval becomes 1000 ms and the timer keeps running.
    EXPECT_EQ(w.ClockTimer().interval(), 1000);
    EXPECT_TRUE(w.ClockTimer().isActive());
    EXPECT_EQ(Panel(w, 2)->Calls(), QStringList{QStringLiteral("Init")});

    ConsoleStation empty;
    empty.WriteConfig(ConfigText(1, 1, 0, false));
    // With no channels there is nothing to start, so the 500 ms interval is kept after a tick.
    TfIngest none(Parts(empty));
    none.show();
    none.ClockTick();
    EXPECT_EQ(none.ClockTimer().interval(), 500);
    EXPECT_TRUE(none.ClockTimer().isActive());
}

// The log list keeps LogSize + 1 lines, the memo all of them newest first; a later event completes
// its line; the file after close holds the entries.
TEST(ConsoleLog, ListMemoAndFile)
{
    ConsoleStation st;
    // LogSize=10 caps the log list at LogSize + 1 = 11 lines.
    st.WriteConfig(ConfigText(1, 2, 1, false, 0, QStringLiteral("LogSize=10\n")));
    {
        TfIngest w(Parts(st));
        w.show();
        TStandInPanel* p = Panel(w, 0);
        // The seconds are zero-padded to two digits, so file fN is logged at second N (second 5
        // becomes "05").
        for (int i = 0; i < 30; ++i)
            p->RaiseLog(true, 1, QStringLiteral("D:\\Rec\\f%1.mp4").arg(i), QStringLiteral("2026/12/12-10:00:%1").arg(i, 2, 10, QChar(u'0')),
                        QString());
        // Thirty start events leave only the 11 newest lines in the list.
        EXPECT_EQ(w.Log().Lines().size(), 11);
        // Both the list and the memo show 0 as the channel field for this first panel, even though
        // the call passed 1.
        EXPECT_TRUE(w.Log().Lines().last().startsWith(QStringLiteral("2026/12/12-10:00:29\t0\tD:\\Rec\\f29.mp4\t\t")));
        EXPECT_EQ(w.Memo().LineCount(), 30);
        EXPECT_EQ(w.Memo().Line(0), QStringLiteral("0 : D:\\Rec\\f29.mp4\t\t2026/12/12-10:00:29"));

        // A false first argument is a completion event: it looks up the memo line for the same
        // file and appends the duration to it.
        p->RaiseLog(false, 0, QStringLiteral("D:\\Rec\\f3.mp4"), QStringLiteral("2026/12/12-10:05:00"), QStringLiteral("00:05:00.00"));
        EXPECT_EQ(w.Memo().Line(26), QStringLiteral("0 : D:\\Rec\\f3.mp4\t\t2026/12/12-10:00:03\t00:05:00.00"));
        // No memo line with this key: only the list changes.
        p->RaiseLog(false, 0, QStringLiteral("D:\\Rec\\other.mp4"), QStringLiteral("t"), QStringLiteral("d"));
        EXPECT_EQ(w.Memo().LineCount(), 30);
        EXPECT_EQ(w.Log().Lines().last(), QStringLiteral("t\t0\tD:\\Rec\\other.mp4\t\td"));

        // "ChkDsk:" reaches the disk strip.
        p->RaiseLog(true, 0, QStringLiteral("ChkDsk:D:\\Rec\\News"), QStringLiteral("t"), QString());
        p->RaiseLog(true, 0, QStringLiteral("ChkDsk:d:\\archive"), QStringLiteral("t"), QString());
        p->RaiseLog(true, 0, QStringLiteral("ChkDsk:\\\\NAS\\rec"), QStringLiteral("t"), QString());
        ASSERT_EQ(w.DisksStatus()->DiskCount(), 1);
        EXPECT_EQ(w.DisksStatus()->Disk(0)->toolTip(), QStringLiteral("D:\\"));

        SaveGrab(w, QStringLiteral("console-log"));
        // The first answer confirms closing Ingest; the second declines closing the recorders.
        st.Answers = {QMessageBox::Yes, QMessageBox::No};  // close; leave the recorders
        EXPECT_TRUE(w.close());
    }
    QFile f(st.Dir() + QStringLiteral("Logs/Ingest.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The file holds the 11 kept list lines plus the close entry, 12 in all.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("\t\tIngest Closed")));
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("t\t0\tChkDsk:\\\\NAS\\rec")));

    // The next start reads the file and adds its own start entry.
    TfIngest again(Parts(st));
    // The next start reads the 12 saved lines and adds its start entry: 12 + 1 = 13.
    EXPECT_EQ(again.Log().Lines().size(), 13);
    EXPECT_TRUE(again.Log().Lines().last().endsWith(QStringLiteral("\t\tIngest started")));
}

TEST(ConsoleLog, MemoIsCapped)
{
    QPlainTextEdit edit;
    TLogMemo memo(&edit, 5);
    for (int i = 0; i < 8; ++i)
        memo.AddNew(1, QStringLiteral("f%1").arg(i), QStringLiteral("t%1").arg(i));
    ASSERT_EQ(memo.LineCount(), 5);
    EXPECT_EQ(memo.Line(0), QStringLiteral("1 : f7\t\tt7"));
    EXPECT_EQ(memo.Line(4), QStringLiteral("1 : f3\t\tt3"));
    // Complete returns whether a line for that channel and file was still present; f2 fell off
    // with the cap, so it returns false.
    EXPECT_TRUE(memo.Complete(1, QStringLiteral("f3"), QStringLiteral("d")));
    EXPECT_FALSE(memo.Complete(1, QStringLiteral("f2"), QStringLiteral("d")));  // gone with the cap
    EXPECT_EQ(memo.Line(4), QStringLiteral("1 : f3\t\tt3\td"));
    EXPECT_EQ(TLogMemo::kDefaultCap, 100000);
}

TEST(ConsoleLog, FileUnderTheCaret)
{
    int ch = -1;
    // Memo line layout: channel, " : ", file path (which may contain spaces), two tabs, start
    // time, a tab and the duration.
    const QString line = QStringLiteral("2 : D:\\Rec\\a b.mp4\t\t2026/12/12-10:00:00\t00:01:00.00");
    // A caret inside the path returns the whole path up to the tabs and writes the channel number
    // into ch.
    EXPECT_EQ(TLogMemo::FileAt(line, 8, &ch), QStringLiteral("D:\\Rec\\a b.mp4"));
    EXPECT_EQ(ch, 2);
    // A caret on the channel digit still returns the line's file.
    EXPECT_EQ(TLogMemo::FileAt(line, 0, &ch), QStringLiteral("D:\\Rec\\a b.mp4"));
    // A line without the "N : " prefix yields an empty string.
    EXPECT_EQ(TLogMemo::FileAt(QStringLiteral("no channel here"), 3, &ch), QString());
}

// Double-click on a memo line opens its file in the player, through the panel of that channel.
TEST(ConsoleLog, DoubleClickOpensThePlayer)
{
    ConsoleStation st;
    st.WriteConfig(ConfigText(1, 2, 1, true));
    // Only a.mp4 is created, so the second logged file does not exist on disk.
    st.WriteFile(QStringLiteral("rec/a.mp4"), "x");
    TIngestParts parts = Parts(st);
    TTestPlayer* player = nullptr;
    parts.MakePlayer = [&player](QWidget* p) { return player = new TTestPlayer(p); };
    TfIngest w(std::move(parts));
    w.show();
    Panel(w, 0)->SetRecLogFN(QStringLiteral("Logs\\Rec0-Enc-Dst.log"));
    const QString file = st.Dir() + QStringLiteral("rec/a.mp4");
    Panel(w, 0)->RaiseLog(true, 0, file, QStringLiteral("t"), QString());
    Panel(w, 0)->RaiseLog(true, 0, st.Dir() + QStringLiteral("rec/missing.mp4"), QStringLiteral("t"), QString());
    w.OpenLoggedFile(1, 10);
    w.OpenLoggedFile(0, 10);  // no such file: nothing
    ASSERT_NE(player, nullptr);
    // Exactly one Open reached the player, so the missing file was skipped.
    EXPECT_EQ(player->Calls.filter(QStringLiteral("Open(")), QStringList{QStringLiteral("Open(Rec0,Logs\\Rec0-Enc-Dst.log,%1)").arg(file)});
}

// Start all, Stop all, Switch all and the shortcuts.
TEST(ConsoleCommands, ChannelCommands)
{
    ConsoleStation st;
    st.WriteConfig(ConfigText(2, 2, 4, false));
    TfIngest w(Parts(st));
    w.show();
    // Panel 1 is recording, panel 3 is paused, and panel 2 has a time-shift offset of -100.
    Panel(w, 1)->SetCaptureState(csRecording);
    Panel(w, 2)->SetTimeShiftPosition(-100);
    Panel(w, 3)->SetCaptureState(csPaused);
    // Start all sends StartStop only to panels that are neither recording nor paused, passing each
    // one's time-shift position.
    w.StartAll();
    EXPECT_EQ(Panel(w, 0)->Sent(), QStringList{QStringLiteral("StartStop:0")});
    EXPECT_TRUE(Panel(w, 1)->Sent().isEmpty());
    EXPECT_EQ(Panel(w, 2)->Sent(), QStringList{QStringLiteral("StartStop:-100")});
    EXPECT_TRUE(Panel(w, 3)->Sent().isEmpty());

    // Declining the warning sends nothing.
    st.Answers = {QMessageBox::No};
    w.StopAll();
    EXPECT_TRUE(Panel(w, 1)->Sent().isEmpty());
    st.Answers = {QMessageBox::Yes};
    // Once confirmed, Stop all sends StartStop:0 only to the recording panel; the paused one gets
    // nothing.
    w.StopAll();
    EXPECT_EQ(st.Asked.back().Text, QStringLiteral("Do you want to stop all Recorders?"));
    EXPECT_EQ(st.Asked.back().Icon, QMessageBox::Warning);
    EXPECT_EQ(Panel(w, 1)->Sent(), QStringList{QStringLiteral("StartStop:0")});
    EXPECT_TRUE(Panel(w, 3)->Sent().isEmpty());

    // Switch sends Cut to every panel regardless of its state.
    w.SwitchAllToNext();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Panel(w, i)->Sent().last(), QStringLiteral("Cut"));

    // Ctrl+2 clicks the second panel's start button; Ctrl+5 with four panels does nothing.
    auto* ctrl2 = w.findChild<QAction*>(QStringLiteral("acStartStop2"));
    // The Ctrl+5 action exists although only four panels do; triggering it does nothing.
    auto* ctrl5 = w.findChild<QAction*>(QStringLiteral("acStartStop5"));
    ASSERT_TRUE(ctrl2 && ctrl5);
    EXPECT_EQ(ctrl2->shortcut(), QKeySequence(QStringLiteral("Ctrl+2")));
    ctrl2->trigger();
    ctrl5->trigger();
    EXPECT_EQ(Panel(w, 1)->Calls().filter(QStringLiteral("ClickStart")).size(), 1);

    // Settings and Statistics act on the selected panel, else the first.
    w.ShowStatistics();
    EXPECT_TRUE(Panel(w, 0)->Calls().contains(QStringLiteral("ShowStatistics")));
    Panel(w, 2)->SelectMe(true);
    // The selected panel receives the settings call in its admin form.
    w.ShowSettings();
    EXPECT_TRUE(Panel(w, 2)->Calls().contains(QStringLiteral("ShowSettings(admin)")));
    Panel(w, 2)->SelectMe(false);
    EXPECT_NE(StatisticWindow(), nullptr);

    st.Answers = {QMessageBox::Yes, QMessageBox::No};
    w.close();
}

// After the settings dialog: the title, the passwords and the filter switch reach every panel.
TEST(ConsoleCommands, SettingsFollowUp)
{
    ConsoleStation st;
    st.WriteConfig(ConfigText(1, 2, 2, false));
    // A password is stored only for the second channel, so panel 0 gets an empty SetUserPas.
    TRegistryStore(kKey).RegWriteString(QStringLiteral("Channel1"), QStringLiteral("scrambled"));
    TIngestParts parts = Parts(st);
    // The dialog replacement edits the config and saves it, and its return value tells the window
    // whether the settings were saved.
    parts.ConfigDialog = [](QWidget*, TConsoleConfig& config, int concurrent, bool& needRestart) {
        // The dialog is passed 10 here, though only two channels are configured.
        EXPECT_EQ(concurrent, 10);
        config.Settings.Title = QStringLiteral("Evening");
        config.Settings.Filters = false;
        config.Settings.LogSize = 100;
        needRestart = false;
        return config.Save();
    };
    TfIngest w(std::move(parts));
    w.ShowConfig();
    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("lTitle"))->text(), QStringLiteral("Evening"));
    EXPECT_EQ(w.Log().LogSize(), 100);
    // Every panel gets its password first, then the filter switch, as Filters:0 here.
    EXPECT_EQ(Panel(w, 0)->Sent(), (QStringList{QStringLiteral("SetUserPas:"), QStringLiteral("Filters:0")}));
    EXPECT_EQ(Panel(w, 1)->Sent(), (QStringList{QStringLiteral("SetUserPas:scrambled"), QStringLiteral("Filters:0")}));
}

// Closing: the questions, the ordered close of the recorders, and restart.
TEST(ConsoleClose, QuestionsAndRecorders)
{
    // Each case is the answer sequence for the two close questions and the expected outcome for
    // the window and the recorders.
    const struct {
        const char* Name;
        std::vector<QMessageBox::StandardButton> Answers;
        bool Closes;
        bool RecordersClosed;
    } cases[] = {
        {"No keeps the window", {QMessageBox::No}, false, false},
        {"Cancel keeps the window", {QMessageBox::Yes, QMessageBox::Cancel}, false, false},
        {"No leaves the recorders running", {QMessageBox::Yes, QMessageBox::No}, true, false},
        {"Yes closes the recorders", {QMessageBox::Yes, QMessageBox::Yes}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ConsoleStation st;
        st.WriteConfig(ConfigText(1, 3, 2, false));
        TfIngest w(Parts(st));
        w.show();
        // The answer queue is filled only after show, so nothing shown during startup consumes the
        // answers.
        st.Answers.assign(c.Answers.begin(), c.Answers.end());
        // Closing the recorders returns at once; the window closes when they are gone.
        EXPECT_EQ(w.close(), c.Closes && !c.RecordersClosed);
        if (c.RecordersClosed) {
            EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }));
        }
        EXPECT_EQ(st.Asked.front().Text, QStringLiteral("Are you sure to close Ingest?"));
        if (c.Answers.size() > 1) {
            EXPECT_EQ(st.Asked[1].Text, QStringLiteral("Close All Recorders?"));
            EXPECT_EQ(st.Asked[1].Buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        }
        // Both panels must agree with the case: closed and sent StopClose only when the recorders
        // were closed.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(Panel(w, i)->Closed(), c.RecordersClosed);
            EXPECT_EQ(Panel(w, i)->Sent().contains(QStringLiteral("StopClose")), c.RecordersClosed);
        }
        // Closing the recorders writes one Stopped line per panel, so two here.
        const QStringList stopped = w.Log().Lines().filter(QStringLiteral("\tStopped"));
        EXPECT_EQ(stopped.size(), c.RecordersClosed ? 2 : 0);
        // A window kept open is closed with Yes then No, so the case ends without closing the
        // recorders.
        if (!c.Closes) {
            EXPECT_TRUE(w.isVisible());
            st.Answers = {QMessageBox::Yes, QMessageBox::No};
            w.close();
        }
    }
}

// The engines get "StopClose" together; the window waits on a timer while they finish, then ends
// the rest and closes.
TEST(ConsoleClose, EnginesFinishTogether)
{
    // Panel whose engine keeps running for 100 ms after StopClose is sent, used to check that the
    // window waits for it.
    class TSlowPanel : public TStandInPanel {
    public:
        using TStandInPanel::TStandInPanel;
        bool EngineRunning() const override { return Running; }
        void SendStopClose() override
        {
            TStandInPanel::SendStopClose();
            // Order is one counter shared by all three panels, so its values show the relative
            // order of every send and every end across the panels.
            StopCloseSentAt = ++Order();
            // The engine finishes its file a little later.
            QTimer::singleShot(100, this, [this] { Running = false; });
        }
        void StopClose() override
        {
            StopCloseAt = ++Order();
            WasRunningAtEnd = Running;
            TStandInPanel::StopClose();
        }
        // A function-local static counter that lives for the whole test process; only this test
        // uses it.
        static int& Order()
        {
            static int n = 0;
            return n;
        }
        bool Running = true;
        int StopCloseSentAt = 0, StopCloseAt = 0;
        bool WasRunningAtEnd = true;
    };
    ConsoleStation st;
    st.WriteConfig(ConfigText(1, 3, 3, false));
    TIngestParts parts = Parts(st);
    parts.MakeChannelPanel = [](QWidget* p) { return new TSlowPanel(p); };
    TfIngest w(std::move(parts));
    w.show();
    st.Answers = {QMessageBox::Yes, QMessageBox::Yes};
    // Close returns false while the engines finish, because the wait runs on a timer.
    EXPECT_FALSE(w.close()) << "the wait is a timer: close returns while the engines finish";
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(static_cast<TSlowPanel*>(w.ChannelFrames()[0])->StopCloseAt, 0);
    EXPECT_FALSE(w.close()) << "a second close while they end is refused";
    // The second close adds no question to the two already asked.
    EXPECT_EQ(st.Asked.size(), 2u) << "and asks nothing";
    ASSERT_TRUE(PumpUntil([&] { return !w.isVisible(); }));
    for (int i = 0; i < 3; ++i) {
        auto* p = static_cast<TSlowPanel*>(w.ChannelFrames()[size_t(i)]);
        // With three panels, the sends take counts 1 to 3 and each StopClose comes after them, at
        // more than 3.
        EXPECT_LE(p->StopCloseSentAt, 3) << "every engine is told before any is ended";
        EXPECT_GT(p->StopCloseAt, 3);
        EXPECT_FALSE(p->WasRunningAtEnd) << "the window waited for the engine";
    }
}

TEST(ConsoleClose, RestartClosesRecordersWithoutAsking)
{
    ConsoleStation st;
    st.WriteConfig(ConfigText(1, 3, 2, false));
    int restarts = 0;
    TIngestParts parts = Parts(st);
    parts.Restart = [&restarts] { ++restarts; };
    // The dialog always reports success and asks for a restart.
    parts.ConfigDialog = [](QWidget*, TConsoleConfig&, int, bool& needRestart) {
        needRestart = true;
        return true;
    };
    TfIngest w(std::move(parts));
    w.show();
    // Declining the restart leaves the window open and clears the pending restart.
    st.Answers = {QMessageBox::No};  // "Restart Ingest?" No: the window stays, no restart pending
    w.ShowConfig();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.RestartNeeded());
    EXPECT_EQ(restarts, 0);

    st.Asked.clear();
    st.Answers = {QMessageBox::Yes};
    w.ShowConfig();
    // Agreeing closes the recorders without the usual close questions, and the window hides once
    // the engines are gone.
    EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); })) << "closes once the engines are gone";
    EXPECT_EQ(st.AskedTexts(), QStringList{QStringLiteral("Restart Ingest?")});
    // The restart callback runs exactly once.
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(Panel(w, 0)->Closed() && Panel(w, 1)->Closed());
}

// Window placement through the per-user store.
TEST(ConsoleWindow, Placement)
{
    ConsoleStation st;
    st.WriteConfig(ConfigText(1, 1, 0, false));
    {
        TRegistryStore store(kKey);
        // Top is stored as -50 and is expected to come back as 0, placing the window at the top of
        // the screen.
        store.RegWriteInteger(QStringLiteral("fIngest.Top"), -50);
        store.RegWriteInteger(QStringLiteral("fIngest.Left"), 30);
        store.RegWriteInteger(QStringLiteral("fIngest.Width"), 700);
        store.RegWriteInteger(QStringLiteral("fIngest.Height"), 450);
        // A stored WindowState of 1 is not restored: the window does not open minimised.
        store.RegWriteInteger(QStringLiteral("fIngest.WindowState"), 1);  // minimised: as designed
        store.RegWriteBool(QStringLiteral("sbAlwaysOnTop"), true);
        TfIngest w(Parts(st));
        EXPECT_EQ(w.y(), 0);
        EXPECT_EQ(w.x(), 30);
        EXPECT_EQ(w.width(), 700);
        EXPECT_EQ(w.height(), 450);
        EXPECT_FALSE(w.windowState() & Qt::WindowMinimized);
        EXPECT_TRUE(w.AlwaysOnTop());
        EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
        w.show();
        // Always-on-top is turned off and the size changed, so the close must store both.
        w.ToggleAlwaysOnTop();
        w.resize(720, 460);
        st.Answers = {QMessageBox::Yes, QMessageBox::No};
        w.close();
    }
    TRegistryStore store(kKey);
    // Close writes the new width and state 0; always-on-top is stored as false, and the true
    // default passed to the read rules out a missing value.
    EXPECT_EQ(store.RegReadInteger(QStringLiteral("fIngest.Width"), 0), 720);
    EXPECT_EQ(store.RegReadInteger(QStringLiteral("fIngest.WindowState"), -1), 0);
    EXPECT_FALSE(store.RegReadBool(QStringLiteral("sbAlwaysOnTop"), true));
}

// The log pane toggle is written to TConfig.ini; borderless hides the menu and reaches the panels.
TEST(ConsoleWindow, LogPaneAndBorderless)
{
    ConsoleStation st;
    st.WriteConfig(ConfigText(1, 2, 2, false));
    TfIngest w(Parts(st));
    w.resize(700, 500);
    w.show();
    auto* memo = w.findChild<QPlainTextEdit*>(QStringLiteral("mLog"));
    EXPECT_TRUE(memo->isVisible());
    // Hiding the log pane writes ShowLogs to TConfig.ini right away, as rereading the file shows.
    w.ToggleLogPane();
    EXPECT_FALSE(memo->isVisible());
    TConsoleConfig reread;
    ASSERT_EQ(reread.Open(st.ConfigFile()), TConfigOpen::Ok);
    EXPECT_FALSE(reread.Settings.ShowLogs);
    st.Answers = {QMessageBox::Yes};
    w.ClearLogs();  // the pane is hidden: not offered
    EXPECT_TRUE(st.Asked.empty());
    w.ToggleLogPane();
    EXPECT_TRUE(memo->isVisible());

    // Borderless mode hides the menu bar and is passed on to every panel; triggering it again
    // shows the menu.
    w.findChild<QAction*>(QStringLiteral("acBorderLess"))->trigger();
    EXPECT_TRUE(w.IsBorderLess());
    EXPECT_FALSE(w.menuBar()->isVisible());
    EXPECT_TRUE(Panel(w, 0)->IsBorderLess() && Panel(w, 1)->IsBorderLess());
    EXPECT_TRUE(Panel(w, 0)->Preview());  // previews back on after the switch
    w.findChild<QAction*>(QStringLiteral("acBorderLess"))->trigger();
    EXPECT_TRUE(w.menuBar()->isVisible());
    st.Answers = {QMessageBox::Yes, QMessageBox::No};
    w.close();
}

// Without TConfig.ini the window opens empty and inert; a file in another code page is refused.
TEST(ConsoleWindow, ConfigProblems)
{
    {
        ConsoleStation st;
        // Without TConfig.ini, setup ends with NoConfig after one critical message, and no channel
        // frames are made.
        TfIngest w(Parts(st));
        EXPECT_EQ(w.SetupResult(), TIngestSetup::NoConfig);
        EXPECT_EQ(st.AskedTexts(), QStringList{QStringLiteral("TConfig.ini not found!")});
        EXPECT_EQ(st.Asked[0].Icon, QMessageBox::Critical);
        EXPECT_TRUE(w.ChannelFrames().empty());
        w.show();
        // Closing asks nothing, and no log file is written.
        EXPECT_TRUE(w.close());  // nothing to ask
        EXPECT_EQ(st.Asked.size(), 1u);
        EXPECT_FALSE(QFile::exists(st.Dir() + QStringLiteral("Logs/Ingest.log")));
    }
    {
        ConsoleStation st;
        // The Title value holds bytes that are not valid UTF-8, so setup refuses the file.
        st.WriteFile(QStringLiteral("TConfig.ini"), QByteArray("[Settings]\nTitle=\xd1\xe6\xd2\n"));
        TfIngest w(Parts(st));
        EXPECT_EQ(w.SetupResult(), TIngestSetup::NotUtf8);
        EXPECT_EQ(st.AskedTexts(), QStringList{QStringLiteral("Please change codepage of TCinfig.ini to utf8 and run again")});
    }
}

// Gauges follow the console-wide load in client-server mode (the panels store it).
TEST(ConsoleWindow, ClientServerGauges)
{
    ConsoleStation st;
    // Ch0 gives recorder 7 on STUDIO2; Ch1 has no number.
    st.WriteConfig(ConfigText(1, 3, 2, false, 1, QStringLiteral("[Channels]\nCh0=STUDIO2/7\nCh1=STUDIO3\n")));
    TfIngest w(Parts(st));
    EXPECT_TRUE(w.IsClientServer());
    // Client-server mode builds no disk strip.
    EXPECT_EQ(w.DisksStatus(), nullptr);
    ASSERT_EQ(w.ChannelFrames().size(), 1u);  // Ch1 has no recorder number: skipped, and logged
    EXPECT_EQ(w.Log().Lines().filter(QStringLiteral("Ch1=STUDIO3 is not COMPUTER/number")).size(), 1);
    EXPECT_EQ(w.ChannelFrames()[0]->Name(), QStringLiteral("Rec7"));
    EXPECT_EQ(w.ChannelFrames()[0]->IngestPC(), QStringLiteral("STUDIO2"));
    // ConsoleLoad is process-wide state read by the gauges; it is reset at the end so later tests
    // see the default.
    ConsoleLoad() = TConsoleLoad{90, 40};
    auto* cpu = w.findChild<TGauge*>(QStringLiteral("gCPU"));
    auto* mem = w.findChild<TGauge*>(QStringLiteral("gMemory"));
    const int before = cpu->Value();
    w.ClockTick();
    // Each tick moves the gauge halfway toward the load; starting from 0, the CPU gauge goes 45,
    // 67, 78, 84, 87 and then 88 after six ticks.
    EXPECT_EQ(cpu->Value(), before + (90 - before) / 2);
    w.ClockTick();
    w.ClockTick();
    w.ClockTick();
    w.ClockTick();
    w.ClockTick();
    EXPECT_GE(cpu->Value(), 85);
    // At this load the CPU gauge is drawn in red.
    EXPECT_EQ(cpu->ForeColor(), QColor(255, 0, 0));
    // Memory follows the same halving rule toward 40: from 0 it reaches 39 after six ticks.
    EXPECT_GE(mem->Value(), 35);
    ConsoleLoad() = TConsoleLoad{};
}

TEST(ConsoleWindow, AboutAndStatistics)
{
    ConsoleStation st;
    st.WriteConfig(ConfigText(1, 2, 1, false));
    TfIngest w(Parts(st));
    auto* about = w.findChild<TAboutBox*>(QStringLiteral("AboutBox"));
    ASSERT_NE(about, nullptr);
    // The timer grabs and accepts the box 50 ms after it opens, so the modal DoActive below
    // returns.
    QTimer::singleShot(50, about, [about] {
        SaveGrab(*about, QStringLiteral("about-box"));
        about->accept();
    });
    EXPECT_TRUE(about->DoActive());
    EXPECT_TRUE(about->VersionText().startsWith(QStringLiteral("Version ")));
    QStringList texts;
    for (QLabel* l : about->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Kelo Tumi Ingest")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Kelo Eng Co")));

    TfStatistic* stats = StatisticWindow();
    ASSERT_NE(stats, nullptr);
    // Each "#CRLF" marker in the text becomes a line break.
    stats->SetText(QStringLiteral("Input: Virtual Card 1#CRLFVideo: 320x240 25 fps#CRLFAudio: 2 channels 48000 Hz"));
    EXPECT_EQ(stats->Text(), QStringLiteral("Input: Virtual Card 1\nVideo: 320x240 25 fps\nAudio: 2 channels 48000 Hz"));
    EXPECT_EQ(stats->windowTitle(), QStringLiteral("Statistics"));
    // The statistics window has a fixed size of 645x309 and is shown non-modal.
    EXPECT_EQ(stats->size(), QSize(645, 309));
    stats->ShowWindow();
    EXPECT_FALSE(stats->isModal());
    SaveGrab(*stats, QStringLiteral("statistics"));
    stats->hide();
}

// A first start (no stored placement) opens the window large enough for its grid, within the
// screen's available area; a stored size is kept.
TEST(ConsoleWindow, FirstStartFitsTheGridOnTheScreen)
{
    for (int side : {1, 2, 3}) {
        SCOPED_TRACE(side);
        ConsoleStation st;
        // Channels are side² - 2, or at least 1, giving 1, 2 and 7 for sides 1, 2 and 3.
        st.WriteConfig(ConfigText(side, side, side * side - 2 > 0 ? side * side - 2 : 1, false));
        TfIngest w(Parts(st));
        const QRect avail = w.screen()->availableGeometry();
        // About 440 px per column and 300 px per row are expected, limited by the available screen
        // area, which loses 32 px in height.
        EXPECT_GE(w.width(), std::min(avail.width(), side * 440)) << "every column gets a usable panel";
        EXPECT_GE(w.height(), std::min(avail.height() - 32, side * 300)) << "every row gets a usable panel";
        // The window never exceeds the available area unless its minimum size is larger.
        EXPECT_LE(w.width(), std::max(avail.width(), w.minimumWidth()));
        EXPECT_LE(w.height(), std::max(avail.height(), w.minimumHeight()));
        w.show();
        SaveGrab(w, QStringLiteral("first-start-%1x%1").arg(side));
        st.Answers = {QMessageBox::Yes, QMessageBox::No};
        w.close();
    }
    // Stored: the operator's size.
    ConsoleStation st;
    st.WriteConfig(ConfigText(3, 3, 7, false));
    // A stored width and height override the size computed for the grid.
    TRegistryStore(kKey).RegWriteInteger(QStringLiteral("fIngest.Width"), 700);
    TRegistryStore(kKey).RegWriteInteger(QStringLiteral("fIngest.Height"), 500);
    TfIngest w(Parts(st));
    EXPECT_EQ(w.size(), QSize(700, 500));
}

// The clock cell of a small window: each line shown has room for its face and its text, none is
// drawn over another, the time always shows.
TEST(ConsoleWindow, ClockCellNeverOverlaps)
{
    for (const QSize size : {QSize(560, 420), QSize(700, 420), QSize(900, 600), QSize(1900, 1000)}) {
        SCOPED_TRACE(size.width());
        ConsoleStation st;
        // A long title puts pressure on the clock cell's width at every window size tested.
        st.WriteConfig(ConfigText(2, 2, 2, false, 0, QStringLiteral("Title=Evening News, Weather and Sport International Edition\n")));
        TfIngest w(Parts(st));
        w.resize(size);
        w.show();
        Pump(100);
        auto* cell = w.findChild<QWidget*>(QStringLiteral("gpDateTime"));
        ASSERT_TRUE(cell);
        int shown = 0;
        for (const char* name : {"lTime", "lDate", "lTitle", "lKeloCo"}) {
            auto* l = cell->findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_TRUE(l) << name;
            if (!l->isVisible())
                continue;
            ++shown;
            // Each visible label must fit its font height, allowing one pixel, and its full text
            // width.
            EXPECT_LE(l->fontMetrics().height(), l->height() + 1) << name << " in a cell of " << cell->height();
            EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width()) << name << " in a cell of " << cell->width();
        }
        // The time label stays visible at every size.
        EXPECT_TRUE(cell->findChild<QLabel*>(QStringLiteral("lTime"))->isVisible());
        EXPECT_GE(shown, 1);
        SaveGrab(*cell, QStringLiteral("clock-cell-%1x%2").arg(size.width()).arg(size.height()));
        st.Answers = {QMessageBox::Yes, QMessageBox::No};
        w.close();
    }
}

// At show: the network logins once; the Themes menu lists the station's styles and applies one.
TEST(ConsoleWindow, ShowLoginsAndThemes)
{
    ConsoleStation st;
    st.WriteConfig(ConfigText(1, 2, 1, false));
    // Each style file starts with a header comment and sets a distinct probe colour, so the
    // applied sheet can be told apart.
    st.WriteFile(QStringLiteral("Styles/Auric.vsf"), "/* Ingest style\n   PanelColor: #2a2519\n*/\nQLabel#probe { color: #010203; }\n");
    st.WriteFile(QStringLiteral("Styles/Night.vsf"), "/* Ingest style\n   PanelColor: #000010\n*/\nQLabel#probe { color: #070809; }\n");
    int logins = 0;
    TIngestParts parts = Parts(st);
    parts.LoginToPaths = [&logins](QWidget*, const TConsoleConfig&) { ++logins; };
    TfIngest w(std::move(parts));
    w.show();
    w.hide();
    // Showing a second time does not log in again.
    w.show();
    EXPECT_EQ(logins, 1);
    auto* themes = w.findChild<QMenu*>(QStringLiteral("Themes"));
    ASSERT_NE(themes, nullptr);
    ASSERT_EQ(themes->actions().size(), 2);
    EXPECT_TRUE(themes->actions()[0]->isChecked());  // Auric, the default
    // Picking the second theme applies its sheet to the whole application and stores its name
    // under Theme.
    themes->actions()[1]->trigger();
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("#070809")));
    EXPECT_EQ(w.Store().RegReadString(QStringLiteral("Theme"), QString()), QStringLiteral("Night"));
    // Clears the application-wide sheet so later tests start unstyled.
    qApp->setStyleSheet(QString());
    st.Answers = {QMessageBox::Yes, QMessageBox::No};
    w.close();
}

// A station without a channel: the window opens without a box and offers the settings dialog;
// the channels the operator adds there get starter channel files in the station.
TEST(ConsoleFirstStart, StationWithoutChannelsOffersSettings)
{
    ConsoleStation st;
    // No channels, and one virtual card for the new channels to use.
    st.WriteConfig(ConfigText(2, 2, 0, false, 0, QStringLiteral("[VirtualCards]\nCount=1\n")));
    int dialogs = 0;
    TIngestParts parts = Parts(st);
    parts.ConfigFile.clear();  // the station's own TConfig.ini, as the program finds it
    parts.ConfigDialog = [&dialogs](QWidget*, TConsoleConfig& config, int, bool& needRestart) {
        ++dialogs;
        config.Settings.Channels = 2;
        needRestart = false;
        // The dialog adds two channels and saves; the window then writes a channel file for each
        // new channel.
        return config.Save();
    };
    TfIngest w(std::move(parts));
    ASSERT_EQ(w.SetupResult(), TIngestSetup::Ok);
    w.show();
    // The settings dialog is opened on its own after show; the test waits up to 5000 ms for it.
    ASSERT_TRUE(WaitUntil([&] { return dialogs == 1; }, 5000)) << "the settings dialog was not offered";
    // No message box is shown on this path; the joined question texts are printed if one was.
    EXPECT_TRUE(st.Asked.empty()) << st.AskedTexts().join(u'|').toStdString();
    EXPECT_TRUE(w.findChild<QPlainTextEdit*>(QStringLiteral("mLog"))->placeholderText().contains(QStringLiteral("no channel yet")));
    EXPECT_TRUE(w.Log().Lines().join(u'\n').contains(QStringLiteral("no channel yet")));
    for (int n : {0, 1}) {
        IniFile channel(st.Dir() + QStringLiteral("Channels/Rec%1.ini").arg(n));
        // Each new channel file uses card 0 as its DeckCard.
        EXPECT_EQ(channel.ReadInteger(QStringLiteral("Main"), QStringLiteral("DeckCard"), -1), 0) << n;  // the station's virtual card
    }
    // Only the two added channels get files.
    EXPECT_FALSE(QFile::exists(st.Dir() + QStringLiteral("Channels/Rec2.ini")));
}
