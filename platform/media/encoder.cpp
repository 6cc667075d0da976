// The encoder's worker: inputs → decoders → one filter graph per task → encoders → muxers or
// output adapters, the way the `ffmpeg` program of the same FFmpeg version wires them.
#include "encoder_task.h"

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <map>
#include <mutex>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ingest::media {

// Gives a buffer only while the calling thread captures format dumps; LogCallback then appends
// whole lines there, newlines included, instead of passing them to a handler.
std::string* CaptureTarget();  // inputs.cpp: where av_dump_format's lines go on this thread

// ---- log routing ------------------------------------------------------------------------------

namespace {

// Set by Encoder::Run when its worker thread starts and cleared when it ends, so lines logged on
// that thread reach that encoder's on_log.
thread_local Encoder* t_encoder = nullptr;  // the encoder whose worker runs on this thread
// libav can deliver one line in several calls; the pieces collect here until one ends in a
// newline, and each thread keeps its own so lines from parallel threads stay apart.
thread_local std::string t_partial;         // a log line being assembled
// Prefix state for av_log_format_line2: it starts at 1 so a line's first piece gets the context
// prefix, and the function updates it so later pieces of the same line don't repeat it.
thread_local int t_prefix = 1;
// Receives lines from threads that have no encoder with an on_log, such as the caller's own
// thread.
std::function<void(LogLevel, const std::string&)> g_default_log;  // set before encoders run

// libav levels get smaller as they get more severe, so each test catches everything at least that
// severe: AV_LOG_FATAL and AV_LOG_PANIC, both below AV_LOG_ERROR, become kError.
LogLevel ToLevel(int level)
{
    if (level <= AV_LOG_ERROR)
        return LogLevel::kError;
    if (level <= AV_LOG_WARNING)
        return LogLevel::kWarning;
    if (level <= AV_LOG_INFO)
        return LogLevel::kInfo;
    return LogLevel::kVerbose;
}

// Installed once as libav's global callback, so it runs on whichever thread logs, worker or not.
void LogCallback(void* avcl, int level, const char* fmt, va_list vl)
{
    // Debug and trace messages are dropped before any formatting work is done.
    if (level > AV_LOG_VERBOSE)
        return;
    std::string* capture = CaptureTarget();
    Encoder* enc = t_encoder;
    // Only a capture keeps verbose lines; handlers get error, warning and info text only.
    if (!capture && level > AV_LOG_INFO)
        return;
    // With nowhere to deliver the line, return before formatting; any piece already collected
    // stays in t_partial.
    if (!capture && !(enc && enc->on_log) && !g_default_log)
        return;
    char line[2048];
    av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &t_prefix);
    t_partial += line;
    // An unfinished piece waits for the rest of its line; the whole line is delivered with the
    // level of the piece that completes it.
    if (t_partial.empty() || t_partial.back() != '\n')
        return;
    if (capture) {
        *capture += t_partial;
    } else {
        // Handlers get the line without its newline, while the capture keeps it because it builds
        // up a multi-line text.
        t_partial.pop_back();
        if (enc && enc->on_log)
            enc->on_log(ToLevel(level), t_partial);
        else if (g_default_log)
            g_default_log(ToLevel(level), t_partial);
    }
    t_partial.clear();
}

// call_once installs the callback on the first call only, so every Encoder constructor and
// SetDefaultLogHandler can call this.
void InstallLogCallback()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&LogCallback); });
}

}  // namespace

// Installs the callback as well, so lines reach the handler even before any Encoder is created.
void SetDefaultLogHandler(std::function<void(LogLevel, const std::string&)> handler)
{
    InstallLogCallback();
    g_default_log = std::move(handler);
}

// ---- the task runner --------------------------------------------------------------------------

