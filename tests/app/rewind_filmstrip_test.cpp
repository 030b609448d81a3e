// The rewind filmstrip's controls over a real rewind history of the demo:
// pad presses with their repeat timing, the keys, commit and back out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/rewind_filmstrip_loop.h"
#include "app/stream_capture.h"
#include "guest/scheduler.h"
#include "persist/rewind.h"

namespace {

// Runs the rewind filmstrip's controls over a real rewind history. SetUp loads demo.sfc, runs
// eight frames with a rewind tick after each one, and opens the filmstrip. Each test then drives
// it with filmstrip_pad or filmstrip_key. The results are read back through rewind_cursor, where 0
// is the newest snapshot and larger is older, and through rewind_is_browsing, rewind_count and
// scheduler.frame_counter. These constants are the bits of the button word passed to
// filmstrip_pad.
constexpr uint16_t kB = 1u << 0, kLeft = 1u << 6, kRight = 1u << 7, kA = 1u << 8;

class Filmstrip : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(std::string(CORVANE_BUILD_DIR) + "/demo.sfc", std::ios::binary);
        rom_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(rom_.empty());
        ASSERT_NE(machine_setup(rom_.data(), rom_.size()), nullptr);
        // The two variables are set only around init_rewind and the ticks. With depth 8 and
        // interval 1, eight frames give a count of exactly 8.
        setenv("CORVANE_REWIND_DEPTH", "8", 1);
        setenv("CORVANE_REWIND_INTERVAL", "1", 1);
        {
            StreamCapture quiet;
            // Freeing first makes init_rewind start from an empty history, even if an earlier test
            // left one behind.
            free_rewind();
            init_rewind();
            for (int i = 0; i < 8; ++i) {
                run_guest_frame(0);
                rewind_tick();
            }
        }
        unsetenv("CORVANE_REWIND_DEPTH");
        unsetenv("CORVANE_REWIND_INTERVAL");
        ASSERT_EQ(rewind_count(), 8);
        // Browsing must be open before any control can move the cursor.
        ASSERT_TRUE(rewind_open());
    }
    void TearDown() override { free_rewind(); }
    std::vector<uint8_t> rom_;
};

TEST_F(Filmstrip, PadStepsAndRepeatsWhileHeld) {
    // Passing kLeft records it as already held when the filmstrip opens, so it only counts as a
    // press after it has been released.
    FilmstripPad pad = filmstrip_pad_start(kLeft);
    filmstrip_pad(pad, kLeft, 0);
    EXPECT_EQ(rewind_cursor(), 0) << "a button held as the filmstrip opens is no press";
    filmstrip_pad(pad, 0, 100);

    const struct {
        uint16_t buttons;
        uint32_t ms;
        int cursor;
    } steps[] = {
        {kLeft, 1000, 1},           // a new press steps one older at once
        {kLeft, 1349, 1},
        {kLeft, 1350, 2},           // repeats after 350 ms
        {kLeft, 1439, 2},
        {kLeft, 1440, 3},           // then every 90 ms
        {kLeft, 1530, 4},
        {kLeft | kRight, 1700, 3},  // a new press of Right steps newer
        {kLeft | kRight, 2200, 3},  // both held: no repeat
        {0, 2300, 3},
        {kRight, 2400, 2},
        {kRight, 2750, 1},
        {kRight, 2840, 0},
        {kRight, 2930, 0},          // the newest is the limit
    };
    // Trace of the table: Left pressed at 1000 steps to 1. The first repeat comes 350 ms later, at
    // 1350, to 2. After that it repeats every 90 ms: 1440 gives 3 and 1530 gives 4. A new Right
    // press at 1700 steps back to 3, and holding both buttons gives no repeats. Right from 2400
    // reaches 0 at 2840 and stays there.
    for (const auto& step : steps) {
        filmstrip_pad(pad, step.buttons, step.ms);
        EXPECT_EQ(rewind_cursor(), step.cursor) << step.ms;
    }
    filmstrip_pad(pad, 0, 3000);
    // B comes after a release. Backing out restores nothing, so the count and the frame counter
    // are still 8.
    filmstrip_pad(pad, kB, 3010);
    EXPECT_FALSE(rewind_is_browsing()) << "B backs out";
    EXPECT_EQ(rewind_count(), 8);
    EXPECT_EQ(scheduler.frame_counter, 8u);
}

TEST_F(Filmstrip, PadACommitsTheChosenSnapshot) {
    FilmstripPad pad = filmstrip_pad_start(0);
    filmstrip_pad(pad, kLeft, 0);
    filmstrip_pad(pad, 0, 10);
    filmstrip_pad(pad, kLeft, 20);
    // Left has been held only 10 ms at this point, so no repeat fires. The cursor stays at 2 when
    // A commits.
    filmstrip_pad(pad, kA | kLeft, 30);
    EXPECT_FALSE(rewind_is_browsing());
    EXPECT_EQ(scheduler.frame_counter, 6u) << "two snapshots back from frame 8";
    // Committing drops the snapshots newer than the chosen one, so the history shrinks with it.
    EXPECT_EQ(rewind_count(), 6);
}

TEST_F(Filmstrip, KeysScrubCommitAndBackOut) {
    filmstrip_key("Left");
    filmstrip_key("Left");
    filmstrip_key("Left");
    filmstrip_key("Right");
    filmstrip_key("x");
    // Three Lefts and one Right leave the cursor at 2, and an unknown key such as "x" changes
    // nothing.
    EXPECT_EQ(rewind_cursor(), 2);
    filmstrip_key("Escape");
    EXPECT_FALSE(rewind_is_browsing());
    EXPECT_EQ(scheduler.frame_counter, 8u);

    // Each commit key reopens the filmstrip and steps one snapshot older. The two rounds take the
    // frame counter from 8 to 7 and then to 6.
    for (const char* commit : {"Return", "Space"}) {
        ASSERT_TRUE(rewind_open());
        filmstrip_key("Left");
        filmstrip_key(commit);
        EXPECT_FALSE(rewind_is_browsing()) << commit;
    }
    EXPECT_EQ(scheduler.frame_counter, 6u);
}

}  // namespace
