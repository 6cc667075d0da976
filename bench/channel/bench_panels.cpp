// bench_panels [SECONDS] [PANELS]: the console's CPU with PANELS channel panels (default 10) on
// real engines with virtual cards in the 320x240 test mode, previews on, as a share of one core.
// The engines run in processes of their own and are not counted. Prints shell assignments:
//   console_cpu_percent=3.1 panels=10 seconds=20 previews=200 polls_per_second=250
#include "channel.h"
#include "engine_harness.h"
#include "station.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Sums user and system time over all threads, so Qt's paint and timer work is counted
    // alongside the panels' own polling.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (QByteArray(argv[1]) == "--help" || QByteArray(argv[1]) == "-h")) {
        std::printf("Usage: bench_panels [SECONDS] [PANELS]\n\nThe console's CPU with PANELS channel panels "
                    "(default 10) on real engines (virtual cards,\n320x240 test mode, previews on), measured "
                    "over SECONDS (default 20) as a share of one core.\n");
        return 0;
    }
    // SECONDS defaults to 20 with a minimum of 1; PANELS defaults to 10 and is clamped to 1..16.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int count = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 16) : 10;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    EngineHarness h(99);
    ResetStationCache();
    // One virtual card per panel, all in the 320x240 test mode.
    h.WriteConfig(QStringLiteral("[Settings]\nBufferSize=50\n[VirtualCards]\nCount=%1\nModes=Test 320x240 25\n").arg(count).toUtf8());
    // Channel n records card n and gets FreePort() minus n as its port, so Rec2 gets two below it.
    for (int n = 0; n < count; ++n)
        h.Station.WriteFile(QStringLiteral("Channels/Rec%1.ini").arg(n),
                            QStringLiteral("[Settings]\nActiveProfile=P\nRemotePort=%1\n[P]\nTitle=Card%2\nInputType=2\n"
                                           "DeckCard=%2\nDeckFormat=0\nDeckPixelFormat=0\nDeckAudio=0\nEncoders=0\n")
                                .arg(FreePort() - n)
                                .arg(n)
                                .toUtf8());
    TConsoleConfig config;
    if (config.Open(h.Station.Dir() + QStringLiteral("TConfig.ini")) != TConfigOpen::Ok) {
        std::fprintf(stderr, "bench_panels: cannot read the station's TConfig.ini\n");
        return 1;
    }

    QWidget window;
    window.resize(1600, 900);
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    std::vector<TfrChannel*> panels;
    // Four panels per row: panel n goes to row n/4, column n%4, so panel 9 sits at row 2, column
    // 1.
    for (int n = 0; n < count; ++n) {
        auto* p = new TfrChannel(&window);
        p->SetChannel(QStringLiteral("Rec%1").arg(n), n, QStringLiteral("."));
        grid->addWidget(p, n / 4, n % 4);
        panels.push_back(p);
    }
    window.show();
    for (TfrChannel* p : panels)
        p->Init(config);
    // Waits up to 180 s until every panel is enabled and has shown at least two previews.
    const bool ready = h.WaitFor(
        [&] {
            for (TfrChannel* p : panels)
                if (!p->Enabled() || p->PreviewSequence() < 2)
                    return false;
            return true;
        },
        180000);
    if (!ready) {
        std::fprintf(stderr, "bench_panels: not every panel came up with a preview\n");
        for (TfrChannel* p : panels)
            p->StopClose();
        return 1;
    }

    // The counter starts at minus the sum of the sequences and the end values are added later, so
    // it holds only the previews shown during the window; unsigned wrap-around cancels out, e.g.
    // start 5 and end 105 leave 100.
    quint64 previews = 0;
    for (TfrChannel* p : panels)
        previews -= p->PreviewSequence();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    // Both clocks start only after the panels are up, so start-up work is not counted.
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    loop.exec();
    const double cpu = CpuSeconds() - cpu0;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    double polls = 0;
    for (TfrChannel* p : panels) {
        previews += p->PreviewSequence();
        // Each panel polls 1000/TimerInterval times a second, so an interval of 40 adds 25;
        // std::max keeps a zero interval from dividing by zero.
        polls += 1000.0 / std::max(1, p->Logic.TimerInterval);
    }
    std::printf("console_cpu_percent=%.1f panels=%d seconds=%d previews=%llu polls_per_second=%.0f\n", 100.0 * cpu / elapsed, count, seconds,
                static_cast<unsigned long long>(previews), polls);
    // Every stop request goes out before any panel's StopClose runs.
    for (TfrChannel* p : panels)
        p->SendStopClose();
    for (TfrChannel* p : panels)
        p->StopClose();
    return 0;
}