void TaskRunner::Setup()
{
    // Inputs are prepared first, because the rest of Setup reads their streams and durations.
    for (auto& in : task.inputs)
        in->Prepare();
    // Inputs backed by an adapter get a WakeLink to the encoder's shared Wake; this is what ends
    // Run's sleep when that adapter receives data.
    for (auto& in : task.inputs)
        if (Adapter* a = in->SourceAdapter())
            wake_links.push_back(std::make_unique<WakeLink>(*a, *owner.wake_));
    // One read state per input, each with its own packet slot, because Step can hold a read packet
    // back (has_pending) until it is due.
    inputs.resize(task.inputs.size());
    for (auto& s : inputs)
        s.pending.reset(av_packet_alloc());
    // total_us is the progress total: the longest input duration after its seek. For example, a 60
    // s input seeked 10 s and a 30 s input give 50 s. Inputs without a known duration don't count.
    for (auto& in : task.inputs)
        if (in->info.duration_us > 0)
            total_us = std::max(total_us, in->info.duration_us - in->seek_us);

    graph.reset(avfilter_graph_alloc());
    if (!graph)
        throw MediaError("Out of memory");
    graph->nb_threads = threads;

    // Scaler and resampler options apply to every conversion the graph inserts.
    std::string sws = "flags=bicubic";
    // The sws entries of every output are appended after the bicubic default, with sws_flags
    // renamed to flags. The swr entries are joined with ':' and have no default, so an empty
    // result sets nothing.
    std::string swr;
    for (auto& out : task.outputs) {
        for (auto* d : {&out.options.sws}) {
            const AVDictionaryEntry* e = nullptr;
            while ((e = av_dict_get(d->Get(), "", e, AV_DICT_IGNORE_SUFFIX)))
                sws += std::string(":") + (std::strcmp(e->key, "sws_flags") ? e->key : "flags") + "=" + e->value;
        }
        const AVDictionaryEntry* e = nullptr;
        while ((e = av_dict_get(out.options.swr.Get(), "", e, AV_DICT_IGNORE_SUFFIX)))
            swr += std::string(swr.empty() ? "" : ":") + e->key + "=" + e->value;
    }
    // The graph frees this copy together with itself.
    graph->scale_sws_opts = av_strdup(sws.c_str());
    if (!swr.empty())
        av_opt_set(graph.get(), "aresample_swr_opts", swr.c_str(), 0);

    // The complex graph first: its inputs claim streams, its outputs are mapped by label.
    AVFilterInOut* c_ins = nullptr;
    AVFilterInOut* c_outs = nullptr;
    const std::string complex = FilterComplexText();
    // An empty text parses nothing: c_ins and c_outs stay null, and the loops over them do
    // nothing.
    if (!complex.empty())
        Check(avfilter_graph_parse2(graph.get(), complex.c_str(), &c_ins, &c_outs), "Error initializing complex filters '" + complex + "'");
    // The holders free both lists on every exit from Setup, exceptions included. The raw pointers
    // stay usable for walking the lists until then.
    InOutPtr hold_ins(c_ins), hold_outs(c_outs);
    std::vector<AVFilterInOut*> complex_outs;
    // The outputs are collected into a vector so that SelectStreams can refer to each one by index
    // (os.complex_out) and mark it used in complex_used.
    for (AVFilterInOut* o = c_outs; o; o = o->next)
        complex_outs.push_back(o);
    std::vector<bool> complex_used(complex_outs.size(), false);

    // Consumers of each input stream.
    std::map<std::pair<int, int>, std::vector<std::pair<AVFilterContext*, int>>> consumers;
    std::map<std::pair<int, int>, bool> claimed;
    // Each complex input pad resolves to one (input, stream) pair. Passing claimed lets the
    // resolution see which pairs earlier pads already took.
    for (AVFilterInOut* in = c_ins; in; in = in->next) {
        AVMediaType t = avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
        auto [i, s] = ResolveComplexInput(in->name ? in->name : "", t, claimed);
        claimed[{i, s}] = true;
        // A stream consumed by several pads gets several entries; OpenSource later splits its
        // decoded frames among them.
        consumers[{i, s}].emplace_back(in->filter_ctx, in->pad_idx);
    }

    // Output streams.
    files.resize(task.outputs.size());
    for (size_t f = 0; f < task.outputs.size(); ++f) {
        OutFile& of = files[f];
        of.def = &task.outputs[f];
        SelectStreams(of, complex_outs, complex_used);
        if (of.streams.empty())
            throw MediaError("Output file '" + of.def->name + "' does not contain any stream");
    }
    // Every complex output must be taken by some output stream. Otherwise Setup fails and names
    // the output's label, or uses a generic text when it has no label.
    for (size_t k = 0; k < complex_outs.size(); ++k)
        if (!complex_used[k] && complex_outs[k]->name)
            throw MediaError(std::string("Filter output '") + complex_outs[k]->name + "' is not mapped");
        else if (!complex_used[k])
            throw MediaError("An unlabeled output of the complex filter graph is not mapped");

    // Simple chains: -vf/-af for each output stream fed by an input stream.
    struct Tail {
        OutFile* of;
        OutStream* os;
        AVFilterContext* filter;
        int pad;
    };
    // These are the pads each encoded stream reads from. They are built only after every source is
    // open.
    std::vector<Tail> tails;
    for (auto& of : files)
        for (auto& os : of.streams) {
            // Stream copies bypass the graph: HandlePacket writes their packets directly.
            if (os.copy)
                continue;
            if (os.complex_out >= 0) {
                tails.push_back({&of, &os, complex_outs[os.complex_out]->filter_ctx, complex_outs[os.complex_out]->pad_idx});
                continue;
            }
            // Without a filter option, a null or anull passthrough still gives the stream a chain,
            // so every non-copy stream has a tail pad.
            auto chain = StreamValue(of.def->options, "filter", os.ref);
            const bool video = os.type == AVMEDIA_TYPE_VIDEO;
            std::string text = chain && !chain->empty() ? *chain : (video ? "null" : "anull");
            AVFilterInOut* ins = nullptr;
            AVFilterInOut* outs = nullptr;
            Check(avfilter_graph_parse2(graph.get(), text.c_str(), &ins, &outs), "Error parsing the filter chain '" + text + "'");
            InOutPtr hi(ins), ho(outs);
            // The chain needs exactly one open input and one open output. For example,
            // 'scale=640:-2' passes, while 'split' leaves two open outputs and is rejected.
            if (!ins || ins->next || !outs || outs->next)
                throw MediaError("The simple filter chain '" + text + "' must have one input and one output");
            // The chain's input becomes one more consumer of the input stream this output stream
            // was mapped from.
            consumers[{os.input, os.input_stream}].emplace_back(ins->filter_ctx, ins->pad_idx);
            tails.push_back({&of, &os, outs->filter_ctx, outs->pad_idx});
        }

    // Sources with decoders, one per consumed input stream.
    const int vol = VolumeOption();
    // consumers is an ordered map, so sources come in (input, stream) order, one for each distinct
    // pair no matter how many pads consume it.
    for (auto& [key, pads] : consumers) {
        Source s;
        s.input = key.first;
        s.stream = key.second;
        s.pads = pads;
        sources.push_back(std::move(s));
    }
    for (auto& s : sources)
        OpenSource(s, vol);

    // Tails and sinks.
    for (auto& t : tails)
        BuildTail(*t.of, *t.os, t.filter, t.pad);
    // Formats are negotiated only now, with every source and tail linked; avfilter_graph_config
    // fails if any filter pad is still unconnected.
    Check(avfilter_graph_config(graph.get(), nullptr), "Error configuring the filter graph");

    for (auto& of : files)
        OpenOutput(of);
    // The preview is the first video stream, in file order, that has a sink; copied streams and
    // audio streams are skipped.
    for (auto& of : files)
        for (auto& os : of.streams)
            if (os.type == AVMEDIA_TYPE_VIDEO && os.sink && !preview_stream)
                preview_stream = &os;
    // The -re clocks start only after all the opening work, so time spent in Setup isn't counted
    // as playback time and doesn't release early packets at once.
    const int64_t now = av_gettime_relative();
    for (auto& s : inputs)
        s.wall_start = now;
}

