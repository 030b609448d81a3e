// Frame pacing arithmetic with a fake clock: due times, catch-up limits,
// skipped presentations, blending fraction and the sleep rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "app/frame_loop.h"
#include "app/frame_pacer.h"
#include "gen/current_title.h"
#include "guest/scheduler.h"
#include "host/config.h"
#include "host/console_control.h"
#include "host/video_output.h"

namespace {

constexpr double kGuestPeriod = 1.0 / kDefaultGuestFps;

TEST(FramePacer, ResetReplacesUnusableRates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double guest, present, want_guest, want_present;
    } cases[] = {
        {50, 75, 50, 75},
        {0, 0, kDefaultGuestFps, 60},
        {-1, -60, kDefaultGuestFps, 60},
        {nan, inf, kDefaultGuestFps, 60},
    };
    for (const Case& c : cases) {
        FramePacer pacer{};
        pacer.guest_ticks = pacer.present_ticks = pacer.skipped_presents = 7;
        pacer_reset(pacer, 3.5, c.guest, c.present);
        EXPECT_EQ(pacer.guest_rate, c.want_guest);
        EXPECT_EQ(pacer.present_rate, c.want_present);
        EXPECT_EQ(pacer.next_guest, 3.5);
        EXPECT_EQ(pacer.next_present, 3.5);
        EXPECT_EQ(pacer.guest_ticks + pacer.present_ticks + pacer.skipped_presents, 0u);
    }
}

TEST(FramePacer, GuestTicksFollowThePeriodAndTheAudioRatio) {
    FramePacer pacer;
    pacer_reset(pacer, 10.0, kDefaultGuestFps, 60);
    EXPECT_TRUE(guest_due(pacer, 10.0));
    guest_tick(pacer, 10.0, false, 1.0);
    EXPECT_DOUBLE_EQ(pacer.next_guest, 10.0 + kGuestPeriod);
    EXPECT_FALSE(guest_due(pacer, 10.0 + kGuestPeriod / 2));
    EXPECT_TRUE(guest_due(pacer, 10.0 + kGuestPeriod));
    // The audio clock stretches the period.
    guest_tick(pacer, 10.0 + kGuestPeriod, false, 1.01);
    EXPECT_DOUBLE_EQ(pacer.next_guest, 10.0 + kGuestPeriod * 2.01);
    EXPECT_EQ(pacer.guest_ticks, 2u);
}

TEST(FramePacer, LateLoopDoesNotBurstUnlessAudioDrivesIt) {
    // Up to 5 ms late: the schedule keeps its phase, so the next frame is already due.
    FramePacer pacer;
    pacer_reset(pacer, 0.0, kDefaultGuestFps, 60);
    guest_tick(pacer, kGuestPeriod + 0.004, false, 1.0);
    EXPECT_DOUBLE_EQ(pacer.next_guest, kGuestPeriod);

    // 100 ms late without audio lock: one period after now, no catch-up burst.
    pacer_reset(pacer, 0.0, kDefaultGuestFps, 60);
    guest_tick(pacer, 0.1, false, 1.0);
    EXPECT_DOUBLE_EQ(pacer.next_guest, 0.1 + kGuestPeriod);
    EXPECT_FALSE(guest_due(pacer, 0.1 + kGuestPeriod / 2));

    // Audio-locked pacing keeps its schedule however late it is.
    pacer_reset(pacer, 0.0, kDefaultGuestFps, 60);
    guest_tick(pacer, 0.1, true, 1.0);
    EXPECT_DOUBLE_EQ(pacer.next_guest, kGuestPeriod);
}

TEST(FramePacer, PresentTickSkipsMissedPresentations) {
    FramePacer pacer;
    pacer_reset(pacer, 0.0, kDefaultGuestFps, 50);   // 20 ms per presentation
    present_tick(pacer, 0.0);
    EXPECT_DOUBLE_EQ(pacer.next_present, 0.02);
    EXPECT_EQ(pacer.skipped_presents, 0u);
    EXPECT_FALSE(present_due(pacer, 0.019));
    // At 75 ms, presentations due at 20, 40 and 60 ms: two were missed entirely.
    present_tick(pacer, 0.075);
    EXPECT_EQ(pacer.skipped_presents, 2u);
    EXPECT_NEAR(pacer.next_present, 0.08, 1e-12);
    EXPECT_EQ(pacer.present_ticks, 2u);
}

