/*
 * Tests the console's custom widgets and style loader. TTimeCode splits a caption into hour,
 * minute, second and frame labels and fits its font to its frame. TVUMeter maps raw levels to a
 * decibel scale, holds peaks, paints segments and ticks from a shared clock. TMyTrackBar maps
 * mouse points to values. A loader applies style files from a Styles folder, stores the choice in
 * a TRegistryStore and fills a menu. The painting tests read pixels back from grab, and
 * ConsoleStation records every message box in Asked, so a test can prove that none was shown.
 */
#include "console_fixture.h"
#include "event_wait.h"
#include "registry.h"
#include "styles.h"
#include "timecode_display.h"
#include "trackbar.h"
#include "vumeter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

TEST(TimeCode, Distribution)
{
    // Each case is a caption and its four expected label texts. Without separators the whole text
    // lands in the last field and the leading fields stay empty.
    const struct {
        const char* Text;
        const char *H, *M, *S, *F;
    } cases[] = {
        {"01:02:03.04", "01", "02", "03", "04"},
        {"01;02:00:05", "01", "02", "00", "05"},
        {"00:00:-1.-5", "00", "00", "-1", "-5"},
        {"--:--:--.--", "--", "--", "--", "--"},
        {"Recording", "", "", "", "Recording"},  // no separators: all in the last field
        {"", "", "", "", ""},
    };
    // One display serves every case, so each SetCaption must overwrite all four labels; the final
    // empty case checks that earlier text is cleared.
    TTimeCode t;
    for (const auto& c : cases) {
        t.SetCaption(QString::fromUtf8(c.Text));
        // GetCaption returns the text exactly as given, whatever separators it used.
        EXPECT_EQ(t.GetCaption(), QString::fromUtf8(c.Text));
        EXPECT_EQ(t.lH->text(), QString::fromUtf8(c.H)) << c.Text;
        EXPECT_EQ(t.lM->text(), QString::fromUtf8(c.M)) << c.Text;
        EXPECT_EQ(t.lS->text(), QString::fromUtf8(c.S)) << c.Text;
        EXPECT_EQ(t.lF->text(), QString::fromUtf8(c.F)) << c.Text;
    }
}

TEST(TimeCode, CreatedDisplaysAndFontFit)
{
    ConsoleStation st;
    QWidget host;
    auto* row = new QHBoxLayout(&host);
    int clicks = 0;
    // Only this display gets a click callback, which counts the clicks the test sends below; the
    // second gets nullptr.
    TTimeCode* elapsed = CreateTimeCode(QStringLiteral("lTime1"), QStringLiteral("Elapsed"), QStringLiteral("Traditional Arabic"), &host, 0, true,
                                        [&clicks] { ++clicks; });
    TTimeCode* total =
        CreateTimeCode(QStringLiteral("ltotalTime1"), QStringLiteral("Total Recorded"), QStringLiteral("DS-Digital"), &host, 0, false, nullptr);
    (void)row;
    host.resize(420, 60);
    host.show();
    elapsed->SetCaption(QStringLiteral("00:12:34.05"));
    total->SetCaption(QStringLiteral("01;02:00:05"));
    // Pump lets the show and resize events run, so both displays fit their fonts to the final size
    // before they are measured.
    Pump(20);
    EXPECT_EQ(elapsed->objectName(), QStringLiteral("lTime1"));
    EXPECT_EQ(elapsed->toolTip(), QStringLiteral("Elapsed"));
    // L3, the mark before the frames, follows the caption: "." for this one.
    EXPECT_EQ(elapsed->L3->text(), QStringLiteral("."));
    EXPECT_EQ(total->L3->text(), QStringLiteral(";"));  // shows 01:02:00;05
    EXPECT_TRUE(elapsed->lH->font().bold());
    EXPECT_EQ(elapsed->lH->cursor().shape(), Qt::PointingHandCursor);
    // A release on the minutes label, not only on the hours, fires the callback once.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(elapsed->lM, &release);
    EXPECT_EQ(clicks, 1);
    // The digits fill the frame and fit in it.
    const QFontMetrics m(elapsed->lH->font());
    // The widest time text, drawn in the hours font, fits within the display width. The frame
    // digits are 8 px smaller than the hours but never below 8.
    EXPECT_LE(m.horizontalAdvance(QStringLiteral("00:00:00.00")), elapsed->width());
    EXPECT_GT(elapsed->lH->font().pixelSize(), 12);
    EXPECT_EQ(elapsed->lF->font().pixelSize(), std::max(elapsed->lH->font().pixelSize() - 8, 8));
    SaveGrab(host, QStringLiteral("timecode-displays"));

    // Degenerate frames end the fitting loops at their bounds.
    TTimeCode tiny;
    // A 1 x 1 frame stops the shrinking at its 6 px floor, and a 20000 px frame stops the growing
    // at or below 2000 px.
    tiny.resize(1, 1);
    tiny.FrameResize();
    EXPECT_EQ(tiny.lH->font().pixelSize(), 6);
    TTimeCode huge;
    huge.resize(20000, 20000);
    huge.FrameResize();
    EXPECT_LE(huge.lH->font().pixelSize(), 2000);
}

