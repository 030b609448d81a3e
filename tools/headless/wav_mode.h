#pragma once
// Headless sound capture: the S-DSP output of N guest frames as a WAV file.

// Runs `frames` guest frames of the ROM with no input and writes every
// sample the S-DSP produced as a 32040 Hz stereo 16-bit WAV file. Returns the
// process exit status.
int headless_write_wav(const char* rom_path, int frames, const char* wav_path);
