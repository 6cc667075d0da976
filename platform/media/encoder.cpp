// The encoder's worker: inputs → decoders → one filter graph per task → encoders → muxers or
// output adapters, the way the `ffmpeg` program of the same FFmpeg version wires them.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "av_util.h"
#include "inputs.h"
#include "media.h"
#include "options.h"

namespace ingest::media {

std::string* CaptureTarget();  // inputs.cpp: where av_dump_format's lines go on this thread

// ---- log routing ------------------------------------------------------------------------------

namespace {

thread_local Encoder* t_encoder = nullptr;  // the encoder whose worker runs on this thread
thread_local std::string t_partial;         // a log line being assembled
thread_local int t_prefix = 1;
std::function<void(LogLevel, const std::string&)> g_default_log;  // set before encoders run

LogLevel ToLevel(int level) {
  if (level <= AV_LOG_ERROR) return LogLevel::kError;
  if (level <= AV_LOG_WARNING) return LogLevel::kWarning;
  if (level <= AV_LOG_INFO) return LogLevel::kInfo;
  return LogLevel::kVerbose;
}

void LogCallback(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_VERBOSE) return;
  std::string* capture = CaptureTarget();
  Encoder* enc = t_encoder;
  if (!capture && level > AV_LOG_INFO) return;
  if (!capture && !(enc && enc->on_log) && !g_default_log) return;
  char line[2048];
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &t_prefix);
  t_partial += line;
  if (t_partial.empty() || t_partial.back() != '\n') return;
  if (capture) {
    *capture += t_partial;
  } else {
    t_partial.pop_back();
    if (enc && enc->on_log)
      enc->on_log(ToLevel(level), t_partial);
    else if (g_default_log)
      g_default_log(ToLevel(level), t_partial);
  }
  t_partial.clear();
}

void InstallLogCallback() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&LogCallback); });
}

}  // namespace

void SetDefaultLogHandler(std::function<void(LogLevel, const std::string&)> handler) {
  InstallLogCallback();
  g_default_log = std::move(handler);
}

// ---- tasks ------------------------------------------------------------------------------------

struct OutputSpec {
  std::string name;
  std::string options_text;
  OptionSet options;
  MemoryAccessAdapter* memory = nullptr;
  std::string private_data;
};

struct Encoder::Task {
  std::vector<std::unique_ptr<Input>> inputs;
  std::vector<OutputSpec> outputs;
  Interrupt interrupt;
};

namespace {

const AVCodec* FindEncoder(const std::string& name, AVMediaType type) {
  const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
  if (!c) {
    if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(name.c_str()))
      c = avcodec_find_encoder(d->id);
  }
  if (!c) throw MediaError("Unknown encoder '" + name + "'");
  if (c->type != type) throw MediaError("Invalid encoder type '" + name + "'");
  return c;
}

// The muxer named by -f, else guessed from the name's extension.
const AVOutputFormat* GuessOutputFormat(const std::string& f, const std::string& name) {
  const AVOutputFormat* fmt = av_guess_format(f.empty() ? nullptr : f.c_str(), name.c_str(), nullptr);
  if (!fmt)
    throw MediaError(f.empty() ? "Unable to choose an output format for '" + name +
                                     "'; use a standard extension or give -f"
                               : "Requested output format '" + f + "' is not a suitable output format");
  return fmt;
}

AVRational ParseRateText(const std::string& text) {
  AVRational r{0, 1};
  if (av_parse_video_rate(&r, text.c_str()) < 0) throw MediaError("Invalid frame rate value: " + text);
  return r;
}

int64_t ParseDurationUs(const std::string& text) {
  int64_t us = 0;
  if (av_parse_time(&us, text.c_str(), 1) < 0) throw MediaError("Invalid duration: " + text);
  return us;
}

std::vector<uint16_t> ParseMatrix(const std::string& text) {
  std::vector<uint16_t> m;
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p || v < 1 || v > 255) throw MediaError("Invalid quantisation matrix: " + text);
    m.push_back(uint16_t(v));
    p = end;
    if (*p == ',') ++p;
  }
  if (m.size() != 64) throw MediaError("A quantisation matrix needs 64 values: " + text);
  return m;
}

constexpr size_t kMemoryBufferSize = 64 * 1024;

int MemoryRead(void* opaque, uint8_t* buf, int size) {
  auto* a = static_cast<MemoryAccessAdapter*>(opaque);
  if (!a->on_read) return AVERROR(ENOSYS);
  int n = a->on_read(buf, size);
  if (n == 0) return AVERROR_EOF;
  return n < 0 ? (n == kTryAgain ? AVERROR(EAGAIN) : AVERROR(EIO)) : n;
}

int MemoryWrite(void* opaque, uint8_t* buf, int size) {
  auto* a = static_cast<MemoryAccessAdapter*>(opaque);
  if (!a->on_write) return AVERROR(ENOSYS);
  int n = a->on_write(buf, size);
  if (n == kTryAgain) return AVERROR(EAGAIN);
  if (n < 0) return AVERROR(EIO);
  if (n != size) return AVERROR(EIO);  // a short write loses bytes: the file is broken
  return n;
}

int64_t MemorySeek(void* opaque, int64_t offset, int whence) {
  auto* a = static_cast<MemoryAccessAdapter*>(opaque);
  if (!a->on_seek) return AVERROR(ENOSYS);
  whence &= ~AVSEEK_FORCE;
  int origin = whence == AVSEEK_SIZE ? MemoryAccessAdapter::kSeekSize : whence;
  int64_t r = a->on_seek(offset, origin);
  return r < 0 ? AVERROR(EIO) : r;
}

// One stream of one output.
struct OutStream {
  AVMediaType type = AVMEDIA_TYPE_VIDEO;
  StreamRef ref;                     // as specifiers of the output see it
  int input = -1, input_stream = -1; // source stream, or -1 when fed by -filter_complex
  int complex_out = -1;              // index into the complex graph's open outputs
  bool copy = false;
  const AVCodec* codec = nullptr;
  CodecContextPtr enc;
  Dict enc_opts;
  AVStream* st = nullptr;
  AVFilterContext* sink = nullptr;
  bool initialized = false;          // encoder open / header given
  bool finished = false;
  int64_t frames = 0;
  int64_t max_frames = -1;
  AVRational frame_rate{0, 1};       // -r
  AVRational aspect{0, 1};           // -aspect
  int top = -1;                      // -top
  double qscale = -1;                // -q / -qscale
  std::vector<uint16_t> intra, inter;
  std::string tag;
  int64_t last_pts_us = 0;
  // Constant frame rate for -r, as `ffmpeg` 5.1 does it: each picture lasts at most one output
  // frame and gaps are filled with the next picture (or the previous one for long gaps).
  int64_t sync_opts = 0;
  FramePtr last_frame;
  int last_nb0[3] = {0, 0, 0};
  std::vector<uint8_t> pack;         // packed picture for frame output adapters
};

struct OutFile {
  OutputSpec* def = nullptr;
  const AVOutputFormat* fmt = nullptr;
  OutputFormatPtr oc;
  FrameOutputAdapter* frame_out = nullptr;
  WaveOutputAdapter* wave_out = nullptr;
  std::vector<OutStream> streams;
  bool header_written = false;
  bool memory_open = false;
  bool io_ready = false;  // the output's I/O is open: the header may be written
  // Packets before the header (encoders still opening), in their source time base: the muxer
  // fixes the streams' time bases only when it writes the header.
  std::vector<std::pair<PacketPtr, AVRational>> queued;
  Dict format_opts;
};

// A decoded input stream: decoder and the filter source it feeds.
struct Source {
  int input = 0, stream = 0;
  CodecContextPtr dec;
  AVFilterContext* src = nullptr;
  int64_t offset = 0;      // subtracted from timestamps (stream time base)
  int64_t next_pts = AV_NOPTS_VALUE;
  std::vector<std::pair<AVFilterContext*, int>> pads;  // consumers' pads to feed
  bool closed = false;
};

struct InputState {
  bool ended = false;
  bool blocked = false;
  int64_t last_us = 0;      // timestamp of the last packet read
  int64_t wall_start = 0;   // -re
  PacketPtr pending;        // read but not yet due (-re)
  bool has_pending = false;
};

}  // namespace