// The decibel table of the three scales, with the raw value held to 0 ... 32768.
TEST(VUMeter, DecibelTable)
{
    // Each case is the scale given to SetDBFS, a raw level and the bar position expected. Raw
    // values below 0 act as 0 and values above 32768 act as full scale; a scale other than 24, 48
    // or 96 acts as 48.
    const struct {
        int Scale;
        int Raw;
        int Position;
    } cases[] = {
        {48, 32768, 48}, {48, 16384, 42}, {48, 1000, 18}, {48, 100, 0},    {48, 0, 0}, {48, -5, 0},      // a damaged record: no negative logarithm
        {48, 40000, 48},                                                                                 // above full scale: full scale
        {24, 32768, 24}, {24, 2065, 0},   {24, 4096, 6},  {96, 32768, 96}, {96, 1, 6}, {12, 32768, 48},  // any other scale is 48
    };
    for (const auto& c : cases) {
        // A fresh meter is used per case, since RawToDBFS smooths falling levels against its
        // previous call and a shared meter would carry that state over.
        TVUMeter m;
        m.SetDBFS(c.Scale);
        EXPECT_EQ(m.RawToDBFS(c.Raw), c.Position) << "scale " << c.Scale << " raw " << c.Raw;
    }
    TVUMeter m;
    m.SetDBFS(24);
    EXPECT_EQ(m.MaxValue(), 24);
    // These values depend on the scale; only their values for 24 and 96 are fixed here.
    EXPECT_EQ(m.BreakPos(), 55);
    EXPECT_EQ(m.R2(), 72);
    m.SetDBFS(96);
    EXPECT_EQ(m.BreakPos(), 14);
    EXPECT_EQ(m.R2(), 0);
    // Falls by an eleventh of the distance per call; rises at once.
    m.SetDBFS(48);
    // After full scale, a raw 0 moves the smoothed level only one eleventh of the way down; the
    // next full-scale value jumps straight back to 48.
    EXPECT_EQ(m.RawToDBFS(32768), 48);
    EXPECT_EQ(m.RawToDBFS(0), 39);  // (96 x 10 + 0) / 11 = 87.3 -> 87 - 48
    EXPECT_EQ(m.RawToDBFS(32768), 48);
}

TEST(VUMeter, PeakHoldAndDecay)
{
    TVUMeter m;
    m.SetDBFS(48);
    // SetPosition records the new peak in OldMax and starts FaleCount at 40 ticks of hold.
    m.SetPosition(40);
    EXPECT_EQ(m.OldMax(), 40);
    EXPECT_EQ(m.FaleCount(), 40);
    for (int i = 0; i < 40; ++i)
        m.TimerTick();
    EXPECT_EQ(m.OldMax(), 40);  // held for 40 ticks
    // The 41st tick ends the hold, and the marker then falls by one per tick.
    m.TimerTick();
    EXPECT_EQ(m.OldMax(), 39);  // then sinks one per tick
    m.SetPosition(20);          // lower: the marker keeps sinking
    m.TimerTick();
    EXPECT_EQ(m.OldMax(), 38);
    EXPECT_EQ(m.Position(), 20);
    // No new value for more than a second: the bar sinks one per tick.
    m.SetLastUpdateAgeForTest(1500);
    m.TimerTick();
    EXPECT_EQ(m.Position(), 19);
    // At 0 the stale bar stays at 0.
    m.SetPosition(0);
    m.SetLastUpdateAgeForTest(1500);
    m.TimerTick();
    EXPECT_EQ(m.Position(), 0);  // not below 0
}

