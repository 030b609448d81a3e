// The S-DSP shadow mixer: armed only by CORVANE_AUDIO_SHADOW, its window
// verdicts (calibration, engagement, the fail counter and the growing
// streak), its life across console resets and snapshots, and the demo's
// note, which it must take over without ever degrading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/stream_capture.h"
#include "audio/apu.h"
#include "audio/apu_sync.h"
#include "audio/shadow_mixer.h"
#include "demo/demo_fixture.h"
#include "persist/state_snapshot.h"
#include "persist/state_stream.h"

namespace {

// The exact stderr line printed when the mixer is created armed.
const char kArmed[] =
    "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n";
// The prefix of the stderr line printed on a degrade.
const char kDegraded[] = "[audio] SNES S-DSP shadow DEGRADED: ";

struct MixerDeleter {
    // MixerPtr frees its mixer through shadow_destroy.
    void operator()(ShadowMixer* m) const { shadow_destroy(m); }
};
using MixerPtr = std::unique_ptr<ShadowMixer, MixerDeleter>;

// Sets CORVANE_AUDIO_SHADOW (null: unsets it) for one scope.
class ShadowVariable {
public:
    explicit ShadowVariable(const char* value) {
        if (value)
            setenv("CORVANE_AUDIO_SHADOW", value, 1);
        else
            unsetenv("CORVANE_AUDIO_SHADOW");
    }
    // The variable is unset on exit whatever its earlier value was.
    ~ShadowVariable() { unsetenv("CORVANE_AUDIO_SHADOW"); }
};

MixerPtr armed_mixer() {
    ShadowVariable armed("1");
    StreamCapture quiet;
    // The variable is set only around shadow_create, and the ARMED line is swallowed.
    return MixerPtr(shadow_create());
}

TEST(ShadowMixer, ArmedByAnyValueButZero) {
    const struct {
        const char* value;
        bool armed;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"00", true}, {"1", true}, {"off", true}};
    for (const auto& c : cases) {
        ShadowVariable variable(c.value);
        StreamCapture capture;
        MixerPtr mixer(shadow_create());
        // The capture is finished before its text is read.
        capture.finish();
        EXPECT_EQ(mixer != nullptr, c.armed) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(capture.err(), c.armed ? kArmed : "") << (c.value ? c.value : "(unset)");
        EXPECT_EQ(capture.out(), "");
        if (mixer) {
            EXPECT_TRUE(mixer->armed);
            EXPECT_EQ(mixer->gain, 1.0f);
            // A new mixer has unit gain, needs one good window, and is not engaged.
            EXPECT_EQ(mixer->required_streak, 1u);
            EXPECT_FALSE(mixer->engaged);
        }
    }
}

// One window verdict and the state it must leave.
struct Window {
    // k is passed to shadow_window_verdict as the correlation and r as the level ratio; the
    // degrade message checked below prints them in that order.
    double k, r;
    bool engaged = false;
    // The expected engaged state, fail counter, required streak and good streak after the verdict.
    uint32_t fail = 0, required = 0, streak = 0;
};

