/*
 * Turns the S-DSP ring into host-rate output by linear interpolation, at a ratio that
 * resample_ratio nudges from the smoothed fill level so the ring drains about as fast as it fills.
 * resample_from_ring stays silent while priming, fades in once the ring holds kTargetFill frames,
 * and on a short ring plays what fits, then restarts priming and fades out; the fractional read
 * position carries between blocks in the Resampler.
 */
#include "audio/resampler.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_stats.h"

Resampler resampler;

namespace {

constexpr double kSteeringGain = 0.05;
constexpr double kSteeringMin = 0.995;
constexpr double kSteeringMax = 1.005;
constexpr double kSmoothing = 0.05;

// Fades the last played frame to silence over kFadeFrames output frames.
void write_fade_out(Resampler& state, int16_t* out, int count) {
    for (int i = 0; i < count; i++) {
        if (state.fade_out_left > 0) state.fade_out_left--;
        if (state.fade_out_left == 0) state.last = StereoFrame{};
        out[2 * i] = int16_t(state.last.left * state.fade_out_left / kFadeFrames);
        out[2 * i + 1] = int16_t(state.last.right * state.fade_out_left / kFadeFrames);
    }
}

}  // namespace

// Example at 48000 Hz: a smoothed fill 5 % above target gives steer 1.0025, so 1.0025 x 32040 /
// 48000, about 0.669 ring frames per output frame; a fill more than 10 % off target is held at the
// 0.5 % clamp.
double resample_ratio(double smoothed_fill, int host_rate) {
    double steer = 1.0 + kSteeringGain * (smoothed_fill - kTargetFill) / kTargetFill;
    return std::clamp(steer, kSteeringMin, kSteeringMax) * kNominalGuestRate / host_rate;
}

int resample_from_ring(Resampler& state, SDsp& dsp, int16_t* out, int count, int host_rate) {
    const uint32_t fill = dsp_ring_fill(dsp);
    if (state.priming) {
        // Priming also waits for a running fade-out to finish, so a quick refill never cuts an
        // underflow's fade short.
        if (fill < kTargetFill || state.fade_out_left > 0) {
            write_fade_out(state, out, count);
            audio_stats_priming_call();
            return 0;
        }
        state.priming = false;
        state.fade_in_active = true;
        state.fade_in_count = 0;
        state.smoothed_fill = fill;
    }
    if (state.smoothed_fill < 0)
        state.smoothed_fill = fill;
    else
        state.smoothed_fill += kSmoothing * (double(fill) - state.smoothed_fill);

    const double r = resample_ratio(state.smoothed_fill, host_rate);
    const double p = state.position;
    state.last_ratio = r;
    int made = count;
    // Output frame i reads ring frames floor(i r + p) and the next, so a full block needs a fill
    // of floor((count - 1) r + p) + 2; otherwise only what fits is made, e.g. fill 10, p 0.5, r
    // 0.7 gives room 7.5 and 11 frames.
    if (count > 0 && double(fill) < std::floor((count - 1) * r + p) + 2) {
        const double room = double(fill) - 2 - p;
        made = fill < 2 || room <= 0 ? 0 : std::min(count, int(std::floor(room / r)) + 1);
    }

    for (int i = 0; i < made; i++) {
        const double x = i * r + p;
        const uint32_t k = uint32_t(x);
        const double t = x - k;
        const StereoFrame a = dsp_ring_peek(dsp, k);
        const StereoFrame b = dsp_ring_peek(dsp, k + 1);
        int left = int(a.left + (b.left - a.left) * t);
        int right = int(a.right + (b.right - a.right) * t);
        if (state.fade_in_active) {
            left = left * state.fade_in_count / kFadeFrames;
            right = right * state.fade_in_count / kFadeFrames;
            if (++state.fade_in_count == kFadeFrames) state.fade_in_active = false;
        }
        out[2 * i] = int16_t(left);
        out[2 * i + 1] = int16_t(right);
        state.last = StereoFrame{int16_t(left), int16_t(right)};
    }

    // Only whole frames leave the ring; the fraction stays in position for the next block.
    const double end = made * r + p;
    const uint32_t advance = uint32_t(end);
    dsp_ring_advance(dsp, advance);
    audio_stats_consume(advance);
    state.position = end - advance;

    if (made < count) {
        resampler_restart_priming(state);
        audio_stats_underflow(uint64_t(count - made));
        write_fade_out(state, out + 2 * made, count - made);
    }
    return made;
}

void resampler_restart_priming(Resampler& state) {
    state.priming = true;
    state.position = 0;
    state.smoothed_fill = -1;
    state.fade_in_active = true;
    state.fade_in_count = 0;
    state.fade_out_left = kFadeFrames;
}