TEST(FramePacer, BlendAlphaAndNextWake) {
    FramePacer pacer;
    pacer_reset(pacer, 1.0, 50, 60);
    guest_tick(pacer, 1.0, true, 1.0);   // next guest at 1.02
    struct Case {
        double now, alpha;
    } cases[] = {{0.9, 0.0}, {1.0, 0.0}, {1.01, 0.5}, {1.015, 0.75}, {1.02, 1.0}, {1.5, 1.0}};
    for (const Case& c : cases) EXPECT_NEAR(blend_alpha(pacer, c.now), c.alpha, 1e-9) << c.now;
    EXPECT_DOUBLE_EQ(next_wake(pacer), 1.0);   // the present is still due at 1.0
    present_tick(pacer, 1.0);
    EXPECT_DOUBLE_EQ(next_wake(pacer), 1.0 + 1.0 / 60);
    present_tick(pacer, 1.0 + 1.0 / 60);
    EXPECT_DOUBLE_EQ(next_wake(pacer), 1.02);
}

// A guest step may wait for a slow audio listener only within its period; a
// listener that always takes the whole allowance, with a late wake-up and the
// rest of the step on top, must still leave the guest at its own rate (no
// pacer restart, no lost periods).
TEST(FramePacer, AudioWaitNeverLowersTheGuestRate) {
    FramePacer pacer{};
    pacer_reset(pacer, 1.0, kDefaultGuestFps, 60);
    EXPECT_NEAR(audio_wait_budget(pacer, 1.0), kGuestPeriod / 2, 1e-12);
    EXPECT_NEAR(audio_wait_budget(pacer, 1.005), kGuestPeriod / 2 - 0.005, 1e-12);
    EXPECT_EQ(audio_wait_budget(pacer, 1.0 + kGuestPeriod), 0.0);

    constexpr double kWorkSeconds = 0.008;  // oversleep, guest, render and present
    double now = 1.0;
    for (int frame = 0; frame < 600; frame++) {
        now = std::max(now, pacer.next_guest);
        now += audio_wait_budget(pacer, now) + kWorkSeconds;
        guest_tick(pacer, now, false, 1.0);
    }
    EXPECT_NEAR(pacer.next_guest, 1.0 + 600 * kGuestPeriod, 1e-9);
    EXPECT_LT(now - 1.0, 600 * kGuestPeriod + 0.005);
}

TEST(FramePacer, SleepRuleUsesWholeMillisecondsWithMargin) {
    struct Case {
        double remaining;
        int ms;
    } cases[] = {{0.0, 0}, {0.0015, 0}, {0.002, 0}, {0.00201, 1}, {0.0025, 2}, {0.0166, 16}, {0.1, 99}};
    for (const Case& c : cases) EXPECT_EQ(pacer_sleep_ms(c.remaining), c.ms) << c.remaining;
}

double fake_now = 0;
std::vector<int> sleeps;

double fake_clock() { return fake_now; }

void fake_sleep(int milliseconds) {
    sleeps.push_back(milliseconds);
    // A sleep that asks for 0 ms still lets the clock move a little.
    fake_now += milliseconds > 0 ? milliseconds / 1000.0 : 0.0004;
}

TEST(FramePacer, WaitSleepsThenPollsUntilTheWakeTime) {
    fake_now = 1.0;
    sleeps.clear();
    pacer_wait_until(1.0 + kGuestPeriod, fake_clock, fake_sleep);
    EXPECT_GE(fake_now, 1.0 + kGuestPeriod);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), 16);   // 16.64 ms to go: 16 ms
    EXPECT_EQ(sleeps.back(), 0);     // the last stretch is polled
    // Never wakes more than one poll step late.
    EXPECT_LT(fake_now - (1.0 + kGuestPeriod), 0.0005);

    sleeps.clear();
    pacer_wait_until(fake_now - 1, fake_clock, fake_sleep);
    EXPECT_TRUE(sleeps.empty());
}