TEST(ShadowMixer, WindowVerdictSequences) {
    // A good window has correlation 0.9 and ratio 1.0; a bad level keeps the shape but has ratio
    // 6.0, and a bad shape keeps the ratio but has correlation 0.3.
    const Window good{0.9, 1.0}, bad_level{0.9, 6.0}, bad_shape{0.3, 1.0};
    auto expect = [](Window w, bool engaged, uint32_t fail, uint32_t required, uint32_t streak) {
        return Window{w.k, w.r, engaged, fail, required, streak};
    };
    const struct {
        const char* name;
        std::vector<Window> windows;
    } sequences[] = {
        {"the first good window engages",
         {expect(good, true, 0, 1, 1)}},
        {"a bad window before it clears the streak",
         {expect(bad_shape, false, 0, 1, 0), expect(good, true, 0, 1, 1)}},
        {"bad, bad, good, bad does not degrade; a third bad in a row does",
         {expect(good, true, 0, 1, 1), expect(bad_level, true, 1, 1, 1), expect(bad_shape, true, 2, 1, 1),
          expect(good, true, 1, 1, 1), expect(bad_level, true, 2, 1, 1), expect(bad_level, false, 0, 2, 0)}},
        {"the fail counter stays at zero through good windows",
         {expect(good, true, 0, 1, 1), expect(good, true, 0, 1, 1), expect(bad_level, true, 1, 1, 1),
          expect(good, true, 0, 1, 1), expect(good, true, 0, 1, 1)}},
        {"after a degrade two good windows in a row are needed, and the streak restarts",
         {expect(good, true, 0, 1, 1), expect(bad_level, true, 1, 1, 1), expect(bad_level, true, 2, 1, 1),
          expect(bad_level, false, 0, 2, 0), expect(good, false, 0, 2, 1), expect(bad_shape, false, 0, 2, 0),
          expect(good, false, 0, 2, 1), expect(good, true, 0, 2, 2)}},
    };
    for (const auto& sequence : sequences) {
        MixerPtr m = armed_mixer();
        for (size_t i = 0; i < sequence.windows.size(); i++) {
            const Window& w = sequence.windows[i];
            shadow_window_verdict(*m, w.k, w.r);
            SCOPED_TRACE(std::string(sequence.name) + ", window " + std::to_string(i + 1));
            EXPECT_EQ(m->engaged, w.engaged);
            EXPECT_EQ(m->fail_counter, w.fail);
            EXPECT_EQ(m->required_streak, w.required);
            // The good streak is only checked while not engaged.
            if (!m->engaged) {
                EXPECT_EQ(m->good_streak, w.streak);
            }
        }
    }
}

TEST(ShadowMixer, EachDegradeDoublesTheStreakUpToSixteen) {
    MixerPtr m = armed_mixer();
    // The required streak doubles on each degrade, 1, 2, 4, 8, 16, and then stays at 16.
    const uint32_t expected[] = {1, 2, 4, 8, 16, 16, 16};
    for (uint32_t required : expected) {
        ASSERT_FALSE(m->engaged);
        EXPECT_EQ(m->required_streak, required);
        for (uint32_t i = 1; i < required; i++) {
            shadow_window_verdict(*m, 0.9, 1.0);
            ASSERT_FALSE(m->engaged) << "engaged after " << i << " of " << required << " good windows";
        }
        shadow_window_verdict(*m, 0.9, 1.0);
        ASSERT_TRUE(m->engaged) << "required " << required;
        // Three windows at correlation 0.1 reach the fail limit and degrade.
        for (int i = 0; i < 3; i++) shadow_window_verdict(*m, 0.1, 1.0);
    }
    // The message prints correlation and ratio with two decimals.
    EXPECT_STREQ(m->pending_message,
                 "shadow/canon correlation 0.10, level ratio 1.00 (driver variant or unsupported feature)");
}

