#pragma once
// A 16-bit PCM WAV file written as samples arrive; the header's sizes are
// filled in when the file is closed.
#include <cstdint>
#include <cstdio>

struct SDsp;

struct WavWriter {
    FILE* file = nullptr;
    int rate = 0;
    int channels = 0;
    uint32_t frames = 0;
    bool failed = false;  // a write went wrong
};

// Creates `path` with a provisional header. False when it cannot be created.
bool wav_open(WavWriter& wav, const char* path, int rate, int channels);
// Appends `frames` frames of interleaved samples.
void wav_write(WavWriter& wav, const int16_t* samples, uint32_t frames);
// Moves every frame waiting in the S-DSP ring into the file (the caller
// holds the audio lock).
void wav_write_ring(WavWriter& wav, SDsp& dsp);
// Completes the header and closes the file. False when any write failed.
bool wav_close(WavWriter& wav);
