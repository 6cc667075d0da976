// The channel panel's level meters: the strip draws its meters itself and must look exactly as
// lone meters side by side in its frame, and its clock must repaint only the meters that moved.
#include "channel_widgets.h"
#include "vumeter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>
#include <functional>

namespace {

bool Wait(const std::function<bool()>& cond, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

QImage Grab(QWidget& w, const QString& name)
{
    const QImage image = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString dir = qEnvironmentVariable("INGEST_TEST_ARTEFACTS");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        image.save(dir + u'/' + name + QStringLiteral(".png"));
    }
    return image;
}

QRect Column(int i, int height) { return QRect(1 + i * 12, 1, 12, height - 2); }

}  // namespace

// Full scale, silence, half scale (marker at its level), a quiet level: each column of the strip
// is the picture of a lone meter of that size at that level, in a one-pixel frame of the strip's
// colour (black, red when its sound is monitored).
TEST(MeterStrip, LooksAsLoneMetersInItsFrame)
{
    const std::vector<int> raw = {32768, 0, 2300, 500};
    for (const bool marked : {false, true}) {
        TMeterStrip strip(nullptr);
        strip.SetCount(int(raw.size()));
        strip.resize(strip.width(), 152);
        ASSERT_EQ(strip.width(), 12 * 4 + 2);
        strip.SetMarked(marked);
        strip.SetLevels(raw);
        const QImage image = Grab(strip, marked ? QStringLiteral("meter-strip-marked") : QStringLiteral("meter-strip"));
        const QColor frame = marked ? QColor(200, 0, 0) : QColor(0, 0, 0);
        for (const QPoint p : {QPoint(0, 0), QPoint(0, 80), QPoint(strip.width() - 1, 151), QPoint(30, 0), QPoint(30, 151)})
            EXPECT_EQ(QColor(image.pixel(p)), frame) << p.x() << "," << p.y();
        for (size_t i = 0; i < raw.size(); ++i) {
            TVUMeter lone;
            lone.resize(12, 150);
            lone.SetDBFS(48);
            lone.SetPosition(lone.RawToDBFS(raw[i]));
            const QImage expected = lone.grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(image.copy(Column(int(i), 152)), expected) << "meter " << i;
        }
        // The full-scale meter is lit to its hot top, the silent one dark.
        EXPECT_EQ(QColor(image.pixel(7, 8)), QColor(255, 0, 0));
        EXPECT_EQ(QColor(image.pixel(7, 140)), QColor(0, 255, 0));
        EXPECT_EQ(QColor(image.pixel(19, 140)), QColor(0, 85, 0));
    }
}

// Shown in a window, a level that moves repaints that meter's changed band on the next tick of
// the clock (and the screen shows it), while the meters that stood still are not painted.
TEST(MeterStrip, ClockRepaintsOnlyTheMeterThatMoved)
{
    struct PaintRecorder : QObject {
        QRegion Painted;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                Painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } recorder;
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* strip = new TMeterStrip(&window);
    strip->SetCount(3);
    strip->setFixedHeight(152);
    strip->installEventFilter(&recorder);
    row->addWidget(strip);
    window.show();
    ASSERT_TRUE(Wait([&] { return !recorder.Painted.isEmpty(); }));
    Wait([] { return false; }, 100);  // first paints over
    recorder.Painted = QRegion();

    strip->SetLevels({0, 32768, 0});
    ASSERT_TRUE(Wait([&] { return !recorder.Painted.isEmpty(); })) << "the moved meter repaints";
    const QRect moved = Column(1, strip->height());
    EXPECT_TRUE(QRegion(moved).contains(recorder.Painted.boundingRect())) << "only inside the meter that moved";
    // What the screen shows, not a fresh paint: the moved meter lit to the top, the others dark.
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
    const QPoint at = strip->mapTo(&window, QPoint(0, 0));
    auto pixel = [&](int x, int y) { return QColor(shown.pixel(at + QPoint(x, y))); };
    EXPECT_EQ(pixel(19, 8), QColor(255, 0, 0));
    EXPECT_EQ(pixel(19, 140), QColor(0, 255, 0));
    EXPECT_EQ(pixel(7, 140), QColor(0, 85, 0));
    EXPECT_EQ(pixel(31, 140), QColor(0, 85, 0));

    // The peak hold sinks after its second: repaints follow, still only there.
    recorder.Painted = QRegion();
    strip->SetLevels({0, 0, 0});
    ASSERT_TRUE(Wait([&] { return !recorder.Painted.isEmpty(); }));
    EXPECT_TRUE(QRegion(moved).contains(recorder.Painted.boundingRect()));
}
