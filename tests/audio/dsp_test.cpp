// S-DSP: BRR decoding, interpolation, envelopes, key-on/off timing, noise,
// echo and the sample ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <tuple>
#include <vector>

#include "audio/brr.h"
#include "audio/dsp.h"
#include "audio/gaussian_table.h"

namespace {

// A DSP over its own 64 KiB RAM, with a sample directory at $1000.
class DspTest : public ::testing::Test {
protected:
    void SetUp() override {
        ram_ = std::make_unique<uint8_t[]>(65536);
        dsp_ = std::make_unique<SDsp>();
        dsp_->ram = ram_.get();
        dsp_reset(*dsp_);
        write(0x5D, 0x10);
    }
    SDsp& dsp() { return *dsp_; }
    uint8_t* ram() { return ram_.get(); }
    void write(uint8_t reg, uint8_t value) { dsp_write(*dsp_, reg, value); }
    void run(int samples) {
        for (int k = 0; k < samples; k++) dsp_sample(*dsp_);
    }
    // Directory entry `srcn`: start and loop address.
    void directory(int srcn, uint16_t start, uint16_t loop) {
        uint8_t* e = &ram_[0x1000 + srcn * 4];
        e[0] = uint8_t(start);
        e[1] = uint8_t(start >> 8);
        e[2] = uint8_t(loop);
        e[3] = uint8_t(loop >> 8);
    }
    // One BRR block: header and all 16 nibbles equal to `nibble`.
    void block(uint16_t at, uint8_t header, int nibble) {
        ram_[at] = header;
        uint8_t n = uint8_t(nibble & 15);
        std::memset(&ram_[at + 1], n << 4 | n, 8);
    }
    // Voice 0 plays a silent looping block at $2000 with pitch $1000.
    void silent_voice() {
        directory(0, 0x2000, 0x2000);
        block(0x2000, 0x03, 0);
        write(0x02, 0x00);
        write(0x03, 0x10);
        write(0x6C, 0x20);  // reset off, unmuted, echo writes off
    }

