// The encoder component: tasks of inputs and outputs given as a name plus an option text in the
// form of the `ffmpeg` command line, run in the background over the FFmpeg libraries.
//
// Threads. An Encoder belongs to the thread that creates it (its owner); every method is called
// from there, except SendFilterCommand, Working and Stop(false), which any thread may call. Every
// event and every adapter callback runs on the encoder's worker thread (one per Encoder, alive
// while it works), never on the owner thread: hand results over to your own loop yourself.
// Adapters must outlive the tasks that name them; their callbacks are set before a task using
// them starts and are not changed while it runs.
//
// Adapters are named in option texts by their Id() in decimal, e.g. input "17" with
// "-f frameinput ...", output "18" with "-f rawyuv ...". The memory access adapter is attached
// with AddMemoryOutput.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ingest::media {

// Adapter read results besides a byte count.
inline constexpr int kTryAgain = -11;   // nothing yet: ask again (FFmpeg's EAGAIN)
inline constexpr int kEndOfInput = -1;  // the input has ended

class Wake;

// Base of every adapter: a process-wide identifier and the wake-up of the encoder reading it.
class Adapter {
public:
    Adapter();
    virtual ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    int Id() const { return id_; }
    std::string Name() const { return std::to_string(id_); }
    // Any thread, e.g. the writer of the source behind this input adapter: there is new data (or
    // the source ended). The encoder waiting on this adapter after a kTryAgain reads again at once;
    // other encoders sleep on. Cheap when no encoder waits. Without a notification a waiting
    // encoder asks again only after a safety-net interval (100 ms).
    void Notify();
    // Any thread: notifies every adapter of the process (for a change that concerns all of them).
    static void Signal();

private:
    int id_;
    std::mutex wake_mutex_;
    std::vector<Wake*> wakes_;  // encoders reading this adapter now; guarded by wake_mutex_
    friend class WakeLink;
};

struct VideoHeader {
    int width = 0;
    int height = 0;
    int pix_fmt = -1;     // FFmpeg pixel-format number (AVPixelFormat)
    int frame_bytes = 0;  // bytes per frame the read callback delivers; 0 = packed size
    int rate_num = 0;     // frame rate (output adapters)
    int rate_den = 1;
};

struct AudioHeader {
    int sample_rate = 0;
    int channels = 0;
    int sample_fmt = -1;  // FFmpeg sample-format number (AVSampleFormat), packed
    int block_bytes = 0;  // largest block the read callback delivers per call
};

// A frame handed over without a copy: `data` holds its bytes, followed by at least 64 readable
// zero bytes (FFmpeg's input padding), unchanged while `holder` (or a copy of it) lives.
struct LentFrame {
    const uint8_t* data = nullptr;
    std::shared_ptr<const void> holder;
};

// Frame input "-f frameinput -input_type yuv -pix_fmt P [-vcodec v210] -r R -s WxH".
// Callbacks run on the worker thread of the encoder reading the adapter.
class FrameInputAdapter : public Adapter {
public:
    // May adjust the header prefilled from the option text; false fails the task.
    std::function<bool(VideoHeader&)> on_read_header;
    // Fills up to `size` bytes; returns the bytes of one whole frame, kTryAgain or kEndOfInput.
    std::function<int(uint8_t* buffer, int size)> on_read_frame;
    // Instead of on_read_frame, where the frames already sit in memory: lends one whole frame
    // of `size` bytes and returns size, or kTryAgain or kEndOfInput.
    std::function<int(LentFrame& frame, int size)> on_lend_frame;
};

// Wave input "-f waveinput -ar R -ac C -sample_fmt s16": blocks of interleaved PCM.
class WaveInputAdapter : public Adapter {
public:
    std::function<bool(AudioHeader&)> on_read_header;
    // Fills up to `size` bytes of whole sample frames (blocks may vary in size from call to
    // call); returns the bytes, kTryAgain or kEndOfInput.
    std::function<int(uint8_t* buffer, int size)> on_read_wave;
};

