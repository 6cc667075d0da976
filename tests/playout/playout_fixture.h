#pragma once
// Helpers of the playout tests: clips with burnt-in frame numbers, a renderer that reads them,
// and the engine's events collected for the test's thread.

#include "playout.h"

#include <QString>
#include <string>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A child program started without Qt (posix_spawn), its standard output and error written to
// files. (Tests whose own threads share locks with the test's thread start children this way:
// the sanitizer loses sight of those locks after a QProcess start.)
class TChildProcess {
public:
    ~TChildProcess();
    bool Start(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile);
    // Waits for the end (false after timeoutMs); the exit code in `code`.
    bool Wait(int timeoutMs, int* code = nullptr);

private:
    int FPid = -1;
};
// The whole content of a file.
std::string ReadWholeFile(const std::string& path);

// Writes a 320x240 clip (H.264; the container from the name: .ts, .mp4, .mxf ...) whose pictures
// carry the virtual cards' burnt-in numbers first … first + count − 1, with a sine of `toneHz` as
// its sound when not 0 (AAC, PCM in MXF). False with ffmpeg's words.
bool MakeNumberedClip(const QString& path, long long first, int count, int rateNum, int rateDen, QString* error, int toneHz = 0);

// The sound of one output period: how many sample frames, and the zero crossings of the left
// channel in them (a 1 kHz tone crosses 80 times in 40 ms; silence none).
struct TPeriodSound {
    long long number = -1;  // the burnt-in number of the period's picture
    int frames = 0;
    int crossings = 0;
    double level = 0;  // the largest sample, 0…1
};
class TSoundLog {
public:
    void Add(const TPeriodSound& s)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FPeriods.push_back(s);
    }
    std::vector<TPeriodSound> Periods() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FPeriods;
    }

private:
    mutable std::mutex FLock;
    std::vector<TPeriodSound> FPeriods;
};
// A renderer that logs the picture number and the sound of every period.
std::unique_ptr<TPlayoutRenderer> NewSoundReader(std::shared_ptr<TSoundLog> log);

// A renderer that reads the burnt-in number of every picture it renders (-1: none). It keeps no
// clock of its own, so the engine paces it. Shared with the test through a shared_ptr.
class TNumberLog {
public:
    void Add(long long n)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FNumbers.push_back(n);
    }
    std::vector<long long> Numbers() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FNumbers;
    }

private:
    mutable std::mutex FLock;
    std::vector<long long> FNumbers;
};
std::unique_ptr<TPlayoutRenderer> NewNumberReader(std::shared_ptr<TNumberLog> log);

// The 320x240 25 fps output format of the tests.
TPlayoutFormat TestFormat(std::int64_t timeScale = 25, std::int64_t frameDuration = 1);

class TEventLog {
public:
    void Add(const TPlayoutEvent& e)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FEvents.push_back(e);
    }
    std::vector<TPlayoutEvent> Events() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FEvents;
    }
    int Count(TPlayoutEventKind kind) const;

private:
    mutable std::mutex FLock;
    std::vector<TPlayoutEvent> FEvents;
};

// Polls `cond` until it holds; false after timeoutMs (a bound for a hang, never a measure).
bool PollUntil(const std::function<bool()>& cond, int timeoutMs = 30000);

// Numbers that run on from `first` without a gap or a repeat: the index of the first that does not
// (or -1 when all do).
int FirstBreak(const std::vector<long long>& numbers, long long first);
