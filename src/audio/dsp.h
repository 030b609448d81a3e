#pragma once
// The S-DSP: eight BRR voices with pitch, Gaussian interpolation, ADSR/GAIN
// envelopes, noise, a stereo mix and the echo unit; one stereo sample per call
// of dsp_sample, pushed into the sample ring the host output drains.
#include <cstdint>

struct ShadowMixer;

constexpr uint32_t kSampleRingFrames = 8192;

enum EnvState : uint8_t { kEnvAttack = 0, kEnvDecay = 1, kEnvSustain = 2, kEnvRelease = 4 };
enum EnvRate : uint8_t { kRateAttack = 0, kRateDecay = 1, kRateSustain = 2, kRateGain = 3 };

struct Voice {
    uint16_t pitch;
    uint16_t pitch_counter;   // bits 15-12 sample in block, bits 11-4 interpolation position
    bool pitch_mod;
    int16_t decode_buffer[19];  // 3 samples of the previous block, then the current 16
    uint8_t srcn;
    uint16_t decode_offset;
    uint8_t prev_flags;
    int16_t old, older;
    bool use_noise;
    uint16_t rates[4];
    uint16_t rate_counter;
    uint8_t env_state;
    uint16_t sustain_level;
    bool use_gain;
    uint8_t gain_mode;
    bool direct_gain;
    uint16_t gain_value;
    uint16_t gain;
    bool key_on;
    bool key_off;
    int16_t sample_out;
    int8_t vol_l, vol_r;
    bool echo_on;
};

struct StereoFrame {
    int16_t left, right;
};

struct SDsp {
    uint8_t* ram;
    bool suppress_output;
    ShadowMixer* shadow;  // the optional second mixer, or null; kept across resets
    uint8_t regs[128];
    Voice voices[8];
    uint16_t dir_page;
    bool even_cycle;
    bool mute;
    bool reset_flag;
    int8_t master_vol_l, master_vol_r;
    int16_t noise_sample;
    uint16_t noise_rate;
    uint16_t noise_counter;
    bool echo_writes;
    int8_t echo_vol_l, echo_vol_r, feedback;
    uint16_t echo_base;
    uint16_t echo_delay;
    uint16_t echo_remain;
    uint16_t echo_index;
    uint8_t fir_index;
    int8_t fir[8];
    int16_t fir_buffer_l[8], fir_buffer_r[8];
    StereoFrame ring[kSampleRingFrames];
    uint32_t ring_write, ring_read;
    // Output statistics for the host audio report (not part of saved state).
    uint64_t samples_produced;
    uint64_t samples_dropped;
};

extern const uint16_t kDspRateTable[32];

uint8_t dsp_read(const SDsp& dsp, uint8_t reg);
void dsp_write(SDsp& dsp, uint8_t reg, uint8_t value);
void dsp_sample(SDsp& dsp);
void dsp_reset(SDsp& dsp);

// Sample ring, consumer side (the caller holds the audio lock).
inline uint32_t dsp_ring_fill(const SDsp& dsp) { return dsp.ring_write - dsp.ring_read; }
inline StereoFrame dsp_ring_peek(const SDsp& dsp, uint32_t k) {
    return dsp.ring[(dsp.ring_read + k) & (kSampleRingFrames - 1)];
}
void dsp_ring_advance(SDsp& dsp, uint32_t frames);
