// CPU cost of one virtual 1080i50 card delivering in real time, in per cent of one core: the card
// alone (API callback that only counts) and through the engine's TDeckLink (handlers that only
// count; 'v210' frames are copied into the padded packet there).
#include "capture_station.h"
#include "decklink.h"
#include "virtual_cards.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double CpuSeconds()
{
    // Sums user and system time of the whole process, all its threads included, so the figure
    // covers the card's delivery threads as well as the main thread; for example, 1 s 400000 us
    // user and 0 s 100000 us system give 1.5 s.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts only callbacks that carry a video frame; the count is atomic because main reads it after
// the card's callbacks have written it.
struct Counter final : capture::InputCallback {
    std::atomic<long> frames{0};
    void VideoInputFrameArrived(const capture::VideoInputFrame* f, const capture::AudioInputPacket*) override
    {
        if (f)
            ++frames;
    }
};

// Keeps the first device reported; CardAlone reads it right after uninstalling, so only devices
// reported during InstallDeviceNotifications count.
struct Finder final : capture::DeviceNotificationCallback {
    std::shared_ptr<capture::Device> first;
    void DeviceArrived(const std::shared_ptr<capture::Device>& d) override
    {
        if (!first)
            first = d;
    }
    void DeviceRemoved(const std::shared_ptr<capture::Device>&) override {}
};

void Report(const char* what, long frames, double cpu, double wall)
{
    // The share is CPU over wall time, so 0.5 s CPU in 10 s prints 5.00 %, and a figure over 100
    // means more than one core was busy.
    std::printf("%-28s %5ld frames in %5.1f s: %5.2f %% of one core\n", what, frames, wall, 100.0 * cpu / wall);
}

void CardAlone(capture::PixelFormat format, const char* what, int seconds)
{
    auto discovery = capture::CreateDiscovery();
    Finder finder;
    discovery->InstallDeviceNotifications(&finder);
    discovery->UninstallDeviceNotifications();
    std::shared_ptr<capture::Input> input;
    // Without a card there is nothing to measure, so the run prints an error and CardAlone returns
    // without a report.
    if (!finder.first || capture::Failed(finder.first->QueryInput(&input))) {
        std::fprintf(stderr, "no virtual card\n");
        return;
    }
    Counter counter;
    input->SetCallback(&counter);
    input->EnableVideoInput(capture::FourCC('H', 'i', '5', '0'), format);
    input->EnableAudioInput(48000, 16, 2);
    // Both clocks start before StartStreams so the card's start-up cost falls inside the measured
    // window.
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    input->StartStreams();
    QThread::sleep(static_cast<unsigned long>(seconds));
    input->StopStreams();
    // Wall time is measured rather than taken as the requested seconds, so an overrunning sleep
    // does not inflate the share.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Report(what, counter.frames.load(), CpuSeconds() - c0, wall);
    input->DisableVideoInput();
}

void ThroughDeckLink(int pixelFormatIndex, const char* what, int seconds)
{
    TDeckLink deck;
    std::atomic<long> frames{0};
    deck.SetOnVideoArrived([&](TDeckLink*, const TFrameInfo&) { ++frames; });
    deck.SetOnAudioArrived([](TDeckLink*, const TAudioInfo&) {});
    QStringList modes, audio, formats;
    deck.Init(0);
    deck.GetModesList(modes, audio, formats);
    // The mode is found by its name; indexOf gives -1 when the card lacks it, and the check below
    // then skips Start.
    const int mode = static_cast<int>(modes.indexOf(QStringLiteral("HD 1080i 50")));
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    if (mode < 0 || !deck.Start(0, mode, pixelFormatIndex, 0, 0)) {
        std::fprintf(stderr, "cannot start: %s\n", deck.LastError().toUtf8().constData());
        return;
    }
    QThread::sleep(static_cast<unsigned long>(seconds));
    // Deinit stays inside the window, so the cost of stopping is counted too.
    deck.Deinit();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Report(what, frames.load(), CpuSeconds() - c0, wall);
}

}  // namespace

int main(int argc, char* argv[])
{
    // Default 10 s per run; atoi on a non-number gives 0, which std::max raises to 1.
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("Usage: bench_capture [--seconds N]\n\n"
                        "Measures the processor time one virtual HD 1080i 50 card takes while it delivers\n"
                        "'2vuy' and 'v210' frames in real time (N seconds each, default 10), alone and\n"
                        "through the engine's capture component, in per cent of one core.\n");
            return 0;
        }
        // A "--seconds" with no value after it falls to the unknown-argument branch and exits with
        // 2.
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "bench_capture: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    // A name space of its own, so that the run never meets a station's cards.
    const QByteArray space = "bench" + QByteArray::number(getpid());
    // Set before QCoreApplication and before any card is discovered, so every card made here lives
    // under this process's own name.
    qputenv("INGEST_NAMESPACE", space);
    QCoreApplication app(argc, argv);
    ApplyStationCaptureSettings(nullptr);
    CardAlone(capture::kPixelFormat8BitYUV, "card alone, '2vuy'", seconds);
    CardAlone(capture::kPixelFormat10BitYUV, "card alone, 'v210'", seconds);
    ThroughDeckLink(0, "TDeckLink, '2vuy'", seconds);
    ThroughDeckLink(1, "TDeckLink, 'v210'", seconds);
    // Removes the virtual cards made under this run's name space once all four runs are done.
    capture::VirtualCardControl::Remove(space.toStdString());
    return 0;
}