TEST(ShadowMixer, CalibrationCorrectsAConsistentLevelOnce) {
    MixerPtr m = armed_mixer();
    for (int i = 0; i < 3; i++) {
        EXPECT_FALSE(m->calibrated);
        // Three consistent windows at ratio 0.5 calibrate the gain to 1/0.5 = 2.
        shadow_window_verdict(*m, 0.9, 0.5);
        EXPECT_FALSE(m->engaged) << "a calibration window gives no verdict";
        EXPECT_EQ(m->good_streak, 0u);
    }
    EXPECT_TRUE(m->calibrated);
    EXPECT_FLOAT_EQ(m->gain, 2.0f);
    shadow_window_verdict(*m, 0.9, 0.5);
    // After calibration the ratio passed in is judged as given, and 0.5 is outside the good range.
    EXPECT_FALSE(m->engaged) << "calibrated: 0.5 is judged, and it is bad";
    shadow_window_verdict(*m, 0.9, 1.0);
    EXPECT_TRUE(m->engaged);

    // Ratios that disagree by more than 10 % never calibrate; after six the
    // windows are judged as they are.
    MixerPtr spread = armed_mixer();
    // 0.5 and 0.7 differ by more than 10 %, so no three agree; calibration gives up after six
    // windows.
    const double ratios[] = {0.5, 0.7, 0.5, 0.7, 0.5, 0.7};
    for (double r : ratios) shadow_window_verdict(*spread, 0.9, r);
    EXPECT_FALSE(spread->calibrated);
    EXPECT_EQ(spread->calibration_count, 6u);
    EXPECT_EQ(spread->gain, 1.0f);
    shadow_window_verdict(*spread, 0.9, 0.7);
    EXPECT_TRUE(spread->engaged) << "0.7 lies within the good range once calibration has given up";

    // A weak shape or an implausible ratio is never taken for calibration.
    MixerPtr weak = armed_mixer();
    // A correlation of 0.6 is too weak and a ratio of 6.0 too far off for either window to count
    // toward calibration.
    shadow_window_verdict(*weak, 0.6, 0.5);
    shadow_window_verdict(*weak, 0.9, 6.0);
    EXPECT_EQ(weak->calibration_count, 0u);
    EXPECT_EQ(weak->good_streak, 0u);

    // The gain is held to 0.25..4.
    MixerPtr loud = armed_mixer();
    // Ratio 0.2 would give a gain of 5; it is held to 4.
    for (int i = 0; i < 3; i++) shadow_window_verdict(*loud, 0.9, 0.2);
    EXPECT_TRUE(loud->calibrated);
    EXPECT_FLOAT_EQ(loud->gain, 4.0f);
}

// An S-DSP with voice 0 playing a steady value through full volumes.
struct SteadyVoice {
    SDsp dsp{};
    explicit SteadyVoice(int16_t value) {
        Voice& v = dsp.voices[0];
        for (int16_t& s : v.decode_buffer) s = value;
        v.gain = 2047;
        v.vol_l = v.vol_r = 64;
        // With these values the steady mix is 0.5 * value * 2047/2048 * 127/128.
        dsp.master_vol_l = dsp.master_vol_r = 127;
    }
};

// The mix as written down: per voice the noise value or the cubic through the
// three newest samples the Gaussian step reads, scaled by envelope, voice and
// master volume and the gain; evaluated in double precision.
void reference_mix(const ShadowMixer& m, const SDsp& dsp, double& left, double& right) {
    double l = 0, r = 0;
    for (const Voice& v : dsp.voices) {
        double value;
        if (v.use_noise) {
            value = dsp.noise_sample;
        } else {
            // pitch_counter >> 12 picks the sample slot, and bits 4..11 give the fraction t in
            // steps of 1/256.
            const int16_t* s = &v.decode_buffer[v.pitch_counter >> 12];
            const double p0 = s[1], p1 = s[2], p2 = s[3], t = ((v.pitch_counter >> 4) & 255) / 256.0;
            // With equal samples every term but 2 * p1 vanishes, so the cubic gives half the
            // sample value.
            value = 0.25 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 3 * p2) * t * t +
                            (-p0 + 3 * p1 - 2 * p2) * t * t * t);
        }
        // Envelope gain is scaled by 1/2048, voice volume by 1/64, and master volume by 1/128.
        const double e = value * v.gain / 2048;
        l += e * v.vol_l / 64;
        r += e * v.vol_r / 64;
    }
    left = l * dsp.master_vol_l / 128 * m.gain;
    right = r * dsp.master_vol_r / 128 * m.gain;
}

// Voices with random samples, positions, envelopes and volumes; voice 6
// plays noise and voice 7 is silent.
void random_voices(SDsp& dsp, uint32_t& seed) {
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // A linear congruential step; the upper 24 bits of the state are returned.
        return seed >> 8;
    };
    for (int k = 0; k < 8; k++) {
        Voice& v = dsp.voices[k];
        // Full-scale samples now and then, so that the extremes are covered.
        for (int16_t& s : v.decode_buffer) s = next() % 8 == 0 ? int16_t(next() & 1 ? 32767 : -32768) : int16_t(next());
        v.pitch_counter = uint16_t(next());
        v.gain = uint16_t(next() % 2048);
        v.vol_l = int8_t(next());
        v.vol_r = int8_t(next());
        v.use_noise = k == 6;
    }
    // Gain 0 silences voice 7 whatever its samples are.
    dsp.voices[7].gain = 0;
    // The noise value lies in -16384..16383.
    dsp.noise_sample = int16_t(int(next() % 32768) - 16384);
    dsp.master_vol_l = int8_t(next());
    dsp.master_vol_r = int8_t(next());
}