// Copied streams count too; EndInput marks them finished when their input ends.
bool TaskRunner::AllFinished() const
{
    for (const auto& of : files)
        for (const auto& os : of.streams)
            if (!os.finished)
                return false;
    return true;
}

void TaskRunner::Progress(bool force)
{
    const int64_t now = av_gettime_relative();
    if (!force && now < next_progress)
        return;
    next_progress = now + 500000;
    if (owner.on_progress)
        owner.on_progress(index, position_us, total_us);
}

void TaskRunner::Run()
{
    // An exception from Setup or from the loop leaves Run; Encoder::Run still calls Close on this
    // runner afterwards.
    Setup();
    // The worker sleeps only when every input said "not yet" since `seen` was taken: a
    // notification after that point (data written while the inputs were asked) ends the sleep
    // at once, so none is lost.
    Wake& wake = *owner.wake_;
    uint64_t seen = wake.Generation();
    while (!AllFinished()) {
        // A stop leaves the loop but still goes through the finishing steps below.
        if (stop)
            break;
        ApplyCommands();
        // When every input has ended but some stream is still unfinished, the loop ends as well,
        // and the finish drains what the graph still holds.
        bool any_open = false;
        for (const auto& s : inputs)
            any_open |= !s.ended;
        if (!any_open)
            break;
        // Step returns false only when every open input is blocked. The thread then sleeps until a
        // notification, the time the earliest -re packet falls due (WaitTime), or a stop.
        if (!Step()) {
            wake.Wait(seen, std::chrono::microseconds(WaitTime()), stop);
            seen = wake.Generation();
            // After waking, every input is asked again, whichever one the notification came from.
            for (auto& s : inputs)
                s.blocked = false;
        }
        Progress(false);
    }
    // Finish: close every source, drain the graph, flush the encoders. A stop ends reading
    // only; the files are completed (a write time-out still bounds a stuck network output).
    task.interrupt.finishing = true;
    // Inputs still open when a stop arrives are ended here, which flushes their decoders and
    // closes their filter sources.
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!inputs[i].ended)
            EndInput(int(i));
    // The forced pull drains the frames still held in the graph after all sources are closed.
    PullSinks(true);
    for (auto& of : files)
        for (auto& os : of.streams)
            FinishStream(of, os);
    // A final forced report, so the last position is delivered regardless of the 500 ms limit.
    Progress(true);
}

