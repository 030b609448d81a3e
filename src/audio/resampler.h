#pragma once
// The rate-adapting resampler between the S-DSP sample ring (nominally
// 32040 Hz) and the host device rate. It steers the ring's fill level towards
// four guest frames of samples by stretching the ratio by at most 0.5 %,
// primes before it plays, fades in after priming and out on underflow.
#include <cstdint>

#include "audio/dsp.h"

constexpr int kNominalGuestRate = 32040;
constexpr uint32_t kTargetFill = 2136;  // 4 guest frames of samples
constexpr int kFadeFrames = 64;

struct Resampler {
    bool priming = true;
    double smoothed_fill = -1;  // -1: unset
    double position = 0;        // fractional read position within the ring
    bool fade_in_active = false;
    int fade_in_count = 0;
    int fade_out_left = 0;
    StereoFrame last{};
    double last_ratio = 0;      // ring frames per output frame of the latest block
};

extern Resampler resampler;

// Ring frames read per output frame for a smoothed fill level at `host_rate`.
double resample_ratio(double smoothed_fill, int host_rate);
// Writes `count` interleaved stereo frames to `out` from `dsp`'s ring (the
// caller holds the audio lock) and advances the ring. Returns how many came
// from the ring; the rest is fade-out or silence.
int resample_from_ring(Resampler& state, SDsp& dsp, int16_t* out, int count, int host_rate);
// A normal state load or a machine reset: prime again before playing.
void resampler_restart_priming(Resampler& state);