TEST(ShadowMixer, TheMixIsTheCubicOfTheVoices) {
    MixerPtr m = armed_mixer();
    // A gain of 1.5 shows whether the gain is applied.
    m->gain = 1.5f;
    auto dsp = std::make_unique<SDsp>();
    // Every interpolation position of every sample slot, one voice at a time,
    // at full volumes: the worst case for rounding.
    Voice& solo = dsp->voices[0];
    solo.gain = 2047;
    solo.vol_l = 127;
    solo.vol_r = -128;
    dsp->master_vol_l = 127;
    dsp->master_vol_r = -128;
    // pitch_counter >> 12 reaches 15 and the cubic reads up to s[3], so slots 0..18 are set.
    for (int i = 0; i < 19; i++) solo.decode_buffer[i] = int16_t((i * 7919) % 3 == 0 ? 32767 : -32768 + i * 3001);
    // A step of 16 skips only the bits below the fraction, so every fraction of every slot is
    // covered.
    for (uint32_t counter = 0; counter <= 0xFFFF; counter += 16) {
        solo.pitch_counter = uint16_t(counter);
        float left, right;
        double want_left, want_right;
        shadow_mix(*m, *dsp, left, right);
        reference_mix(*m, *dsp, want_left, want_right);
        // A float result may differ from the double reference by at most 0.05.
        ASSERT_NEAR(left, want_left, 0.05) << "pitch counter " << counter;
        ASSERT_NEAR(right, want_right, 0.05) << "pitch counter " << counter;
    }
    // All eight voices with noise and a silent voice among them.
    uint32_t seed = 19;
    for (int round = 0; round < 2000; round++) {
        random_voices(*dsp, seed);
        float left, right;
        double want_left, want_right;
        shadow_mix(*m, *dsp, left, right);
        reference_mix(*m, *dsp, want_left, want_right);
        ASSERT_NEAR(left, want_left, 0.05) << "round " << round;
        ASSERT_NEAR(right, want_right, 0.05) << "round " << round;
    }
}

TEST(ShadowMixer, EngagedTheSampleStepPlaysTheShadowMix) {
    // The S-DSP builds the mix inside its voice loop; what it plays must be
    // the mix of the voices as they stand after the step, truncated and
    // clamped, with echo silent.
    auto ram = std::make_unique<uint8_t[]>(65536);
    auto dsp = std::make_unique<SDsp>();
    dsp->ram = ram.get();
    dsp_reset(*dsp);
    dsp_write(*dsp, 0x6C, 0x20);  // reset off, unmuted, echo writes off
    MixerPtr m = armed_mixer();
    m->engaged = true;
    // The mixer is attached already engaged, so dsp_sample plays the shadow mix.
    dsp->shadow = m.get();
    uint32_t seed = 7;
    int clamped = 0;
    for (int round = 0; round < 500; round++) {
        random_voices(*dsp, seed);
        for (int k = 0; k < 8; k++) {
            Voice& v = dsp->voices[k];
            // The envelope holds its value, the voices move by their pitch.
            v.env_state = kEnvSustain;
            // Direct gain with gain_value equal to gain keeps each envelope at its random value
            // during the step.
            v.use_gain = v.direct_gain = true;
            v.gain_value = v.gain;
            // Each voice gets its own pitch; voice 0 has pitch 0 and stays in place.
            v.pitch = uint16_t(k * 0x0123);
        }
        dsp->noise_rate = 0;
        // This is the ring slot the step writes.
        const uint32_t at = dsp->ring_write;
        dsp_sample(*dsp);
        float left, right;
        // The mix is taken after the step, from the voices as they now stand.
        shadow_mix(*m, *dsp, left, right);
        const StereoFrame played = dsp->ring[at & (kSampleRingFrames - 1)];
        ASSERT_EQ(played.left, shadow_clamp_sample(left)) << "round " << round;
        ASSERT_EQ(played.right, shadow_clamp_sample(right)) << "round " << round;
        clamped += std::fabs(left) > 32767 || std::fabs(right) > 32767;
        // Draining the ring after each round keeps it from filling.
        dsp->ring_read = dsp->ring_write;
    }
    EXPECT_GT(clamped, 0) << "some rounds reach the clamp";
    EXPECT_LT(clamped, 500) << "and some do not";
}