// ---- the encoder object -----------------------------------------------------------------------

int Encoder::DefaultThreads()
{
    // Half the cores, at most 4: several engines share one machine without oversubscribing it.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // For example, 16 cores give 4, 6 cores give 3, and 1 or 2 cores give 1. hardware_concurrency
    // may return 0, hence the max with 1.
    return int(std::clamp(cores / 2, 1u, 4u));
}

namespace {
// Large pictures (a 1080 frame's planes are megabytes) would each get a mapping of their own from
// the C library until its mapping threshold has risen, all at the same offset in their pages: the
// encoder's source, reference and reconstructed pictures then share cache sets, and motion search
// and compensation read them several times slower (an MPEG-2 1080i encode cost 1.3 to 1.5 times
// as much CPU). A fixed threshold above any picture keeps them in the heap at varied offsets.
void KeepPicturesInTheHeap()
{
    // The static initializer runs mallopt once per process. Setting M_MMAP_THRESHOLD explicitly
    // also turns off glibc's dynamic adjustment of the threshold.
    static const bool once = [] { return mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1; }();
    (void)once;
}
}  // namespace

// Each encoder owns its Wake: Stop notifies it, and the WakeLinks of a running task attach their
// adapters to it.
Encoder::Encoder() : wake_(std::make_unique<Wake>()), threads_(DefaultThreads())
{
    KeepPicturesInTheHeap();
    InstallLogCallback();
}

Encoder::~Encoder()
{
    // The worker is stopped and joined before the tasks it reads are destroyed.
    Stop(true);
    ClearTasks();
}

// Guarded because the worker's Run sets errors while callers may be reading LastError.
void Encoder::SetError(const std::string& text)
{
    std::lock_guard lock(error_mutex_);
    last_error_ = text;
}

std::string Encoder::LastError() const
{
    std::lock_guard lock(error_mutex_);
    return last_error_;
}

// Removed tasks leave null slots, so an index keeps pointing at the same task, and a removed index
// gives null.
Encoder::Task* Encoder::FindTask(int task) const
{
    if (task < 0 || size_t(task) >= tasks_.size())
        return nullptr;
    return tasks_[size_t(task)].get();
}

// Counts the non-null slots, so the result can be smaller than the highest task index plus one.
int Encoder::TaskCount() const
{
    int n = 0;
    for (const auto& t : tasks_)
        n += t != nullptr;
    return n;
}

// Task indices are positions in tasks_ and are never reused. For example, with tasks 0 and 1,
// removing 0 and adding another gives index 2.
int Encoder::AddTask(const std::string& name, const std::string& options)
{
    if (Working()) {
        SetError("The encoder is working");
        return -1;
    }
    auto task = std::make_unique<Task>();
    // The task's interrupt points at the encoder's stop flag, so Stop can break off an input that
    // is blocked while opening.
    task->interrupt.stop = &stop_;
    // Clears any earlier stop so that it doesn't abort this open.
    stop_ = false;
    try {
        // The input is opened now, so its failure is reported by this call; on failure no task is
        // added.
        task->inputs.push_back(OpenInput(name, options, task->interrupt, read_timeout_ms_));
    } catch (const MediaError& e) {
        SetError(e.what());
        return -1;
    }
    tasks_.push_back(std::move(task));
    return int(tasks_.size() - 1);
}

