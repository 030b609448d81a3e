/*
 * Keeps the APU in step with the guest CPU's master clock under one re-entrant audio lock that the
 * host audio callback also takes. Until apu_frame_begin turns on guest_clock_mode, port accesses
 * add touch units that become owed APU cycles paid by apu_pay_owed, with a wall-clock free-run
 * when no one drains samples. After that, port writes are queued with an APU due time, and port
 * reads, interpreter flushes and frame ends run apu_catch_up to the guest target. Targets follow
 * either the frame counter or frame-relative elapsed master time, kept in the process-wide
 * g_clock. audio_unlock can also hold back a paced producer thread while the sample ring is nearly
 * full.
 */
#include "audio/apu_sync.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "audio/apu.h"
#include "audio/apu_port_events.h"
#include "audio/apu_ports.h"
#include "audio/msu1.h"
#include "guest/guest_cpu.h"
#include "machine/cartridge.h"
#include "machine/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Catch-up runs in chunks of one frame's APU cycles (17088) so that the audio lock can be yielded
// between chunks.
constexpr uint64_t kCatchUpChunk = kApuCyclesPerFrame;
constexpr uint64_t kCatchUpRetryBudget = 1031488;  // after the first chunk: 1048576 in all
// Upper bound on owed cycles paid in one call, so a long stall cannot make a single payment run
// the APU for an unbounded time; the excess is discarded.
constexpr double kOwedCap = 10000.0;
// Ring fill, in frames, at or above which the outermost unlock of a paced thread starts waiting.
constexpr uint32_t kPacedRingLevel = 4097;

struct SyncEnv {
    double touch_scale;        // CORVANE_APU_TOUCH_CYCLES / 256
    uint64_t flush_threshold;  // CORVANE_LLE_APU_FLUSH_THRESH
    bool interp_noapu;         // CORVANE_INTERP_NOAPU
    bool port_diag;            // CORVANE_APU_PORT_DIAG
};

// Read once, on first use, by the static initialiser, so later changes to the environment are
// ignored. A non-positive or unparsable touch value keeps the scale at 1.0. A negative flush
// threshold becomes 0, and strtoll base 0 also accepts hex and octal prefixes.
const SyncEnv& sync_env() {
    static const SyncEnv env = [] {
        SyncEnv e{1.0, 1024, false, false};
        if (const char* s = std::getenv("CORVANE_APU_TOUCH_CYCLES")) {
            double v = std::atof(s);
            if (v > 0) e.touch_scale = v / 256.0;
        }
        if (const char* s = std::getenv("CORVANE_LLE_APU_FLUSH_THRESH")) {
            long long v = std::strtoll(s, nullptr, 0);
            e.flush_threshold = v < 0 ? 0 : uint64_t(v);
        }
        e.interp_noapu = std::getenv("CORVANE_INTERP_NOAPU") != nullptr;
        e.port_diag = std::getenv("CORVANE_APU_PORT_DIAG") != nullptr;
        return e;
    }();
    return env;
}

// Process-wide and shared by every Machine; run-ahead snapshots copy it through apu_guest_clock
// and apu_set_guest_clock.
ApuGuestClock g_clock;
bool g_speculative;
bool g_runahead_active;
bool g_interpreter_running;

// Stall fallback of the coarse regime: when nothing consumes samples, the APU
// free-runs at wall-clock speed.
struct StallWatch {
    uint32_t last_ring_read;
    // When ring_read last changed; once 250 ms pass without a change, touches start the free-run
    // payment.
    Clock::time_point ring_read_moved;
    // Wall time of the previous touch; the free-run payment is proportional to the gap since then.
    Clock::time_point last_touch;
    bool started;
};
StallWatch g_stall;

// Port diagnostics.
uint32_t g_diag_writes, g_diag_word_writes, g_diag_reads;
bool g_diag_have_read;
uint16_t g_diag_last_read;
uint64_t g_last_flush_pending;

// Recursive so that nested audio_lock calls on one thread work; t_lock_depth counts the levels
// this thread holds, for audio_lock_yield and for the pacing in audio_unlock.
std::recursive_mutex g_audio_mutex;
thread_local int t_lock_depth;
// The Apu this thread is paced against; null means audio_unlock never waits.
thread_local Apu* t_paced_apu;
// gave_up stops further waiting until ring_read differs from stuck_read.
struct PacingWatch {
    bool gave_up;
    uint32_t stuck_read;
    Clock::time_point deadline;  // waiting ends here whatever the listener does
};
thread_local PacingWatch t_pacing;

