/*
 * Opens, pauses and closes one SDL playback device, whose callback fills each SDL request from the
 * host audio blocks. audio_open asks for the configured rate as signed 16-bit little-endian
 * samples, with a buffer size chosen from the rate. It configures the host audio side from the
 * spec SDL returns, then starts playback. audio_close undoes this and frees the blocks. g_device
 * is 0 whenever no device is open, and the pause and close paths check it.
 */
#include "host/audio_device.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "audio/audio_stats.h"
#include "audio/host_audio.h"
#include "host/config.h"
#include "report/host_log.h"

namespace {

constexpr int kListedDevices = 8;

SDL_AudioDeviceID g_device;

void audio_stream_callback(void*, Uint8* stream, int len) {
    // thread_local, so the audio thread marks itself for the statistics once, on the first
    // callback it runs.
    static thread_local bool marked;
    if (!marked) {
        marked = true;
        audio_stats_mark_audio_thread();
    }
    audio_answer_request(stream, len);
}

// The device buffer SDL would choose for the rate; the AudioSamples setting
// is only reported.
Uint16 device_buffer_frames(int rate) {
    // Example: 44100 Hz falls in the second range and gets 1024 frames per buffer; 192000 Hz gets
    // 4096.
    if (rate <= 22050) return 512;
    if (rate <= 48000) return 1024;
    if (rate <= 96000) return 2048;
    return 4096;
}

}  // namespace

bool audio_open() {
    if (!g_settings.enable_audio) {
        host_log("audio disabled in config");
        return true;
    }
    const int devices = SDL_GetNumAudioDevices(0);
    host_log("audio outputs: %d device(s)", devices < 0 ? 0 : devices);
    for (int i = 0; i < devices && i < kListedDevices; i++) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        host_log("audio output[%d]: %s", i, name ? name : "(unnamed)");
    }
    SDL_AudioSpec want{};
    want.freq = g_settings.audio_freq;
    want.format = AUDIO_S16LSB;
    want.channels = kHostChannels;
    want.samples = device_buffer_frames(g_settings.audio_freq);
    want.callback = audio_stream_callback;
    SDL_AudioSpec have{};
    // A null name opens the default playback device.
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (g_device == 0) {
        host_log("audio device open FAILED: %s", SDL_GetError());
        std::printf("Failed to open audio device: %s\n", SDL_GetError());
        return false;
    }
    // The host side is configured from have, the spec SDL reports, rather than from the setting.
    host_audio_configure(have.freq);
    audio_set_volume(g_settings.volume);
    host_log("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", have.freq,
             g_settings.audio_freq, kHostChannels, g_settings.audio_samples, host_audio.frames_per_block);
    // Any exit (a fatal error, a trap) must stop the audio thread before the
    // host blocks it copies from are destroyed; a normal shutdown has closed
    // the device already and this does nothing.
    static const bool close_registered = std::atexit(audio_close) == 0;
    (void)close_registered;
    // SDL opens devices paused, so callbacks start only here, after the host blocks are
    // configured.
    SDL_PauseAudioDevice(g_device, 0);
    return true;
}

void audio_close() {
    // A second call, such as the atexit one after a normal shutdown, returns here.
    if (g_device == 0) return;
    SDL_PauseAudioDevice(g_device, 1);
    SDL_CloseAudioDevice(g_device);
    g_device = 0;
    // The blocks are freed only after the device is closed, when the callback can no longer read
    // them.
    host_audio_release_blocks();
}

bool audio_is_open() { return g_device != 0; }

void audio_set_paused(bool paused) {
    if (g_device != 0) SDL_PauseAudioDevice(g_device, paused ? 1 : 0);
}

void audio_flush() { audio_discard_blocks(); }
