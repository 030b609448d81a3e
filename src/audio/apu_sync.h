#pragma once
// Keeps the APU in step with the guest master clock: 17088 APU cycles per
// guest frame of 357368 master cycles. Port writes are queued with the APU
// time they correspond to; port reads and frame ends run the APU forward.
// Before the first queued write, the APU advances by owed cycles instead.
#include <cstdint>

struct Apu;
struct Machine;

constexpr uint64_t kMasterCyclesPerApuFrame = 357368;

// The audio lock: one re-entrant mutex shared with the host audio callback.
void audio_lock();
void audio_unlock();

// Machine creation and console reset: coarse regime, frame anchors at the current master clock.
void apu_sync_reset(Machine& machine);
// Set once when the host loop starts running frames: targets become
// frame-relative (kept across apu_sync_reset).
void apu_set_frame_relative_targets(bool on);
// Guest frame boundaries, called by the frame runner. `frame_counter` is the
// scheduler's count: before the frame at begin, after its increment at end.
void apu_frame_begin(Machine& machine, uint32_t frame_counter);
void apu_frame_end(Machine& machine, uint32_t frame_counter);
// lastFrameApuCycles / 17088 once frame-relative frames have ended, else 1 (frame pacing).
double apu_frame_length_ratio();

// The APU cycle that the current guest master clock corresponds to.
uint64_t apu_guest_target(Machine& machine);
// Brings the APU up to the guest clock (takes the lock; re-entrant).
void apu_sync_to_guest_clock(Machine& machine);
// One catch-up attempt towards `stamp` within `budget` APU cycles; false when the budget ran out.
bool apu_catch_up(Apu& apu, uint64_t stamp, uint64_t budget);

// Interpreter floor: its pending master cycles since the last flush.
void apu_flush_interp_cycles(Machine& machine, uint64_t pending);
// Pending master cycles before the interpreter flushes (CORVANE_LLE_APU_FLUSH_THRESH).
uint64_t apu_interp_flush_threshold();
// The interpreter floor runs (its flushes pay for the time, so port touches add nothing).
void apu_set_interpreter_running(bool running);

// Run-ahead: speculative frames produce no samples and skip the frame-end catch-up.
void apu_set_speculative(Machine& machine, bool speculative);
bool apu_speculative();
void apu_set_runahead_active(bool active);
uint32_t apu_ring_write_index(Machine& machine);
void apu_set_ring_write_index(Machine& machine, uint32_t index);

// Audio pacing of the calling thread: while set, its outermost audio_unlock
// waits for the host to drain `apu`'s sample ring below 4097 frames, but for
// no more than `max_wait_seconds` in all from now, so that a listener slower
// than real time cannot slow the guest below the frame pacer's rate.
void apu_set_audio_paced(Apu* apu, double max_wait_seconds);

// The scheduler's frame counter as last seen at a frame boundary.
uint32_t apu_guest_frame_counter();

// Process-wide guest-clock state; in-memory snapshots save and restore it.
struct ApuGuestClock {
    uint32_t frame_counter;
    uint8_t frame_relative;
    uint8_t guest_clock_mode;
    uint64_t frame_start_master;          // frame-relative rule
    uint64_t frame_start_master_counted;  // frame-counter rule
    uint64_t frame_start_target;
    uint64_t frame_end_target;
    uint64_t last_frame_apu_cycles;
    uint64_t touch_units;
    uint64_t last_touch_units;
    uint64_t last_payment_master;
};
ApuGuestClock apu_guest_clock();
void apu_set_guest_clock(const ApuGuestClock& clock);
