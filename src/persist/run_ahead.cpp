/*
 * Runs the guest ahead of the displayed frame. Each host frame runs one real frame and snapshots
 * the machine. It then runs `depth` more frames with the same input, draws and publishes the last
 * one, and restores the snapshot. All state is one global struct. set_run_ahead_capture must
 * provide a callback before frames run, or run-ahead switches itself off. A title whose snapshot
 * extra size is 0 runs without speculation, and run-ahead is disabled after kRunAheadGiveUpFrames
 * such frames in a row.
 */
#include "persist/run_ahead.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "audio/apu_sync.h"
#include "gen/game_info.h"
#include "guest/scheduler.h"
#include "persist/state_snapshot.h"

namespace {

struct RunAhead {
    int depth = 0;
    RunAheadCapture capture = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0;
    int unsnapshotted = 0;    // consecutive frames the title could not be snapshotted
    bool buffer_note_printed = false;   // shared by the two one-time notes
};

RunAhead run_ahead;

// Off until the next set_run_ahead.
void switch_off() {
    run_ahead.depth = 0;
    apu_set_runahead_active(false);
}

// Calls the capture callback directly, so callers must first have checked it is non-null.
void publish() { run_ahead.capture(kRunAheadPublish); }

// Takes the snapshot, growing the buffer when the machine's state outgrew it.
size_t take_snapshot() {
    // Without a buffer, or with one too small, the code falls through to measure the needed size.
    size_t length = run_ahead.buffer ? snapshot_to_memory(run_ahead.buffer.get(), run_ahead.capacity) : 0;
    if (length != 0) return length;
    const size_t needed = snapshot_size();
    // The buffer only grows: 0 is returned when the size is unknown, or when the buffer is already
    // big enough yet the snapshot still failed.
    if (needed == 0 || needed <= run_ahead.capacity) return 0;
    run_ahead.buffer.reset(new (std::nothrow) uint8_t[needed]);
    // A failed allocation leaves capacity 0, so the next frame tries to allocate again.
    run_ahead.capacity = run_ahead.buffer ? needed : 0;
    if (!run_ahead.buffer) {
        if (!run_ahead.buffer_note_printed) std::fputs("[runahead] no snapshot buffer; running normally\n", stderr);
        run_ahead.buffer_note_printed = true;
        return 0;
    }
    std::fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", needed);
    return snapshot_to_memory(run_ahead.buffer.get(), run_ahead.capacity);
}

}  // namespace

void set_run_ahead_capture(RunAheadCapture capture) { run_ahead.capture = capture; }

void set_run_ahead(int frames) {
    frames = std::clamp(frames, 0, kRunAheadMaxDepth);
    // The APU flag is set on every call, even when the depth is unchanged.
    apu_set_runahead_active(frames > 0);
    // An unchanged depth keeps the failure counter and prints nothing.
    if (frames == run_ahead.depth) return;
    run_ahead.depth = frames;
    run_ahead.unsnapshotted = 0;
    std::fprintf(stderr, "[runahead] %d frame(s)%s\n", frames, frames == 0 ? " (off)" : "");
}

int run_ahead_depth() { return run_ahead.depth; }

bool run_ahead_active() { return run_ahead.depth >= 1 && main_machine; }

bool run_ahead_frame(uint32_t input) {
    if (!run_ahead_active()) return false;
    if (!run_ahead.capture) {
        if (!run_ahead.buffer_note_printed)
            std::fputs("[runahead] host provided no frame capture; disabling run-ahead\n", stderr);
        run_ahead.buffer_note_printed = true;
        switch_off();
        return false;
    }
    Machine& machine = *main_machine;
    run_guest_frame(input);
    // The real frame is drawn first, so every path below has a picture to publish.
    run_ahead.capture(kRunAheadDraw);

    const GameInfo* info = scheduler_game_info();
    // The extra-size callback is optional. When it is present and returns 0, the frame counts as
    // one that cannot be snapshotted and is shown without speculation.
    if (info && info->snapshot_extra_size && info->snapshot_extra_size() == 0) {
        if (++run_ahead.unsnapshotted >= kRunAheadGiveUpFrames) {
            std::fputs("[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n",
                       stderr);
            switch_off();
        }
        publish();
        return true;
    }
    run_ahead.unsnapshotted = 0;

    const size_t length = take_snapshot();
    // Without a snapshot, the real frame is shown as is.
    if (length == 0) {
        publish();
        return true;
    }

    // These values are restored by hand after a successful rollback load.
    const uint8_t render_suppressed = machine.render_suppressed;
    const uint32_t frame_counter = scheduler.frame_counter;
    // The audio ring's write position is restored after the speculative frames, returning it to
    // where the real frame left it.
    const uint32_t ring_mark = apu_ring_write_index(machine);
    const int depth = run_ahead.depth;
    apu_set_speculative(machine, true);
    // Each speculative frame repeats the current input.
    for (int i = 1; i <= depth; ++i) run_guest_frame(input);
    // The last speculative frame is the one drawn and published.
    run_ahead.capture(kRunAheadDraw);
    publish();
    apu_set_ring_write_index(machine, ring_mark);

    // If the load fails, the machine stays `depth` frames ahead and run-ahead is switched off.
    if (!snapshot_from_memory(run_ahead.buffer.get(), length)) {
        std::fprintf(stderr,
                     "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
                     depth);
        switch_off();
    } else {
        scheduler.frame_counter = frame_counter;
        machine.render_suppressed = render_suppressed;
    }
    // Speculative audio mode is cleared on both branches.
    apu_set_speculative(machine, false);
    return true;
}

void free_run_ahead() {
    // capacity is reset with the buffer, so take_snapshot allocates a new buffer when next needed.
    run_ahead.buffer.reset();
    run_ahead.capacity = 0;
}

int run_ahead_unsnapshotted_frames() { return run_ahead.unsnapshotted; }