uint64_t master_now(const Machine& machine) {
    // The CPU's master counter when a CPU exists, else the machine's own master_clock.
    return machine.cpu ? machine.cpu->master : uint64_t(machine.master_clock);
}

// Lets the audio callback in between catch-up chunks.
void audio_lock_yield() {
    // Drops every level of the lock held by this thread and takes them all again, giving another
    // thread a chance at the mutex in between; t_lock_depth is unchanged.
    int depth = t_lock_depth;
    for (int k = 0; k < depth; k++) g_audio_mutex.unlock();
    for (int k = 0; k < depth; k++) g_audio_mutex.lock();
}

// Tries one chunk first; if that falls short, up to kCatchUpRetryBudget more cycles follow in
// chunks, with a yield before each. False means even that total did not reach the target, and the
// APU is left wherever it got to.
bool catch_up_with_retries(Apu& apu, uint64_t stamp) {
    if (apu_catch_up(apu, stamp, kCatchUpChunk)) return true;
    uint64_t remaining = kCatchUpRetryBudget;
    while (remaining > 0) {
        audio_lock_yield();
        uint64_t budget = std::min(remaining, kCatchUpChunk);
        remaining -= budget;
        if (apu_catch_up(apu, stamp, budget)) return true;
    }
    return false;
}

void apu_touch(Machine& machine) {
    // While the interpreter runs, its flushes pay for time; units are not consumed here, so they
    // add up until a later touch counts them.
    if (g_interpreter_running) return;
    uint64_t units = g_clock.touch_units - g_clock.last_touch_units;
    g_clock.last_touch_units = g_clock.touch_units;
    // Touch units become owed cycles at touch_scale × 2/7 per unit: with scale 1.0, a byte access
    // of 256 units owes about 73.14 cycles.
    machine.apu_owed += double(units) * sync_env().touch_scale * 2.0 / 7.0;

    Clock::time_point now = Clock::now();
    uint32_t ring_read = machine.apu->dsp.ring_read;
    // The first touch, or any movement of the listener's read position, restarts the stall timer.
    if (!g_stall.started || ring_read != g_stall.last_ring_read) {
        g_stall.started = true;
        g_stall.last_ring_read = ring_read;
        g_stall.ring_read_moved = now;
    } else if (!g_runahead_active && now - g_stall.ring_read_moved >= std::chrono::milliseconds(250)) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - g_stall.last_touch).count();
        machine.apu_owed += double(std::min<int64_t>(ms, 32)) * 1024.0;
    }
    g_stall.last_touch = now;
}

void apu_pay_owed(Machine& machine) {
    if (machine.apu_owed > kOwedCap) machine.apu_owed = kOwedCap;
    // Runs only the whole part and keeps the fraction: owed 73.14 runs 73 cycles and leaves 0.14.
    uint64_t n = machine.apu_owed > 0 ? uint64_t(machine.apu_owed) : 0;
    apu_run(*machine.apu, n);
    machine.apu_owed -= double(n);
    if (machine.apu_owed < 0) machine.apu_owed = 0;
    // The payment time is recorded even when no cycle ran.
    g_clock.last_payment_master = master_now(machine);
}

// The caller holds the audio lock. The guest-clock regime catches up to the current guest target;
// the coarse regime touches and pays instead.
void sync_locked(Machine& machine) {
    if (g_clock.guest_clock_mode) {
        // An APU no port write has anchored has no guest time to follow yet.
        if (machine.apu->anchored && !catch_up_with_retries(*machine.apu, apu_guest_target(machine)))
            std::fputs("[apu] CPU-port guest-clock sync timed out\n", stderr);
    } else {
        apu_touch(machine);
        apu_pay_owed(machine);
    }
}

