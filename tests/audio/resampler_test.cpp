// The resampler between the S-DSP ring and the host rate: ratio steering,
// priming, fade-in, underflow fade-out and linear interpolation.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/audio_stats.h"
#include "audio/dsp.h"
#include "audio/resampler.h"

namespace {

class ResamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh, zeroed ring, and the statistics counters start at zero.
        dsp_ = std::make_unique<SDsp>();
        audio_stats_reset();
    }
    SDsp& dsp() { return *dsp_; }
    void push(int16_t left, int16_t right, int count = 1) {
        // ring_write only grows; the index is masked with kSampleRingFrames - 1, so the ring size
        // must be a power of two.
        for (int i = 0; i < count; i++) dsp_->ring[dsp_->ring_write++ & (kSampleRingFrames - 1)] = {left, right};
    }
    // Fills the ring with `count` frames whose left channel is value(i) and right its negation.
    template <typename F>
    void push_pattern(int count, F value) {
        for (int i = 0; i < count; i++) push(int16_t(value(i)), int16_t(-value(i)));
    }
    std::vector<int16_t> pull(int frames, int host_rate) {
        // The 12345 sentinel shows whether resample_from_ring wrote every requested frame, silence
        // included.
        std::vector<int16_t> out(size_t(frames) * 2, 12345);
        // made_ counts frames taken from the ring; primed or faded frames written as silence do
        // not count.
        made_ = resample_from_ring(state_, dsp(), out.data(), frames, host_rate);
        return out;
    }
    // Primed and past the fade-in, at a steady fill of `fill` frames of `level`.
    void play_steadily(int16_t level, int host_rate) {
        // kTargetFill frames end priming, kFadeFrames frames pass the fade-in, and the top-up
        // restores the fill the fade-in consumed.
        push(level, level, kTargetFill);
        pull(kFadeFrames, host_rate);
        push(level, level, kTargetFill - dsp_ring_fill(dsp()));
    }

    std::unique_ptr<SDsp> dsp_;
    Resampler state_;
    int made_ = 0;
};

// At fill 2136 the ratio is the nominal 32040/rate; for example, 32040/48000 = 0.6675. The cases
// show 2 % excess fill raising the ratio by 0.1 %, and the steering held to ±0.5 % at large fills
// and at zero fill.
TEST(ResampleRatio, SteersWithinHalfAPercentOfNominal) {
    struct Case {
        double fill;
        int rate;
        double ratio;
    };
    const Case cases[] = {
        {2136, 48000, 0.6675},
        {2136, 32040, 1.0},
        {4272, 48000, 1.005 * 32040 / 48000},
        {8192, 44100, 1.005 * 32040 / 44100},
        {0, 48000, 0.995 * 32040 / 48000},
        {2136 * 1.02, 32040, 1.001},
    };
    for (const Case& c : cases) EXPECT_NEAR(resample_ratio(c.fill, c.rate), c.ratio, 1e-12) << c.fill << " " << c.rate;
}

TEST_F(ResamplerTest, PrimesSilentlyUntilTheTargetFill) {
    push(1000, 1000, kTargetFill - 1);
    const std::vector<int16_t> out = pull(800, 48000);
    EXPECT_EQ(made_, 0);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    // Priming reads nothing, so the ring keeps all kTargetFill - 1 frames.
    EXPECT_EQ(dsp_ring_fill(dsp()), kTargetFill - 1);
    EXPECT_EQ(audio_stats.priming, 1u);
    EXPECT_TRUE(state_.priming);
}

TEST_F(ResamplerTest, FadesInOverSixtyFourFramesAfterPriming) {
    push(6400, -6400, kTargetFill);
    const std::vector<int16_t> out = pull(100, 32040);
    EXPECT_EQ(made_, 100);
    EXPECT_FALSE(state_.priming);
    for (int i = 0; i < 100; i++) {
        // At ratio 1 the ramp is 6400 * i / 64 = 100 * i for the first kFadeFrames frames, then
        // the full 6400.
        const int expected = i < kFadeFrames ? 100 * i : 6400;
        ASSERT_EQ(out[2 * i], expected) << i;
        ASSERT_EQ(out[2 * i + 1], -expected) << i;
    }
}

TEST_F(ResamplerTest, SteadyFillAt48kConsumesOneGuestFramePerBlock) {
    play_steadily(500, 48000);
    const uint32_t before = dsp().ring_read;
    const uint64_t consumed = audio_stats.consumed;
    pull(800, 48000);
    EXPECT_EQ(made_, 800);
    // 800 * 0.6675 = 534 exactly, so the block consumes 534 guest frames.
    EXPECT_EQ(dsp().ring_read - before, 534u);
    EXPECT_EQ(audio_stats.consumed - consumed, 534u);
    // With the fill held at the target the steering stays at the nominal ratio.
    EXPECT_DOUBLE_EQ(state_.last_ratio, 0.6675);
}