TEST(ShadowMixer, WindowsOfSamplesDecideFromTheLevels) {
    // A constant canonical level is flat: correlation 1, the ratio decides.
    SteadyVoice voice(8000);
    float left, right;
    MixerPtr m = armed_mixer();
    shadow_mix(*m, voice.dsp, left, right);
    // 0.5 * 8000 * 2047/2048 * 127/128 is about 3966.8.
    EXPECT_NEAR(left, 0.5 * 8000 * 2047 / 2048 * 127 / 128, 1.0) << "the cubic weights sum to one half";
    // The canonical level is twice the shadow's, a ratio of 0.5, which makes the first windows
    // calibration windows.
    const int canonical = int(std::lround(2 * left));
    // Envelopes already settled on both levels keep the histories flat.
    m->envelopes[0] = m->envelopes[1] = float(canonical) / 32768.0f;
    m->envelopes[2] = m->envelopes[3] = left / 32768.0f;
    for (uint32_t n = 0; n < 65536; n++) {
        int l = canonical, r = canonical;
        shadow_process(*m, voice.dsp, l, r);
        EXPECT_EQ(l, canonical) << "the first window leaves the canonical mix, sample " << n;
        if (l != canonical) break;
    }
    // A whole window has passed and the history has been cleared for the next one.
    EXPECT_EQ(m->history_count, 0u);
    EXPECT_EQ(m->calibration_count, 1u) << "ratio 0.5: a calibration window";
    for (uint32_t n = 0; n < 2 * 65536; n++) {
        int l = canonical, r = canonical;
        shadow_process(*m, voice.dsp, l, r);
    }
    // Two more windows at ratio 0.5 make three, enough to calibrate to gain 2.
    ASSERT_TRUE(m->calibrated);
    EXPECT_FALSE(m->engaged);
    int l = 0, r = 0;
    for (uint32_t n = 0; n < 65536; n++) {
        l = r = canonical;
        shadow_process(*m, voice.dsp, l, r);
    }
    EXPECT_TRUE(m->engaged) << "the first window judged after calibration is good";
    // With gain 2 the shadow output matches the canonical level to within 2.
    EXPECT_NEAR(l, canonical, 2) << "the shadow output replaces the canonical one";

    // Quiet windows change nothing.
    SteadyVoice silent(0);
    // Silent windows must leave the good streak and the fail counter unchanged.
    const uint32_t streak = m->good_streak, fail = m->fail_counter;
    for (uint32_t n = 0; n < 3 * 65536; n++) {
        int zl = 0, zr = 0;
        shadow_process(*m, silent.dsp, zl, zr);
    }
    EXPECT_TRUE(m->engaged);
    EXPECT_EQ(m->good_streak, streak);
    EXPECT_EQ(m->fail_counter, fail);
}

