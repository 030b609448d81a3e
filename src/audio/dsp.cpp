/*
 * Produces one S-DSP stereo sample per dsp_sample call. Each of eight voices steps its pitch
 * counter through BRR blocks decoded from APU RAM, interpolates, applies its envelope and adds
 * into the main and echo mixes. The echo unit then filters a delay ring kept in the same RAM and
 * feeds the result back into it. dsp_write decodes register writes into Voice and SDsp fields and
 * stores the raw byte for dsp_read. Samples go into an 8192-frame ring that the host side drains
 * with dsp_ring_peek and dsp_ring_advance. even_cycle flips every sample, so key-on and key-off
 * act only on every other sample.
 */
#include "audio/dsp.h"

#include <cstring>

#include "audio/audio_stats.h"
#include "audio/brr.h"
#include "audio/gaussian_table.h"
#include "audio/shadow_mixer.h"

// Periods in samples; 0 means the envelope or noise never steps.
const uint16_t kDspRateTable[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                    192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                                    16,  12,   10,   8,    6,    5,   4,   3,   2,   1};

namespace {

// KON always reads back as 0. A write to ENDX clears all its flags.
constexpr uint8_t kRegKon = 0x4C;
constexpr uint8_t kRegEndx = 0x7C;

inline int clamp16(int v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

// Level after one step in the current mode, before clamping.
inline int envelope_next(const Voice& v) {
    int gain = v.gain;
    int mode;  // 0 linear down, 1 exponential down, 2 linear up, 3 bent up, 4 attack
    if (v.use_gain)
        mode = v.gain_mode;
    else
        mode = v.env_state == kEnvAttack ? 4 : 1;
    switch (mode) {
    case 0: return gain - 32;
    // Exponential decrease, for example gain 2047 becomes 2047 - 7 - 1 = 2039; gain 0 stays at 0.
    case 1: return gain - ((gain - 1) >> 8) - 1;
    case 2: return gain + 32;
    // Bent line: +32 below 0x600, then +8.
    case 3: return gain + (gain < 0x600 ? 32 : 8);
    // ADSR attack adds 32 per step, or 1024 when the attack period is 1, which only attack setting
    // 15 gives (table entry 31).
    default: return gain + (v.rates[kRateAttack] == 1 ? 1024 : 32);
    }
}

// Clamps the level to 0..2047 and then moves the ADSR state: attack ends at 0x7E0 (ADSR mode
// only), and decay ends once the level drops below sustain_level.
inline void envelope_step(Voice& v, int gain) {
    if (gain < 0) gain = 0;
    if (gain > 2047) gain = 2047;
    if (v.env_state == kEnvAttack && !v.use_gain && gain >= 0x7E0)
        v.env_state = kEnvDecay;
    else if (v.env_state == kEnvDecay && gain < v.sustain_level)
        v.env_state = kEnvSustain;
    v.gain = uint16_t(gain);
}

// prev_out is the previous voice's output, used for pitch modulation, which is why voice 0 is
// never modulated.
void voice_step(SDsp& dsp, Voice& v, int index, int prev_out) {
    unsigned step = v.pitch;
    if (index > 0 && v.pitch_mod) {
        // For example, prev_out 0 keeps step unchanged, -16384 gives step 0, and 16383 nearly
        // doubles it. The result is capped at 14 bits.
        step = unsigned(((prev_out >> 4) + 1024) * int(step)) >> 10;
        if (step > 0x3FFF) step = 0x3FFF;
    }
    unsigned counter = v.pitch_counter + step;
    // Passing 0xFFFF means all 16 samples of the block are used up. If the finished block had its
    // end flag set, the next block comes from the loop address in the directory entry (+2) and the
    // voice's ENDX bit is set. End without the loop flag (flags 1) also sends the voice to release
    // at level 0.
    if (counter > 0xFFFF) {
        if (v.prev_flags & 1) {
            uint16_t entry = uint16_t(dsp.dir_page + v.srcn * 4 + 2);
            v.decode_offset = uint16_t(dsp.ram[entry] | dsp.ram[uint16_t(entry + 1)] << 8);
            if (v.prev_flags == 1) {
                v.env_state = kEnvRelease;
                v.gain = 0;
            }
            dsp.regs[kRegEndx] |= uint8_t(1 << index);
        }
        brr_decode_block(v, dsp.ram);
    }
    // Truncating to 16 bits keeps the position inside the new block, for example 0x10800 becomes
    // 0x0800.
    v.pitch_counter = uint16_t(counter);

    // The sample only counts at a level above zero, so a silent voice skips
    // the interpolation; a key-on replaces the buffer, so it takes it first.
    auto input = [&] {
        return v.use_noise ? dsp.noise_sample
                           : gaussian_interpolate(&v.decode_buffer[v.pitch_counter >> 12], (v.pitch_counter >> 4) & 255);
    };
    const bool keying_on = dsp.even_cycle && !v.key_off && v.key_on;
    int s = keying_on ? input() : 0;

    // Key-off is checked first, so with both set the voice releases and key_on stays pending until
    // the KOFF bit is cleared. key_off itself stays as written.
    if (dsp.even_cycle) {
        if (v.key_off) {
            v.env_state = kEnvRelease;
        } else if (v.key_on) {
            v.key_on = false;
            v.prev_flags = 0;
            uint16_t entry = uint16_t(dsp.dir_page + v.srcn * 4);
            v.decode_offset = uint16_t(dsp.ram[entry] | dsp.ram[uint16_t(entry + 1)] << 8);
            // The chip decodes the first block at key-on and plays from its
            // first sample, so a voice starts at once whatever its pitch
            // counter held (a pitch-0 voice holds that first sample).
            std::memset(v.decode_buffer, 0, sizeof v.decode_buffer);
            // 0x3000 reads decode_buffer[3], the new block's first sample, at fraction 0.
            v.pitch_counter = 0x3000;
            brr_decode_block(v, dsp.ram);
            v.gain = 0;
            v.env_state = kEnvAttack;
        }
    }
    // While the FLG reset bit is set, every voice is held in release at level 0.
    if (dsp.reset_flag) {
        v.env_state = kEnvRelease;
        v.gain = 0;
    }

    // Direct gain sets the level outright. Release lowers it by 8 every sample whatever the rates
    // are, so a full 2047 level takes 256 samples to reach 0.
    if (v.env_state != kEnvRelease && v.use_gain && v.direct_gain) {
        v.gain = v.gain_value;
    } else if (v.env_state == kEnvRelease) {
        v.gain = uint16_t(v.gain > 8 ? v.gain - 8 : 0);
    } else {
        // The GAIN rate in GAIN mode; otherwise the attack, decay or sustain rate by state.
        uint16_t period = v.use_gain ? v.rates[kRateGain] : v.rates[v.env_state < 2 ? v.env_state : 2];
        int next = envelope_next(v);
        // The attack phase kept while a GAIN mode runs ends as soon as the
        // next step would leave 0..2047, whether that step is due or not.
        if (v.use_gain && v.env_state == kEnvAttack && (next < 0 || next > 2047)) v.env_state = kEnvDecay;
        // rate_counter counts samples and the step lands when it reaches the period; period 0
        // never steps.
        if (period != 0 && ++v.rate_counter >= period) {
            v.rate_counter = 0;
            envelope_step(v, next);
        }
    }

    if (!keying_on && v.gain != 0) s = input();
    uint8_t* regs = &dsp.regs[index * 16];
    // ENVX is gain >> 4 (0..127) and OUTX takes the top bits of the product. For example, s =
    // 16383 at gain 2047 gives sample_out 16375.
    regs[8] = uint8_t(v.gain >> 4);
    regs[9] = uint8_t((s * v.gain) >> 18);
    v.sample_out = int16_t((s * v.gain) >> 11);
}

// Reads the oldest echo frame at echo_base + index * 4 into the FIR history, halved. It runs the
// 8-tap filter and adds the result to the output at echo volume. If echo writes are on, it stores
// the echo input plus feedback back in the same place. The index cycles over echo_delay frames of
// 4 bytes.
void echo_step(SDsp& dsp, int& left, int& right, int echo_in_l, int echo_in_r) {
    // The length is latched on the first sample of each pass, so an EDL write
    // made while the position sits at 0 (always, with EDL 0) counts at once.
    if (dsp.echo_index == 0) dsp.echo_remain = dsp.echo_delay;
    // 16-bit arithmetic keeps the address inside the 64 KiB of RAM.
    uint16_t a = uint16_t(dsp.echo_base + dsp.echo_index * 4);
    uint8_t* ram = dsp.ram;
    int fi = dsp.fir_index;
    dsp.fir_buffer_l[fi] = int16_t(ram[a] | ram[uint16_t(a + 1)] << 8) >> 1;
    dsp.fir_buffer_r[fi] = int16_t(ram[uint16_t(a + 2)] | ram[uint16_t(a + 3)] << 8) >> 1;

    int sum_l = 0, sum_r = 0;
    for (int k = 0; k < 7; k++) {
        // Slots fi+1..fi+7 are the seven older entries, oldest first, taken with fir[0..6]. fir[7]
        // goes to the newest at fi. The seven-tap sum is cut to 16 bits before the last addition,
        // which is the only one clamped.
        int slot = (fi + 1 + k) & 7;
        sum_l += dsp.fir[k] * dsp.fir_buffer_l[slot] >> 6;
        sum_r += dsp.fir[k] * dsp.fir_buffer_r[slot] >> 6;
    }
    int y_l = clamp16(int16_t(sum_l) + int16_t(dsp.fir[7] * dsp.fir_buffer_l[fi] >> 6)) & ~1;
    int y_r = clamp16(int16_t(sum_r) + int16_t(dsp.fir[7] * dsp.fir_buffer_r[fi] >> 6)) & ~1;

    left = clamp16(left + (dsp.echo_vol_l * y_l >> 7));
    right = clamp16(right + (dsp.echo_vol_r * y_r >> 7));

    if (dsp.echo_writes) {
        int in_l = clamp16(echo_in_l + (dsp.feedback * y_l >> 7)) & ~1;
        int in_r = clamp16(echo_in_r + (dsp.feedback * y_r >> 7)) & ~1;
        ram[a] = uint8_t(in_l);
        ram[uint16_t(a + 1)] = uint8_t(in_l >> 8);
        ram[uint16_t(a + 2)] = uint8_t(in_r);
        ram[uint16_t(a + 3)] = uint8_t(in_r >> 8);
    }

    dsp.echo_index++;
    dsp.fir_index = uint8_t((fi + 1) & 7);
    // When the countdown reaches 0, the next sample starts again at the ring's base.
    if (--dsp.echo_remain == 0) dsp.echo_index = 0;
}

}  // namespace

// Registers are masked to 7 bits. ENVX, OUTX and ENDX read back what voice_step stored there.
uint8_t dsp_read(const SDsp& dsp, uint8_t reg) { return reg == kRegKon ? 0 : dsp.regs[reg & 0x7F]; }

// Two switches both run: the low nibble picks a per-voice register (0..7) or a FIR coefficient
// (F), and the full address picks a global register. For example, 0x0C falls through the first
// switch and sets the master volume in the second.
void dsp_write(SDsp& dsp, uint8_t reg, uint8_t value) {
    reg &= 0x7F;
    Voice& v = dsp.voices[reg >> 4];
    switch (reg & 15) {
    case 0x0: v.vol_l = int8_t(value); break;
    case 0x1: v.vol_r = int8_t(value); break;
    case 0x2: v.pitch = uint16_t((v.pitch & 0x3F00) | value); break;
    // The high byte is masked so pitch stays 14 bits.
    case 0x3: v.pitch = uint16_t(((value << 8) & 0x3FFF) | (v.pitch & 0xFF)); break;
    case 0x4: v.srcn = value; break;
    case 0x5:
        // Attack uses odd entries 1..31 and decay uses entries 16..30; for example, attack 15
        // gives entry 31, a period of 1. Bit 7 clear selects GAIN mode.
        v.rates[kRateAttack] = kDspRateTable[(value & 15) * 2 + 1];
        v.rates[kRateDecay] = kDspRateTable[((value >> 4) & 7) * 2 + 16];
        v.use_gain = !(value & 0x80);
        break;
    case 0x6:
        v.rates[kRateSustain] = kDspRateTable[value & 31];
        // (SL + 1) * 256, for example SL 3 gives 1024. Decay turns to sustain once the level falls
        // below this.
        v.sustain_level = uint16_t(((value >> 5) + 1) * 256);
        break;
    case 0x7:
        v.direct_gain = !(value & 0x80);
        if (v.direct_gain) {
            // Direct gain 0..127 is scaled by 16 to the 11-bit level, 0..2032.
            v.gain_value = uint16_t((value & 0x7F) * 16);
        } else {
            // Bits 5-6 select the mode numbering used by envelope_next.
            v.gain_mode = (value >> 5) & 3;
            v.rates[kRateGain] = kDspRateTable[value & 31];
        }
        break;
    // Register xF is FIR tap x, 0..7.
    case 0xF: dsp.fir[reg >> 4] = int8_t(value); break;
    default: break;
    }
    switch (reg) {
    case 0x0C: dsp.master_vol_l = int8_t(value); break;
    case 0x1C: dsp.master_vol_r = int8_t(value); break;
    case 0x2C: dsp.echo_vol_l = int8_t(value); break;
    case 0x3C: dsp.echo_vol_r = int8_t(value); break;
    case 0x0D: dsp.feedback = int8_t(value); break;
    case 0x2D:
        for (int k = 0; k < 8; k++) dsp.voices[k].pitch_mod = value >> k & 1;
        break;
    case 0x3D:
        for (int k = 0; k < 8; k++) dsp.voices[k].use_noise = value >> k & 1;
        break;
    case 0x4C:
        // KON only sets flags, so writing 0 does not cancel a pending key-on; voice_step clears it
        // when the key-on happens.
        for (int k = 0; k < 8; k++)
            if (value >> k & 1) dsp.voices[k].key_on = true;
        break;
    case 0x4D:
        for (int k = 0; k < 8; k++) dsp.voices[k].echo_on = value >> k & 1;
        break;
    case 0x5C:
        for (int k = 0; k < 8; k++) dsp.voices[k].key_off = value >> k & 1;
        break;
    case 0x5D: dsp.dir_page = uint16_t(value << 8); break;
    case 0x6C:
        dsp.reset_flag = value >> 7 & 1;
        dsp.mute = value >> 6 & 1;
        dsp.echo_writes = !(value & 0x20);
        dsp.noise_rate = kDspRateTable[value & 31];
        break;
    case 0x6D: dsp.echo_base = uint16_t(value << 8); break;
    // EDL 0 means a one-frame ring, otherwise 512 frames per step, for example 5 gives 2560 frames
    // or 10240 bytes.
    case 0x7D: dsp.echo_delay = (value & 15) ? uint16_t((value & 15) * 512) : 1; break;
    default: break;
    }
    // Writing ENDX stores 0; every other register keeps the raw byte.
    dsp.regs[reg] = reg == kRegEndx ? 0 : value;
}

// Voices run in order 0..7 so each can be modulated by the one before. Voice outputs are scaled by
// volume >> 6 and clamped after every addition, then scaled by master volume >> 7. With a shadow
// mixer set, its own sums and the main mix go to it before the echo step.
void dsp_sample(SDsp& dsp) {
    int left = 0, right = 0, echo_l = 0, echo_r = 0;
    int prev_out = 0;
    ShadowMixer* const shadow = dsp.shadow;
    ShadowSums shadow_sums;
    for (int k = 0; k < 8; k++) {
        Voice& v = dsp.voices[k];
        voice_step(dsp, v, k, prev_out);
        if (shadow) shadow_add_voice(v, dsp.noise_sample, shadow_sums);
        prev_out = v.sample_out;
        // For example, a sample of 16000 at volume 127 gives 31750.
        int out_l = v.sample_out * v.vol_l >> 6;
        int out_r = v.sample_out * v.vol_r >> 6;
        left = clamp16(left + out_l);
        right = clamp16(right + out_r);
        if (v.echo_on) {
            echo_l = clamp16(echo_l + out_l);
            echo_r = clamp16(echo_r + out_r);
        }
    }
    left = clamp16(left * dsp.master_vol_l >> 7);
    right = clamp16(right * dsp.master_vol_r >> 7);
    if (shadow) {
        float shadow_left, shadow_right;
        shadow_master(*shadow, dsp, shadow_sums, shadow_left, shadow_right);
        shadow_take(*shadow, dsp, shadow_left, shadow_right, left, right);
    }

    echo_step(dsp, left, right, echo_l, echo_r);

    // Muting comes after the echo step, so the echo ring keeps updating while muted.
    if (dsp.mute) left = right = 0;

    // 15-bit noise shift register: bit 14 becomes bit 0 XOR bit 1 and the rest shift right; the
    // result is sign-extended from bit 14. It steps every noise_rate samples and never steps at
    // rate 0.
    if (dsp.noise_rate != 0 && ++dsp.noise_counter >= dsp.noise_rate) {
        dsp.noise_counter = 0;
        int old = dsp.noise_sample;
        int next = ((old >> 1) & 0x3FFF) | (((old ^ (old >> 1)) & 1) << 14);
        dsp.noise_sample = int16_t(next << 1) >> 1;
    }

    dsp.samples_produced++;
    if (!dsp.suppress_output) {
        // The ring is full when the write position is 8192 ahead of the read position; the new
        // sample is then counted as dropped and not stored.
        const bool dropped = dsp.ring_write - dsp.ring_read >= kSampleRingFrames;
        if (!dropped) {
            dsp.ring[dsp.ring_write & (kSampleRingFrames - 1)] = {int16_t(left), int16_t(right)};
            dsp.ring_write++;
        } else {
            dsp.samples_dropped++;
        }
        audio_stats_sample(int16_t(left), int16_t(right), dropped, dsp.ring_write - dsp.ring_read);
    }
    // Flipped after the sample, so key handling alternates between samples.
    dsp.even_cycle = !dsp.even_cycle;
}

// Zeroes everything except the ram and shadow pointers, which includes the ring and
// suppress_output. All ENDX bits are set, and mute and reset stay on until FLG is written.
void dsp_reset(SDsp& dsp) {
    uint8_t* ram = dsp.ram;
    ShadowMixer* shadow = dsp.shadow;
    std::memset(&dsp, 0, sizeof dsp);
    dsp.ram = ram;
    dsp.shadow = shadow;
    dsp.regs[kRegEndx] = 0xFF;
    dsp.mute = true;
    dsp.reset_flag = true;
    dsp.noise_sample = -16384;
    dsp.echo_delay = 1;
    dsp.echo_remain = 1;
}

void dsp_ring_advance(SDsp& dsp, uint32_t frames) {
    uint32_t fill = dsp.ring_write - dsp.ring_read;
    // Capped at the fill, so the read position never passes the write position.
    dsp.ring_read += frames < fill ? frames : fill;
}
