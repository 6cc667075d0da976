#include "console_fixture.h"
#include "disks_status.h"
#include "event_wait.h"
#include "gauge.h"

#include <atomic>
#include <future>

TEST(Gauges, StepsAndColours)
{
    TGauge g;
    g.SetValue(40);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        UpdateGauge(g, 90);
        seen.push_back(g.Value());
    }
    EXPECT_EQ(seen, (std::vector<int>{65, 77, 83, 86}));
    g.SetValue(50);
    UpdateGauge(g, 51);
    EXPECT_EQ(g.Value(), 50);  // one short of a target one away
    g.SetValue(90);
    UpdateGauge(g, 10);
    EXPECT_EQ(g.Value(), 50);

    const struct {
        int Value;
        QColor Color;
    } colours[] = {{0, {128, 255, 128}}, {59, {128, 255, 128}}, {60, {255, 255, 0}}, {79, {255, 255, 0}}, {80, {255, 0, 0}}, {100, {255, 0, 0}}};
    for (const auto& c : colours) {
        g.SetValue(c.Value);
        UpdateGauge(g, c.Value);
        EXPECT_EQ(g.ForeColor(), c.Color) << c.Value;
    }
}

TEST(DiskStrip, DrivesAreAddedOnce)
{
    ConsoleStation st;
    TfrDisksStatus strip(nullptr, [](const QString&) { return qint64(50) << 30; });
    strip.AddDisk(QStringLiteral("D:\\Rec\\News"));
    strip.AddDisk(QStringLiteral("d:\\archive"));
    strip.AddDisk(QStringLiteral("\\\\NAS\\rec"));
    strip.AddDisk(QString());
    ASSERT_EQ(strip.DiskCount(), 1);
    EXPECT_EQ(strip.Disk(0)->toolTip(), QStringLiteral("D:\\"));
    EXPECT_EQ(strip.Disk(0)->objectName(), QStringLiteral("lDisk0"));
    EXPECT_EQ(strip.Disk(0)->text(), QString(QChar(0x00B3)));
    // A native path is named by its mount point, not by its first three characters.
    strip.AddDisk(st.Dir() + QStringLiteral("rec/news"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            strip.Tick();
            return strip.DiskCount() == 2;
        },
        5000));
    EXPECT_NE(strip.Disk(1)->Root(), st.Dir().left(3));
    EXPECT_TRUE(strip.Disk(1)->Root().startsWith(u'/'));
}

// Free space against the thresholds 20 and 10 GB; the click tells the figure.
TEST(DiskStrip, ColoursByFreeSpace)
{
    ConsoleStation st;
    const struct {
        qint64 Bytes;
        QColor Color;
    } cases[] = {
        {qint64(25) << 30, {0, 128, 0}},
        {qint64(20) << 30, {255, 255, 0}},  // at the alarm threshold: yellow
        {qint64(15.5 * 1073741824.0), {255, 255, 0}},
        {qint64(10) << 30, {255, 0, 0}},  // exactly the error threshold: red
        {0, {255, 0, 0}},
        {-1, {255, 0, 0}},  // cannot be asked
    };
    for (const auto& c : cases) {
        // Workers may outlive the strip: they hold only what they were given.
        TfrDisksStatus strip(nullptr, [bytes = c.Bytes](const QString&) { return bytes; });
        strip.Timer().stop();
        strip.Init(20, 10);
        strip.AddDisk(QStringLiteral("D:\\Rec"));
        ASSERT_TRUE(WaitUntil([&] { return strip.FreeGB(0) >= 0 || c.Bytes < 0; }, 5000));
        if (c.Bytes < 0) {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    strip.Tick();
                    return strip.Disk(0)->StateColor() == QColor(255, 0, 0);
                },
                5000));
        }
        strip.Tick();
        EXPECT_EQ(strip.Disk(0)->StateColor(), c.Color) << c.Bytes;
        const QColor shown = strip.Disk(0)->ShownColor();
        EXPECT_TRUE(shown == c.Color || shown == QColor(Qt::black));  // blinking
    }
    // 123.456 GB free: the figure with two decimals.
    TfrDisksStatus strip(nullptr, [](const QString&) { return qint64(123.456 * 1073741824.0); });
    strip.AddDisk(QStringLiteral("D:\\Rec"));
    ASSERT_TRUE(WaitUntil([&] { return strip.FreeGB(0) >= 0; }, 5000));
    strip.Disk(0)->OnClick(strip.Disk(0));
    EXPECT_EQ(st.AskedTexts(), QStringList{QStringLiteral("Free disk space on D:\\ is 123.46GB")});
    SaveGrab(strip, QStringLiteral("disk-strip"));
}

// A drive whose query never returns shows red and does not hold up the strip's clock.
TEST(DiskStrip, HungQueryDoesNotStopTheClock)
{
    ConsoleStation st;
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto calls = std::make_shared<std::atomic<int>>(0);
    TfrDisksStatus strip(nullptr, [released, calls](const QString& path) {
        ++*calls;
        if (path.contains(QStringLiteral("Drives/H"), Qt::CaseInsensitive))
            released.wait();  // a hung network mount
        return qint64(50) << 30;
    });
    strip.SetQueryTimeout(100);
    strip.Timer().setInterval(20);
    strip.AddDisk(QStringLiteral("H:\\rec"));
    strip.AddDisk(QStringLiteral("D:\\rec"));
    ASSERT_TRUE(WaitUntil([&] { return strip.Disk(0)->StateColor() == QColor(255, 0, 0); }, 5000));
    // The other drive keeps being asked: the clock runs.
    const int before = calls->load();
    ASSERT_TRUE(WaitUntil([&] { return calls->load() > before + 3; }, 5000));
    EXPECT_EQ(strip.Disk(1)->StateColor(), QColor(0, 128, 0));
    release->set_value();
    ASSERT_TRUE(WaitUntil([&] { return strip.Disk(0)->StateColor() == QColor(0, 128, 0); }, 5000));
}
