// Run-ahead in one process: the frames that stay are exactly those of a
// plain run, the speculative ones leave nothing behind, and the depth, the
// give-up counter and the failures switch it as they should.
#include <string>
#include <vector>

#include "audio/apu.h"
#include "audio/apu_sync.h"
#include "audio/dsp.h"
#include "persist/run_ahead.h"
#include "persist/state_fixture.h"

namespace {

// Holds one entry per call to the run-ahead capture: the stage, whether the audio unit was
// speculative at that moment, and the frame counter. record_capture takes no context, so the log
// is a namespace global that SetUp clears.
struct CaptureLog {
    std::vector<int> stages;
    std::vector<bool> speculative;
    std::vector<uint32_t> frame_counters;
};
CaptureLog capture_log;

void record_capture(int stage) {
    capture_log.stages.push_back(stage);
    capture_log.speculative.push_back(apu_speculative());
    capture_log.frame_counters.push_back(scheduler.frame_counter);
}

class RunAhead : public StateFixture {
protected:
    void SetUp() override {
        StateFixture::SetUp();
        capture_log = CaptureLog{};
        set_run_ahead_capture(record_capture);
    }
    // Switching run-ahead off prints an announcement when the depth changes, hence the quiet
    // capture. The callback is removed and the buffers freed before the base fixture tears the
    // machine down.
    void TearDown() override {
        {
            StreamCapture quiet;
            set_run_ahead(0);
        }
        set_run_ahead_capture(nullptr);
        free_run_ahead();
        StateFixture::TearDown();
    }
    void depth(int frames) {
        StreamCapture quiet;
        set_run_ahead(frames);
    }

    // Host frames with the demo's input (which changes every few dozen
    // frames): the trace line of each and the sound it left in the ring.
    struct Played {
        std::string trace;
        std::vector<StereoFrame> sound;
    };
    Played play(int count) {
        Played played;
        for (int i = 0; i < count; ++i) {
            const uint32_t input = demo_pad(scheduler.frame_counter);
            // run_ahead_frame returns false when it has not run the real frame, for example when
            // run-ahead is off or has just switched itself off; the plain frame then runs instead.
            if (!run_ahead_frame(input)) run_guest_frame(input);
            char line[128];
            FILE* out = fmemopen(line, sizeof line, "w");
            write_state_trace_line(out, scheduler.frame_counter, main_cpu);
            fclose(out);
            played.trace += line;
            SDsp& dsp = main_machine->apu->dsp;
            // Everything in the DSP ring is drained after each host frame. Samples left by
            // speculative frames would therefore show up in the comparison with the plain run.
            const uint32_t fill = dsp_ring_fill(dsp);
            for (uint32_t s = 0; s < fill; ++s) played.sound.push_back(dsp_ring_peek(dsp, s));
            dsp_ring_advance(dsp, fill);
        }
        return played;
    }
};

// Compares every stereo sample field by field, after checking the lengths match.
bool same_sound(const std::vector<StereoFrame>& a, const std::vector<StereoFrame>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].left != b[i].left || a[i].right != b[i].right) return false;
    return true;
}

TEST_F(RunAhead, FramesThatStayAreThoseOfAPlainRun) {
    // The same target rule applies to the plain run and to every run-ahead run, so their sound can
    // be compared.
    apu_set_frame_relative_targets(true);
    const Played plain = play(240);
    for (int frames : {1, 2, 4}) {
        SCOPED_TRACE(frames);
        // Each depth boots the demo again, so its 240 frames start from the same frame 0 as the
        // plain run.
        boot(demo_rom());
        depth(frames);
        const uint32_t generation = state_generation();
        const Played ahead = play(240);
        EXPECT_EQ(ahead.trace, plain.trace);
        EXPECT_TRUE(same_sound(ahead.sound, plain.sound)) << ahead.sound.size() << " vs " << plain.sound.size();
        // More than 500 samples per frame makes sure the sound comparison is not between
        // near-empty streams.
        EXPECT_GT(plain.sound.size(), 240u * 500);
        EXPECT_EQ(state_generation(), generation) << "a rollback is no state change";
        EXPECT_EQ(scheduler.frame_counter, 240u) << "one guest frame per host frame";
        depth(0);
    }
    apu_set_frame_relative_targets(false);
}

