// Rewind: the ring's size from the configuration and the environment, what
// it keeps, browsing, and a commit that continues exactly as the original
// run did from the snapshot's frame.
#include <cstdlib>
#include <string>
#include <vector>

#include "persist/rewind.h"
#include "persist/state_fixture.h"
#include "persist/state_thumbnail.h"

namespace {

// Sets or clears one environment variable for the length of a test.
class EnvScope {
public:
    // Records any value already set before changing it, so the destructor can put it back. A null
    // value unsets the variable, while an empty string is set as empty; the table in the first
    // test relies on that difference. If the variable was absent at the start, had_ stays false
    // and the destructor unsets it again.
    EnvScope(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvScope() {
        if (had_) setenv(name_, saved_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the scope; every caller here passes a
    // string literal.
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

class Rewind : public StateFixture {
protected:
    // Drops any ring left from before and restores the default configuration, so each test starts
    // with rewind enabled at the default depth and interval.
    void SetUp() override {
        StateFixture::SetUp();
        free_rewind();
        configure_rewind(true, kRewindDefaultDepth, kRewindDefaultInterval);
    }
    // Repeats the reset on the way out, so configuration from one test does not leak into the
    // next.
    void TearDown() override {
        free_rewind();
        configure_rewind(true, kRewindDefaultDepth, kRewindDefaultInterval);
        StateFixture::TearDown();
    }
    // Frames with the demo's input, each followed by its rewind capture.
    std::vector<std::string> play(int count) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) {
            const std::string line = run(1);
            lines.push_back(line);
            // Every pixel of the thumbnail is the frame counter. A snapshot's picture therefore
            // names the frame it was taken after, and rewind_tick runs after the refresh so that
            // the capture takes this frame's picture.
            const uint32_t shade = scheduler.frame_counter;
            std::vector<uint32_t> picture(256 * 224, shade);
            refresh_current_thumbnail(picture.data(), 256, 224, 256);
            rewind_tick();
        }
        return lines;
    }
    void start(const char* depth, const char* interval) {
        // The variables exist only while init_rewind runs, which is when the ring reads them; they
        // are restored as start returns.
        EnvScope d("CORVANE_REWIND_DEPTH", depth), i("CORVANE_REWIND_INTERVAL", interval);
        StreamCapture quiet;
        init_rewind();
    }
};

// Worked rows: the environment's 500 and 100 override the configured 30 and 10 and are clamped to
// 240 and 60. The environment's 2 and 0 come out as 4 and 1.
TEST_F(Rewind, DepthAndIntervalFromConfigurationAndEnvironment) {
    const struct {
        const char* env_depth;
        const char* env_interval;
        int config_depth, config_interval;
        int depth, interval;
    } cases[] = {
        {nullptr, nullptr, 0, 0, 60, 6},       // values below 1 keep the defaults
        {nullptr, nullptr, 30, 10, 30, 10},
        {"500", "100", 30, 10, 240, 60},       // the environment wins, clamped
        {"2", "0", 30, 10, 4, 1},
        {"", "", 30, 10, 30, 10},              // empty counts as unset
    };
    for (const auto& c : cases) {
        free_rewind();
        configure_rewind(true, kRewindDefaultDepth, kRewindDefaultInterval);
        // The defaults are set first, so a configured value below 1 leaves them in place: the
        // first row expects 60 and 6.
        configure_rewind(true, c.config_depth, c.config_interval);
        EnvScope d("CORVANE_REWIND_DEPTH", c.env_depth), i("CORVANE_REWIND_INTERVAL", c.env_interval);
        StreamCapture capture;
        init_rewind();
        capture.finish();
        EXPECT_TRUE(rewind_enabled());
        EXPECT_EQ(rewind_depth(), c.depth) << c.config_depth;
        EXPECT_EQ(rewind_interval(), c.interval) << c.config_interval;
        char message[128];
        // For example, 30 snapshots every 10 frames is 300 frames, or 300 / 60.0 = 5.0s of
        // history.
        snprintf(message, sizeof message, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", c.depth,
                 c.interval, c.depth * c.interval / 60.0);
        EXPECT_EQ(capture.err(), message);
    }
    {
        free_rewind();
        // The configuration is still enabled from the last table row, so only the environment
        // switches rewind off here.
        EnvScope off("CORVANE_REWIND", "0");
        init_rewind();
        EXPECT_FALSE(rewind_enabled()) << "CORVANE_REWIND=0";
    }
    free_rewind();
    configure_rewind(false, 0, 0);
    init_rewind();
    EXPECT_FALSE(rewind_enabled()) << "[Rewind] Enabled = 0";
    free_rewind();
    configure_rewind(true, 0, 0);
    init_rewind();
    EXPECT_TRUE(rewind_enabled()) << "free_rewind lets the next init switch it on again";
}

TEST_F(Rewind, RingKeepsTheNewestSnapshotsWithTheirPictures) {
    // With a depth of 4 and an interval of 3, snapshots fall after every third frame. After 3
    // frames there is one snapshot, and browsing needs at least two.
    start("4", "3");
    EXPECT_FALSE(rewind_open()) << "no snapshot yet";
    play(3);
    EXPECT_EQ(rewind_count(), 1);
    EXPECT_FALSE(rewind_open()) << "fewer than 2 snapshots";
    play(20);
    EXPECT_EQ(rewind_count(), 4) << "the ring holds depth snapshots";
    // Each of the 4 snapshots holds a full state plus a thumbnail of 32-bit pixels, so the ring
    // uses more than their sum.
    EXPECT_GT(rewind_memory_bytes(), 4 * (state_size() + kThumbnailPixels * 4));
    // Snapshots were taken after frames 21, 18, 15 and 12; each picture is its frame's.
    for (int back = 0; back < 4; ++back) {
        const uint32_t* picture = rewind_thumbnail(back);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture[0], 0xFF000000u | uint32_t(21 - 3 * back));
    }
    EXPECT_EQ(rewind_thumbnail(4), nullptr);

    ASSERT_TRUE(rewind_open());
    EXPECT_TRUE(rewind_is_browsing());
    // Frames 24 to 29 include the capture points after 24 and 27, yet the newest snapshot stays at
    // frame 21.
    play(6);
    EXPECT_EQ(rewind_count(), 4);
    EXPECT_EQ(rewind_thumbnail(0)[0], 0xFF000000u | 21u) << "nothing enters the ring while browsing";
    // Cursor 0 is the newest snapshot and larger values are older; stepping stops at both ends
    // instead of wrapping.
    rewind_step(+1);
    EXPECT_EQ(rewind_cursor(), 0) << "the newest is the limit";
    for (int i = 0; i < 6; ++i) rewind_step(-1);
    EXPECT_EQ(rewind_cursor(), 3) << "the oldest is the limit";
    rewind_cancel();
    EXPECT_FALSE(rewind_is_browsing());
    EXPECT_EQ(rewind_cursor(), 0);
    EXPECT_EQ(rewind_count(), 4);
}

TEST_F(Rewind, CommitContinuesAsTheOriginalRunFromThatFrame) {
    // With a depth of 8 and an interval of 5, the 40 frames leave snapshots after 5, 10, ..., 40,
    // and the ring holds all eight.
    start("8", "5");
    play(10);
    const std::vector<std::string> original = play(30);   // frames 11..40; snapshots after 10, 15, ..., 40
    ASSERT_EQ(rewind_count(), 8);
    const uint32_t generation = state_generation();

    ASSERT_TRUE(rewind_open());
    // Three steps back from the snapshot of frame 40 reach 35, 30 and then 25. The commit drops
    // the three newer snapshots, so 8 - 3 = 5 remain.
    rewind_step(-1);
    rewind_step(-1);
    rewind_step(-1);
    ASSERT_TRUE(rewind_commit());
    EXPECT_FALSE(rewind_is_browsing());
    EXPECT_EQ(scheduler.frame_counter, 25u) << "three snapshots back from frame 40";
    EXPECT_EQ(rewind_count(), 5) << "the newer snapshots are gone";
    EXPECT_EQ(rewind_cursor(), 0);
    EXPECT_NE(state_generation(), generation) << "the frame loop learns of the load";

    // The same input from frame 26 on gives the same frames as the first time.
    const std::vector<std::string> replay = play(15);
    // original[0] is frame 11, so original[15] is frame 26, the first frame replayed after the
    // snapshot of frame 25. Along the way the capture points after 30, 35 and 40 bring the ring
    // back to 8.
    EXPECT_EQ(replay, std::vector<std::string>(original.begin() + 15, original.end()));
    EXPECT_EQ(rewind_count(), 8) << "recording goes on from the loaded snapshot";

    // Committing the newest snapshot loads it and keeps the count.
    ASSERT_TRUE(rewind_open());
    ASSERT_TRUE(rewind_commit());
    EXPECT_EQ(scheduler.frame_counter, 40u);
    EXPECT_EQ(rewind_count(), 8);
}

TEST_F(Rewind, RefusedSnapshotKeepsTheRingAndTheMachine) {
    // The static variables let the lambda, which captures nothing, read the flag. The snapshots
    // are taken while loading is allowed; only the commit is refused.
    static GameInfo gated = title_game_info;
    static bool allowed;
    gated.state_allowed = [] { return allowed; };
    set_scheduler_game_info(&gated);
    allowed = true;
    start("4", "2");
    play(8);
    allowed = false;
    // Reading the machine state needs the title's permission too, so the flag is raised just for
    // this read.
    const std::vector<uint8_t> before = [] {
        allowed = true;
        std::vector<uint8_t> bytes = machine_state();
        allowed = false;
        return bytes;
    }();
    ASSERT_TRUE(rewind_open());
    rewind_step(-1);
    StreamCapture capture;
    EXPECT_FALSE(rewind_commit());
    // The cursor is 1 after one step back, which is the snapshot number in the message.
    EXPECT_EQ(capture.err(), "[snes_rewind] snapshot 1 refused; staying put\n");
    EXPECT_FALSE(rewind_is_browsing());
    EXPECT_EQ(rewind_count(), 4);
    allowed = true;
    EXPECT_EQ(machine_state(), before);
}

}  // namespace