TEST(ShadowMixer, LaggedShapesStillCorrelate) {
    MixerPtr m = armed_mixer();
    // The canonical envelope trails the shadow's by 20 entries.
    for (uint32_t j = 0; j < kShadowHistoryEntries; j++) {
        const float shadow = 0.3f + 0.1f * std::sin(float(j) * 0.05f);
        const float canon = 0.3f + 0.1f * std::sin((float(j) - 20) * 0.05f);
        m->shadow_history[j][0] = m->shadow_history[j][1] = shadow;
        m->canon_history[j][0] = m->canon_history[j][1] = canon;
    }
    // The best lag cancels the 20-entry delay, so the correlation is close to 1.
    EXPECT_NEAR(shadow_window_correlation(*m), 1.0, 1e-3);
    // Opposite shapes do not.
    for (uint32_t j = 0; j < kShadowHistoryEntries; j++) {
        const float canon = 0.3f + 0.1f * std::sin(float(j) * 0.01f);
        m->canon_history[j][0] = m->canon_history[j][1] = canon;
        // The shadow is the canonical curve mirrored around 0.3, so every lag gives a negative
        // correlation.
        m->shadow_history[j][0] = m->shadow_history[j][1] = 0.6f - canon;
    }
    EXPECT_LT(shadow_window_correlation(*m), 0.0);
}

// The lagged correlation as written down, two passes per lag and channel.
double reference_correlation(const ShadowMixer& m) {
    // Canonical entries from 56 to the end are compared with shadow entries lag earlier, for even
    // lags 0..56, so j - lag never goes below 0. A channel with variance of 1e-12 or less on
    // either side is skipped, the lag's score is the mean over the channels counted, and the best
    // lag wins; with no channel counted the result is 0.
    const int first = 56, last = int(kShadowHistoryEntries);
    bool any = false;
    double best = 0;
    for (int lag = 0; lag <= 56; lag += 2) {
        double sum = 0;
        int counted = 0;
        for (int c = 0; c < 2; c++) {
            double mx = 0, my = 0;
            for (int j = first; j < last; j++) {
                mx += m.shadow_history[j - lag][c];
                my += m.canon_history[j][c];
            }
            mx /= last - first;
            my /= last - first;
            double sxx = 0, syy = 0, sxy = 0;
            for (int j = first; j < last; j++) {
                const double dx = m.shadow_history[j - lag][c] - mx, dy = m.canon_history[j][c] - my;
                sxx += dx * dx;
                syy += dy * dy;
                sxy += dx * dy;
            }
            if (sxx > 1e-12 && syy > 1e-12) {
                sum += sxy / std::sqrt(sxx * syy);
                counted++;
            }
        }
        if (counted && (!any || sum / counted > best)) best = sum / counted;
        any = any || counted;
    }
    return any ? best : 0.0;
}

TEST(ShadowMixer, CorrelationOfRandomWindowsMatchesTheTwoPassForm) {
    MixerPtr m = armed_mixer();
    uint32_t seed = 3;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // Uniform values in -0.5..0.5.
        return float(seed >> 8) / float(1 << 24) - 0.5f;
    };
    for (int round = 0; round < 20; round++) {
        // Random walks that the shadow leads by a few entries, with noise of
        // their own; in odd rounds the shadow's right channel is flat and
        // does not count.
        const int lead = round * 3 % 60;
        // 64 extra entries let the shadow read up to 57 entries ahead.
        float walk[kShadowHistoryEntries + 64];
        float level = 0.3f;
        for (float& w : walk) w = level = std::clamp(level + 0.02f * next(), 0.05f, 0.9f);
        for (uint32_t j = 0; j < kShadowHistoryEntries; j++) {
            for (int c = 0; c < 2; c++) {
                // The 0.8 scale on the canonical right channel leaves its correlation unchanged.
                m->canon_history[j][c] = walk[j] * (c ? 0.8f : 1.0f) + 0.01f * next();
                m->shadow_history[j][c] = walk[j + lead] * 1.2f + 0.01f * next();
            }
            // A flat channel has zero variance and is skipped, so only the left channel counts.
            if (round % 2) m->shadow_history[j][1] = 0.25f;
        }
        const double want = reference_correlation(*m);
        EXPECT_NEAR(shadow_window_correlation(*m), want, 1e-9) << "round " << round << ", lead " << lead;
        if (lead <= 56) {
            EXPECT_GT(want, 0.5) << "round " << round;
        }
    }
}

