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

struct SDsp;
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
// shadow mix while engaged. Runs on every S-DSP sample.
void shadow_process(ShadowMixer& mixer, const SDsp& dsp, int& left, int& right);

// The shadow mix of the voices as they stand now (left, right), before clamping.
void shadow_mix(const ShadowMixer& mixer, const SDsp& dsp, float& left, float& right);
// Best lagged correlation of the shadow against the canonical envelope
// histories of a full window (1 when the canonical series are flat).
double shadow_window_correlation(const ShadowMixer& mixer);
// The verdict of one window with correlation `k` and level ratio `r`:
// calibration, engagement, the fail counter and degradation.
void shadow_window_verdict(ShadowMixer& mixer, double k, double r);

// The mixer's whole state, for the run-ahead snapshot.
void shadow_mixer_state(StateStream& stream, ShadowMixer& mixer);
