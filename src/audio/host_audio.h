#pragma once
// The host side of the audio path, free of SDL: the device's data requests are
// answered from whole blocks of one guest frame's worth of output at the host
// rate, produced by the resampler from the S-DSP ring, with the volume gain
// applied. The device itself lives in host/audio_device.
#include <atomic>
#include <cstdint>
#include <vector>

struct SDsp;

constexpr int kHostChannels = 2;
constexpr int kVolumeGainMax = 128;

struct HostAudio {
    int host_rate = 32040;
    int frames_per_block = 534;
    std::vector<int16_t> block = std::vector<int16_t>(534 * kHostChannels);  // frames_per_block x 2 samples
    size_t block_read = 0;       // bytes of the block already handed out
    size_t block_end = 0;        // bytes in the block
    bool started = false;
    int volume_gain = kVolumeGainMax;  // 0..128
    std::atomic<bool> first_request_logged{false};
    SDsp* source = nullptr;      // null: the main machine's S-DSP
};

extern HostAudio host_audio;

// (rate x 534 + 16020) / 32040: one guest frame's worth of output frames.
int audio_frames_per_block(int host_rate);
// Volume percent 0..100 on the 0..128 gain scale: (percent x 128 + 50) / 100.
int audio_volume_gain(int percent);

// Sets the host rate (values outside 8000..192000 keep the previous one) and
// sizes the block buffer for it.
void host_audio_configure(int host_rate);
// Frees the block buffer when the device closes.
void host_audio_release_blocks();
// Sets g_settings.volume (clamped to 0..100) and the gain from it.
void audio_set_volume(int percent);
// The VolumeUp / VolumeDown step: moves the volume by `delta` percent.
void audio_step_volume(int delta);

// The block producer: resamples `frames` stereo frames from the ring into
// `dest` and adds the MSU-1 track, under the audio lock.
void audio_fill(int16_t* dest, int frames, int channels);
// Answers one device request of `bytes` bytes (the body of the data
// callback). Takes the audio lock for the whole request.
void audio_answer_request(uint8_t* dest, int bytes);
// Discards the rest of the current block and waits for the ring to prime
// again (after a reset or a frozen screen).
void audio_discard_blocks();
// A normal state load or a machine reset: the resampler primes again.
void audio_restart_priming();