int Encoder::AddInput(int task, const std::string& name, const std::string& options)
{
    Task* t = FindTask(task);
    // Inputs and outputs can be changed only while no worker is running.
    if (!t || Working()) {
        SetError(t ? "The encoder is working" : "No task " + std::to_string(task));
        return -1;
    }
    stop_ = false;
    try {
        t->inputs.push_back(OpenInput(name, options, t->interrupt, read_timeout_ms_));
    } catch (const MediaError& e) {
        SetError(e.what());
        return -1;
    }
    // The index counts within the task; the input opened by AddTask is 0.
    return int(t->inputs.size() - 1);
}

bool Encoder::AddOutput(int task, const std::string& name, const std::string& options)
{
    return AddOutputTo(task, name, options, nullptr, std::string());
}

bool Encoder::AddMemoryOutput(int task, MemoryAccessAdapter& adapter, const std::string& private_data, const std::string& options)
{
    return AddOutputTo(task, adapter.Name(), options, &adapter, private_data);
}

// For a memory output the name is the adapter's Name(), and the container is guessed from
// private_data instead of from the name.
bool Encoder::AddOutputTo(int task, const std::string& name, const std::string& options, MemoryAccessAdapter* memory, const std::string& private_data)
{
    Task* t = FindTask(task);
    if (!t || Working()) {
        SetError(t ? "The encoder is working" : "No task " + std::to_string(task));
        return false;
    }
    try {
        OutputSpec def;
        def.name = name;
        def.options_text = options;
        def.options = ParseOptionText(options, false);
        def.memory = memory;
        def.private_data = private_data;
        // What can be checked before the task runs is reported here, at once.
        const std::string f = def.options.Value("f").value_or("");
        // rawyuv and waveoutput need FindAdapter(name) to return an adapter of the matching type.
        if ((f == "rawyuv" && !dynamic_cast<FrameOutputAdapter*>(FindAdapter(name))) ||
            (f == "waveoutput" && !dynamic_cast<WaveOutputAdapter*>(FindAdapter(name))))
            throw MediaError("No " + f + " adapter named '" + name + "'");
        // Every other output must lead to a known format, so a bad format or file name fails here
        // rather than when the task runs.
        if (f != "rawyuv" && f != "waveoutput")
            GuessOutputFormat(f, memory ? private_data : name);
        // A codec named for the 'v' or 'a' reference must exist as an encoder of that media type;
        // 'copy' needs no encoder.
        for (const std::string& c : {std::string("v"), std::string("a")}) {
            auto v = StreamValue(def.options, "c", {c[0], 0, 0});
            if (v && *v != "copy")
                FindEncoder(*v, c == "v" ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
        }
        t->outputs.push_back(std::move(def));
    } catch (const MediaError& e) {
        SetError(e.what());
        return false;
    }
    return true;
}

// Only the slot is emptied, so the other tasks keep their indices.
bool Encoder::RemoveTask(int task)
{
    if (Working() || !FindTask(task))
        return false;
    tasks_[size_t(task)].reset();
    return true;
}

void Encoder::ClearTasks()
{
    Stop(true);
    tasks_.clear();
}

bool Encoder::Start()
{
    if (Working()) {
        SetError("The encoder is working");
        return false;
    }
    // A worker that has finished must still be joined: assigning a new thread to a joinable
    // std::thread calls std::terminate.
    if (worker_.joinable())
        worker_.join();
    bool any = false;
    // Removed slots are skipped, but a single remaining task without an output fails the whole
    // start.
    for (const auto& t : tasks_) {
        if (!t)
            continue;
        if (t->outputs.empty()) {
            SetError("A task has no output");
            return false;
        }
        any = true;
    }
    if (!any) {
        SetError("No task to run");
        return false;
    }
    stop_ = false;
    // working_ is set before the thread exists, so Working() is already true when Start returns.
    working_ = true;
    worker_ = std::thread([this] { Run(); });
    return true;
}

void Encoder::Stop(bool wait)
{
    stop_ = true;  // also interrupts an input being opened by AddTask/AddInput
    // The notification ends a worker's sleep at once, so the stop is seen without waiting for the
    // idle timeout.
    wake_->Notify();
    // Not joined when called on the worker itself, for example from on_terminate or on_progress,
    // because a thread cannot join itself.
    if (wait && worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

// Commands are queued under the mutex for ApplyCommands in the worker loop; the ones still queued
// when the worker ends are discarded by Run.
bool Encoder::SendFilterCommand(const std::string& target, const std::string& command, const std::string& argument)
{
    if (!Working())
        return false;
    std::lock_guard lock(command_mutex_);
    commands_.insert(commands_.end(), {target, command, argument});
    return true;
}

InputInfo Encoder::GetInputInfo(int task, int input) const
{
    Task* t = FindTask(task);
    if (!t || input < 0 || size_t(input) >= t->inputs.size())
        return {};
    return t->inputs[size_t(input)]->info;  // written once when the input opened
}

// Runs the tasks one at a time on the worker thread, in index order.
void Encoder::Run()
{
    // From here on, log lines from this thread go to this encoder's on_log.
    t_encoder = this;
    for (size_t i = 0; i < tasks_.size(); ++i) {
        Task* task = tasks_[i].get();
        if (!task)
            continue;
        std::string error;
        // After a stop, the remaining tasks don't run, but each one still gets on_terminate with
        // the text 'Stopped'.
        if (!stop_) {
            // Reset for each task, because a previous run of this task left it set.
            task->interrupt.finishing = false;
            TaskRunner runner(*this, *task, int(i), stop_, threads_);
            runner.owner_write_timeout = write_timeout_ms_;
            bool ok = true;
            try {
                runner.Run();
            } catch (const MediaError& e) {
                error = e.what();
                ok = false;
            } catch (const std::exception& e) {
                error = e.what();
                ok = false;
            }
            std::string close_error;
            task->interrupt.finishing = true;
            // Close runs after a failure too; its error is reported only when the run itself
            // succeeded, so the first error is the one kept.
            try {
                close_error = runner.Close(true);
            } catch (const std::exception& e) {
                close_error = e.what();
            }
            (void)ok;
            if (error.empty())
                error = close_error;
        } else {
            error = "Stopped";
        }
        if (!error.empty()) {
            // The error becomes LastError and is also logged at error level, which routes it to
            // on_log as well.
            SetError(error);
            av_log(nullptr, AV_LOG_ERROR, "%s\n", error.c_str());
        }
        if (on_terminate)
            on_terminate(int(i), error);
    }
    {
        std::lock_guard lock(command_mutex_);
        commands_.clear();
    }
    // The call with -1 marks the end of all tasks. working_ is cleared only after it, so Working()
    // is still true inside that callback.
    if (on_terminate)
        on_terminate(-1, std::string());
    t_encoder = nullptr;
    working_ = false;
}

// ---- versions ---------------------------------------------------------------------------------

std::string LibraryVersionText() { return av_version_info(); }

// Lists each library whose runtime version has a different major number or is older than the
// headers it was built with. For example, built with 60.3.100, running 60.1.100 is reported but
// 60.5.100 is not. The result is empty when nothing is listed.
std::string CheckLibraryVersions()
{
    struct Lib {
        const char* name;
        unsigned run;
        unsigned built;
    };
    const Lib libs[] = {
        {"libavutil", avutil_version(), LIBAVUTIL_VERSION_INT},       {"libavcodec", avcodec_version(), LIBAVCODEC_VERSION_INT},
        {"libavformat", avformat_version(), LIBAVFORMAT_VERSION_INT}, {"libavfilter", avfilter_version(), LIBAVFILTER_VERSION_INT},
        {"libswscale", swscale_version(), LIBSWSCALE_VERSION_INT},    {"libswresample", swresample_version(), LIBSWRESAMPLE_VERSION_INT},
    };
    std::string text;
    for (const Lib& l : libs)
        if (AV_VERSION_MAJOR(l.run) != AV_VERSION_MAJOR(l.built) || l.run < l.built) {
            char line[160];
            std::snprintf(line, sizeof line, "%s %u.%u.%u (built with %u.%u.%u)", l.name, AV_VERSION_MAJOR(l.run), AV_VERSION_MINOR(l.run),
                          AV_VERSION_MICRO(l.run), AV_VERSION_MAJOR(l.built), AV_VERSION_MINOR(l.built), AV_VERSION_MICRO(l.built));
            // Entries are joined with '; '.
            text += (text.empty() ? "" : "; ") + std::string(line);
        }
    return text;
}

}  // namespace ingest::media
