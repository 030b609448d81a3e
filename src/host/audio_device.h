#pragma once
// The SDL audio device: the default playback device at the configured rate,
// signed 16-bit stereo, fed by a data callback on SDL's audio thread that
// answers each request from the host audio blocks (audio/host_audio).

// Opens the device when EnableAudio is set ("audio disabled in config"
// otherwise). False when the device cannot be opened; the failure has been
// logged and printed, and start-up ends with status 1.
bool audio_open();
// Pauses and closes the device and frees the block buffer.
void audio_close();
bool audio_is_open();
void audio_set_paused(bool paused);
// After a machine reset or a frozen screen: the current block is discarded
// and output waits for the ring to prime again.
void audio_flush();
