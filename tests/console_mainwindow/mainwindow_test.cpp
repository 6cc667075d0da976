#include "console_fixture.h"
#include "grid_plan.h"
#include "ingest.h"
#include "standin_panel.h"

#include <QApplication>
#include <QFile>
#include <QLabel>


namespace {
TIngestParts Parts(const ConsoleStation& st)
{
    TIngestParts parts;
    parts.ConfigFile = st.ConfigFile();
    parts.RegistryKey = QStringLiteral("Software\\Kelo\\IngestTest");
    parts.FreeSpace = [](const QString&) { return qint64(100) << 30; };
    return parts;
}
TStandInPanel* Panel(TfIngest& w, int i) { return static_cast<TStandInPanel*>(w.ChannelFrames()[size_t(i)]); }
} // namespace

TEST(ConsoleWindow, LooksOnAStation)
{
    ConsoleStation st;
    st.WriteConfig(QStringLiteral("[Settings]\nTitle=News Station\nRows=2\nColumns=3\nChannels=4\n"));
    TfIngest w(Parts(st));
    w.resize(900, 600);
    w.show();
    for (int i = 0; i < 4; ++i)
        w.ClockTick();
    w.DisksStatus()->AddDisk(QStringLiteral("D:\\Rec\\News"));
    Panel(w, 0)->RaiseLog(true, 0, QStringLiteral("D:\\Rec\\News\\1401\\rec-0800.mp4"), QStringLiteral("2026/12/12-08:00:00"), QString());
    Pump(50);
    SaveGrab(w, QStringLiteral("console-main-2x3"));
    EXPECT_EQ(w.ChannelFrames().size(), 4u);
}