// Lit, dim and hot segments and the peak marker as painted.
TEST(VUMeter, SegmentsReadBackFromTheImage)
{
    TVUMeter m;
    // 25 x 152 with the default 4 px bars gives 37 segments.
    m.resize(25, 152);
    m.SetDBFS(48);
    ASSERT_EQ(m.BarCount(), 37);
    m.SetPosition(24);  // half scale: 18 of 37 segments lit from the bottom, marker at 24
    const QImage img = SaveGrab(m, QStringLiteral("vumeter-half"));
    // at(n) samples the middle column at the centre of segment n, counted from the top at 4 px per
    // segment, so segment 37 is read at y = 146.
    auto at = [&img](int segment) { return QColor(img.pixel(12, (segment - 1) * 4 + 2)); };
    EXPECT_EQ(at(37), QColor(0, 255, 0));  // bottom: lit
    EXPECT_EQ(at(20), QColor(0, 255, 0));
    EXPECT_EQ(at(19), QColor(0, 85, 0));  // unlit: a third of the colour
    EXPECT_EQ(at(10), QColor(0, 85, 0));
    EXPECT_EQ(at(9), QColor(85, 0, 0));  // hot zone (28 % of the segments at the top), unlit
    EXPECT_EQ(at(1), QColor(85, 0, 0));
    EXPECT_EQ(QColor(img.pixel(12, 76)), QColor(255, 255, 0));  // peak marker: (48 - 24) x 4 x 37 / 48 + 2
    EXPECT_EQ(QColor(img.pixel(0, 50)), QColor(0, 0, 0));       // background

    m.SetPosition(48);
    const QImage full = SaveGrab(m, QStringLiteral("vumeter-full"));
    // At full scale the top lit segment shows the hot colour, and the marker is drawn over the top
    // segment.
    EXPECT_EQ(QColor(full.pixel(12, 6)), QColor(255, 0, 0));    // lit up to the top: hot
    EXPECT_EQ(QColor(full.pixel(12, 2)), QColor(255, 255, 0));  // the marker over the top segment

    // Horizontal: lit from the left.
    TVUMeter h;
    // Turning the meter horizontal swaps its sizes, so the 152 px length becomes the width; the
    // hot zone is then at the right end.
    h.SetOrientation(TVUMeter::Horizontal);
    EXPECT_EQ(h.width(), 152);
    h.SetDBFS(48);
    h.SetPosition(24);
    const QImage himg = SaveGrab(h, QStringLiteral("vumeter-horizontal"));
    EXPECT_EQ(QColor(himg.pixel(2, 12)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(himg.pixel(146, 12)), QColor(85, 0, 0));
}

TEST(VUMeter, DegenerateSizesAndScales)
{
    TVUMeter m;
    // A 3 x 3 meter has room for no segment, yet setting a level and painting must still work with
    // BarCount 0.
    m.resize(3, 3);
    EXPECT_EQ(m.BarCount(), 0);
    m.SetPosition(10);
    (void)m.grab();  // nothing to draw: no fault
    m.resize(25, 152);
    // With a maximum of 0 not even the bottom segment counts as lit, and painting still completes.
    m.SetMaxValue(0);
    EXPECT_FALSE(m.InPos(37));
    (void)m.grab();
    m.SetBarSize(200);  // not smaller than the length - 4: refused
    EXPECT_EQ(m.BarSize(), 4);
    // A 6 px bar fits 25 segments into the 152 px length.
    m.SetBarSize(6);
    EXPECT_EQ(m.BarCount(), 25);
}

// All meters tick from one clock.
TEST(VUMeter, SharedClock)
{
    // Sixteen meters start at 5. Each peak marker sinks below 5 only if the shared clock keeps
    // ticking after a meter is removed from the middle.
    std::vector<std::unique_ptr<TVUMeter>> meters;
    for (int i = 0; i < 16; ++i) {
        meters.push_back(std::make_unique<TVUMeter>());
        meters.back()->SetPosition(5);
    }
    meters.erase(meters.begin() + 3);  // one goes away while the others run
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The wait is done when no meter still holds its peak at 5.
            for (auto& m : meters)
                if (m->OldMax() == 5)
                    return false;
            return true;
        },
        5000));
}