// The whole loop over the smoke test program, on the fake clock, with a
// back end that only counts what it is asked to show.
int presents = 0;
std::vector<uint32_t> surface;

void count_begin(int width, int height, uint32_t** pixels, int* pitch) {
    surface.resize(size_t(width) * size_t(height));
    *pixels = surface.data();
    *pitch = width * 4;
}
void count_present() { presents++; }
void no_size(int* w, int* h) { *w = *h = 0; }
const VideoBackend kCountingBackend = {nullptr, nullptr, no_size, count_begin, count_present, nullptr, "count"};

class FrameLoop : public testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(CORVANE_ASM_DIR "/smoke.sfc", std::ios::binary);
        const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_NE(machine_setup(rom.data(), rom.size()), nullptr);
        set_current_title(&title_descriptor);
        settings_restore_defaults(g_settings);
        video_backend = &kCountingBackend;
        host_flags = HostFlags{};
        presents = 0;
        fake_now = 100.0;
        sleeps.clear();
    }
    void TearDown() override {
        host_flags = HostFlags{};
        settings_restore_defaults(g_settings);
        video_backend = &sdl_renderer_backend;
    }
    static LoopOutcome run(uint32_t frames) {
        LoopSettings settings{};
        settings.run_frames = frames;
        settings.state_trace_start_frame = 1;
        settings.host_profile_start_frame = 1;
        settings.volume_demo_frame = -1;
        return run_host_frame_loop(settings, LoopClock{fake_clock, fake_sleep});
    }
};

TEST_F(FrameLoop, PacedFramesFollowTheGuestRate) {
    const LoopOutcome outcome = run(61);
    EXPECT_STREQ(outcome.exit_reason, "RUN_FRAMES reached");
    EXPECT_EQ(outcome.frames, 61u);
    EXPECT_EQ(outcome.presentations, 61u);
    EXPECT_EQ(presents, 61);
    // 60 periods after the first frame, give or take one poll step.
    EXPECT_NEAR(outcome.seconds, 60 * kGuestPeriod, 0.001);
    EXPECT_FALSE(sleeps.empty());
}

std::vector<std::pair<uint32_t, double>> stats_calls;
void record_stats(uint32_t frame, double loop_seconds, double, double present_rate) {
    stats_calls.emplace_back(frame, loop_seconds);
    EXPECT_NEAR(present_rate, 1 / kGuestPeriod, 1e-6);
}

TEST_F(FrameLoop, FrameStatsHookSeesEveryFrame) {
    TitleDescriptor title = title_descriptor;
    title.frame_stats_hook = record_stats;
    set_current_title(&title);
    stats_calls.clear();
    run(5);
    set_current_title(&title_descriptor);
    ASSERT_EQ(stats_calls.size(), 5u);
    for (uint32_t k = 0; k < 5; k++) EXPECT_EQ(stats_calls[k].first, k + 1);
    EXPECT_NEAR(stats_calls[4].second - stats_calls[0].second, 4 * kGuestPeriod, 0.001);
}

TEST_F(FrameLoop, TurboRunsBackToBackAndPresentsEvery16thFrame) {
    host_flags.turbo = true;
    const LoopOutcome outcome = run(64);
    EXPECT_EQ(outcome.frames, 64u);
    EXPECT_EQ(outcome.presentations, 4u);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(outcome.seconds, 0.0);
}

TEST_F(FrameLoop, DisableFrameDelayRunsBackToBackPresentingAll) {
    g_settings.disable_frame_delay = 1;
    const LoopOutcome outcome = run(30);
    EXPECT_EQ(outcome.frames, 30u);
    EXPECT_EQ(outcome.presentations, 30u);
    EXPECT_TRUE(sleeps.empty());
}

}  // namespace
