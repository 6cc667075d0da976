// How a channel panel, and the console around it, use the room they get: a part that has no room
// goes whole, in a fixed order, and no part is ever drawn over another or cut by its parent.
// Panels are attached to mailboxes the test holds, so no engine runs.
#include "channel.h"
#include "fonts.h"
#include "ingest.h"
#include "mailslot_component.h"
#include "messages.h"
#include "panel_layout.h"
#include "player.h"
#include "registry.h"
#include "station.h"
#include "styles.h"
#include "test_station.h"
#include "timecode_display.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QThread>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {

bool Wait(const std::function<bool()>& cond, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void SaveArtefact(QWidget& w, const QString& name)
{
    const QString dir = qEnvironmentVariable("INGEST_TEST_ARTEFACTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w.grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

QString Describe(const QWidget* w)
{
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    const QRect g = w->geometry();
    return QStringLiteral("%1 (%2,%3 %4x%5)").arg(name).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

// What is wrong with the look of root's shown parts: a part outside its parent (cut), two shown
// siblings on one another, an empty shown part, a caption or figure larger than its part.
QStringList LayoutFaults(QWidget* root)
{
    QStringList faults;
    std::function<void(QWidget*)> walk = [&](QWidget* parent) {
        QList<QWidget*> shown;
        for (QObject* o : parent->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            if (c && !c->isWindow() && c->isVisibleTo(root))
                shown << c;
        }
        for (qsizetype i = 0; i < shown.size(); ++i) {
            QWidget* c = shown[i];
            const QRect g = c->geometry();
            if (g.isEmpty())
                faults << QStringLiteral("empty: ") + Describe(c);
            else if (!parent->rect().contains(g))
                faults << QStringLiteral("cut: %1 in %2").arg(Describe(c), Describe(parent));
            for (qsizetype j = i + 1; j < shown.size(); ++j)
                if (g.intersects(shown[j]->geometry()))
                    faults << QStringLiteral("overlap: %1 and %2").arg(Describe(c), Describe(shown[j]));
            const QFontMetrics m(c->font());
            if (auto* b = qobject_cast<QAbstractButton*>(c); b && !b->text().isEmpty()) {
                if (m.horizontalAdvance(b->text()) > b->width() || m.tightBoundingRect(b->text()).height() > b->height())
                    faults << QStringLiteral("caption larger than its button: ") + Describe(c);
            } else if (auto* l = qobject_cast<QLabel*>(c); l && !l->text().isEmpty()) {
                // The channel title shortens itself; every other label shows its text whole.
                const bool title = dynamic_cast<TTitleLabel*>(l) != nullptr;
                const int width = title ? 0 : m.horizontalAdvance(l->text());
                const int height = title ? m.height() : m.tightBoundingRect(l->text()).height();
                if (width > l->width() + 1 || height > l->height())
                    faults << QStringLiteral("text larger than its label: ") + Describe(c) + QStringLiteral(" \"") + l->text() + u'"';
            }
        }
        for (QWidget* c : shown)
            walk(c);
    };
    walk(root);
    return faults;
}

// A panel that takes the test's mailboxes for engines: it never finds them hung (they do not
// answer) and never starts a real one.
TfrChannel* QuietPanel(QWidget* parent = nullptr)
{
    auto* p = new TfrChannel(parent);
    p->Supervisor.HungMs = 3600 * 1000;
    p->RecorderProgram = QStringLiteral("/bin/true");
    return p;
}

// A mailbox "Rec" + n held by the test: a panel attaches to it as to a running engine.
struct FakeEngine {
    TMailSlotComponent Box;
    explicit FakeEngine(int n)
    {
        Box.SetMailBox(QStringLiteral("Rec%1").arg(n));
        Box.SetActive(true);
    }
};

// Tells panel n what an engine would: its title, its audio channels, a recording time.
void Feed(TMailSlotComponent& sender, int n, const QString& title, int meters)
{
    const QString box = QStringLiteral("Ch%1").arg(n);
    sender.SendMessage(QStringLiteral("."), box, QStringLiteral("1?0?Title:") + title + QStringLiteral("??"));
    sender.SendMessage(QStringLiteral("."), box, QStringLiteral("1?0?Meter:%1??").arg(meters));
}

// A picture like a card's bars, so grabs show where the preview is.
QImage Bars(int n)
{
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter p(&image);
    const QColor colours[] = {Qt::lightGray, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    for (int i = 0; i < 7; ++i)
        p.fillRect(i * 320 / 7, 0, 320 / 7 + 1, 180, colours[(i + n) % 7]);
    return image;
}

TEST(PanelLayout, PartsGiveWayInOrder)
{
    struct Case {
        QSize size;
        int meters;
        const char* shown;  // picture P, meters M, bar B, then the row: start s, title t, next n,
                            // pause p, record mode r, config c, time shift h, times T
    } cases[] = {
        {{640, 360}, 2, "PMB stnprchT"},
        {{399, 360}, 2, "PMB stnprchT"},
        {{398, 360}, 2, "PMB stnprch"},   // the times only while the panel is wider than 400
        {{300, 360}, 16, "PMB stnprch"},  // 16 meters narrower than 12 pixels
        {{250, 360}, 2, "PMB stnprc"},
        {{200, 360}, 2, "PMB stnpr"},
        {{160, 360}, 2, "PMB stnr"},  // no room for pause, room for the narrower record mode
        {{150, 360}, 16, "PB stn"},   // no room for 16 meters
        {{100, 360}, 2, "PMB st"},
        {{97, 360}, 2, "PMB sn"},
        {{60, 360}, 2, "PMB s"},  // meters of 9 pixels
        {{40, 360}, 2, "PB "},
        {{40, 20}, 2, " "},
        {{640, 106}, 2, "PMB stnprchT"},
        {{640, 105}, 2, "PM stnprchT"},  // the bar goes first
        {{640, 70}, 2, "PM stnprchT"},   // then the row gets lower
        {{640, 69}, 2, " stnprchT"},     // then the picture goes
        {{640, 33}, 2, " stnpr"},        // a low row keeps no stacked pair
        {{640, 19}, 2, " "},
    };
    for (const Case& c : cases) {
        TPanelLayoutInput in;
        in.Size = c.size;
        in.Meters = c.meters;
        const TPanelLayout l = PlanPanelLayout(in);
        QString shown;
        shown += l.Picture ? "P" : "";
        shown += l.Meters ? "M" : "";
        shown += l.Bar ? "B" : "";
        shown += ' ';
        const std::pair<bool, char> row[] = {{l.Start, 's'},      {l.Title, 't'},  {l.Next, 'n'},      {l.Pause, 'p'},
                                             {l.RecordMode, 'r'}, {l.Config, 'c'}, {l.TimeShift, 'h'}, {l.Times, 'T'}};
        for (const auto& [on, letter] : row)
            if (on)
                shown += QLatin1Char(letter);
        EXPECT_EQ(shown, QString::fromLatin1(c.shown)) << c.size.width() << "x" << c.size.height() << ", " << c.meters << " meters";
    }
    // Parts the station does not offer make room for the others; borderless shows the picture.
    TPanelLayoutInput in;
    in.Size = {250, 360};
    in.Meters = 2;
    in.TimeShift = false;
    in.Pausable = false;
    TPanelLayout l = PlanPanelLayout(in);
    EXPECT_TRUE(l.Config && !l.Pause && !l.TimeShift);
    in.BorderLess = true;
    l = PlanPanelLayout(in);
    EXPECT_TRUE(l.Picture && !l.Meters && !l.Bar && !l.Controls);
}

// A real panel resized through small and large sizes: every shown part keeps its room.
TEST(PanelLayout, ShownPartsNeverOverlapOrGetCut)
{
    TestStation station;
    ResetStationCache();
    InstallFontSubstitutes();
    station.WriteFile(QStringLiteral("TConfig.ini"), "[Settings]\nConfirmStop=1\n");
    TConsoleConfig config;
    ASSERT_EQ(config.Open(station.Dir() + QStringLiteral("TConfig.ini")), TConfigOpen::Ok);
    FakeEngine engine(3);
    TMailSlotComponent sender;

    std::unique_ptr<TfrChannel> owner(QuietPanel());
    TfrChannel& panel = *owner;
    panel.SetChannel(QStringLiteral("Rec3"), 3, QStringLiteral("."));
    panel.resize(640, 360);
    panel.show();
    panel.Init(config);
    ASSERT_TRUE(Wait([&] { return panel.Enabled(); }));
    panel.Picture()->SetPicture(Bars(0));
    for (int meters : {2, 16}) {
        Feed(sender, 3, QStringLiteral("Evening News International"), meters);
        ASSERT_TRUE(Wait([&] { return panel.Logic.MeterCount == meters; }));
        for (int w : {1000, 640, 401, 400, 300, 220, 160, 120, 90, 60, 40})
            for (int h : {400, 200, 120, 104, 90, 70, 60, 40, 24, 14}) {
                panel.resize(w, h);
                Settle();
                ASSERT_EQ(panel.size(), QSize(w, h));
                const QStringList faults = LayoutFaults(&panel);
                EXPECT_TRUE(faults.isEmpty()) << w << "x" << h << " with " << meters << " meters:\n" << faults.join(u'\n').toStdString();
                if (!faults.isEmpty())
                    SaveArtefact(panel, QStringLiteral("panel-fault-%1x%2-%3").arg(w).arg(h).arg(meters));
            }
    }
    // The grabs to look at: a roomy panel, a narrow one, a low one.
    for (const QSize s : {QSize(640, 300), QSize(180, 200), QSize(420, 80)}) {
        panel.resize(s);
        Settle();
        SaveArtefact(panel, QStringLiteral("panel-%1x%2").arg(s.width()).arg(s.height()));
    }
    // Borderless: the picture alone.
    panel.resize(640, 300);
    panel.BorderLess(true);
    Settle();
    EXPECT_TRUE(LayoutFaults(&panel).isEmpty());
    EXPECT_EQ(panel.Picture()->height(), 300 - 2);
    panel.BorderLess(false);
    panel.SendStopClose();
}

// The console on 1280x720 and 1920x1080 screens with 1x1, 2x2 and 3x3 stations: every panel,
// the player and the clock cell keep their parts apart and whole. The grabs are kept.
TEST(PanelLayout, ConsoleGrids)
{
    struct Station {
        int side, channels;
        bool player;
    } stations[] = {{1, 1, false}, {2, 3, false}, {3, 7, true}};
    for (const QSize screen : {QSize(1280, 720), QSize(1920, 1080)})
        for (const Station& s : stations) {
            SCOPED_TRACE(QStringLiteral("%1x%1 on %2x%3").arg(s.side).arg(screen.width()).arg(screen.height()).toStdString());
            TestStation station;
            ResetStationCache();
            InstallFontSubstitutes();
            qputenv("XDG_CONFIG_HOME", (station.Dir() + QStringLiteral("config")).toUtf8());
            QDir().mkpath(station.Dir() + QStringLiteral("Styles"));
            QFile::copy(TestBinDir() + QStringLiteral("Styles/Auric.vsf"), station.Dir() + QStringLiteral("Styles/Auric.vsf"));
            station.WriteFile(QStringLiteral("TConfig.ini"),
                              QStringLiteral("[Settings]\nTitle=Evening News\nRows=%1\nColumns=%1\nChannels=%2\nPlayOut=%3\n")
                                  .arg(s.side)
                                  .arg(s.channels)
                                  .arg(s.player ? 1 : 0)
                                  .toUtf8());
            const TMessageAnswerer old = SetMessageAnswerer([](const TMessageRequest&) { return QMessageBox::No; });
            std::vector<std::unique_ptr<FakeEngine>> engines;
            for (int n = 0; n < s.channels; ++n)
                engines.push_back(std::make_unique<FakeEngine>(n));
            TMailSlotComponent sender;

            TIngestParts parts;
            parts.MakeChannelPanel = [](QWidget* parent) -> TChannelPanel* { return QuietPanel(parent); };
            parts.MakePlayer = [](QWidget* parent) -> TPlayerPanel* { return new TfrPlayer(parent); };
            parts.ConfigFile = station.Dir() + QStringLiteral("TConfig.ini");
            parts.RegistryKey = QStringLiteral("Software\\Kelo\\IngestLayoutTest");
            auto w = std::make_unique<TfIngest>(std::move(parts));
            ASSERT_EQ(w->SetupResult(), TIngestSetup::Ok);
            w->ClockTimer().setInterval(20);
            w->resize(screen);
            w->show();
            ASSERT_TRUE(Wait([&] { return w->PanelsInitialised() == s.channels; }));
            for (int n = 0; n < s.channels; ++n) {
                auto* panel = static_cast<TfrChannel*>(w->ChannelFrames()[size_t(n)]);
                ASSERT_TRUE(Wait([&] { return panel->Enabled(); }));
                panel->Picture()->SetPicture(Bars(n));
                Feed(sender, n, n % 2 ? QStringLiteral("Card %1").arg(n + 1) : QStringLiteral("Parliament live %1").arg(n + 1), n % 3 ? 2 : 8);
            }
            ASSERT_TRUE(Wait([&] {
                for (TChannelPanel* p : w->ChannelFrames())
                    if (static_cast<TfrChannel*>(p)->Logic.MeterCount == 0)
                        return false;
                return true;
            }));
            Settle();

            for (TChannelPanel* p : w->ChannelFrames()) {
                const QStringList faults = LayoutFaults(p);
                EXPECT_TRUE(faults.isEmpty()) << p->objectName().toStdString() << ":\n" << faults.join(u'\n').toStdString();
                EXPECT_TRUE(static_cast<TfrChannel*>(p)->PanelLayout().Picture) << "every cell shows its picture";
            }
            if (w->Player()) {
                const QStringList faults = LayoutFaults(w->Player());
                EXPECT_TRUE(faults.isEmpty()) << "player:\n" << faults.join(u'\n').toStdString();
            }
            if (auto* clock = w->findChild<QWidget*>(QStringLiteral("gpDateTime"))) {
                const QStringList faults = LayoutFaults(clock);
                EXPECT_TRUE(faults.isEmpty()) << "clock cell:\n" << faults.join(u'\n').toStdString();
            }
            SaveArtefact(*w, QStringLiteral("console-%1x%1-%2x%3").arg(s.side).arg(screen.width()).arg(screen.height()));

            for (TChannelPanel* p : w->ChannelFrames())
                p->SendStopClose();
            w->CloseQuietly();
            w.reset();
            SetMessageAnswerer(old);
        }
}

}  // namespace