// Meters side by side in a shown strip: the clock repaints the one whose level moved, not the
// ones that stood still.
TEST(VUMeter, ClockRepaintsWhatChanged)
{
    // Counts the paint events one meter receives and returns false, so painting goes ahead as
    // usual.
    struct PaintCounter : QObject {
        int Paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            Paints += e->type() == QEvent::Paint;
            return false;
        }
    };
    QWidget window;
    auto* outer = new QHBoxLayout(&window);
    auto* strip = new QWidget(&window);
    outer->addWidget(strip);
    auto* row = new QHBoxLayout(strip);
    TVUMeter* meters[3];
    PaintCounter counters[3];
    for (int i = 0; i < 3; ++i) {
        meters[i] = new TVUMeter(strip);
        meters[i]->setFixedSize(12, 150);
        meters[i]->SetDBFS(48);
        meters[i]->installEventFilter(&counters[i]);
        row->addWidget(meters[i]);
    }
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return counters[0].Paints > 0 && counters[2].Paints > 0; }, 5000));
    // After the first paints, waits another 100 ms so late ones are not counted as reactions to
    // the change below.
    WaitUntil([] { return false; }, 100);  // first paints over
    for (PaintCounter& c : counters)
        c.Paints = 0;
    // Only the middle meter's level changes; the two beside it must get no paint events.
    meters[1]->SetPosition(40);
    ASSERT_TRUE(WaitUntil([&] { return counters[1].Paints > 0; }, 5000)) << "the moved meter repaints";
    EXPECT_EQ(counters[0].Paints, 0) << "a meter that stood still is not painted";
    EXPECT_EQ(counters[2].Paints, 0);
}

TEST(TrackBar, MousePointToPosition)
{
    // The horizontal track starts at 12 px and is the width minus 36 long. On 200 px the point 12
    // maps to -100, and 94 gives (94 - 12) x 100 / 164 = 50 steps, so -50.
    TMyTrackBar bar(Qt::Horizontal);
    bar.resize(200, 20);
    bar.setRange(-100, 0);
    EXPECT_EQ(bar.GetTrackBarPos(12, 0), -100);
    EXPECT_EQ(bar.GetTrackBarPos(176, 0), 0);  // (176 - 12) x 100 / (200 - 36)
    EXPECT_EQ(bar.GetTrackBarPos(94, 0), -50);
    EXPECT_EQ(bar.GetTrackBarPos(1000, 0), 0);  // held within the range
    EXPECT_EQ(bar.GetTrackBarPos(-50, 0), -100);
    EXPECT_EQ(bar.SetTrackBarPos(94, 0), -50);
    EXPECT_EQ(bar.value(), -50);
    // At 30 px the track length would be 30 - 36, below zero, and the result is the minimum.
    bar.resize(30, 20);  // too narrow to divide by
    EXPECT_EQ(bar.GetTrackBarPos(20, 0), -100);

    TMyTrackBar v(Qt::Vertical);
    // The vertical track starts at 12 and is the height minus 24 long, so 62 on 124 px is the
    // middle of 0 ... 100.
    v.resize(20, 124);
    v.setRange(0, 100);
    EXPECT_EQ(v.GetTrackBarPos(0, 62), 50);  // (62 - 12) x 100 / (124 - 24)

    // Dragging sets Tracking; the selection is drawn.
    bar.resize(200, 20);
    bar.SetSelStart(-60);
    bar.SetSelEnd(-20);
    // A left press inside the bar sets Tracking; the release clears it and sets TrackEnded. The
    // grab shows the selection from -60 to -20.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 10), QPointF(50, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &press);
    EXPECT_TRUE(bar.Tracking);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50, 10), QPointF(50, 10), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &release);
    EXPECT_FALSE(bar.Tracking);
    EXPECT_TRUE(bar.TrackEnded);
    SaveGrab(bar, QStringLiteral("trackbar-selection"));
}