// Runs one task on the worker thread.
struct TaskRunner {
  Encoder& owner;
  Encoder::Task& task;
  int index;
  std::atomic<bool>& stop;
  int threads;

  GraphPtr graph;
  std::vector<Source> sources;
  std::vector<OutFile> files;
  std::vector<InputState> inputs;
  FramePtr frame{av_frame_alloc()};
  PacketPtr packet{av_packet_alloc()};
  PacketPtr out_packet{av_packet_alloc()};
  int64_t total_us = -1;
  int64_t position_us = 0;
  int64_t next_progress = 0;
  int64_t next_preview = 0;
  OutStream* preview_stream = nullptr;
  SwsPtr preview_sws;
  std::vector<uint8_t> preview_rgb;

  TaskRunner(Encoder& o, Encoder::Task& t, int i, std::atomic<bool>& s, int th)
      : owner(o), task(t), index(i), stop(s), threads(th) {}

  // ---- set-up ----

  std::string FilterComplexText() const {
    std::string text;
    for (const auto& in : task.inputs)
      if (auto v = in->options.Value("filter_complex")) text = *v;
    for (const auto& out : task.outputs)
      if (auto v = out.options.Value("filter_complex")) text = *v;
    return text;
  }

  int VolumeOption() const {
    int vol = 256;
    for (const auto& in : task.inputs)
      if (auto v = in->options.Value("vol")) vol = std::atoi(v->c_str());
    for (const auto& out : task.outputs)
      if (auto v = out.options.Value("vol")) vol = std::atoi(v->c_str());
    return vol;
  }

