#pragma once
// The S-DSP shadow mixer: an optional second mix of the eight voices in
// floating point, with cubic instead of Gaussian interpolation and no
// intermediate clamping. It follows the integer mix over windows of 65536
// samples (about two seconds) by comparing smoothed levels, and only while
// the windows keep agreeing does its output replace the integer dry mix. On
// divergence it falls back to the integer mix and must earn its way back
// with a longer run of good windows each time (1, 2, 4, 8, then 16).
//
// Armed by CORVANE_AUDIO_SHADOW (any value but "0"). Its state survives
// console resets and save-state loads; the run-ahead rollback restores it
// with the rest of the in-memory snapshot.
#include <cstdint>

#include "audio/dsp.h"

class StateStream;

constexpr uint32_t kShadowHistoryEntries = 1024;  // one window
constexpr uint32_t kShadowDecimation = 64;        // samples per history entry
constexpr uint32_t kShadowMaxStreak = 16;
constexpr int kShadowMessageSize = 160;

struct ShadowMixer {
    float envelopes[4];  // canonical left, right, shadow left, right: smoothed absolute levels
    float canon_history[kShadowHistoryEntries][2];
    float shadow_history[kShadowHistoryEntries][2];
    uint32_t history_count;
    uint32_t decimation_counter;
    uint32_t fail_counter;  // net bad windows while engaged
    float gain;             // level correction of the shadow output
    bool calibrated;
    float calibration_ratios[3];
    uint32_t calibration_count;
    bool engaged;
    uint32_t required_streak;
    uint32_t good_streak;
    char pending_message[kShadowMessageSize];
    bool armed;
};

// A mixer when CORVANE_AUDIO_SHADOW asks for one (printing the ARMED line),
// else null.
ShadowMixer* shadow_create();
void shadow_destroy(ShadowMixer* mixer);

// One output sample: the canonical pair after master volume, replaced by the
// shadow mix while engaged.
void shadow_process(ShadowMixer& mixer, const SDsp& dsp, int& left, int& right);

// The shadow mix of the voices as they stand now (left, right), before clamping.
void shadow_mix(const ShadowMixer& mixer, const SDsp& dsp, float& left, float& right);

// The S-DSP's sample step builds the same mix voice by voice while each
// voice's state is at hand (shadow_add_voice, then shadow_master), and hands
// it over with shadow_take, which does the rest of shadow_process.
//
// One voice's share before master volume and the gain, in units of 2048 x 64
// (envelope and voice volume): the noise value, or the cubic through the
// three newest of the four samples the Gaussian step reads.
inline void shadow_add_voice(const Voice& v, int noise_sample, float& left, float& right) {
    float value;
    if (v.use_noise) {
        value = float(noise_sample);
    } else {
        const int16_t* s = &v.decode_buffer[v.pitch_counter >> 12];
        // The coefficients are exact in integers; only the powers of t round.
        const int a = 2 * s[2], b = s[3] - s[1], c = 2 * s[1] - 5 * s[2] + 3 * s[3], d = -s[1] + 3 * s[2] - 2 * s[3];
        const float t = float((v.pitch_counter >> 4) & 255) * (1.0f / 256.0f);
        value = 0.25f * (float(a) + t * (float(b) + t * (float(c) + t * float(d))));
    }
    // Envelope times voice volume is exact in a float (below 2^24).
    left += value * float(v.gain * v.vol_l);
    right += value * float(v.gain * v.vol_r);
}
inline void shadow_master(const ShadowMixer& mixer, const SDsp& dsp, float sum_left, float sum_right, float& left,
                          float& right) {
    constexpr float kUnit = 1.0f / (2048.0f * 64.0f * 128.0f);  // envelope, voice and master volume
    left = sum_left * float(dsp.master_vol_l) * kUnit * mixer.gain;
    right = sum_right * float(dsp.master_vol_r) * kUnit * mixer.gain;
}
void shadow_take(ShadowMixer& mixer, const SDsp& dsp, float shadow_left, float shadow_right, int& left, int& right);
// Best lagged correlation of the shadow against the canonical envelope
// histories of a full window (1 when the canonical series are flat).
double shadow_window_correlation(const ShadowMixer& mixer);
// The verdict of one window with correlation `k` and level ratio `r`:
// calibration, engagement, the fail counter and degradation.
void shadow_window_verdict(ShadowMixer& mixer, double k, double r);

// The mixer's whole state, for the run-ahead snapshot.
void shadow_mixer_state(StateStream& stream, ShadowMixer& mixer);