namespace {
// Each test gets a Styles folder holding two .vsf files whose header comment names their colours,
// a .vs file in a subfolder and two files that are not styles. TearDown clears the application
// style sheet so a style never carries into the next test.
class StylesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        st.WriteFile(QStringLiteral("Styles/Auric.vsf"),
                     "/* Ingest style\n   PanelColor: #2a2519\n   FontColor: #f0c75e\n*/\nQLabel#probe { color: #010203; }\n");
        st.WriteFile(QStringLiteral("Styles/R&D.vsf"), "/* Ingest style\n   PanelColor: #102030\n*/\nQLabel#probe { color: #040506; }\n");
        st.WriteFile(QStringLiteral("Styles/more/Old.vs"), "/* Ingest style */\n");
        st.WriteFile(QStringLiteral("Styles/readme.txt"), "not a style");
        st.WriteFile(QStringLiteral("Styles/noext"), "not a style");
    }
    void TearDown() override { qApp->setStyleSheet(QString()); }
    ConsoleStation st;
    // The chosen theme name is read from and written to this store under the key Theme.
    TRegistryStore store{QStringLiteral("Software\\Kelo\\StyleTest")};
};
}  // namespace

TEST_F(StylesTest, AppliedAtStartWithItsColours)
{
    // No theme is stored yet, so the name passed here, Auric, is the one applied.
    ApplyTheme(store, QStringLiteral("Auric"));
    EXPECT_EQ(CurrentStyleName(), QStringLiteral("Auric"));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("#010203")));
    EXPECT_EQ(PanelColor(), QColor(QStringLiteral("#2a2519")));
    EXPECT_EQ(StyleFontColor(), QColor(QStringLiteral("#f0c75e")));
    // An empty Asked list shows that applying a valid style raised no message box.
    EXPECT_TRUE(st.Asked.empty());

    QMenu menu;
    FillThemeMenu(&menu, [](const QString&) {});
    QStringList captions, checked;
    for (QAction* a : menu.actions()) {
        captions << a->text();
        if (a->isChecked())
            checked << a->text();
    }
    // A "&" in a name is doubled so the menu does not take it as an accelerator. Old from the
    // subfolder follows the top folder's styles, and the text file and the file without an
    // extension are left out.
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Auric"), QStringLiteral("R&&D"), QStringLiteral("Old")}));
    EXPECT_EQ(checked, QStringList{QStringLiteral("Auric")});
    // The tooltip carries the style file's path.
    EXPECT_TRUE(menu.actions()[2]->toolTip().endsWith(QStringLiteral("Styles/more/Old.vs")));
}

TEST_F(StylesTest, DeletedStyleFileFallsBackSilently)
{
    // The stored name has no file behind it: the built-in windows style is used, no message is
    // shown and no menu entry is checked.
    store.RegWriteString(QStringLiteral("Theme"), QStringLiteral("Gone"));
    ApplyTheme(store, QStringLiteral("Auric"));
    EXPECT_EQ(CurrentStyleName(), QStringLiteral("windows"));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_TRUE(st.Asked.empty());
    QMenu menu;
    FillThemeMenu(&menu, [](const QString&) {});
    for (QAction* a : menu.actions())
        EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
}