TEST(ShadowMixer, SurvivesConsoleResetAndTravelsInItsStateBlock) {
    ShadowVariable armed("1");
    StreamCapture quiet;
    Apu* apu = apu_create();
    quiet.finish();
    ShadowMixer* m = apu->dsp.shadow;
    ASSERT_NE(m, nullptr);
    m->engaged = true;
    m->required_streak = 4;
    m->canon_history[7][1] = 0.25f;
    // A console reset keeps the same mixer object and its fields.
    apu_reset(*apu);
    EXPECT_EQ(apu->dsp.shadow, m) << "a console reset keeps the mixer";
    EXPECT_TRUE(m->engaged);
    EXPECT_EQ(m->required_streak, 4u);

    // The buffer gives 64 bytes of room beyond the mixer's size.
    std::vector<uint8_t> block(sizeof(ShadowMixer) + 64);
    StateStream writer = StateStream::memory_writer(block.data(), block.size());
    shadow_mixer_state(writer, *m);
    ASSERT_TRUE(writer.ok());
    m->engaged = false;
    m->required_streak = 16;
    m->canon_history[7][1] = 0;
    m->gain = 3;
    // The reader sees only the bytes the writer produced.
    StateStream reader = StateStream::memory_reader(block.data(), writer.position());
    shadow_mixer_state(reader, *m);
    ASSERT_TRUE(reader.ok());
    // Reading consumes exactly what was written.
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_TRUE(m->engaged);
    EXPECT_EQ(m->required_streak, 4u);
    EXPECT_EQ(m->canon_history[7][1], 0.25f);
    // The gain travels in the block too: the 1.0 it held when written replaces the 3.
    EXPECT_EQ(m->gain, 1.0f);
    apu_destroy(apu);
}

// The demo's note under the shadow mixer for a minute of guest time.
class DemoShadow : public DemoFixture {
protected:
    void SetUp() override {
        setenv("CORVANE_AUDIO_SHADOW", "1", 1);
        capture_ = std::make_unique<StreamCapture>();
        // The variable is set while the fixture creates the machine, and the capture already
        // exists, so the machine's mixer is armed and its ARMED line is captured.
        DemoFixture::SetUp();
        unsetenv("CORVANE_AUDIO_SHADOW");
        apu_set_frame_relative_targets(true);
    }
    void TearDown() override {
        capture_->finish();
        apu_set_frame_relative_targets(false);
    }
    // Guest frames; the ring is drained into `out` (left channel) when given.
    void play(int frames, uint32_t buttons = 0, std::vector<int16_t>* out = nullptr) {
        for (int i = 0; i < frames; ++i) {
            run_guest_frame(buttons);
            SDsp& dsp = main_machine->apu->dsp;
            audio_lock();
            // Each frame's output is drained under the audio lock, so the ring never fills; only
            // the left channel is kept.
            for (; dsp.ring_read != dsp.ring_write; dsp.ring_read++)
                if (out) out->push_back(dsp.ring[dsp.ring_read & (kSampleRingFrames - 1)].left);
            audio_unlock();
        }
    }
    std::unique_ptr<StreamCapture> capture_;
};

TEST_F(DemoShadow, TheNoteEngagesAndNeverDegradesInAMinute) {
    ShadowMixer* m = main_machine->apu->dsp.shadow;
    ASSERT_NE(m, nullptr);
    // The first 30 frames pass before the first key press.
    play(30);  // the driver is ready for commands
    // The note fades within two seconds, so it is played again every second.
    std::vector<int16_t> heard;
    for (int second = 0; second < 60; second++) {
        // A is held for the first frame of each 60-frame second.
        play(1, kPadA, &heard);
        play(59, 0, &heard);
    }
    capture_->finish();
    // find equal to rfind means the line appears at most once; the next check shows it appears at
    // all.
    EXPECT_EQ(capture_->err().find(kArmed), capture_->err().rfind(kArmed)) << "ARMED once";
    EXPECT_NE(capture_->err().find(kArmed), std::string::npos);
    EXPECT_EQ(capture_->err().find(kDegraded), std::string::npos) << capture_->err();
    EXPECT_TRUE(m->calibrated);
    EXPECT_TRUE(m->engaged);
    // A required streak still at 1 means no degrade happened.
    EXPECT_EQ(m->required_streak, 1u);
    // The engaged output is the note at the canonical level.
    double peak = 0;
    // The last 32040 left samples are the final second.
    for (size_t i = heard.size() - 32040; i < heard.size(); i++) peak = std::max(peak, std::fabs(double(heard[i])));
    EXPECT_GT(peak, 5000);
}

