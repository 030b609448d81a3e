/*
 * Answers the host audio device's byte requests from a block buffer holding one guest frame's
 * worth of stereo frames at the host rate. audio_answer_request copies block bytes out with the
 * volume gain and calls make_block whenever the block is used up. make_block gives silence until
 * the source ring first holds kTargetFill frames, then fills the block through audio_fill.
 * audio_fill resamples from the S-DSP ring and mixes in MSU-1 audio. The rate, block, gain and
 * priming state change under the audio lock.
 */
#include "audio/host_audio.h"

#include <algorithm>
#include <cstring>

#include "audio/apu.h"
#include "audio/apu_sync.h"
#include "audio/audio_stats.h"
#include "audio/msu1.h"
#include "audio/resampler.h"
#include "guest/scheduler.h"
#include "host/config.h"
#include "report/host_log.h"

HostAudio host_audio;

namespace {

constexpr int kMinHostRate = 8000;
constexpr int kMaxHostRate = 192000;
constexpr int kSamplesPerGuestFrame = 534;

// An explicit source wins; otherwise the main machine's S-DSP, or null when there is no machine or
// APU.
SDsp* source_dsp() {
    if (host_audio.source) return host_audio.source;
    return main_machine && main_machine->apu ? &main_machine->apu->dsp : nullptr;
}

// Makes the next block: silence until the ring first holds the target fill.
void make_block() {
    HostAudio& h = host_audio;
    const SDsp* dsp = source_dsp();
    // started stays set once reached, and only audio_discard_blocks clears it, so a ring that
    // later runs low is not primed again here.
    if (!h.started && dsp && dsp_ring_fill(*dsp) >= kTargetFill) h.started = true;
    if (h.started) {
        audio_fill(h.block.data(), h.frames_per_block, kHostChannels);
    } else {
        std::fill(h.block.begin(), h.block.end(), int16_t(0));
        // A silent priming block counts as an underflow of all its frames.
        audio_stats_underflow(uint64_t(h.frames_per_block));
    }
    h.block_read = 0;
    // Measured in bytes, for example 534 frames x 2 channels x 2 bytes = 2136.
    h.block_end = h.block.size() * sizeof(int16_t);
}

// Block bytes into the request, scaled by gain / 128 as a mix onto silence would.
void copy_with_gain(uint8_t* dest, const uint8_t* src, size_t bytes, int gain) {
    if (gain == kVolumeGainMax) {
        std::memcpy(dest, src, bytes);
        return;
    }
    // memcpy makes no alignment assumption about either pointer. Division truncates toward zero,
    // for example -1000 at gain 64 gives -500 and -1 gives 0.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        int16_t sample;
        std::memcpy(&sample, src + i, 2);
        const int16_t scaled = int16_t(sample * gain / kVolumeGainMax);
        std::memcpy(dest + i, &scaled, 2);
    }
    // A trailing odd byte is written as 0.
    if (bytes & 1) dest[bytes - 1] = 0;
}

}  // namespace

// The host rate divided by 60, rounded, for example 48000 gives 800.
int audio_frames_per_block(int host_rate) {
    return (host_rate * kSamplesPerGuestFrame + kNominalGuestRate / 2) / kNominalGuestRate;
}

// For example, 50 percent gives (6400 + 50) / 100 = 64, and 100 gives 128.
int audio_volume_gain(int percent) { return (percent * kVolumeGainMax + 50) / 100; }

void host_audio_configure(int host_rate) {
    HostAudio& h = host_audio;
    audio_lock();
    // An out-of-range rate still rebuilds the block. Emptying it makes the next request start a
    // new block.
    if (host_rate >= kMinHostRate && host_rate <= kMaxHostRate) h.host_rate = host_rate;
    h.frames_per_block = audio_frames_per_block(h.host_rate);
    h.block.assign(size_t(h.frames_per_block) * kHostChannels, 0);
    h.block_read = 0;
    h.block_end = 0;
    audio_unlock();
}

void host_audio_release_blocks() {
    audio_lock();
    // Swapping in an empty vector frees the storage; requests then answer pure silence.
    host_audio.block = std::vector<int16_t>();
    host_audio.block_read = 0;
    host_audio.block_end = 0;
    audio_unlock();
}

void audio_set_volume(int percent) {
    // The setting is stored clamped, and the gain comes from the clamped value.
    g_settings.volume = std::clamp(percent, 0, 100);
    audio_lock();
    host_audio.volume_gain = audio_volume_gain(g_settings.volume);
    audio_unlock();
}

void audio_step_volume(int delta) { audio_set_volume(g_settings.volume + delta); }

void audio_fill(int16_t* dest, int frames, int channels) {
    audio_lock();
    if (SDsp* dsp = source_dsp())
        resample_from_ring(resampler, *dsp, dest, frames, host_audio.host_rate);
    else
        std::fill(dest, dest + size_t(frames) * channels, int16_t(0));
    // MSU-1 audio is added on top whether or not a source exists.
    msu1_mix(dest, frames, host_audio.host_rate);
    audio_unlock();
}

// Does nothing for fewer than 1 byte. A request may span several blocks, and each new block is
// made as the previous one runs out.
void audio_answer_request(uint8_t* dest, int bytes) {
    if (bytes < 1) return;
    HostAudio& h = host_audio;
    bool expected = false;
    // compare_exchange ensures only the first request ever logs, even across threads.
    if (h.first_request_logged.compare_exchange_strong(expected, true))
        host_log("first audio callback (len=%d)", bytes);
    audio_lock();
    if (h.block.empty()) std::memset(dest, 0, size_t(bytes));
    size_t copied = h.block.empty() ? size_t(bytes) : 0;
    while (copied < size_t(bytes)) {
        if (h.block_read >= h.block_end) make_block();
        const size_t n = std::min(size_t(bytes) - copied, h.block_end - h.block_read);
        copy_with_gain(dest + copied, reinterpret_cast<const uint8_t*>(h.block.data()) + h.block_read, n,
                       h.volume_gain);
        copied += n;
        h.block_read += n;
    }
    audio_unlock();
}

void audio_discard_blocks() {
    audio_lock();
    host_audio.started = false;
    // Marking the block used up forces a new block, primed again, on the next request.
    host_audio.block_read = host_audio.block_end;
    audio_unlock();
}

void audio_restart_priming() {
    audio_lock();
    resampler_restart_priming(resampler);
    audio_unlock();
}