// Appends a port write due at the APU time of `stamp`; false when the queue is full.
bool queue_port_write(Apu& apu, uint64_t stamp, uint8_t port, uint8_t value) {
    // The queue is full when tail − head reaches kApuQueueSize; the unsigned difference stays
    // correct across wrap of the positions.
    if (apu.queue_tail - apu.queue_head > kApuQueueSize - 1) return false;
    // The first write, or a stamp earlier than the previous write's, re-anchors the mapping at the
    // APU's current cycle.
    if (!apu.anchored || stamp < apu.last_stamp) {
        apu.anchor_apu = apu.apu_cycle_count;
        apu.anchor_stamp = stamp;
        apu.anchored = 1;
    }
    // Maps guest time to an APU cycle through the anchor: with anchor_stamp 1000 and anchor_apu
    // 1200, stamp 1050 is due at cycle 1250.
    uint64_t due = stamp + apu.anchor_apu - apu.anchor_stamp;
    // A due time already in the APU's past re-anchors to now, so the write applies at the current
    // cycle rather than staying late.
    if (due < apu.apu_cycle_count) {
        apu.anchor_stamp = stamp;
        apu.anchor_apu = apu.apu_cycle_count;
        due = apu.apu_cycle_count;
    }
    // Due times never decrease, which keeps the queue ordered so that apu_catch_up only has to
    // look at the head.
    due = std::max(due, apu.last_due);
    apu.queue[apu.queue_tail % kApuQueueSize] = ApuPortWrite{due, port, value};
    apu.queue_tail++;
    apu.last_due = due;
    apu.last_stamp = stamp;
    return true;
}

// CPU-side address for the diagnostics: port 1 gives $2141.
uint16_t port_address(uint8_t port) { return uint16_t(0x2140 | (port & 0x3F)); }

// The interpreter's flush only notes the time: guest-clock targets run the APU.
bool flush_records_master_only(const Machine& machine) {
    // True in the guest-clock regime for kBoardSuperFx cartridges, or when targets are
    // frame-relative and the APU is anchored; such flushes owe no cycles.
    const bool superfx = machine.cart && machine.cart->board_type == kBoardSuperFx;
    return g_clock.guest_clock_mode && (superfx || (g_clock.frame_relative && machine.apu->anchored));
}

// A catch-up towards `stamp` would run no APU cycle (apu_catch_up's loop condition).
bool catch_up_idle(const Apu& apu, uint64_t stamp) {
    // Repeats apu_catch_up's early return and loop test without running anything, so a flush can
    // skip the lock; both must change together.
    if (!apu.anchored || stamp < apu.anchor_stamp) return true;
    const uint64_t target = std::max(stamp + apu.anchor_apu - apu.anchor_stamp, apu.last_due);
    return apu.apu_cycle_count >= target &&
           !(apu.queue_head != apu.queue_tail && target >= apu.queue[apu.queue_head % kApuQueueSize].due);
}

// Adds `pending` master cycles to the owed APU time at the exact ratio and
// returns the whole cycles that became due; the rest of a cycle stays owed.
uint64_t owe_whole_cycles(Machine& machine, uint64_t pending) {
    // Exact ratio of 17088 APU cycles to 357368 master cycles, with the remainder kept in
    // apu_owed_units: 21 master cycles give 358848 units, so 1 cycle is due and 1480 units stay.
    const uint64_t units = machine.apu_owed_units + pending * kApuCyclesPerFrame;
    machine.apu_owed_units = uint32_t(units % kMasterCyclesPerApuFrame);
    return units / kMasterCyclesPerApuFrame;
}

}  // namespace

void audio_lock() {
    g_audio_mutex.lock();
    // The depth rises only after the lock is held, so it counts just the levels this thread owns.
    t_lock_depth++;
}

void audio_unlock() {
    // Only the outermost unlock of a paced thread waits; nested unlocks and unpaced threads
    // release at once.
    if (t_lock_depth != 1 || !t_paced_apu) {
        t_lock_depth--;
        g_audio_mutex.unlock();
        return;
    }
    // Keep the producer at most about 4096 frames ahead of the listener. The
    // listener moves ringRead under the lock, so it is only read with it held.
    const SDsp& dsp = t_paced_apu->dsp;
    // Fill level is the unsigned difference of the positions, taken while the lock is still held.
    uint32_t read = dsp.ring_read, level = dsp.ring_write - read;
    t_lock_depth--;
    g_audio_mutex.unlock();
    // After giving up, nothing waits until the listener's read position differs from the one it
    // was stuck at.
    if (t_pacing.gave_up) {
        if (read == t_pacing.stuck_read) return;
        t_pacing.gave_up = false;
    }
    if (level < kPacedRingLevel) return;
    Clock::time_point since = Clock::now();
    // A listener slower than real time must not slow the guest: past the
    // deadline the frame goes on and the full ring drops samples instead.
    for (Clock::time_point now = since; level >= kPacedRingLevel && now < t_pacing.deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = Clock::now();
        g_audio_mutex.lock();
        read = dsp.ring_read;
        const uint32_t now_level = dsp.ring_write - read;
        g_audio_mutex.unlock();
        // Any fall in the level restarts the 250 ms window; 250 ms without progress gives up until
        // the listener moves.
        if (now_level < level) {
            level = now_level;
            since = now;
        } else if (now - since >= std::chrono::milliseconds(250)) {
            t_pacing.gave_up = true;
            t_pacing.stuck_read = read;
            return;
        }
    }
}

