#include "audiomonitor.h"

#include <alsa/asoundlib.h>
#include <cstring>

namespace {

// The library's own messages stay off standard error: a failure is told once, in our words.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

bool TAudioMonitor::Start(const std::string& device, int sampleRate, int blockBytes, Source source, std::string* error)
{
    Stop();
    snd_lib_error_set_handler(&QuietAlsa);
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (err >= 0)
        err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, unsigned(sampleRate), 1, 40000);
    if (err < 0) {
        if (pcm)
            snd_pcm_close(pcm);
        if (error)
            *error = "audio device " + device + ": " + snd_strerror(err);
        return false;
    }
    FPcm = pcm;
    FSource = std::move(source);
    FBlock.assign(size_t(std::max(blockBytes, 4)), 0);
    FPlayed = 0;
    FStop = false;
    FRunning = true;
    FThread = std::thread([this] { Run(); });
    return true;
}

void TAudioMonitor::Stop()
{
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    if (FPcm) {
        snd_pcm_close(static_cast<snd_pcm_t*>(FPcm));
        FPcm = nullptr;
    }
    FRunning = false;
}

void TAudioMonitor::Run()
{
    auto* pcm = static_cast<snd_pcm_t*>(FPcm);
    while (!FStop) {
        int bytes = FSource ? FSource(FBlock.data(), int(FBlock.size())) : 0;
        if (bytes <= 0) {  // nothing new: a block of silence keeps the device fed and paced
            bytes = int(FBlock.size());
            std::memset(FBlock.data(), 0, FBlock.size());
        }
        const snd_pcm_uframes_t frames = snd_pcm_uframes_t(bytes / 4);
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, FBlock.data(), frames);  // blocks: paces the loop
        if (written < 0)
            written = snd_pcm_recover(pcm, int(written), 1);
        if (written < 0)
            break;  // the device is gone
        FPlayed += written;
    }
    FRunning = false;
}
