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
#include <emmintrin.h>

#include <array>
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

// The cubic through the three newest of the four samples the Gaussian step
// reads, as weights for those four samples (the oldest weighs 0), one row per
// interpolation position. The weights sum to one half.
struct alignas(16) ShadowCubicRow {
    float weight[4];
};
extern const std::array<ShadowCubicRow, 256> kShadowCubic;

// The S-DSP's sample step builds the same mix voice by voice while each
// voice's state is at hand (shadow_add_voice, then shadow_master), and hands
// it over with shadow_take, which does the rest of shadow_process.
//
// The four lanes of each sum hold the weighted samples of all voices, the
// oldest to the newest, in units of 2048 x 64 (envelope and voice volume); a
// noise voice puts its value in the first lane.
struct ShadowSums {
    __m128 left = _mm_setzero_ps(), right = _mm_setzero_ps();
};
inline void shadow_add_voice(const Voice& v, int noise_sample, ShadowSums& sums) {
    // A silent voice adds exactly nothing.
    if (v.gain == 0) return;
    __m128 weighted;
    if (v.use_noise) {
        weighted = _mm_set_ss(float(noise_sample));
    } else {
        const int16_t* s = &v.decode_buffer[v.pitch_counter >> 12];
        const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
        const __m128 samples = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16));
        weighted = _mm_mul_ps(samples, _mm_load_ps(kShadowCubic[(v.pitch_counter >> 4) & 255].weight));
    }
    // Envelope times voice volume is exact in a float (below 2^24).
    sums.left = _mm_add_ps(sums.left, _mm_mul_ps(weighted, _mm_set1_ps(float(v.gain * v.vol_l))));
    sums.right = _mm_add_ps(sums.right, _mm_mul_ps(weighted, _mm_set1_ps(float(v.gain * v.vol_r))));
}
inline void shadow_master(const ShadowMixer& mixer, const SDsp& dsp, const ShadowSums& sums, float& left,
                          float& right) {
    // Both horizontal sums at once: {l0+l2, r0+r2, l1+l3, r1+r3}, then the halves.
    const __m128 pairs = _mm_add_ps(_mm_unpacklo_ps(sums.left, sums.right), _mm_unpackhi_ps(sums.left, sums.right));
    const __m128 total = _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs));
    constexpr float kUnit = 1.0f / (2048.0f * 64.0f * 128.0f);  // envelope, voice and master volume
    left = _mm_cvtss_f32(total) * float(dsp.master_vol_l) * kUnit * mixer.gain;
    right = _mm_cvtss_f32(_mm_shuffle_ps(total, total, 1)) * float(dsp.master_vol_r) * kUnit * mixer.gain;
}

// The rare steps of shadow_take: every 64th sample the levels go to the
// histories (and a full window is judged); a degrade message is printed.
void shadow_record_levels(ShadowMixer& mixer);
void shadow_print_pending(ShadowMixer& mixer);

inline int shadow_clamp_sample(float value) {
    if (!(value > -32768.0f)) return -32768;  // also NaN
    if (value > 32767.0f) return 32767;
    return int(value);
}

inline void shadow_take(ShadowMixer& mixer, const SDsp& dsp, float shadow_left, float shadow_right, int& left,
                        int& right) {
    // The four smoothed levels move together, each towards the magnitude of
    // its sample scaled to +-1.
    constexpr float kEnvelopeRate = 0.0075f;
    const __m128 scaled = _mm_mul_ps(_mm_setr_ps(float(left), float(right), shadow_left, shadow_right),
                                     _mm_set1_ps(1.0f / 32768.0f));
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), scaled);
    const __m128 levels = _mm_loadu_ps(mixer.envelopes);
    _mm_storeu_ps(mixer.envelopes,
                  _mm_add_ps(levels, _mm_mul_ps(_mm_set1_ps(kEnvelopeRate), _mm_sub_ps(magnitude, levels))));
    if (++mixer.decimation_counter >= kShadowDecimation) shadow_record_levels(mixer);
    // A speculative frame's degrade is rolled back with the mixer's state and
    // happens again in the real frame, which prints it.
    if (mixer.pending_message[0] && !dsp.suppress_output) shadow_print_pending(mixer);
    if (mixer.armed && mixer.engaged) {
        left = shadow_clamp_sample(shadow_left);
        right = shadow_clamp_sample(shadow_right);
    }
}

// Best lagged correlation of the shadow against the canonical envelope
// histories of a full window (1 when the canonical series are flat).
double shadow_window_correlation(const ShadowMixer& mixer);
// The verdict of one window with correlation `k` and level ratio `r`:
// calibration, engagement, the fail counter and degradation.
void shadow_window_verdict(ShadowMixer& mixer, double k, double r);

// The mixer's whole state, for the run-ahead snapshot.
void shadow_mixer_state(StateStream& stream, ShadowMixer& mixer);