    std::unique_ptr<uint8_t[]> ram_;
    std::unique_ptr<SDsp> dsp_;
};

// ---- BRR ----

struct BrrCase {
    const char* name;
    uint8_t header;
    int nibble;
    int16_t old, older;
    int16_t expected_first;
};

TEST_F(DspTest, BrrFiltersClampAndWrap) {
    const BrrCase cases[] = {
        {"filter 0 shift 12 positive", 0xC0, 7, 0, 0, 14336},
        {"filter 0 shift 12 negative", 0xC0, -8, 0, 0, -16384},
        {"filter 0 shift 0", 0x00, 5, 0, 0, 2},
        {"shift 13 negative", 0xD0, -1, 0, 0, -2048},
        {"shift 15 positive", 0xF0, 7, 0, 0, 0},
        {"filter 1", 0x04, 0, 1000, 0, 937},
        {"filter 2", 0x08, 0, 1000, 500, 1437},
        {"filter 3", 0x0C, 0, 1000, 500, 1389},
        {"filter 1 wraps to 15 bits", 0xC4, 7, 16383, 0, -3073},
        {"filter 2 clamps then wraps", 0xC8, 7, 16383, -16384, -1},
    };
    for (const BrrCase& c : cases) {
        Voice v{};
        v.decode_offset = 0x3000;
        v.old = c.old;
        v.older = c.older;
        block(0x3000, c.header, c.nibble);
        brr_decode_block(v, ram());
        EXPECT_EQ(v.decode_buffer[3], c.expected_first) << c.name;
        EXPECT_EQ(v.prev_flags, c.header & 3) << c.name;
        EXPECT_EQ(v.decode_offset, 0x3009) << c.name;
    }
}

TEST_F(DspTest, BrrBlockKeepsHistoryAndWrapsAddress) {
    Voice v{};
    for (int k = 0; k < 19; k++) v.decode_buffer[k] = int16_t(k);
    // A block at $FFFB runs over the end of RAM into $0000.
    v.decode_offset = 0xFFFB;
    ram()[0xFFFB] = 0xC3;
    std::memset(&ram()[0xFFFC], 0x12, 4);
    std::memset(&ram()[0x0000], 0x7F, 4);
    brr_decode_block(v, ram());
    EXPECT_EQ(v.decode_buffer[0], 16);
    EXPECT_EQ(v.decode_buffer[2], 18);
    EXPECT_EQ(v.decode_buffer[3], 2048);    // nibble 1
    EXPECT_EQ(v.decode_buffer[4], 4096);    // nibble 2
    EXPECT_EQ(v.decode_buffer[11], 14336);  // first byte after the wrap: nibble 7
    EXPECT_EQ(v.decode_buffer[18], -2048);  // nibble $F
    EXPECT_EQ(v.old, -2048);
    EXPECT_EQ(v.older, 14336);
    EXPECT_EQ(v.decode_offset, 0x0004);
    EXPECT_EQ(v.prev_flags, 3);
}

// ---- Interpolation ----

TEST(Gaussian, KnownSampleRuns) {
    struct Case {
        int16_t b[4];
        int f;
        int expected;
    };
    const Case cases[] = {
        {{1000, 1000, 1000, 1000}, 0, 1000},
        {{1000, 1000, 1000, 1000}, 128, 999},
        {{0, 16383, 0, 0}, 0, 10439},
        {{0, 0, 16383, 0}, 255, 10439},
        {{-300, 1200, -5000, 7000}, 77, -1046},
        // The first three products overflow 16 bits before the last term is added.
        {{16383, 16383, 16383, 16383}, 0, -16378},
        {{16383, 16383, 16383, 16383}, 128, 16382},
        {{-16384, -16384, -16384, -16384}, 128, -16384},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gaussian_interpolate(c.b, c.f), c.expected) << c.b[0] << " " << c.b[3] << " f=" << c.f;
    EXPECT_EQ(kGaussianTable[0], 0);
    EXPECT_EQ(kGaussianTable[511], 1305);
}

// ---- Envelopes ----

struct EnvelopeCase {
    const char* name;
    uint8_t adsr1, adsr2, gain_start, gain_run;  // gain_run 0: keep gain_start
    int warmup;                                   // samples after key-on before measuring
    int period;
    std::function<int(int)> next;  // expected gain after one step
    int samples;
};

int exp_down(int g) { return g - ((g - 1) >> 8) - 1; }

TEST_F(DspTest, EnvelopeStepsFollowTheRateTable) {
    const EnvelopeCase cases[] = {
        {"attack rate 10", 0x8A, 0xE0, 0, 0, 0, 20, [](int g) { return g + 32; }, 600},
        {"decay rate 3", 0xBF, 0x60, 0, 0, 2, 16, exp_down, 400},
        {"sustain rate 20", 0xFF, 0xF4, 0, 0, 4, 24, exp_down, 500},
        {"gain linear up", 0x00, 0, 0xCF, 0, 0, 80, [](int g) { return g + 32; }, 800},
        {"gain linear down", 0x00, 0, 0x7F, 0x90, 0, 64, [](int g) { return std::max(g - 32, 0); }, 700},
        {"gain exponential down", 0x00, 0, 0x7F, 0xB3, 0, 32, exp_down, 500},
        {"gain bent up", 0x00, 0, 0x5E, 0xFF, 0, 1, [](int g) { return std::min(g + (g < 0x600 ? 32 : 8), 2047); }, 200},
    };
    for (const EnvelopeCase& c : cases) {
        SetUp();
        silent_voice();
        write(0x05, c.adsr1);
        write(0x06, c.adsr2);
        write(0x07, c.gain_start);
        write(0x4C, 0x01);
        run(2);  // key-on is serviced on the second sample
        ASSERT_FALSE(dsp().voices[0].key_on) << c.name;
        if (c.gain_run) write(0x07, c.gain_run);
        run(c.warmup);
        const Voice& v = dsp().voices[0];
        int last_change = -1, changes = 0;
        int gain = v.gain;
        for (int k = 0; k < c.samples; k++) {
            run(1);
            if (v.gain == gain) continue;
            EXPECT_EQ(v.gain, c.next(gain)) << c.name << " at sample " << k;
            // Key-on does not restart the rate counter, so the first interval may be short.
            if (last_change >= 0) {
                EXPECT_EQ(k - last_change, c.period) << c.name << " at sample " << k;
            }
            last_change = k;
            gain = v.gain;
            changes++;
        }
        EXPECT_GT(changes, 5) << c.name;
    }
}

TEST_F(DspTest, AdsrStateTransitions) {
    silent_voice();
    write(0x05, 0xFF);  // attack 15, decay 7
    write(0x06, 0x40);  // sustain level 2 (boundary $300), sustain rate 0
    write(0x4C, 0x01);
    run(2);
    EXPECT_EQ(dsp().voices[0].gain, 1024);
    run(1);
    EXPECT_EQ(dsp().voices[0].gain, 2047);
    EXPECT_EQ(dsp().voices[0].env_state, kEnvDecay);
    run(600);
    EXPECT_EQ(dsp().voices[0].env_state, kEnvSustain);
    EXPECT_LT(dsp().voices[0].gain, 0x300);
    EXPECT_GE(dsp().voices[0].gain, 0x2F0);
    int held = dsp().voices[0].gain;
    run(100);
    EXPECT_EQ(dsp().voices[0].gain, held);  // sustain rate 0 never steps
    EXPECT_EQ(dsp().regs[0x08], held >> 4);

    // Sustain level 7 (boundary $800): the attack's last step reaches decay,
    // and only the first decay step goes on to sustain.
    SetUp();
    silent_voice();
    write(0x05, 0xFF);
    write(0x06, 0xE0);
    write(0x4C, 0x01);
    run(3);
    EXPECT_EQ(dsp().voices[0].gain, 2047);
    EXPECT_EQ(dsp().voices[0].env_state, kEnvDecay);
    run(2);  // decay rate 7 steps every second sample
    EXPECT_EQ(dsp().voices[0].gain, 2047 - 7 - 1);
    EXPECT_EQ(dsp().voices[0].env_state, kEnvSustain);
}

TEST_F(DspTest, DirectGainAndRelease) {
    silent_voice();
    write(0x05, 0x00);
    write(0x07, 0x40);
    write(0x4C, 0x01);
    run(2);
    EXPECT_EQ(dsp().voices[0].gain, 0x400);
    write(0x5C, 0x01);  // key-off: -8 every sample
    run(1);
    EXPECT_EQ(dsp().voices[0].gain, 0x400);  // odd sample: not serviced yet
    run(1);
    EXPECT_EQ(dsp().voices[0].env_state, kEnvRelease);
    EXPECT_EQ(dsp().voices[0].gain, 0x400 - 8);
    run(10);
    EXPECT_EQ(dsp().voices[0].gain, 0x400 - 88);
    run(200);
    EXPECT_EQ(dsp().voices[0].gain, 0);
}

// A GAIN mode keeps the ADSR phase: attack ends when the next step would leave
// 0..2047, checked every sample even when that step is not due (rate 0), and
// not at the $7E0 mark that ends an ADSR attack.
TEST_F(DspTest, GainEndsTheHiddenAttackWhenTheNextStepLeavesTheRange) {
    struct Case {
        const char* name;
        uint8_t direct, gain;  // direct level at key-on, then the GAIN mode to run
        int samples;
        uint16_t level;
        uint8_t state;
    };
    const Case cases[] = {
        {"rate 0 increase that would pass 2047", 0x7E, 0xC0, 2, 0x7E0, kEnvDecay},
        {"rate 0 decrease that would pass 0", 0x01, 0x80, 2, 0x010, kEnvDecay},
        {"rate 0 increase that stays in range", 0x7D, 0xC0, 2, 0x7D0, kEnvAttack},
        {"bent increase above $7E0", 0x7E, 0xFF, 3, 0x7F8, kEnvAttack},
        {"bent increase reaching the top", 0x7E, 0xFF, 4, 0x7FF, kEnvDecay},
        {"exponential decrease from $7F0", 0x7F, 0xBF, 1, 0x7E8, kEnvAttack},
    };
    for (const Case& c : cases) {
        SetUp();
        silent_voice();
        write(0x05, 0x00);
        write(0x07, c.direct);
        write(0x4C, 0x01);
        run(2);
        ASSERT_EQ(dsp().voices[0].gain, c.direct * 16) << c.name;
        write(0x07, c.gain);
        run(c.samples);
        EXPECT_EQ(dsp().voices[0].gain, c.level) << c.name;
        EXPECT_EQ(dsp().voices[0].env_state, c.state) << c.name;
    }
    // Back in ADSR mode the voice goes on from the phase GAIN left: decay.
    SetUp();
    silent_voice();
    write(0x05, 0x00);
    write(0x07, 0x7E);
    write(0x4C, 0x01);
    run(2);
    write(0x07, 0xC0);
    run(2);
    write(0x05, 0xFE);  // attack 14, decay 7
    run(8);
    EXPECT_EQ(dsp().voices[0].env_state, kEnvDecay);
    EXPECT_LT(dsp().voices[0].gain, 0x7E0);
}

// ---- Key-on and key-off timing ----

TEST_F(DspTest, KeyOnIsServicedOnEveryOtherSample) {
    silent_voice();
    write(0x05, 0x8F);
    run(1);  // now on an even sample
    write(0x4C, 0x01);
    EXPECT_EQ(dsp_read(dsp(), 0x4C), 0);
    run(1);
    EXPECT_FALSE(dsp().voices[0].key_on);
    EXPECT_EQ(dsp().voices[0].decode_offset, 0x2000 + 9);  // first block decoded at once
    EXPECT_EQ(dsp().voices[0].pitch_counter, 0x3000);      // next sample interpolates its first four

    SetUp();
    silent_voice();
    write(0x05, 0x8F);
    write(0x4C, 0x01);  // written on an odd sample: starts one sample later
    run(1);
    EXPECT_TRUE(dsp().voices[0].key_on);
    run(1);
    EXPECT_FALSE(dsp().voices[0].key_on);
}

TEST_F(DspTest, KeyedOnVoiceSoundsEvenAtPitchZero) {
    directory(0, 0x2000, 0x2000);
    block(0x2000, 0xC3, 4);
    write(0x02, 0x00);
    write(0x03, 0x00);
    write(0x05, 0x8F);
    write(0x6C, 0x20);
    write(0x4C, 0x01);
    run(4);
    // Four equal samples under the interpolation window: the output is that
    // level (the four weights sum to about 2048, halved), scaled by the gain.
    EXPECT_EQ(dsp().voices[0].pitch_counter, 0x3000);
    EXPECT_GT(dsp().voices[0].sample_out, 0);
    EXPECT_GT(int(dsp().regs[0x09]), 0);
}

TEST_F(DspTest, KeyOffHoldsReleaseAndBlocksKeyOn) {
    silent_voice();
    write(0x05, 0x8F);
    write(0x5C, 0x01);
    write(0x4C, 0x01);
    run(6);
    EXPECT_TRUE(dsp().voices[0].key_on);
    EXPECT_EQ(dsp().voices[0].env_state, kEnvRelease);
    write(0x5C, 0x00);
    run(2);
    EXPECT_FALSE(dsp().voices[0].key_on);
    EXPECT_NE(dsp().voices[0].env_state, kEnvRelease);
}

TEST_F(DspTest, EndFlagSetsEndxAtTheNextFetch) {
    directory(0, 0x2000, 0x2100);
    block(0x2000, 0xC1, 3);  // end without loop
    write(0x02, 0x00);
    write(0x03, 0x10);
    write(0x05, 0x8F);
    write(0x6C, 0x20);
    write(0x7C, 0x55);  // any write clears ENDX
    EXPECT_EQ(dsp().regs[0x7C], 0);
    write(0x4C, 0x01);
    run(2);  // key-on, serviced on the second sample, decodes the end block
    EXPECT_EQ(dsp().voices[0].prev_flags, 1);
    run(12);  // counter $3000 -> $F000: the block is still playing
    EXPECT_EQ(dsp().regs[0x7C], 0);
    EXPECT_GT(dsp().voices[0].gain, 0);
    run(1);  // next fetch: end reached, silence, loop address
    EXPECT_EQ(dsp().regs[0x7C], 0x01);
    EXPECT_EQ(dsp().voices[0].env_state, kEnvRelease);
    EXPECT_EQ(dsp().voices[0].gain, 0);
    EXPECT_EQ(dsp().voices[0].decode_offset, 0x2100 + 9);
}

TEST_F(DspTest, PitchSetsTheBlockFetchRate) {
    for (auto [pitch_hi, pitch_lo, blocks] : {std::tuple{0x10, 0x00, 4}, std::tuple{0x3F, 0xFF, 16}}) {
        SetUp();
        directory(0, 0x2000, 0x2000);
        for (int b = 0; b < 32; b++) block(uint16_t(0x2000 + b * 9), 0x00, 1);
        write(0x02, uint8_t(pitch_lo));
        write(0x03, uint8_t(pitch_hi));
        write(0x6C, 0x20);
        write(0x4C, 0x01);
        run(2);
        uint16_t start = dsp().voices[0].decode_offset;
        run(64);
        EXPECT_EQ((dsp().voices[0].decode_offset - start) / 9, blocks) << pitch_hi;
    }
}

// ---- Output ----

TEST_F(DspTest, VoiceOutputAndMix) {
    directory(0, 0x2000, 0x2000);
    block(0x2000, 0xB3, 4);  // 4 << 11 >> 1 = 4096 every sample
    write(0x02, 0x00);
    write(0x03, 0x10);
    write(0x05, 0x00);
    write(0x07, 0x7F);  // direct gain 2032
    write(0x00, 0x40);  // volume left 64
    write(0x01, 0xC0);  // volume right -64
    write(0x0C, 0x7F);
    write(0x1C, 0x7F);
    write(0x6C, 0x20);
    write(0x4C, 0x01);
    run(2 + 32 + 2);  // two block fetches: every tap holds 4096
    const Voice& v = dsp().voices[0];
    const int16_t taps[4] = {4096, 4096, 4096, 4096};
    int s = gaussian_interpolate(taps, 0);
    EXPECT_EQ(s, 4098);  // the weights at position 0 sum to 2049
    EXPECT_EQ(v.sample_out, (s * 2032) >> 11);
    EXPECT_EQ(int8_t(dsp().regs[0x09]), (s * 2032) >> 18);
    EXPECT_EQ(dsp().regs[0x08], 2032 >> 4);
    StereoFrame last = dsp().ring[(dsp().ring_write - 1) & (kSampleRingFrames - 1)];
    int dry = v.sample_out * 64 >> 6;
    EXPECT_EQ(last.left, dry * 127 >> 7);
    EXPECT_EQ(last.right, (v.sample_out * -64 >> 6) * 127 >> 7);
    write(0x6C, 0x60);  // mute
    run(1);
    last = dsp().ring[(dsp().ring_write - 1) & (kSampleRingFrames - 1)];
    EXPECT_EQ(last.left, 0);
    EXPECT_EQ(last.right, 0);
}

TEST_F(DspTest, NoiseIsAFifteenBitMaximalSequence) {
    write(0x6C, 0x3F);  // rate 31: one step per sample
    const int16_t first[] = {8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, -16383};
    for (int16_t expected : first) {
        run(1);
        EXPECT_EQ(dsp().noise_sample, expected);
    }
    int period = int(std::size(first));
    while (dsp().noise_sample != -16384 && period < 40000) {
        run(1);
        period++;
    }
    EXPECT_EQ(period, 32767);
}

TEST_F(DspTest, NoiseRateZeroIsFrozen) {
    write(0x6C, 0x20);
    run(100);
    EXPECT_EQ(dsp().noise_sample, -16384);
    write(0x6C, 0x3A);  // rate 26: every 6 samples
    run(5);
    EXPECT_EQ(dsp().noise_sample, -16384);
    run(1);
    EXPECT_EQ(dsp().noise_sample, 8192);
}

// ---- Echo ----

TEST_F(DspTest, EchoFirWrapsPartialSumAndClampsLast) {
    ram()[0x4000] = 0xFE;  // left 0x7FFE: every tap holds 16383
    ram()[0x4001] = 0x7F;
    for (int k = 0; k < 7; k++) write(uint8_t(k << 4 | 0x0F), 127);
    write(0x7F, 0x80);  // FIR7 = -128
    write(0x2C, 127);
    write(0x6D, 0x40);
    write(0x7D, 0x00);
    write(0x6C, 0x20);
    run(1);
    EXPECT_EQ(dsp().ring[0].left, -32511);  // only the newest tap: clamped
    run(7);
    // Seven taps of +32510 wrap to 30962 in 16 bits before the last term.
    EXPECT_EQ(dsp().ring[7].left, -1790);
    EXPECT_EQ(dsp().ring[7].right, 0);
    EXPECT_EQ(ram()[0x4000], 0xFE);  // echo writes disabled
}

TEST_F(DspTest, EchoFeedbackWritesTheBuffer) {
    for (bool writes : {true, false}) {
        SetUp();
        ram()[0x4000] = 0x00;
        ram()[0x4001] = 0x20;  // 8192: taps hold 4096
        write(0x7F, 64);
        write(0x0D, 64);
        write(0x2C, 127);
        write(0x6D, 0x40);
        write(0x6C, writes ? 0x00 : 0x20);
        run(1);
        EXPECT_EQ(dsp().ring[0].left, 127 * 4096 >> 7);
        uint16_t stored = uint16_t(ram()[0x4000] | ram()[0x4001] << 8);
        EXPECT_EQ(stored, writes ? 2048 : 8192);
    }
}

// The echo length is latched on the first sample of each pass. With EDL 0 the
// position never leaves 0, so a new EDL counts from the very next sample
// (which writes the start once more, then moves on); a change made in the
// middle of a pass waits for the pass to end.
TEST_F(DspTest, EchoDelayIsLatchedAtTheBufferStart) {
    write(0x6D, 0x40);
    write(0x6C, 0x00);  // echo writes on
    run(3);
    EXPECT_EQ(dsp().echo_index, 0);  // EDL 0: one stereo sample long
    ram()[0x4003] = 0xFF;
    ram()[0x4004] = 0xFF;
    write(0x7D, 0x01);
    run(1);
    EXPECT_EQ(ram()[0x4003], 0x00);
    EXPECT_EQ(dsp().echo_index, 1);
    ram()[0x4003] = 0xFF;
    run(1);
    EXPECT_EQ(ram()[0x4003], 0xFF);  // not the start again
    EXPECT_EQ(ram()[0x4004], 0x00);
    run(98);
    EXPECT_EQ(dsp().echo_index, 100);
    write(0x7D, 0x00);
    run(411);
    EXPECT_EQ(dsp().echo_index, 511);
    run(1);
    EXPECT_EQ(dsp().echo_index, 0);
    run(1);
    EXPECT_EQ(dsp().echo_index, 0);  // 4-byte buffer from now on
}

TEST_F(DspTest, FullRingDropsNewSamples) {
    write(0x6C, 0x20);
    run(int(kSampleRingFrames) + 10);
    EXPECT_EQ(dsp_ring_fill(dsp()), kSampleRingFrames);
    EXPECT_EQ(dsp().samples_dropped, 10u);
    dsp_ring_advance(dsp(), 100);
    EXPECT_EQ(dsp_ring_fill(dsp()), kSampleRingFrames - 100);
    run(1);
    EXPECT_EQ(dsp_ring_fill(dsp()), kSampleRingFrames - 99);
    dsp().suppress_output = true;
    run(5);
    EXPECT_EQ(dsp_ring_fill(dsp()), kSampleRingFrames - 99);
}

}  // namespace