void apu_sync_reset(Machine& machine) {
    uint64_t master = master_now(machine);
    bool frame_relative = g_clock.frame_relative;
    // Clearing g_clock turns guest_clock_mode off; only the frame_relative choice is kept, and
    // both frame-start marks are set to the current master clock.
    g_clock = ApuGuestClock{};
    g_clock.frame_relative = frame_relative;
    g_clock.frame_start_master = master;
    g_clock.frame_start_master_counted = master;
}

void apu_set_frame_relative_targets(bool on) { g_clock.frame_relative = on; }

void apu_frame_begin(Machine& machine, uint32_t frame_counter) {
    uint64_t master = master_now(machine);
    g_clock.frame_counter = frame_counter;
    g_clock.frame_start_master = master;
    g_clock.frame_start_master_counted = master;
    // The new frame's target range starts where the previous one ended; guest_clock_mode stays on
    // until apu_sync_reset or apu_set_guest_clock.
    g_clock.frame_start_target = g_clock.frame_end_target;
    g_clock.guest_clock_mode = true;
}

void apu_frame_end(Machine& machine, uint32_t frame_counter) {
    g_clock.frame_counter = frame_counter;
    // The counter is recorded even for speculative frames, but only real frames run the APU.
    if (g_speculative) return;
    audio_lock();
    uint64_t target;
    if (g_clock.frame_relative) {
        uint64_t master = master_now(machine);
        uint64_t elapsed = master > g_clock.frame_start_master ? master - g_clock.frame_start_master : 0;
        // Elapsed master time is scaled at 17088/357368 and raised to at least one full frame: a
        // 178684-cycle frame gives 8544 but advances 17088.
        uint64_t advance = elapsed * kApuCyclesPerFrame / kMasterCyclesPerApuFrame;
        if (advance < kApuCyclesPerFrame) advance = kApuCyclesPerFrame;
        g_clock.frame_end_target = g_clock.frame_start_target + advance;
        g_clock.last_frame_apu_cycles = advance;
        target = g_clock.frame_end_target;
    } else {
        // Frame-counter rule: frame N ends at APU cycle N × 17088, whatever master time has
        // passed.
        target = uint64_t(frame_counter) * kApuCyclesPerFrame;
        // Frame-relative targets continue from here when that rule takes over
        // (a state saved under this rule loaded by a frame-relative host).
        g_clock.frame_end_target = target;
    }
    // Running out of the retry budget is only reported; the frame goes on with the APU behind.
    if (!catch_up_with_retries(*machine.apu, target))
        std::fputs("[apu] frame-boundary guest-clock sync timed out\n", stderr);
    audio_unlock();
}

double apu_frame_length_ratio() {
    if (!g_clock.frame_relative || g_clock.last_frame_apu_cycles == 0) return 1.0;
    // The last frame's APU length relative to a nominal frame, such as 18000/17088 ≈ 1.053.
    return double(g_clock.last_frame_apu_cycles) / double(kApuCyclesPerFrame);
}

uint64_t apu_guest_target(Machine& machine) {
    uint64_t master = master_now(machine);
    // Frame-relative targets scale elapsed master time with no cap.
    if (g_clock.frame_relative) {
        uint64_t elapsed = master > g_clock.frame_start_master ? master - g_clock.frame_start_master : 0;
        return g_clock.frame_start_target + elapsed * kApuCyclesPerFrame / kMasterCyclesPerApuFrame;
    }
    uint64_t elapsed =
        master > g_clock.frame_start_master_counted ? master - g_clock.frame_start_master_counted : 0;
    // Under the frame-counter rule, elapsed time is capped just below one frame so the target
    // stays inside the current frame: 357367 master cycles give 17087 APU cycles.
    elapsed = std::min<uint64_t>(elapsed, kMasterCyclesPerApuFrame - 1);
    return uint64_t(g_clock.frame_counter) * kApuCyclesPerFrame +
           elapsed * kApuCyclesPerFrame / kMasterCyclesPerApuFrame;
}