// Frame output "-f rawyuv -c:v rawvideo -pix_fmt P": packed filtered pictures.
class FrameOutputAdapter : public Adapter {
public:
    std::function<void(const VideoHeader&)> on_write_header;
    // `pts_us`: presentation time in microseconds from the task's start.
    std::function<void(const uint8_t* data, int size, int64_t pts_us)> on_write_frame;
};

// Wave output "-f waveoutput -c:a pcm_s16le -ar R -ac C": interleaved PCM blocks.
class WaveOutputAdapter : public Adapter {
public:
    std::function<void(const AudioHeader&)> on_write_header;
    std::function<void(const uint8_t* data, int size)> on_write_wave;
};

// Memory access adapter: the output's bytes go to program callbacks behind a seekable I/O
// context, so muxers that rewrite their headers (mp4, MXF) finish them.
class MemoryAccessAdapter : public Adapter {
public:
    static constexpr int kSeekSize = 0x10000;  // origin asking for the total size (AVSEEK_SIZE)
    // url: the output name; private_data: the text given to AddMemoryOutput; flags: AVIO_FLAG_*.
    std::function<bool(const std::string& url, const std::string& private_data, int flags)> on_open;
    std::function<int(uint8_t* buffer, int size)> on_read;         // bytes, 0 at end, <0 error
    std::function<int(const uint8_t* buffer, int size)> on_write;  // bytes written, kTryAgain, -errno or -1
    // origin: SEEK_SET, SEEK_CUR, SEEK_END or kSeekSize; returns the new position (the size for
    // kSeekSize) or a negative value.
    std::function<int64_t(int64_t offset, int origin)> on_seek;
    std::function<void()> on_close;
    // Called on the worker just before the muxer writes its header (the file's first frames have
    // been read by then) with the frame rate of the file's first video stream (0/1: none): format
    // metadata for the file, key and value (e.g. "timecode").
    std::function<void(int rate_num, int rate_den, std::vector<std::pair<std::string, std::string>>& metadata)> on_header;
};

// One stream of an opened input.
struct StreamInfo {
    enum class Type { kVideo, kAudio, kOther };
    Type type = Type::kOther;
    std::string codec;
    int64_t duration_us = -1;  // -1 unknown
    double frame_rate = 0;
    int64_t bit_rate = 0;
    int width = 0;
    int height = 0;
    int pix_fmt = -1;  // decoder's pixel format (AVPixelFormat), video only
    int sample_rate = 0;
    int channels = 0;
};

// What the engine's input description needs of an opened input.
struct InputInfo {
    std::string file_info;     // one-paragraph summary of the container and its streams
    int64_t file_size = -1;    // bytes; -1 when not a local file
    int64_t duration_us = -1;  // -1 unknown
    std::vector<StreamInfo> streams;
};

// The current picture after the filters, packed RGB24 (3 bytes per pixel, top row first).
struct PreviewPicture {
    int width = 0;
    int height = 0;
    int stride = 0;
    const uint8_t* rgb = nullptr;  // valid during the event only
};

enum class LogLevel { kError, kWarning, kInfo, kVerbose };

class Encoder {
public:
    Encoder();
    ~Encoder();  // stops and waits
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Adds a task with its first input and opens that input; returns the task index, or a
    // negative value with LastError() set.
    int AddTask(const std::string& name, const std::string& options);
    // Adds a further input; returns its input index in the task or a negative value.
    int AddInput(int task, const std::string& name, const std::string& options);
    // Adds an output (file, URL, "-f null", an output adapter's Id). Several outputs per task.
    bool AddOutput(int task, const std::string& name, const std::string& options);
    // Adds an output written through a memory access adapter; the format is "-f" or guessed
    // from private_data's extension.
    bool AddMemoryOutput(int task, MemoryAccessAdapter& adapter, const std::string& private_data, const std::string& options);
    bool RemoveTask(int task);
    void ClearTasks();  // stops first
    int TaskCount() const;