  void Setup() {
    for (auto& in : task.inputs) in->Prepare();
    inputs.resize(task.inputs.size());
    for (auto& s : inputs) s.pending.reset(av_packet_alloc());
    for (auto& in : task.inputs)
      if (in->info.duration_us > 0)
        total_us = std::max(total_us, in->info.duration_us - in->seek_us);

    graph.reset(avfilter_graph_alloc());
    if (!graph) throw MediaError("Out of memory");
    graph->nb_threads = threads;

    // Scaler and resampler options apply to every conversion the graph inserts.
    std::string sws = "flags=bicubic";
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
    graph->scale_sws_opts = av_strdup(sws.c_str());
    if (!swr.empty()) av_opt_set(graph.get(), "aresample_swr_opts", swr.c_str(), 0);

    // The complex graph first: its inputs claim streams, its outputs are mapped by label.
    AVFilterInOut* c_ins = nullptr;
    AVFilterInOut* c_outs = nullptr;
    const std::string complex = FilterComplexText();
    if (!complex.empty())
      Check(avfilter_graph_parse2(graph.get(), complex.c_str(), &c_ins, &c_outs),
            "Error initializing complex filters '" + complex + "'");
    InOutPtr hold_ins(c_ins), hold_outs(c_outs);
    std::vector<AVFilterInOut*> complex_outs;
    for (AVFilterInOut* o = c_outs; o; o = o->next) complex_outs.push_back(o);
    std::vector<bool> complex_used(complex_outs.size(), false);

    // Consumers of each input stream.
    std::map<std::pair<int, int>, std::vector<std::pair<AVFilterContext*, int>>> consumers;
    std::map<std::pair<int, int>, bool> claimed;
    for (AVFilterInOut* in = c_ins; in; in = in->next) {
      AVMediaType t = avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
      auto [i, s] = ResolveComplexInput(in->name ? in->name : "", t, claimed);
      claimed[{i, s}] = true;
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
    std::vector<Tail> tails;
    for (auto& of : files)
      for (auto& os : of.streams) {
        if (os.copy) continue;
        if (os.complex_out >= 0) {
          tails.push_back({&of, &os, complex_outs[os.complex_out]->filter_ctx, complex_outs[os.complex_out]->pad_idx});
          continue;
        }
        auto chain = StreamValue(of.def->options, "filter", os.ref);
        const bool video = os.type == AVMEDIA_TYPE_VIDEO;
        std::string text = chain && !chain->empty() ? *chain : (video ? "null" : "anull");
        AVFilterInOut* ins = nullptr;
        AVFilterInOut* outs = nullptr;
        Check(avfilter_graph_parse2(graph.get(), text.c_str(), &ins, &outs),
              "Error parsing the filter chain '" + text + "'");
        InOutPtr hi(ins), ho(outs);
        if (!ins || ins->next || !outs || outs->next)
          throw MediaError("The simple filter chain '" + text + "' must have one input and one output");
        consumers[{os.input, os.input_stream}].emplace_back(ins->filter_ctx, ins->pad_idx);
        tails.push_back({&of, &os, outs->filter_ctx, outs->pad_idx});
      }

    // Sources with decoders, one per consumed input stream.
    const int vol = VolumeOption();
    for (auto& [key, pads] : consumers) {
      Source s;
      s.input = key.first;
      s.stream = key.second;
      s.pads = pads;
      sources.push_back(std::move(s));
    }
    for (auto& s : sources) OpenSource(s, vol);

    // Tails and sinks.
    for (auto& t : tails) BuildTail(*t.of, *t.os, t.filter, t.pad);
    Check(avfilter_graph_config(graph.get(), nullptr), "Error configuring the filter graph");

    for (auto& of : files) OpenOutput(of);
    for (auto& of : files)
      for (auto& os : of.streams)
        if (os.type == AVMEDIA_TYPE_VIDEO && os.sink && !preview_stream) preview_stream = &os;
    const int64_t now = av_gettime_relative();
    for (auto& s : inputs) s.wall_start = now;
  }

  std::pair<int, int> ResolveComplexInput(const std::string& label, AVMediaType type,
                                          const std::map<std::pair<int, int>, bool>& claimed) {
    char want = type == AVMEDIA_TYPE_VIDEO ? 'v' : 'a';
    if (label.empty()) {
      for (size_t i = 0; i < task.inputs.size(); ++i)
        for (const auto& st : task.inputs[i]->streams)
          if (st.ref.type == want && !claimed.count({int(i), st.ref.index})) return {int(i), st.ref.index};
      throw MediaError("Cannot find an unused input stream to feed the unlabeled filter input");
    }
    char* end = nullptr;
    long file = std::strtol(label.c_str(), &end, 10);
    if (end == label.c_str() || file < 0 || size_t(file) >= task.inputs.size())
      throw MediaError("Invalid file index in filter input label '" + label + "'");
    std::string specifier = *end == ':' ? std::string(end + 1) : std::string();
    for (const auto& st : task.inputs[file]->streams)
      if (st.ref.type == want && MatchStreamSpec(specifier, st.ref)) return {int(file), st.ref.index};
    throw MediaError("Stream specifier '" + specifier + "' in filtergraph description matches no streams");
  }

  void AddStream(OutFile& of, AVMediaType type, int input, int stream, int complex_out) {
    OutStream os;
    os.type = type;
    os.input = input;
    os.input_stream = stream;
    os.complex_out = complex_out;
    char t = type == AVMEDIA_TYPE_VIDEO ? 'v' : 'a';
    int ti = 0;
    for (const auto& o : of.streams) ti += o.ref.type == t;
    os.ref = {t, ti, int(of.streams.size())};
    of.streams.push_back(std::move(os));
  }

  void SelectStreams(OutFile& of, std::vector<AVFilterInOut*>& complex_outs, std::vector<bool>& used) {
    const OptionSet& o = of.def->options;
    const std::string f = o.Value("f").value_or("");
    Adapter* adapter = FindAdapter(of.def->name);
    if (f == "rawyuv") {
      of.frame_out = dynamic_cast<FrameOutputAdapter*>(adapter);
      if (!of.frame_out) throw MediaError("No frame output adapter named '" + of.def->name + "'");
    } else if (f == "waveoutput") {
      of.wave_out = dynamic_cast<WaveOutputAdapter*>(adapter);
      if (!of.wave_out) throw MediaError("No wave output adapter named '" + of.def->name + "'");
    } else {
      const std::string guess_name = of.def->memory ? of.def->private_data : of.def->name;
      of.fmt = GuessOutputFormat(f, guess_name);
    }
    auto default_codec = [&](AVMediaType t) {
      if (of.frame_out) return t == AVMEDIA_TYPE_VIDEO ? AV_CODEC_ID_RAWVIDEO : AV_CODEC_ID_NONE;
      if (of.wave_out) return t == AVMEDIA_TYPE_AUDIO ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_NONE;
      return av_guess_codec(of.fmt, nullptr, of.def->name.c_str(), nullptr, t);
    };

    const auto maps = o.Values("map");
    if (!maps.empty()) {
      for (const std::string& m : maps) {
        if (m.empty() || m[0] == '-') continue;
        if (m[0] == '[') {
          std::string label = m.substr(1, m.find(']') == std::string::npos ? std::string::npos : m.find(']') - 1);
          bool found = false;
          for (size_t k = 0; k < complex_outs.size(); ++k)
            if (!used[k] && complex_outs[k]->name && label == complex_outs[k]->name) {
              used[k] = true;
              AddStream(of, avfilter_pad_get_type(complex_outs[k]->filter_ctx->output_pads,
                                                  complex_outs[k]->pad_idx), -1, -1, int(k));
              found = true;
              break;
            }
          if (!found)
            throw MediaError("Output with label '" + label +
                             "' does not exist in any defined filter graph, or was already used elsewhere.");
          continue;
        }
        char* end = nullptr;
        long file = std::strtol(m.c_str(), &end, 10);
        if (end == m.c_str() || file < 0 || size_t(file) >= task.inputs.size())
          throw MediaError("Invalid input file index in -map " + m);
        std::string specifier = *end == ':' ? std::string(end + 1) : std::string();
        bool optional = !specifier.empty() && specifier.back() == '?';
        if (optional) specifier.pop_back();
        bool any = false;
        for (const auto& st : task.inputs[file]->streams) {
          if (!MatchStreamSpec(specifier, st.ref)) continue;
          AVMediaType t = st.par->codec_type;
          if ((t == AVMEDIA_TYPE_VIDEO && o.Flag("vn")) || (t == AVMEDIA_TYPE_AUDIO && o.Flag("an"))) continue;
          if (t != AVMEDIA_TYPE_VIDEO && t != AVMEDIA_TYPE_AUDIO) continue;
          AddStream(of, t, int(file), st.ref.index, -1);
          any = true;
        }
        if (!any && !optional) throw MediaError("Stream map '" + m + "' matches no streams.");
      }
    } else {
      // Unlabeled complex outputs go to the first output, as `ffmpeg` does.
      if (&of == &files[0])
        for (size_t k = 0; k < complex_outs.size(); ++k)
          if (!used[k] && !complex_outs[k]->name) {
            used[k] = true;
            AddStream(of, avfilter_pad_get_type(complex_outs[k]->filter_ctx->output_pads,
                                                complex_outs[k]->pad_idx), -1, -1, int(k));
          }
      // Best video (largest picture) and best audio (most channels) of all inputs.
      for (AVMediaType t : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        if ((t == AVMEDIA_TYPE_VIDEO && o.Flag("vn")) || (t == AVMEDIA_TYPE_AUDIO && o.Flag("an"))) continue;
        if (default_codec(t) == AV_CODEC_ID_NONE && !StreamValue(o, "c", {t == AVMEDIA_TYPE_VIDEO ? 'v' : 'a', 0, 0}))
          continue;
        int best_in = -1, best_st = -1;
        int64_t best = -1;
        for (size_t i = 0; i < task.inputs.size(); ++i)
          for (const auto& st : task.inputs[i]->streams) {
            if (st.par->codec_type != t) continue;
            if (t == AVMEDIA_TYPE_VIDEO && (st.par->width <= 0)) continue;
            int64_t score = t == AVMEDIA_TYPE_VIDEO ? int64_t(st.par->width) * st.par->height
                                                    : st.par->ch_layout.nb_channels;
            if (score > best) {
              best = score;
              best_in = int(i);
              best_st = st.ref.index;
            }
          }
        if (best_in >= 0) AddStream(of, t, best_in, best_st, -1);
      }
    }

    // Per-stream program options.
    for (auto& os : of.streams) {
      auto c = StreamValue(o, "c", os.ref);
      if (c && *c == "copy") {
        if (os.complex_out >= 0) throw MediaError("Filtering and streamcopy cannot be used together.");
        os.copy = true;
        continue;
      }
      if (c) {
        os.codec = FindEncoder(*c, os.type);
      } else {
        AVCodecID id = default_codec(os.type);
        if (of.wave_out) id = AV_CODEC_ID_PCM_S16LE;
        os.codec = avcodec_find_encoder(id);
        if (!os.codec) throw MediaError(std::string("No encoder for ") + avcodec_get_name(id));
      }
      if (of.frame_out && os.codec->id != AV_CODEC_ID_RAWVIDEO)
        throw MediaError("The frame output adapter takes -c:v rawvideo only");
      if (of.wave_out && os.type != AVMEDIA_TYPE_AUDIO)
        throw MediaError("The wave output adapter takes a PCM codec");
      if (auto v = StreamValue(o, "r", os.ref)) os.frame_rate = ParseRateText(*v);
      if (auto v = StreamValue(o, "aspect", os.ref)) {
        if (av_parse_ratio(&os.aspect, v->c_str(), 255, 0, nullptr) < 0 || os.aspect.num <= 0)
          throw MediaError("Invalid aspect ratio: " + *v);
      }
      if (auto v = StreamValue(o, "top", os.ref)) os.top = std::atoi(v->c_str());
      if (auto v = StreamValue(o, "intra_matrix", os.ref)) os.intra = ParseMatrix(*v);
      if (auto v = StreamValue(o, "inter_matrix", os.ref)) os.inter = ParseMatrix(*v);
      if (auto v = StreamValue(o, "tag", os.ref)) os.tag = *v;
      if (auto v = StreamValue(o, "frames", os.ref)) os.max_frames = std::atoll(v->c_str());
      if (auto v = StreamValue(o, "q", os.ref)) os.qscale = std::atof(v->c_str());
    }
  }

  void OpenSource(Source& s, int vol) {
    Input& in = *task.inputs[s.input];
    InputStreamDesc& d = in.streams[s.stream];
    const AVCodec* dc = avcodec_find_decoder(d.par->codec_id);
    if (!dc) throw MediaError(std::string("No decoder for ") + avcodec_get_name(d.par->codec_id));
    s.dec.reset(avcodec_alloc_context3(dc));
    Check(avcodec_parameters_to_context(s.dec.get(), d.par.get()), "avcodec_parameters_to_context");
    s.dec->pkt_timebase = d.time_base;
    s.dec->framerate = d.frame_rate;
    Dict opts = CodecOptionsFor(in.options, d.ref, dc, false);
    if (!opts.Has("threads")) opts.Set("threads", std::to_string(threads));
    Check(avcodec_open2(s.dec.get(), dc, opts.Addr()), std::string("Error opening decoder ") + dc->name);
    s.offset = av_rescale_q(in.start_us + in.seek_us, kMicroseconds, d.time_base);

    char args[512];
    AVFilterContext* last = nullptr;
    const std::string name = "in_" + std::to_string(s.input) + "_" + std::to_string(s.stream);
    if (d.par->codec_type == AVMEDIA_TYPE_VIDEO) {
      AVRational sar = d.par->sample_aspect_ratio;
      if (!sar.num) sar = {0, 1};
      std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                    d.par->width, d.par->height, s.dec->pix_fmt != AV_PIX_FMT_NONE ? s.dec->pix_fmt : d.par->format,
                    d.time_base.num, d.time_base.den, sar.num, sar.den);
      if (d.frame_rate.num && d.frame_rate.den)
        std::snprintf(args + std::strlen(args), sizeof args - std::strlen(args), ":frame_rate=%d/%d",
                      d.frame_rate.num, d.frame_rate.den);
      Check(avfilter_graph_create_filter(&s.src, avfilter_get_by_name("buffer"), name.c_str(), args, nullptr, graph.get()),
            "Error creating the video source");
      last = s.src;
    } else {
      char layout[128] = {};
      AVChannelLayout ch{};
      // The opened decoder knows what its frames will carry better than the probe does (the
      // probe may have used another decoder of the same codec, e.g. mp2float for mp2).
      const AVChannelLayout& src = s.dec->ch_layout.nb_channels > 0 ? s.dec->ch_layout : d.par->ch_layout;
      if (src.order == AV_CHANNEL_ORDER_UNSPEC || src.nb_channels == 0)
        av_channel_layout_default(&ch, std::max(1, src.nb_channels));
      else
        av_channel_layout_copy(&ch, &src);
      av_channel_layout_describe(&ch, layout, sizeof layout);
      av_channel_layout_uninit(&ch);
      const int sample_fmt = s.dec->sample_fmt != AV_SAMPLE_FMT_NONE ? s.dec->sample_fmt : d.par->format;
      std::snprintf(args, sizeof args, "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                    d.time_base.num, d.time_base.den, s.dec->sample_rate > 0 ? s.dec->sample_rate : d.par->sample_rate,
                    av_get_sample_fmt_name(AVSampleFormat(sample_fmt)), layout);
      Check(avfilter_graph_create_filter(&s.src, avfilter_get_by_name("abuffer"), name.c_str(), args, nullptr, graph.get()),
            "Error creating the audio source");
      last = s.src;
      if (vol != 256) {
        std::snprintf(args, sizeof args, "%f", vol / 256.0);
        last = Append(last, 0, "volume", args, name + "_volume");
      }
      // -ac on an input delivers that many channels.
      if (auto ac = in.options.Value("ac"); ac && in.options.Value("f").value_or("") != "waveinput") {
        int n = std::atoi(ac->c_str());
        if (n > 0 && n != d.par->ch_layout.nb_channels) {
          AVChannelLayout want{};
          av_channel_layout_default(&want, n);
          char lt[128] = {};
          av_channel_layout_describe(&want, lt, sizeof lt);
          av_channel_layout_uninit(&want);
          last = Append(last, 0, "aformat", std::string("channel_layouts=") + lt, name + "_ac");
        }
      }
    }
    if (in.seek_us > 0 || in.limit_us >= 0) {
      std::string trim = "starti=0";
      if (in.limit_us >= 0) trim += ":durationi=" + std::to_string(in.limit_us);
      last = Append(last, 0, d.par->codec_type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim", trim, name + "_trim");
    }
    if (s.pads.size() > 1) {
      last = Append(last, 0, d.par->codec_type == AVMEDIA_TYPE_VIDEO ? "split" : "asplit",
                    std::to_string(s.pads.size()), name + "_split");
      for (size_t k = 0; k < s.pads.size(); ++k)
        Check(avfilter_link(last, unsigned(k), s.pads[k].first, unsigned(s.pads[k].second)), "avfilter_link");
    } else {
      Check(avfilter_link(last, 0, s.pads[0].first, unsigned(s.pads[0].second)), "avfilter_link");
    }
  }

  AVFilterContext* Append(AVFilterContext* last, int pad, const char* filter, const std::string& args,
                          const std::string& name) {
    AVFilterContext* f = nullptr;
    Check(avfilter_graph_create_filter(&f, avfilter_get_by_name(filter), name.c_str(), args.c_str(), nullptr,
                                       graph.get()),
          std::string("Error creating filter ") + filter + "=" + args);
    Check(avfilter_link(last, unsigned(pad), f, 0), std::string("Error linking filter ") + filter);
    return f;
  }

  std::string PixFmtList(OutFile& of, OutStream& os) {
    auto pf = StreamValue(of.def->options, "pix_fmt", os.ref);
    const AVPixelFormat* list = os.codec->pix_fmts;
    if (pf) {
      AVPixelFormat want = av_get_pix_fmt(pf->c_str());
      if (want == AV_PIX_FMT_NONE) throw MediaError("Unknown pixel format requested: " + *pf);
      if (list) {
        bool ok = false;
        for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p) ok |= *p == want;
        if (!ok) {
          AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(list, want, 0, nullptr);
          av_log(nullptr, AV_LOG_WARNING, "Incompatible pixel format '%s' for codec '%s', auto-selecting format '%s'\n",
                 pf->c_str(), os.codec->name, av_get_pix_fmt_name(best));
          want = best;
        }
      }
      return av_get_pix_fmt_name(want);
    }
    if (!list) return {};
    std::string text;
    for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p)
      text += std::string(text.empty() ? "" : "|") + av_get_pix_fmt_name(*p);
    return text;
  }

  void BuildTail(OutFile& of, OutStream& os, AVFilterContext* last, int pad) {
    const OptionSet& o = of.def->options;
    const std::string base = "out_" + std::to_string(&of - files.data()) + "_" + std::to_string(os.ref.index);
    if (os.type == AVMEDIA_TYPE_VIDEO) {
      if (auto s = StreamValue(o, "s", os.ref)) {
        int w = 0, h = 0;
        if (av_parse_video_size(&w, &h, s->c_str()) < 0) throw MediaError("Invalid frame size: " + *s);
        last = Append(last, pad, "scale", std::to_string(w) + ":" + std::to_string(h) + ":" + graph->scale_sws_opts,
                      base + "_scale");
        pad = 0;
      }
      if (auto list = PixFmtList(of, os); !list.empty()) {
        last = Append(last, pad, "format", "pix_fmts=" + list, base + "_format");
        pad = 0;
      }
      if (auto t = o.Value("t")) {
        last = Append(last, pad, "trim", "durationi=" + std::to_string(ParseDurationUs(*t)), base + "_trim");
        pad = 0;
      }
      Check(avfilter_graph_create_filter(&os.sink, avfilter_get_by_name("buffersink"), base.c_str(), nullptr, nullptr,
                                         graph.get()),
            "Error creating the video sink");
    } else {
      std::string args;
      auto sf = StreamValue(o, "sample_fmt", os.ref);
      if (sf) {
        if (av_get_sample_fmt(sf->c_str()) == AV_SAMPLE_FMT_NONE) throw MediaError("Invalid sample format '" + *sf + "'");
        args = "sample_fmts=" + *sf;
      } else if (os.codec->sample_fmts) {
        args = "sample_fmts=";
        for (const AVSampleFormat* p = os.codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
          args += std::string(p == os.codec->sample_fmts ? "" : "|") + av_get_sample_fmt_name(*p);
      }
      auto add = [&](const std::string& part) { args += (args.empty() ? "" : ":") + part; };
      if (auto ar = StreamValue(o, "ar", os.ref)) {
        add("sample_rates=" + *ar);
      } else if (os.codec->supported_samplerates) {
        std::string r = "sample_rates=";
        for (const int* p = os.codec->supported_samplerates; *p; ++p)
          r += (p == os.codec->supported_samplerates ? "" : "|") + std::to_string(*p);
        add(r);
      }
      if (auto ac = StreamValue(o, "ac", os.ref)) {
        AVChannelLayout want{};
        av_channel_layout_default(&want, std::atoi(ac->c_str()));
        char lt[128] = {};
        av_channel_layout_describe(&want, lt, sizeof lt);
        av_channel_layout_uninit(&want);
        add(std::string("channel_layouts=") + lt);
      } else if (os.codec->ch_layouts) {
        std::string l = "channel_layouts=";
        for (const AVChannelLayout* p = os.codec->ch_layouts; p->nb_channels; ++p) {
          char lt[128] = {};
          av_channel_layout_describe(p, lt, sizeof lt);
          l += std::string(p == os.codec->ch_layouts ? "" : "|") + lt;
        }
        add(l);
      }
      if (!args.empty()) {
        last = Append(last, pad, "aformat", args, base + "_aformat");
        pad = 0;
      }
      if (auto t = o.Value("t")) {
        last = Append(last, pad, "atrim", "durationi=" + std::to_string(ParseDurationUs(*t)), base + "_trim");
        pad = 0;
      }
      Check(avfilter_graph_create_filter(&os.sink, avfilter_get_by_name("abuffersink"), base.c_str(), nullptr,
                                         nullptr, graph.get()),
            "Error creating the audio sink");
    }
    Check(avfilter_link(last, unsigned(pad), os.sink, 0), "Error linking the output sink");
  }

  void OpenOutput(OutFile& of) {
    const OptionSet& o = of.def->options;
    if (of.frame_out || of.wave_out) {
      if (auto left = o.format.FirstKey(); !left.empty()) throw MediaError("Option " + left + " not found.");
      for (auto& os : of.streams) {
        if (os.copy) throw MediaError("Stream copy is not possible to an output adapter");
        if (of.frame_out) {
          VideoHeader h;
          h.width = av_buffersink_get_w(os.sink);
          h.height = av_buffersink_get_h(os.sink);
          h.pix_fmt = av_buffersink_get_format(os.sink);
          h.frame_bytes = av_image_get_buffer_size(AVPixelFormat(h.pix_fmt), h.width, h.height, 1);
          AVRational r = os.frame_rate.num ? os.frame_rate : av_buffersink_get_frame_rate(os.sink);
          h.rate_num = r.num;
          h.rate_den = r.den ? r.den : 1;
          os.pack.resize(size_t(std::max(h.frame_bytes, 0)));
          if (of.frame_out->on_write_header) of.frame_out->on_write_header(h);
        } else {
          AudioHeader h;
          h.sample_rate = av_buffersink_get_sample_rate(os.sink);
          h.channels = av_buffersink_get_channels(os.sink);
          h.sample_fmt = av_buffersink_get_format(os.sink);
          if (av_sample_fmt_is_planar(AVSampleFormat(h.sample_fmt)))
            throw MediaError("The wave output adapter needs a packed sample format");
          if (of.wave_out->on_write_header) of.wave_out->on_write_header(h);
        }
        os.initialized = true;
      }
      of.header_written = true;
      return;
    }
    AVFormatContext* oc = nullptr;
    const std::string url = of.def->memory ? of.def->private_data : of.def->name;
    Check(avformat_alloc_output_context2(&oc, of.fmt, nullptr, url.c_str()), "Error creating output '" + url + "'");
    of.oc.reset(oc);
    oc->interrupt_callback = task.interrupt.Cb();
    of.format_opts = o.format;
    for (const std::string& m : o.Values("metadata")) {
      auto eq = m.find('=');
      if (eq == std::string::npos) throw MediaError("Invalid metadata, expected key=value: " + m);
      av_dict_set(&oc->metadata, m.substr(0, eq).c_str(), eq + 1 < m.size() ? m.substr(eq + 1).c_str() : nullptr, 0);
    }
    for (auto& os : of.streams) {
      os.st = avformat_new_stream(oc, nullptr);
      if (!os.st) throw MediaError("Out of memory");
      if (os.copy) {
        const InputStreamDesc& d = task.inputs[os.input]->streams[os.input_stream];
        Check(avcodec_parameters_copy(os.st->codecpar, d.par.get()), "avcodec_parameters_copy");
        os.st->codecpar->codec_tag = 0;
        os.st->time_base = d.time_base;
        os.initialized = true;
      } else if (os.type == AVMEDIA_TYPE_AUDIO) {
        OpenEncoder(of, os, nullptr);  // audio encoders open at once: the sink needs their frame size
      }
    }
    // Codec options that fit no stream: an error when they are no encoding options at all.
    for (const auto& [key, value] : o.codec) {
      std::string k = key.substr(0, key.find(':'));
      bool used = false;
      for (auto& os : of.streams)
        if (!os.copy && CodecOptionsFor(o, os.ref, os.codec, true).Has(k)) used = true;
      if (!used) {
        const AVClass* cc = avcodec_get_class();
        const AVOption* opt = av_opt_find(&cc, k.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
        const AVClass* fc = avformat_get_class();
        if (!opt || av_opt_find(&fc, k.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ)) continue;
        if (!(opt->flags & AV_OPT_FLAG_ENCODING_PARAM))
          throw MediaError("Codec AVOption " + k + " specified for output '" + url + "' is not an encoding option.");
        av_log(nullptr, AV_LOG_WARNING, "Codec AVOption %s specified for output '%s' has not been used for any stream.\n",
               k.c_str(), url.c_str());
      }
    }
    if (!(of.fmt->flags & AVFMT_NOFILE)) {
      if (of.def->memory) {
        MemoryAccessAdapter* m = of.def->memory;
        if (!m->on_open || !m->on_open(of.def->name, of.def->private_data, AVIO_FLAG_WRITE))
          throw MediaError("The memory access adapter could not open '" + of.def->private_data + "'");
        of.memory_open = true;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kMemoryBufferSize));
        oc->pb = avio_alloc_context(buffer, int(kMemoryBufferSize), 1, m, &MemoryRead, &MemoryWrite, &MemorySeek);
        if (!oc->pb) {
          av_free(buffer);
          throw MediaError("Out of memory");
        }
      } else {
        task.interrupt.Arm(WriteTimeout());
        int ret = avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, of.format_opts.Addr());
        task.interrupt.Disarm();
        if (ret < 0) throw MediaError(url + ": " + AvErrorText(ret));
      }
    }
    of.io_ready = true;
    MaybeWriteHeader(of);
  }

  int owner_write_timeout = -1;

  // A stopped task still completes its files, but a stuck network output must not hold the
  // stop forever: without a write time-out of its own it gets 5 s per write once stopped.
  int WriteTimeout() const { return owner_write_timeout >= 0 ? owner_write_timeout : stop ? 5000 : -1; }

  void OpenEncoder(OutFile& of, OutStream& os, const AVFrame* first) {
    const OptionSet& o = of.def->options;
    os.enc.reset(avcodec_alloc_context3(os.codec));
    AVCodecContext* e = os.enc.get();
    if (os.type == AVMEDIA_TYPE_VIDEO) {
      e->width = av_buffersink_get_w(os.sink);
      e->height = av_buffersink_get_h(os.sink);
      e->pix_fmt = AVPixelFormat(av_buffersink_get_format(os.sink));
      e->sample_aspect_ratio = os.aspect.num ? av_mul_q(os.aspect, AVRational{e->height, e->width})
                                             : av_buffersink_get_sample_aspect_ratio(os.sink);
      av_reduce(&e->sample_aspect_ratio.num, &e->sample_aspect_ratio.den, e->sample_aspect_ratio.num,
                e->sample_aspect_ratio.den, 255);
      AVRational fr = os.frame_rate.num ? os.frame_rate : av_buffersink_get_frame_rate(os.sink);
      if (!fr.num || !fr.den) fr = {25, 1};
      e->framerate = fr;
      e->time_base = av_inv_q(fr);
      if (!os.intra.empty()) {
        e->intra_matrix = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
        std::memcpy(e->intra_matrix, os.intra.data(), 64 * sizeof(uint16_t));
      }
      if (!os.inter.empty()) {
        e->inter_matrix = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
        std::memcpy(e->inter_matrix, os.inter.data(), 64 * sizeof(uint16_t));
      }
    } else {
      e->sample_fmt = AVSampleFormat(av_buffersink_get_format(os.sink));
      e->sample_rate = av_buffersink_get_sample_rate(os.sink);
      Check(av_buffersink_get_ch_layout(os.sink, &e->ch_layout), "av_buffersink_get_ch_layout");
      e->time_base = {1, e->sample_rate};
    }
    if (!os.tag.empty()) {
      char* end = nullptr;
      unsigned long tag = std::strtoul(os.tag.c_str(), &end, 0);
      if (*end || end == os.tag.c_str()) {
        std::string t = os.tag + "    ";
        tag = MKTAG(t[0], t[1], t[2], t[3]);
      }
      e->codec_tag = unsigned(tag);
    }
    if (of.fmt && (of.fmt->flags & AVFMT_GLOBALHEADER)) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (os.qscale >= 0) {
      e->flags |= AV_CODEC_FLAG_QSCALE;
      e->global_quality = int(FF_QP2LAMBDA * os.qscale);
    }
    os.enc_opts = CodecOptionsFor(o, os.ref, os.codec, true);
    if (!os.enc_opts.Has("threads")) os.enc_opts.Set("threads", std::to_string(threads));
    Dict opts = os.enc_opts;
    // Field order as `ffmpeg` derives it from the first picture.
    if (os.type == AVMEDIA_TYPE_VIDEO && first) {
      // Only the flags are needed here; the open applies every option in its own order
      // (private ones first, so libx264's "level" 4.2 is not the generic integer level).
      if (const AVDictionaryEntry* fl = av_dict_get(opts.Get(), "flags", nullptr, 0))
        av_opt_set(e, "flags", fl->value, 0);
      bool ilace = e->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME);
      int tff = ilace && os.top >= 0 ? os.top : first->top_field_first;
      if (first->interlaced_frame)
        e->field_order = os.codec->id == AV_CODEC_ID_MJPEG ? (tff ? AV_FIELD_TT : AV_FIELD_BB)
                                                           : (tff ? AV_FIELD_TB : AV_FIELD_BT);
      else
        e->field_order = AV_FIELD_PROGRESSIVE;
    }
    int ret = avcodec_open2(e, os.codec, opts.Addr());
    if (ret < 0)
      throw MediaError(std::string("Error while opening encoder ") + os.codec->name + " - maybe incorrect parameters "
                       "such as bit rate, rate, width or height: " + AvErrorText(ret));
    if (auto left = opts.FirstKey(); !left.empty()) throw MediaError("Option " + left + " not found.");
    if (os.type == AVMEDIA_TYPE_AUDIO && !(os.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && e->frame_size)
      av_buffersink_set_frame_size(os.sink, unsigned(e->frame_size));
    if (os.st) {
      Check(avcodec_parameters_from_context(os.st->codecpar, e), "avcodec_parameters_from_context");
      os.st->time_base = e->time_base;
      if (os.type == AVMEDIA_TYPE_VIDEO) {
        os.st->avg_frame_rate = e->framerate;
        os.st->sample_aspect_ratio = e->sample_aspect_ratio;
      }
    }
    os.initialized = true;
    MaybeWriteHeader(of);
  }

  void MaybeWriteHeader(OutFile& of) {
    if (of.header_written || !of.oc || !of.io_ready) return;
    for (auto& os : of.streams)
      if (!os.initialized) return;
    task.interrupt.Arm(WriteTimeout());
    int ret = avformat_write_header(of.oc.get(), of.format_opts.Addr());
    task.interrupt.Disarm();
    Check(ret, "Could not write header for output '" + of.def->name + "'");
    if (auto left = of.format_opts.FirstKey(); !left.empty()) throw MediaError("Option " + left + " not found.");
    of.header_written = true;
    for (auto& [p, tb] : of.queued) WritePacket(of, p.get(), tb);
    of.queued.clear();
  }

  // Writes a packet whose timestamps are in `tb`.
  void WritePacket(OutFile& of, AVPacket* p, AVRational tb) {
    if (!of.header_written) {
      of.queued.emplace_back(PacketPtr(av_packet_clone(p)), tb);
      av_packet_unref(p);
      return;
    }
    av_packet_rescale_ts(p, tb, of.oc->streams[p->stream_index]->time_base);
    task.interrupt.Arm(WriteTimeout());
    int ret = av_interleaved_write_frame(of.oc.get(), p);
    task.interrupt.Disarm();
    if (ret < 0) throw MediaError("Error writing to '" + of.def->name + "': " + AvErrorText(ret));
  }

  // ---- running ----

  void Encode(OutFile& of, OutStream& os, AVFrame* f) {
    if (os.finished) return;
    if (f && os.type == AVMEDIA_TYPE_VIDEO) {
      bool ilace = os.enc && (os.enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME));
      if (!os.enc) {
        OpenEncoder(of, os, f);
        ilace = os.enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME);
      }
      if (ilace && os.top >= 0) f->top_field_first = os.top;
      f->pict_type = AV_PICTURE_TYPE_NONE;
      f->quality = os.enc->global_quality;
    } else if (!os.enc) {
      OpenEncoder(of, os, nullptr);
    }
    if (f && os.type == AVMEDIA_TYPE_VIDEO && os.frame_rate.num) {
      ConstantRate(of, os, f);
      return;
    }
    if (f) f->pts = av_rescale_q(f->pts, av_buffersink_get_time_base(os.sink), os.enc->time_base);
    SendFrame(of, os, f);
  }

  void ConstantRate(OutFile& of, OutStream& os, AVFrame* f) {
    const AVRational sink_tb = av_buffersink_get_time_base(os.sink);
    const AVRational enc_tb = os.enc->time_base;
    double duration = 1.0;  // one output frame: the encoder's time base is 1/rate
    AVRational in_rate = av_buffersink_get_frame_rate(os.sink);
    if (in_rate.num > 0 && in_rate.den > 0) duration = std::min(duration, 1 / (av_q2d(in_rate) * av_q2d(enc_tb)));
    double sync_ipts = double(f->pts) * av_q2d(sink_tb) / av_q2d(enc_tb);
    double delta0 = sync_ipts - double(os.sync_opts);
    double delta = delta0 + duration;
    if (delta0 < 0 && delta > 0) {
      duration += delta0;
      delta0 = 0;
    }
    int nb0 = 0, nb = 1;
    if (delta < -1.1) {
      nb = 0;
    } else if (delta > 1.1) {
      nb = int(llrint(delta));
      if (delta0 > 1.1) nb0 = int(llrint(delta0 - 0.6));
    }
    os.last_nb0[2] = os.last_nb0[1];
    os.last_nb0[1] = os.last_nb0[0];
    os.last_nb0[0] = std::min(nb0, nb);
    for (int i = 0; i < nb; ++i) {
      AVFrame* pic = i < nb0 && os.last_frame && os.last_frame->buf[0] ? os.last_frame.get() : f;
      pic->pts = os.sync_opts++;
      SendFrame(of, os, pic);
    }
    if (!os.last_frame) os.last_frame.reset(av_frame_alloc());
    av_frame_unref(os.last_frame.get());
    av_frame_ref(os.last_frame.get(), f);
  }

  void SendFrame(OutFile& of, OutStream& os, AVFrame* f) {
    int ret = avcodec_send_frame(os.enc.get(), f);
    if (ret < 0 && ret != AVERROR_EOF) Check(ret, std::string("Error encoding with ") + os.codec->name);
    while ((ret = avcodec_receive_packet(os.enc.get(), out_packet.get())) >= 0) {
      out_packet->stream_index = os.st->index;
      WritePacket(of, out_packet.get(), os.enc->time_base);
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) Check(ret, std::string("Error encoding with ") + os.codec->name);
  }

  void Deliver(OutFile& of, OutStream& os, AVFrame* f) {
    int64_t pts_us = f->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(f->pts, av_buffersink_get_time_base(os.sink), kMicroseconds);
    os.last_pts_us = pts_us;
    position_us = std::max(position_us, pts_us);
    if (&os == preview_stream) Preview(f);
    if (of.frame_out) {
      if (of.frame_out->on_write_frame) {
        int n = av_image_copy_to_buffer(os.pack.data(), int(os.pack.size()), f->data, f->linesize,
                                        AVPixelFormat(f->format), f->width, f->height, 1);
        if (n > 0) of.frame_out->on_write_frame(os.pack.data(), n, pts_us);
      }
    } else if (of.wave_out) {
      if (of.wave_out->on_write_wave)
        of.wave_out->on_write_wave(f->data[0], f->nb_samples * f->ch_layout.nb_channels *
                                                   av_get_bytes_per_sample(AVSampleFormat(f->format)));
    } else {
      Encode(of, os, f);
    }
    ++os.frames;
    if (os.max_frames >= 0 && os.frames >= os.max_frames) FinishStream(of, os);
  }

  void FinishStream(OutFile& of, OutStream& os) {
    if (os.finished) return;
    if (!of.frame_out && !of.wave_out && !os.copy) {
      if (!os.enc) OpenEncoder(of, os, nullptr);
      Encode(of, os, nullptr);
    }
    os.finished = true;
  }

  // Pulls every frame the graph has ready; with `drain`, waits for the end of every sink.
  void PullSinks(bool drain) {
    for (auto& of : files)
      for (auto& os : of.streams) {
        if (!os.sink || os.finished) continue;
        for (;;) {
          int ret = av_buffersink_get_frame_flags(os.sink, frame.get(), drain ? 0 : AV_BUFFERSINK_FLAG_NO_REQUEST);
          if (ret == AVERROR(EAGAIN)) break;
          if (ret == AVERROR_EOF) {
            FinishStream(of, os);
            break;
          }
          Check(ret, "Error while filtering");
          Deliver(of, os, frame.get());
          av_frame_unref(frame.get());
          if (os.finished) break;
        }
      }
  }

  bool AllFinished() const {
    for (const auto& of : files)
      for (const auto& os : of.streams)
        if (!os.finished) return false;
    return true;
  }

  void PushFrames(Source& s) {
    int ret;
    while ((ret = avcodec_receive_frame(s.dec.get(), frame.get())) >= 0) {
      int64_t pts = frame->best_effort_timestamp;
      const InputStreamDesc& d = task.inputs[s.input]->streams[s.stream];
      if (pts == AV_NOPTS_VALUE) pts = s.next_pts == AV_NOPTS_VALUE ? s.offset : s.next_pts;
      if (d.par->codec_type == AVMEDIA_TYPE_AUDIO)
        s.next_pts = pts + av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, d.time_base);
      else
        s.next_pts = pts + std::max<int64_t>(frame->pkt_duration, 1);
      frame->pts = pts - s.offset;
      Check(av_buffersrc_add_frame_flags(s.src, frame.get(), AV_BUFFERSRC_FLAG_PUSH), "Error feeding the filter graph");
      av_frame_unref(frame.get());
      PullSinks(false);
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) Check(ret, "Error decoding");
  }

  void CloseSource(Source& s) {
    if (s.closed) return;
    avcodec_send_packet(s.dec.get(), nullptr);
    PushFrames(s);
    // The end lies after the last frame's duration, so rate filters keep that frame.
    const int64_t end = s.next_pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : s.next_pts - s.offset;
    Check(av_buffersrc_close(s.src, end, AV_BUFFERSRC_FLAG_PUSH), "Error closing the filter source");
    s.closed = true;
    PullSinks(false);
  }

  void HandlePacket(int in_index, AVPacket* p) {
    Input& in = *task.inputs[in_index];
    const InputStreamDesc& d = in.streams[size_t(p->stream_index)];
    for (auto& s : sources)
      if (s.input == in_index && s.stream == p->stream_index && !s.closed) {
        int ret = avcodec_send_packet(s.dec.get(), p);
        if (ret < 0 && ret != AVERROR(EAGAIN))
          av_log(nullptr, AV_LOG_WARNING, "Error decoding a packet of input %d: %s\n", in_index, AvErrorText(ret).c_str());
        PushFrames(s);
      }
    for (auto& of : files)
      for (auto& os : of.streams)
        if (os.copy && !os.finished && os.input == in_index && os.input_stream == p->stream_index) {
          int64_t off = av_rescale_q(in.start_us + in.seek_us, kMicroseconds, d.time_base);
          if (p->pts != AV_NOPTS_VALUE && p->pts < off) continue;
          AVPacket* c = out_packet.get();
          Check(av_packet_ref(c, p), "av_packet_ref");
          if (c->pts != AV_NOPTS_VALUE) c->pts -= off;
          if (c->dts != AV_NOPTS_VALUE) c->dts -= off;
          c->stream_index = os.st->index;
          position_us = std::max(position_us, av_rescale_q(c->pts == AV_NOPTS_VALUE ? 0 : c->pts, d.time_base, kMicroseconds));
          WritePacket(of, c, d.time_base);
        }
  }

  void EndInput(int in_index) {
    inputs[size_t(in_index)].ended = true;
    for (auto& s : sources)
      if (s.input == in_index) CloseSource(s);
    for (auto& of : files)
      for (auto& os : of.streams)
        if (os.copy && os.input == in_index) os.finished = true;
  }

  // Reads one packet from the input that is furthest behind; false when every input waits.
  bool Step() {
    int chosen = -1;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const InputState& s = inputs[i];
      if (s.ended || s.blocked) continue;
      if (chosen < 0 || s.last_us < inputs[size_t(chosen)].last_us) chosen = int(i);
    }
    if (chosen < 0) return false;
    InputState& st = inputs[size_t(chosen)];
    Input& in = *task.inputs[size_t(chosen)];
    AVPacket* p = st.pending.get();
    if (!st.has_pending) {
      int ret = in.Read(p);
      if (ret == AVERROR(EAGAIN)) {
        st.blocked = true;
        return true;
      }
      if (ret == AVERROR_EOF || (ret == AVERROR_EXIT && stop)) {
        EndInput(chosen);
        return true;
      }
      if (ret < 0) throw MediaError("Error reading '" + in.name + "': " + AvErrorText(ret));
      st.has_pending = true;
      const AVRational tb = in.streams[size_t(p->stream_index)].time_base;
      int64_t ts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
      if (ts != AV_NOPTS_VALUE)
        st.last_us = av_rescale_q(ts, tb, kMicroseconds) - in.start_us - in.seek_us;
    }
    if (in.realtime && st.last_us > av_gettime_relative() - st.wall_start) {
      st.blocked = true;  // not due yet
      return true;
    }
    st.has_pending = false;
    bool used = false;
    for (auto& s : sources) used |= s.input == chosen && s.stream == p->stream_index;
    for (auto& of : files)
      for (auto& os : of.streams) used |= os.copy && os.input == chosen && os.input_stream == p->stream_index;
    if (used) HandlePacket(chosen, p);
    av_packet_unref(p);
    if (in.limit_us >= 0 && st.last_us > in.limit_us + 1000000) EndInput(chosen);
    return true;
  }

  int64_t WaitTime() const {
    // The earliest -re input due, else a short poll for adapters saying "not yet".
    int64_t wait = 10000;
    const int64_t now = av_gettime_relative();
    for (size_t i = 0; i < inputs.size(); ++i) {
      const InputState& s = inputs[i];
      if (!s.ended && s.has_pending && task.inputs[i]->realtime)
        wait = std::min(wait, std::max<int64_t>(0, s.last_us - (now - s.wall_start)));
    }
    return wait;
  }

  void ApplyCommands() {
    std::vector<std::string> cmds;
    {
      std::lock_guard lock(owner.command_mutex_);
      cmds.swap(owner.commands_);
    }
    for (size_t i = 0; i + 2 < cmds.size(); i += 3) {
      char res[256] = {};
      int ret = avfilter_graph_send_command(graph.get(), cmds[i].c_str(), cmds[i + 1].c_str(), cmds[i + 2].c_str(),
                                            res, sizeof res, 0);
      if (ret < 0)
        av_log(nullptr, AV_LOG_ERROR, "Filter command %s %s %s failed: %s\n", cmds[i].c_str(), cmds[i + 1].c_str(),
               cmds[i + 2].c_str(), AvErrorText(ret).c_str());
    }
  }

  void Preview(const AVFrame* f) {
    if (!owner.preview_on_ || !owner.on_preview) return;
    const int64_t now = av_gettime_relative();
    if (now < next_preview) return;
    next_preview = now + int64_t(std::max(owner.preview_interval_ms_.load(), 1)) * 1000;
    preview_sws.reset(sws_getCachedContext(preview_sws.release(), f->width, f->height, AVPixelFormat(f->format),
                                           f->width, f->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!preview_sws) return;
    const int stride = f->width * 3;
    preview_rgb.resize(size_t(stride) * size_t(f->height));
    uint8_t* dst[4] = {preview_rgb.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {stride, 0, 0, 0};
    sws_scale(preview_sws.get(), f->data, f->linesize, 0, f->height, dst, dst_stride);
    owner.on_preview(PreviewPicture{f->width, f->height, stride, preview_rgb.data()});
  }

  void Progress(bool force) {
    const int64_t now = av_gettime_relative();
    if (!force && now < next_progress) return;
    next_progress = now + 500000;
    if (owner.on_progress) owner.on_progress(index, position_us, total_us);
  }

  void Run() {
    Setup();
    while (!AllFinished()) {
      if (stop) break;
      ApplyCommands();
      bool any_open = false;
      for (const auto& s : inputs) any_open |= !s.ended;
      if (!any_open) break;
      if (!Step()) {
        WaitForSignal(std::chrono::microseconds(WaitTime()), stop);
        for (auto& s : inputs) s.blocked = false;
      }
      Progress(false);
    }
    // Finish: close every source, drain the graph, flush the encoders. A stop ends reading
    // only; the files are completed (a write time-out still bounds a stuck network output).
    task.interrupt.finishing = true;
    for (size_t i = 0; i < inputs.size(); ++i)
      if (!inputs[i].ended) EndInput(int(i));
    PullSinks(true);
    for (auto& of : files)
      for (auto& os : of.streams) FinishStream(of, os);
    Progress(true);
  }

  // Writes the trailers and closes outputs; returns the first error.
  std::string Close(bool ok) {
    std::string error;
    for (auto& of : files) {
      if (!of.oc) continue;
      if (of.header_written && ok) {
        task.interrupt.Arm(WriteTimeout());
        int ret = av_write_trailer(of.oc.get());
        task.interrupt.Disarm();
        if (ret < 0 && error.empty()) error = "Error writing the trailer of '" + of.def->name + "': " + AvErrorText(ret);
      }
      if (of.def->memory) {
        if (of.oc->pb) {
          avio_flush(of.oc->pb);
          if (of.oc->pb->error < 0 && error.empty() && ok)
            error = "Error writing to '" + of.def->private_data + "': " + AvErrorText(of.oc->pb->error);
          av_freep(&of.oc->pb->buffer);
          avio_context_free(&of.oc->pb);
        }
        if (of.memory_open && of.def->memory->on_close) of.def->memory->on_close();
      } else if (of.oc->pb && !(of.fmt->flags & AVFMT_NOFILE)) {
        avio_closep(&of.oc->pb);
      }
    }
    files.clear();
    sources.clear();
    graph.reset();
    return error;
  }
};

// ---- the encoder object -----------------------------------------------------------------------

int Encoder::DefaultThreads() {
  // Half the cores, at most 4: several engines share one machine without oversubscribing it.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return int(std::clamp(cores / 2, 1u, 4u));
}

Encoder::Encoder() : threads_(DefaultThreads()) { InstallLogCallback(); }

Encoder::~Encoder() {
  Stop(true);
  ClearTasks();
}

void Encoder::SetError(const std::string& text) {
  std::lock_guard lock(error_mutex_);
  last_error_ = text;
}

std::string Encoder::LastError() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

Encoder::Task* Encoder::FindTask(int task) const {
  if (task < 0 || size_t(task) >= tasks_.size()) return nullptr;
  return tasks_[size_t(task)].get();
}

int Encoder::TaskCount() const {
  int n = 0;
  for (const auto& t : tasks_) n += t != nullptr;
  return n;
}

int Encoder::AddTask(const std::string& name, const std::string& options) {
  if (Working()) {
    SetError("The encoder is working");
    return -1;
  }
  auto task = std::make_unique<Task>();
  task->interrupt.stop = &stop_;
  stop_ = false;
  try {
    task->inputs.push_back(OpenInput(name, options, task->interrupt, read_timeout_ms_));
  } catch (const MediaError& e) {
    SetError(e.what());
    return -1;
  }
  tasks_.push_back(std::move(task));
  return int(tasks_.size() - 1);
}

int Encoder::AddInput(int task, const std::string& name, const std::string& options) {
  Task* t = FindTask(task);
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
  return int(t->inputs.size() - 1);
}

bool Encoder::AddOutput(int task, const std::string& name, const std::string& options) {
  return AddOutputTo(task, name, options, nullptr, std::string());
}

bool Encoder::AddMemoryOutput(int task, MemoryAccessAdapter& adapter, const std::string& private_data,
                              const std::string& options) {
  return AddOutputTo(task, adapter.Name(), options, &adapter, private_data);
}

bool Encoder::AddOutputTo(int task, const std::string& name, const std::string& options,
                          MemoryAccessAdapter* memory, const std::string& private_data) {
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
    if ((f == "rawyuv" && !dynamic_cast<FrameOutputAdapter*>(FindAdapter(name))) ||
        (f == "waveoutput" && !dynamic_cast<WaveOutputAdapter*>(FindAdapter(name))))
      throw MediaError("No " + f + " adapter named '" + name + "'");
    if (f != "rawyuv" && f != "waveoutput") GuessOutputFormat(f, memory ? private_data : name);
    for (const std::string& c : {std::string("v"), std::string("a")}) {
      auto v = StreamValue(def.options, "c", {c[0], 0, 0});
      if (v && *v != "copy") FindEncoder(*v, c == "v" ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
    }
    t->outputs.push_back(std::move(def));
  } catch (const MediaError& e) {
    SetError(e.what());
    return false;
  }
  return true;
}

bool Encoder::RemoveTask(int task) {
  if (Working() || !FindTask(task)) return false;
  tasks_[size_t(task)].reset();
  return true;
}

void Encoder::ClearTasks() {
  Stop(true);
  tasks_.clear();
}

bool Encoder::Start() {
  if (Working()) {
    SetError("The encoder is working");
    return false;
  }
  if (worker_.joinable()) worker_.join();
  bool any = false;
  for (const auto& t : tasks_) {
    if (!t) continue;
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
  working_ = true;
  worker_ = std::thread([this] { Run(); });
  return true;
}

void Encoder::Stop(bool wait) {
  stop_ = true;  // also interrupts an input being opened by AddTask/AddInput
  WakeAll();
  if (wait && worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

bool Encoder::SendFilterCommand(const std::string& target, const std::string& command, const std::string& argument) {
  if (!Working()) return false;
  std::lock_guard lock(command_mutex_);
  commands_.insert(commands_.end(), {target, command, argument});
  return true;
}

InputInfo Encoder::GetInputInfo(int task, int input) const {
  Task* t = FindTask(task);
  if (!t || input < 0 || size_t(input) >= t->inputs.size()) return {};
  return t->inputs[size_t(input)]->info;  // written once when the input opened
}

void Encoder::Run() {
  t_encoder = this;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    Task* task = tasks_[i].get();
    if (!task) continue;
    std::string error;
    if (!stop_) {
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
      try {
        close_error = runner.Close(true);
      } catch (const std::exception& e) {
        close_error = e.what();
      }
      (void)ok;
      if (error.empty()) error = close_error;
    } else {
      error = "Stopped";
    }
    if (!error.empty()) {
      SetError(error);
      av_log(nullptr, AV_LOG_ERROR, "%s\n", error.c_str());
    }
    if (on_terminate) on_terminate(int(i), error);
  }
  {
    std::lock_guard lock(command_mutex_);
    commands_.clear();
  }
  if (on_terminate) on_terminate(-1, std::string());
  t_encoder = nullptr;
  working_ = false;
}

// ---- versions ---------------------------------------------------------------------------------

std::string LibraryVersionText() { return av_version_info(); }

std::string CheckLibraryVersions() {
  struct Lib {
    const char* name;
    unsigned run;
    unsigned built;
  };
  const Lib libs[] = {
      {"libavutil", avutil_version(), LIBAVUTIL_VERSION_INT},
      {"libavcodec", avcodec_version(), LIBAVCODEC_VERSION_INT},
      {"libavformat", avformat_version(), LIBAVFORMAT_VERSION_INT},
      {"libavfilter", avfilter_version(), LIBAVFILTER_VERSION_INT},
      {"libswscale", swscale_version(), LIBSWSCALE_VERSION_INT},
      {"libswresample", swresample_version(), LIBSWRESAMPLE_VERSION_INT},
  };
  std::string text;
  for (const Lib& l : libs)
    if (AV_VERSION_MAJOR(l.run) != AV_VERSION_MAJOR(l.built) || l.run < l.built) {
      char line[160];
      std::snprintf(line, sizeof line, "%s %u.%u.%u (built with %u.%u.%u)", l.name, AV_VERSION_MAJOR(l.run),
                    AV_VERSION_MINOR(l.run), AV_VERSION_MICRO(l.run), AV_VERSION_MAJOR(l.built),
                    AV_VERSION_MINOR(l.built), AV_VERSION_MICRO(l.built));
      text += (text.empty() ? "" : "; ") + std::string(line);
    }
  return text;
}

}  // namespace ingest::media
