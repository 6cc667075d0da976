// CPU of the console with 10 stand-in panels x 16 level meters fed synthetic levels at 25 Hz, as
// a share of one core (goal: under 3 %). The window runs as the program runs it: the clock tick
// with its CPU and memory samples, the disk strip, each panel's meter strip (as a channel panel
// holds it) on the meters' shared clock.
//
// Usage: bench_console_meters [--seconds N] [--panels N] [--meters N] [--repaint-every TICKS]
// Runs on the offscreen platform unless QT_QPA_PLATFORM or a display says otherwise.

#include "channel_widgets.h"
#include "fonts.h"
#include "ingest.h"
#include "standin_panel.h"
#include "vumeter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {
double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv)
{
    int seconds = 10, panels = 10, meters = 16, repaintEvery = TVUMeter::kRepaintEvery;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::printf("Usage: bench_console_meters [--seconds N] [--panels N] [--meters N] [--repaint-every TICKS]\n"
                        "CPU of the console window with stand-in panels of level meters fed at 25 Hz.\n");
            return 0;
        }
        if (i + 1 < argc && !std::strcmp(a, "--seconds"))
            seconds = std::max(std::atoi(argv[++i]), 1);
        else if (i + 1 < argc && !std::strcmp(a, "--panels"))
            panels = std::clamp(std::atoi(argv[++i]), 1, 10);
        else if (i + 1 < argc && !std::strcmp(a, "--meters"))
            meters = std::clamp(std::atoi(argv[++i]), 0, 64);
        else if (i + 1 < argc && !std::strcmp(a, "--repaint-every"))
            repaintEvery = std::clamp(std::atoi(argv[++i]), 1, 8);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // A station of its own: TConfig.ini with the panels, a private per-user store.
    QTemporaryDir station;
    qputenv("INGEST_HOME", QFile::encodeName(station.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(station.path() + QStringLiteral("/config")));
    {
        QFile f(station.path() + QStringLiteral("/TConfig.ini"));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QStringLiteral("[Settings]\nRows=3\nColumns=4\nChannels=%1\nTitle=Bench\n").arg(panels).toUtf8());
    }

    QApplication app(argc, argv);
    InstallFontSubstitutes();
    TVUMeter::SetRepaintEvery(repaintEvery);
    TfIngest window;
    window.resize(1600, 900);
    window.show();

    std::vector<TMeterStrip*> strips;
    for (TChannelPanel* p : window.ChannelFrames()) {
        auto* body = static_cast<TStandInPanel*>(p)->Body();
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(2, 2, 2, 2);
        row->addStretch(1);
        auto* strip = new TMeterStrip(body);
        strip->SetCount(meters);
        row->addWidget(strip);
        strips.push_back(strip);
    }

    // 25 Hz levels: a slow swell per meter with some programme-like jitter.
    int frame = 0;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    feed.setInterval(40);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        ++frame;
        std::vector<int> levels(static_cast<size_t>(meters));
        for (size_t s = 0; s < strips.size(); ++s) {
            for (size_t m = 0; m < levels.size(); ++m) {
                const int i = int(s * levels.size() + m);
                const double swell = 0.5 + 0.5 * std::sin(frame * 0.07 + double(i) * 0.9);
                const double jitter = double((frame * 7919 + i * 104729) % 1000) / 1000.0;
                levels[m] = int(32767.0 * swell * (0.3 + 0.7 * jitter));
            }
            strips[s]->SetLevels(levels);
        }
    });
    feed.start();

    // Warm up (panels come up one per tick), then measure; the event loop waits as the program's.
    auto run = [](int ms) {
        QTimer::singleShot(ms, qApp, [] { QApplication::exit(0); });
        QApplication::exec();
    };
    run(6000);
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const int frames0 = frame;
    run(seconds * 1000);
    const double cpu = CpuSeconds() - cpu0;
    const double elapsed = wall.elapsed() / 1000.0;
    const double share = 100.0 * cpu / elapsed;
    std::printf("console, %d panels x %d meters fed at 25 Hz, repainted %d times a second (%s): %.2f %% of one core "
                "(%.2f s CPU in %.1f s, %d level frames)\n",
                panels, meters, 1000 / TVUMeter::kTimerInterval / repaintEvery, qPrintable(QApplication::platformName()), share, cpu, elapsed,
                frame - frames0);
    std::printf("console_meters_cpu_percent=%.2f\n", share);
    window.CloseQuietly();
    return 0;
}