    // Runs the tasks one after the other on the worker thread. False when already working,
    // when there is nothing to run or a task has no output.
    bool Start();
    // Finishes the running task's files cleanly and skips the rest. Any thread when !wait.
    void Stop(bool wait);
    bool Working() const { return working_.load(); }
    std::string LastError() const;

    // Milliseconds a blocking network read or write may take; -1 none (the default). The read
    // time-out applies to inputs added after it is set (opening included).
    void SetReadTimeout(int ms) { read_timeout_ms_ = ms; }
    void SetWriteTimeout(int ms) { write_timeout_ms_ = ms; }
    // Codec and filter threads per decoder, encoder and filter graph; 0 = FFmpeg's automatic
    // choice (one per core). Default: DefaultThreads().
    void SetThreads(int n) { threads_ = n; }
    static int DefaultThreads();
    // Preview picture event every `interval_ms` of running while on.
    void SetPreview(bool on, int interval_ms)
    {
        preview_on_ = on;
        preview_interval_ms_ = interval_ms;
    }
    // Any thread: queues a command (target filter, command, argument) for the running task's
    // graphs; applied between frames. False when not working. A failing command is reported
    // through on_log, never fatal.
    bool SendFilterCommand(const std::string& target, const std::string& command, const std::string& argument);
    // Stream information of an opened file or URL input (empty streams for adapters).
    InputInfo GetInputInfo(int task, int input) const;

    // Events, all on the worker thread; set them while the encoder is not working.
    // task >= 0: that task ended (error empty when it ended well); task < 0: all tasks ended
    // (Working() turns false right after this event returns).
    std::function<void(int task, const std::string& error)> on_terminate;
    // Output position and total (input duration or -t; -1 unknown), microseconds, 2 per second.
    std::function<void(int task, int64_t position_us, int64_t total_us)> on_progress;
    // FFmpeg's log lines of this encoder's work (without the line break).
    std::function<void(LogLevel level, const std::string& line)> on_log;
    std::function<void(const PreviewPicture&)> on_preview;

    struct Task;

private:
    void Run();
    void SetError(const std::string& text);
    bool AddOutputTo(int task, const std::string& name, const std::string& options, MemoryAccessAdapter* memory, const std::string& private_data);
    Task* FindTask(int task) const;

    std::unique_ptr<Wake> wake_;                // the worker sleeps here while its inputs say "not yet"
    std::vector<std::unique_ptr<Task>> tasks_;  // owner thread; the worker reads while working
    std::thread worker_;
    std::atomic<bool> working_{false};
    std::atomic<bool> stop_{false};
    mutable std::mutex error_mutex_;
    std::string last_error_;  // guarded by error_mutex_
    // Settings: any time from the owner; a running task reads the preview pair on every picture,
    // the others when it starts.
    std::atomic<int> read_timeout_ms_{-1};
    std::atomic<int> write_timeout_ms_{-1};
    std::atomic<int> threads_;
    std::atomic<bool> preview_on_{false};
    std::atomic<int> preview_interval_ms_{1000};
    mutable std::mutex command_mutex_;
    std::vector<std::string> commands_;  // target, command, argument triples; guarded
    friend struct TaskRunner;
};

// Library versions: the text of the running FFmpeg libraries ("5.1.9-..."), and whether each
// library's major version at run time is the one this program was built with (empty when all
// match, else a text naming the mismatch).
std::string LibraryVersionText();
std::string CheckLibraryVersions();

// Receives FFmpeg's log lines of threads that are no encoder's worker (codec helper threads,
// the owner thread while inputs open). Set once at start-up, before encoders run.
void SetDefaultLogHandler(std::function<void(LogLevel level, const std::string& line)> handler);

// Splits an option text as the command line of the `ffmpeg` program receives it: blanks
// separate, double quotes group and are removed (\" is a literal quote), single quotes are
// kept as they are (the filter parser reads them).
std::vector<std::string> SplitOptionText(const std::string& text);

}  // namespace ingest::media