void apu_sync_to_guest_clock(Machine& machine) {
    audio_lock();
    sync_locked(machine);
    audio_unlock();
}

bool apu_catch_up(Apu& apu, uint64_t stamp, uint64_t budget) {
    // An unanchored APU, or a stamp before the anchor, has nothing to run and counts as success.
    if (!apu.anchored || stamp < apu.anchor_stamp) return true;
    // The mapped stamp is raised to last_due, so every queued write can become due.
    uint64_t target = std::max(stamp + apu.anchor_apu - apu.anchor_stamp, apu.last_due);
    while (apu.apu_cycle_count < target ||
           (apu.queue_head != apu.queue_tail && target >= apu.queue[apu.queue_head % kApuQueueSize].due)) {
        if (budget == 0) return false;
        // When the cycle count has reached the target but a write due by then is still at the
        // head, the loop runs single cycles (distance 1) until the head no longer qualifies.
        uint64_t distance = target > apu.apu_cycle_count ? target - apu.apu_cycle_count : 1;
        uint64_t run = std::min(budget, distance);
        apu_run(apu, run);
        budget -= run;
    }
    return true;
}

void apu_flush_interp_cycles(Machine& machine, uint64_t pending) {
    if (sync_env().interp_noapu || pending == 0) return;
    g_last_flush_pending = pending;
    // The interpreter flushes after nearly every instruction that writes
    // memory, and most of those flushes run no APU cycle. Such a flush makes
    // its bookkeeping changes without the audio lock: only this thread moves
    // the APU and the owed cycles, and the audio callback reads neither.
    const bool master_only = flush_records_master_only(machine);
    // owe_whole_cycles already moves the fractional units into machine state; only the owed total
    // waits to be stored.
    const double owed = master_only ? 0.0 : machine.apu_owed + double(owe_whole_cycles(machine, pending));
    // catch_up_idle limits taking the lock to flushes whose catch-up would really run a cycle.
    const bool catch_up_runs =
        g_clock.guest_clock_mode && machine.apu->anchored && !catch_up_idle(*machine.apu, apu_guest_target(machine));
    // Nothing to pay: owed stays below one cycle, and the coarse regime's touch is skipped on the floor.
    const bool pays = !master_only && (!(owed < 1.0) || (!g_clock.guest_clock_mode && !g_interpreter_running));
    // Fast path: stores the owed total and payment time without the lock.
    if (!catch_up_runs && !pays) {
        if (!master_only) machine.apu_owed = owed < 0 ? 0 : owed;
        g_clock.last_payment_master = master_now(machine);
        return;
    }
    audio_lock();
    // A master-only flush records the time and leaves running the APU to sync_locked's guest-clock
    // catch-up.
    if (master_only) {
        g_clock.last_payment_master = master_now(machine);
    } else {
        machine.apu_owed = owed;
        apu_pay_owed(machine);
    }
    // In the coarse regime this adds a touch and a second payment; in the guest-clock regime it
    // catches up to the target.
    sync_locked(machine);
    audio_unlock();
}

uint64_t apu_interp_flush_threshold() { return sync_env().flush_threshold; }

void apu_set_interpreter_running(bool running) { g_interpreter_running = running; }

void apu_set_speculative(Machine& machine, bool speculative) {
    // The flag and the DSP's output suppression change under the lock, so the audio callback sees
    // both at once.
    audio_lock();
    g_speculative = speculative;
    machine.apu->dsp.suppress_output = speculative;
    msu1_set_speculative(speculative);
    audio_unlock();
}

bool apu_speculative() { return g_speculative; }

void apu_set_runahead_active(bool active) { g_runahead_active = active; }

uint32_t apu_ring_write_index(Machine& machine) {
    audio_lock();
    // The audio callback uses the ring concurrently, so its positions are only read or set with
    // the lock held.
    uint32_t index = machine.apu->dsp.ring_write;
    audio_unlock();
    return index;
}

void apu_set_ring_write_index(Machine& machine, uint32_t index) {
    audio_lock();
    machine.apu->dsp.ring_write = index;
    audio_unlock();
}

void apu_set_audio_paced(Apu* apu, double max_wait_seconds) {
    // Giving up lasts until the listener moves, across frames.
    if (apu != t_paced_apu) t_pacing = PacingWatch{};
    t_paced_apu = apu;
    const std::chrono::duration<double> wait(std::max(0.0, max_wait_seconds));
    t_pacing.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
}