TEST_F(StylesTest, ANameWithAnAmpersand)
{
    ApplyTheme(store, QStringLiteral("Auric"));
    QMenu menu;
    FillThemeMenu(&menu, [this](const QString& caption) { SelectTheme(store, caption); });
    // The trigger passes the menu caption to SelectTheme, which undoes the doubling before it
    // stores the name and loads R&D.vsf.
    menu.actions()[1]->trigger();  // "R&&D" on the menu: the file R&D.vsf
    EXPECT_EQ(store.RegReadString(QStringLiteral("Theme"), QString()), QStringLiteral("R&D"));
    EXPECT_EQ(CurrentStyleName(), QStringLiteral("R&D"));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("#040506")));
    // A single "&" is dropped as an accelerator mark, which gives Auric.
    SelectTheme(store, QStringLiteral("&Auric"));  // an accelerator mark goes
    EXPECT_EQ(store.RegReadString(QStringLiteral("Theme"), QString()), QStringLiteral("Auric"));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("#010203")));
}

TEST_F(StylesTest, AStyleInASubfolderIsTheOneApplied)
{
    // A second style in the subfolder is written before ApplyTheme runs.
    st.WriteFile(QStringLiteral("Styles/more/Night.vsf"), "/* Ingest style\n   PanelColor: #000010\n*/\nQLabel#probe { color: #070809; }\n");
    ApplyTheme(store, QStringLiteral("Auric"));
    QMenu menu;
    FillThemeMenu(&menu, [this](const QString& caption) { SelectTheme(store, caption); });
    QAction* night = nullptr;
    for (QAction* a : menu.actions())
        if (a->text() == u"Night")
            night = a;
    ASSERT_NE(night, nullptr);
    night->trigger();
    EXPECT_EQ(CurrentStyleName(), QStringLiteral("Night"));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("#070809"))) << "the subfolder's file, not the built-in style";
    // Storing the name and applying again shows that the subfolder file is also found at start,
    // with its panel colour.
    store.RegWriteString(QStringLiteral("Theme"), QStringLiteral("Night"));
    ApplyTheme(store, QStringLiteral("Auric"));
    EXPECT_EQ(CurrentStyleName(), QStringLiteral("Night")) << "and again at the next start";
    EXPECT_EQ(PanelColor(), QColor(QStringLiteral("#000010")));
}

TEST_F(StylesTest, ABinaryStyleFromAnotherSystem)
{
    // A .vsf holding non-text bytes is refused: the built-in style and an empty style sheet stay
    // in place, and exactly one warning says so.
    QByteArray binary("TPF0\x00\x01\x02\xff\xfe old style", 20);
    st.WriteFile(QStringLiteral("Styles/Carbon.vsf"), binary);
    store.RegWriteString(QStringLiteral("Theme"), QStringLiteral("Carbon"));
    ApplyTheme(store, QStringLiteral("Auric"));
    EXPECT_EQ(CurrentStyleName(), QStringLiteral("windows"));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    ASSERT_EQ(st.Asked.size(), 1u);
    EXPECT_TRUE(st.Asked[0].Text.contains(QStringLiteral("is not an Ingest style")));
    EXPECT_EQ(st.Asked[0].Icon, QMessageBox::Warning);
}

TEST(Styles, ListFilesByMask)
{
    ConsoleStation st;
    // Matching ignores case and searches subfolders, listing their files after the top folder's.
    // d.v and c.vs also match *.vsf, while e.txt and f do not.
    st.WriteFile(QStringLiteral("S/a.vsf"), "x");
    st.WriteFile(QStringLiteral("S/b.VSF"), "x");
    st.WriteFile(QStringLiteral("S/sub/c.vs"), "x");
    st.WriteFile(QStringLiteral("S/d.v"), "x");
    st.WriteFile(QStringLiteral("S/e.txt"), "x");
    st.WriteFile(QStringLiteral("S/f"), "x");
    QStringList names;
    for (const QString& p : ListFiles(st.Dir() + QStringLiteral("S"), QStringLiteral("*.vsf")))
        names << QFileInfo(p).fileName();
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.vsf"), QStringLiteral("b.VSF"), QStringLiteral("d.v"), QStringLiteral("c.vs")}));
    // "*.*" lists all six files, including f, which has no extension.
    EXPECT_EQ(ListFiles(st.Dir() + QStringLiteral("S"), QStringLiteral("*.*")).size(), 6);
    // A missing folder gives an empty list.
    EXPECT_TRUE(ListFiles(st.Dir() + QStringLiteral("none"), QStringLiteral("*.vsf")).isEmpty());
}
