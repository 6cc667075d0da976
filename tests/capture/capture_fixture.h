#pragma once
// A station with virtual cards for capture tests, and a sink that records what a TDeckLink
// hands over.

#include "capture_station.h"
#include "decklink.h"
#include "frame_code.h"
#include "station.h"
#include "test_station.h"
#include "virtual_cards.h"

#include <gtest/gtest.h>

#include <QThread>
#include <chrono>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <mutex>
#include <vector>

// Modes of the test station, by DeckFormat index.
constexpr int kMode25 = 0;    // Test 320x240 25
constexpr int kMode2997 = 1;  // Test 320x240 29.97
constexpr int kMode1080i50 = 2;

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FStation.WriteFile(QStringLiteral("TConfig.ini"), "[VirtualCards]\nCount=2\nMonitors=1\n"
                                                          "Modes=Test 320x240 25,Test 320x240 29.97,HD 1080i 50\n");
        ResetStationCache();
        QString error;
        ASSERT_TRUE(ApplyStationCaptureSettings(&error)) << error.toStdString();
        std::string e;
        ASSERT_TRUE(FControl.Open(FStation.Namespace().toStdString(), &e)) << e;
    }
    void TearDown() override { capture::VirtualCardControl::Remove(FStation.Namespace().toStdString()); }

    TestStation FStation;
    capture::VirtualCardControl FControl;  // the switches of this station's cards
};

// Polls `done` every 10 ms until it is true or a generous time-out (a hang, not a threshold).
inline bool WaitUntil(const std::function<bool()>& done, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Records every arrival of a TDeckLink (capture thread) for the test thread.
struct CaptureSink {
    struct Video {
        qint64 index;
        long long number;  // burnt-in number read from a '2vuy' picture, -1 unreadable
        int packetSize;
        double arrival;  // seconds on the steady clock
        float fps;
    };
    mutable std::mutex lock;
    std::vector<Video> video;
    std::vector<int> audioSamples;  // sample frames per packet
    std::vector<int> audioSizes;
    QStringList statuses;

    void Connect(TDeckLink& deck)
    {
        deck.SetOnVideoArrived([this](TDeckLink*, const TFrameInfo& f) {
            long long number = -1;
            if (f.BitPerPixel == 16 && f.Packetdata)
                number = capture::DecodeFrameNumber(f.Packetdata + 1, f.Width, f.Height, f.Width * 2, 2);
            const double at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            std::lock_guard<std::mutex> g(lock);
            video.push_back(Video{f.FrameNumber, number, f.PacketSize, at, f.FPS});
        });
        deck.SetOnAudioArrived([this](TDeckLink*, const TAudioInfo& a) {
            std::lock_guard<std::mutex> g(lock);
            audioSamples.push_back(a.ChannelCount > 0 ? a.Size / (a.ChannelCount * 2) : 0);
            audioSizes.push_back(a.Size);
        });
        deck.SetOnStatus([this](TDeckLink*, const QString& s) {
            std::lock_guard<std::mutex> g(lock);
            statuses.append(s);
        });
    }
    std::size_t VideoCount() const
    {
        std::lock_guard<std::mutex> g(lock);
        return video.size();
    }
    std::vector<Video> Videos() const
    {
        std::lock_guard<std::mutex> g(lock);
        return video;
    }
    int StatusCount(const QString& s) const
    {
        std::lock_guard<std::mutex> g(lock);
        return static_cast<int>(statuses.count(s));
    }
    QStringList Statuses() const
    {
        std::lock_guard<std::mutex> g(lock);
        return statuses;
    }
};

// Runs a program (PATH searched) and returns its exit code, -1 when it could not run; its
// standard output goes to `out`. Plain fork and exec rather than QProcess: ThreadSanitizer
// follows a fork but loses track of the parent's locks after QProcess's own way of starting.
inline int RunProgram(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    std::vector<QByteArray> storage{program.toLocal8Bit()};
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : storage)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            text.append(buffer, n);
        else if (errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