uint32_t apu_guest_frame_counter() { return g_clock.frame_counter; }

ApuGuestClock apu_guest_clock() { return g_clock; }

void apu_set_guest_clock(const ApuGuestClock& clock) { g_clock = clock; }

uint8_t apu_port_read(Machine& machine, uint8_t port) {
    // A byte access counts 256 touch units. The APU is synced first so that the output port
    // reflects APU time up to now. A read event is logged only when the value differs from the
    // CPU's last read of that port or the APU wrote the port since. Port numbers wrap to 0..3.
    g_clock.touch_units += 256;
    audio_lock();
    sync_locked(machine);
    Apu& apu = *machine.apu;
    int p = port & 3;
    uint8_t value = apu.out_ports[p];
    if (value != apu.cpu_last_read[p] || apu.out_port_written[p])
        apu_port_event_log(apu.dsp.samples_produced, kApuEventCpuRead, uint8_t(p), value);
    apu.cpu_last_read[p] = value;
    apu.out_port_written[p] = 0;
    audio_unlock();
    return value;
}

uint16_t apu_port_read16(Machine& machine, uint8_t port) {
    g_clock.touch_units += 512;
    audio_lock();
    sync_locked(machine);
    const Apu& apu = *machine.apu;
    // Both bytes are read after one sync, so they come from the same APU instant; port 3 pairs
    // with port 0, and no read event is logged.
    uint16_t value = uint16_t(apu.out_ports[port & 3] | apu.out_ports[(port + 1) & 3] << 8);
    audio_unlock();
    // Diagnostics log only word reads at $2140 whose value changed, up to 256 lines.
    if (sync_env().port_diag && port_address(port) == 0x2140 && (!g_diag_have_read || value != g_diag_last_read)) {
        g_diag_have_read = true;
        g_diag_last_read = value;
        if (g_diag_reads < 256) {
            g_diag_reads++;
            std::fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", value,
                         (unsigned long long)master_now(machine), (unsigned long long)g_last_flush_pending);
        }
    }
    return value;
}

void apu_port_write(Machine& machine, uint8_t port, uint8_t value) {
    // Units are counted first so that the coarse regime's touch inside apu_port_write_raw pays for
    // this access.
    g_clock.touch_units += 256;
    if (sync_env().port_diag && g_diag_writes < 131072) {
        g_diag_writes++;
        std::fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", port_address(port), value,
                     (unsigned long long)master_now(machine));
    }
    apu_port_write_raw(machine, port, value);
}

void apu_port_write_raw(Machine& machine, uint8_t port, uint8_t value) {
    audio_lock();
    Apu& apu = *machine.apu;
    uint8_t p = port & 3;
    // The coarse regime pays the APU up to now and sets in_ports at once. The guest-clock regime
    // queues the write stamped with the current guest target.
    if (!g_clock.guest_clock_mode) {
        apu_touch(machine);
        apu_pay_owed(machine);
    }
    apu_port_event_log(apu.dsp.samples_produced, kApuEventCpuWrite, p, value);
    if (g_clock.guest_clock_mode) {
        // When the queue is full, single APU cycles run and the write is retried until
        // queue_port_write finds room.
        uint64_t stamp = apu_guest_target(machine);
        while (!queue_port_write(apu, stamp, p, value)) apu_cycle(apu);
    } else {
        apu.in_ports[p] = value;
        apu.in_port_unread[p] = 1;
        apu_port_event_log(apu.dsp.samples_produced, kApuEventCpuApplied, p, value);
    }
    audio_unlock();
}

void apu_port_write16(Machine& machine, uint8_t port, uint16_t value) {
    if (sync_env().port_diag && g_diag_word_writes < 131072) {
        g_diag_word_writes++;
        std::fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", port_address(port), value,
                     (unsigned long long)master_now(machine));
    }
    // The word's 512 units are counted once here, since apu_port_write_raw adds none. The high
    // byte (port + 1) is written before the low byte, both inside one outer lock.
    g_clock.touch_units += 512;
    audio_lock();
    apu_port_write_raw(machine, uint8_t(port + 1), uint8_t(value >> 8));
    apu_port_write_raw(machine, port, uint8_t(value));
    audio_unlock();
}

void apu_run_owed(Machine& machine) {
    audio_lock();
    // Pays owed cycles without a touch, so no new units or stall time are added.
    apu_pay_owed(machine);
    audio_unlock();
}