TEST_F(ResamplerTest, InterpolatesLinearlyAndCarriesTheFraction) {
    play_steadily(0, 48000);
    dsp().ring_read = dsp().ring_write;
    state_.position = 0;
    state_.smoothed_fill = kTargetFill;
    // Ring frame i holds 10 * i, so the interpolated output at position p should be 10 * p.
    push_pattern(kTargetFill, [](int i) { return i * 10; });
    std::vector<int16_t> out = pull(300, 48000);
    const double r = 0.6675;
    for (int i = 0; i < 300; i++) ASSERT_NEAR(out[2 * i], i * r * 10, 1.0) << i;
    // 300 * 0.6675 = 200.25: 200 whole frames are consumed and 0.25 is kept in position.
    EXPECT_EQ(dsp().ring_read, dsp().ring_write - kTargetFill + uint32_t(300 * r));
    EXPECT_NEAR(state_.position, 300 * r - int(300 * r), 1e-9);
}

TEST_F(ResamplerTest, UnderflowFadesOutAndPrimesAgain) {
    play_steadily(6400, 32040);
    // Only 10 frames of ring left for a block of 534.
    dsp().ring_read = dsp().ring_write - 10;
    state_.smoothed_fill = kTargetFill;
    const std::vector<int16_t> out = pull(534, 32040);
    EXPECT_EQ(made_, 9);  // frames 0..8 interpolate between frames k and k + 1 of 10
    for (int i = 0; i < made_; i++) ASSERT_EQ(out[2 * i], 6400);
    // The fade-out starts one step below the last level: the first faded frame is 6400 * 63 / 64 =
    // 6300.
    for (int j = 0; j < kFadeFrames; j++) ASSERT_EQ(out[2 * (made_ + j)], 6400 * (kFadeFrames - 1 - j) / 64) << j;
    for (int i = made_ + kFadeFrames; i < 534; i++) ASSERT_EQ(out[2 * i], 0);
    EXPECT_EQ(audio_stats.underflows, 1u);
    // Faded and silent frames both count as missing: 534 - 9 = 525.
    EXPECT_EQ(audio_stats.missing_frames, uint64_t(534 - made_));
    EXPECT_TRUE(state_.priming);

    // The ring refills: the next block fades in from silence again.
    push(6400, 6400, kTargetFill);
    const std::vector<int16_t> again = pull(70, 32040);
    EXPECT_EQ(again[0], 0);
    // Frame 32 of the new fade-in is 6400 * 32 / 64 = 3200.
    EXPECT_EQ(again[2 * 32], 3200);
    EXPECT_EQ(again[2 * 69], 6400);
}

TEST_F(ResamplerTest, AnEmptyRingMakesNothing) {
    play_steadily(6400, 32040);
    dsp().ring_read = dsp().ring_write;
    pull(100, 32040);
    EXPECT_EQ(made_, 0);
    // All 100 requested frames count as missing.
    EXPECT_EQ(audio_stats.missing_frames, 100u);
}

TEST_F(ResamplerTest, PrimingWaitsForAnUnfinishedFadeOut) {
    play_steadily(6400, 32040);
    const int16_t last = state_.last.left;
    dsp().ring_read = dsp().ring_write - 2;  // too little to interpolate
    pull(10, 32040);
    ASSERT_EQ(made_, 0);
    // The 10-frame block used 10 fade steps, leaving kFadeFrames - 10 of them.
    ASSERT_EQ(state_.fade_out_left, kFadeFrames - 10);
    push(6400, 6400, kTargetFill);
    const std::vector<int16_t> out = pull(kFadeFrames - 10, 32040);
    EXPECT_EQ(made_, 0);
    // The refilled ring does not end the fade: it resumes one step further, at kFadeFrames - 11.
    EXPECT_EQ(out[0], last * (kFadeFrames - 11) / 64);
    EXPECT_EQ(out[2 * (kFadeFrames - 11)], 0);
    // Priming can end only once the fade has finished, on the next call.
    pull(1, 32040);
    EXPECT_FALSE(state_.priming);
}

TEST_F(ResamplerTest, RestartPrimingFadesOutThenWaits) {
    play_steadily(6400, 32040);
    const int16_t last = state_.last.left;
    resampler_restart_priming(state_);
    EXPECT_EQ(state_.position, 0);
    const std::vector<int16_t> out = pull(kFadeFrames, 32040);
    EXPECT_EQ(made_, 0);
    // Restarting priming fades out from the last played value, starting at 63/64 of it.
    EXPECT_EQ(out[0], last * 63 / 64);
    EXPECT_EQ(out[2 * 63], 0);
    EXPECT_TRUE(state_.priming);
    pull(1, 32040);
    EXPECT_FALSE(state_.priming);
}

}  // namespace
