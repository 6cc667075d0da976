// Reading the inputs: the input furthest behind gives the next packet, -re holds packets until
// they are due, and each packet goes to its decoders and stream copies.
#include "encoder_task.h"

#include <algorithm>

extern "C" {
#include <libavutil/time.h>
}

namespace ingest::media {

// Reads one packet from the input that is furthest behind; false when every input waits.
bool TaskRunner::Step()
{
    int chosen = -1;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const InputState& s = inputs[i];
        if (s.ended || s.blocked)
            continue;
        if (chosen < 0 || s.last_us < inputs[size_t(chosen)].last_us)
            chosen = int(i);
    }
    if (chosen < 0)
        return false;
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
            Unblock();
            return true;
        }
        if (ret < 0)
            throw MediaError("Error reading '" + in.name + "': " + AvErrorText(ret));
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
    for (auto& s : sources)
        used |= s.input == chosen && s.stream == p->stream_index;
    for (auto& of : files)
        for (auto& os : of.streams)
            used |= os.copy && os.input == chosen && os.input_stream == p->stream_index;
    if (used)
        HandlePacket(chosen, p);
    av_packet_unref(p);
    if (in.limit_us >= 0 && st.last_us > in.limit_us + 1000000)
        EndInput(chosen);
    Unblock();
    return true;
}

void TaskRunner::Unblock()
{
    // A read of one input can make another one's data available (the recorder's audio follows
    // its video): after any progress every input is asked again before the task sleeps.
    for (auto& s : inputs)
        s.blocked = false;
}

int64_t TaskRunner::WaitTime() const
{
    // The earliest -re input due; adapters saying "not yet" notify when they have data, the idle
    // wait is only a safety net.
    int64_t wait = IdleWait().count();
    const int64_t now = av_gettime_relative();
    for (size_t i = 0; i < inputs.size(); ++i) {
        const InputState& s = inputs[i];
        if (!s.ended && s.has_pending && task.inputs[i]->realtime)
            wait = std::min(wait, std::max<int64_t>(0, s.last_us - (now - s.wall_start)));
    }
    return wait;
}

void TaskRunner::HandlePacket(int in_index, AVPacket* p)
{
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
                if (p->pts != AV_NOPTS_VALUE && p->pts < off)
                    continue;
                AVPacket* c = out_packet.get();
                Check(av_packet_ref(c, p), "av_packet_ref");
                if (c->pts != AV_NOPTS_VALUE)
                    c->pts -= off;
                if (c->dts != AV_NOPTS_VALUE)
                    c->dts -= off;
                c->stream_index = os.st->index;
                position_us = std::max(position_us, av_rescale_q(c->pts == AV_NOPTS_VALUE ? 0 : c->pts, d.time_base, kMicroseconds));
                WritePacket(of, c, d.time_base);
            }
}

void TaskRunner::EndInput(int in_index)
{
    inputs[size_t(in_index)].ended = true;
    for (auto& s : sources)
        if (s.input == in_index)
            CloseSource(s);
    for (auto& of : files)
        for (auto& os : of.streams)
            if (os.copy && os.input == in_index)
                os.finished = true;
}

}  // namespace ingest::media