TEST_F(RunAhead, SpeculativeFramesAreFlaggedAndTheLastIsDrawnAndPublished) {
    depth(3);
    play(1);
    // At depth 3 one host frame runs real frame 1 and draws it, takes a snapshot and runs frames
    // 2, 3 and 4 speculatively. Only the last of these is drawn and published, which is why the
    // counters read 1, 4, 4. The rollback then returns to frame 1.
    EXPECT_EQ(capture_log.stages, (std::vector<int>{kRunAheadDraw, kRunAheadDraw, kRunAheadPublish}));
    EXPECT_EQ(capture_log.speculative, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(capture_log.frame_counters, (std::vector<uint32_t>{1, 4, 4})) << "the picture shown is 3 frames ahead";
    EXPECT_FALSE(apu_speculative());
    EXPECT_EQ(scheduler.frame_counter, 1u);

    // A frame that cannot be snapshotted is drawn once and published.
    static GameInfo stuck = title_game_info;
    // An extra-state size of 0 marks the frame as one that cannot be snapshotted, so no
    // speculative frames are run.
    stuck.snapshot_extra_size = [] { return size_t(0); };
    set_scheduler_game_info(&stuck);
    capture_log = CaptureLog{};
    play(1);
    EXPECT_EQ(capture_log.stages, (std::vector<int>{kRunAheadDraw, kRunAheadPublish}));
    EXPECT_EQ(capture_log.speculative, (std::vector<bool>{false, false}));
}

TEST_F(RunAhead, DepthIsClampedAndAnnounced) {
    // A request of 7 is clamped to the maximum of 4, and -3 is clamped to 0. A request that leaves
    // the depth unchanged prints nothing, which is why both the second row and the fourth are
    // silent.
    const struct {
        int frames;
        int depth;
        const char* message;
    } cases[] = {
        {7, 4, "[runahead] 4 frame(s)\n"},
        {4, 4, ""},                       // unchanged: no message
        {0, 0, "[runahead] 0 frame(s) (off)\n"},
        {-3, 0, ""},
        {2, 2, "[runahead] 2 frame(s)\n"},
    };
    for (const auto& c : cases) {
        StreamCapture capture;
        set_run_ahead(c.frames);
        capture.finish();
        EXPECT_EQ(run_ahead_depth(), c.depth) << c.frames;
        EXPECT_EQ(capture.err(), c.message) << c.frames;
    }
    EXPECT_TRUE(run_ahead_active());
}

TEST_F(RunAhead, GivesUpAfter120FramesThatCannotBeSnapshotted) {
    static GameInfo stuck = title_game_info;
    static size_t extra;
    // The extra size decides whether a frame can be snapshotted. Capture writes the single byte 7,
    // and restore accepts only that byte.
    stuck.snapshot_extra_size = [] { return extra; };
    stuck.snapshot_extra_capture = [](uint8_t* out, size_t capacity) { return capacity > 0 ? (out[0] = 7, size_t(1)) : 0; };
    stuck.snapshot_extra_restore = [](const uint8_t* data, size_t length) { return length == 1 && data[0] == 7; };
    set_scheduler_game_info(&stuck);
    depth(2);
    extra = 0;
    play(kRunAheadGiveUpFrames - 1);
    EXPECT_EQ(run_ahead_depth(), 2) << "119 frames do not";
    EXPECT_EQ(run_ahead_unsnapshotted_frames(), kRunAheadGiveUpFrames - 1);
    extra = 1;
    play(1);
    EXPECT_EQ(run_ahead_unsnapshotted_frames(), 0) << "a frame that can be snapshotted resets the count";
    extra = 0;
    // A count of 119, then 1 that resets it, then 119 more and the final 1 make 2 × 120 host
    // frames. Each host frame ran exactly one real frame.
    play(kRunAheadGiveUpFrames - 1);
    StreamCapture capture;
    play(1);
    capture.finish();
    EXPECT_EQ(run_ahead_depth(), 0);
    EXPECT_EQ(capture.err(),
              "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
    EXPECT_EQ(scheduler.frame_counter, 2u * kRunAheadGiveUpFrames) << "every host frame still ran its real frame";
}

TEST_F(RunAhead, WithoutCaptureOrWithAFailedRollbackItSwitchesOff) {
    set_run_ahead_capture(nullptr);
    depth(2);
    {
        StreamCapture capture;
        // Without a capture the call switches run-ahead off and runs nothing, so the frame counter
        // stays at 0 and the caller must run the frame.
        EXPECT_FALSE(run_ahead_frame(0)) << "the caller runs the plain frame";
        capture.finish();
        EXPECT_EQ(capture.err(), "[runahead] host provided no frame capture; disabling run-ahead\n");
    }
    EXPECT_EQ(run_ahead_depth(), 0);
    EXPECT_EQ(scheduler.frame_counter, 0u);

    // A title that forbids loading now makes the rollback fail: the machine
    // stays where the speculative frames left it.
    static GameInfo gated = title_game_info;
    static bool allowed;
    gated.state_allowed = [] { return allowed; };
    set_scheduler_game_info(&gated);
    set_run_ahead_capture(record_capture);
    depth(2);
    // The snapshot can still be taken; only the rollback's load is refused. The frame counter
    // reads 3, which is the real frame plus the two speculative frames that were never undone. The
    // speculative flag is still cleared.
    allowed = false;
    StreamCapture capture;
    EXPECT_TRUE(run_ahead_frame(0));
    capture.finish();
    EXPECT_NE(capture.err().find(
                  "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced 2 extra frame(s))\n"),
              std::string::npos)
        << capture.err();
    EXPECT_EQ(run_ahead_depth(), 0);
    EXPECT_EQ(scheduler.frame_counter, 3u);
    EXPECT_FALSE(apu_speculative());
}

}  // namespace