TEST_F(DemoShadow, TheRunAheadRollbackRestoresItsWindows) {
    ShadowMixer* m = main_machine->apu->dsp.shadow;
    ASSERT_NE(m, nullptr);
    play(30);
    play(1, kPadA);
    play(20);
    std::vector<uint8_t> snapshot(snapshot_size());
    const size_t length = snapshot_to_memory(snapshot.data(), snapshot.size());
    ASSERT_GT(length, 0u);
    // A copy of the mixer from the moment the snapshot is taken.
    const ShadowMixer before = *m;
    play(150);  // past the end of the first window
    // The windows have moved on since the snapshot.
    ASSERT_NE(m->history_count, before.history_count);
    // Restoring the snapshot must bring the mixer's window state back with the rest of the
    // machine.
    ASSERT_TRUE(snapshot_from_memory(snapshot.data(), length));
    EXPECT_EQ(m->history_count, before.history_count);
    EXPECT_EQ(m->decimation_counter, before.decimation_counter);
    EXPECT_EQ(m->calibration_count, before.calibration_count);
    EXPECT_EQ(std::memcmp(m->envelopes, before.envelopes, sizeof before.envelopes), 0);
    EXPECT_EQ(std::memcmp(m->canon_history, before.canon_history, sizeof before.canon_history), 0);
    EXPECT_EQ(std::memcmp(m->shadow_history, before.shadow_history, sizeof before.shadow_history), 0);
}

TEST(ShadowMixerUnset, TheDemoNoteIsTheCanonicalMixUntilTheFirstWindowEnds) {
    // Unset, the S-DSP has no mixer; armed, the first window is left alone,
    // so both runs are identical sample for sample until it ends.
    std::vector<int16_t> runs[2];
    uint64_t before_first_frame = 0;
    for (int armed = 0; armed < 2; armed++) {
        ShadowVariable variable(armed ? "1" : nullptr);
        std::ifstream in(demo_rom_path(), std::ios::binary);
        std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        StreamCapture quiet;
        ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
        EXPECT_EQ(main_machine->apu->dsp.shadow != nullptr, armed == 1);
        apu_set_frame_relative_targets(true);
        // Samples produced before the first frame count toward the first window.
        before_first_frame = main_machine->apu->dsp.samples_produced;
        for (int frame = 0; frame < 130; frame++) {
            run_guest_frame(frame == 30 ? kPadA : 0);
            SDsp& dsp = main_machine->apu->dsp;
            // The whole ring is drained after each frame, keeping left and right interleaved.
            for (; dsp.ring_read != dsp.ring_write; dsp.ring_read++) {
                const StereoFrame f = dsp.ring[dsp.ring_read & (kSampleRingFrames - 1)];
                runs[armed].push_back(f.left);
                runs[armed].push_back(f.right);
            }
        }
        apu_set_frame_relative_targets(false);
    }
    // The first window ends after 65536 samples in total; interleaving doubles the count of
    // values.
    const size_t first_window = 2 * (65536 - before_first_frame);
    ASSERT_GE(runs[0].size(), first_window);
    ASSERT_EQ(runs[0].size(), runs[1].size());
    // Until the first window ends, the armed run must match the unarmed run sample for sample.
    EXPECT_TRUE(std::equal(runs[0].begin(), runs[0].begin() + long(first_window), runs[1].begin()));
    EXPECT_NE(std::count(runs[0].begin(), runs[0].end(), int16_t(0)), long(runs[0].size())) << "the note sounds";
}

}  // namespace
