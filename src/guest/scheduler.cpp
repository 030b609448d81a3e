/*
 * Runs the emulated console one frame at a time. machine_setup builds the machine and loads a ROM.
 * run_guest_frame applies input and runs the title's frame entry under a wall-clock watchdog.
 * frame_schedule advances the guest CPU through bridge_main_thread and delivered interrupts up to
 * the vertical-blank deadline, then runs the rest of the machine to that point. The shared state
 * is scheduler, main_cpu and main_machine: main_cpu.master is the CPU's master-cycle clock, and
 * the machine is caught up to it. A stuck frame escapes by longjmp back to run_guest_frame.
 */
#include "guest/scheduler.h"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "audio/apu_port_events.h"
#include "audio/apu_sync.h"
#include "audio/audio_traces.h"
#include "gen/game_info.h"
#include "guest/bridge.h"
#include "guest/coverage_capture.h"
#include "guest/module_registry.h"
#include "guest/recomp_stack.h"
#include "guest/state_trace.h"
#include "guest/write_logs.h"
#include "machine/bus.h"
#include "machine/cartridge.h"
#include "machine/cpu_registers.h"
#include "mods/mod_runtime.h"
#include "persist/state_stream.h"
#include "video/dma.h"
#include "video/ppu.h"

SchedulerState scheduler = {};
GuestCpu main_cpu = {};
uint8_t main_wram[kWramSize];
Machine* main_machine = nullptr;

namespace {

// Caps on the loops in frame_schedule. kRefreshCycles is charged per whole scanline in
// refresh_charge_lines, and a frame taking more than kWatchdogSeconds of wall time fires the
// watchdog.
constexpr int kMaxPasses = 1024;
constexpr int kMaxFinalRuns = 1200;
constexpr uint64_t kRefreshCycles = 40;
constexpr double kWatchdogSeconds = 5.0;

const GameInfo* game_info = &title_game_info;
std::jmp_buf watchdog_target;
bool multitap_applied = false;

// Seconds on the steady clock since the first call, so the first call returns about 0.
double process_seconds() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Little-endian: bytes $00 $80 at $FFFC give $8000. The second address wraps at 16 bits.
uint16_t vector_at(Machine& m, uint16_t address) {
    return uint16_t(bus_read(m, address) | bus_read(m, uint16_t(address + 1)) << 8);
}

void run_coprocessor(Machine& m) {
    if (m.cart) run_coprocessor_to(*m.cart, main_cpu.master);
}

void catch_up_machine(Machine& m) {
    catch_up(m, int64_t(main_cpu.master));
    run_coprocessor(m);
}

void push_stack(uint8_t value) {
    write8(main_cpu, 0, main_cpu.s, value);
    // Emulation mode keeps S on page 1: $0100 decrements to $01FF, not $00FF.
    main_cpu.s = main_cpu.flag_e ? uint16_t(0x0100 | uint8_t(main_cpu.s - 1)) : uint16_t(main_cpu.s - 1);
}

// Up and Down together clear both; so do Left and Right.
uint32_t cancel_opposites(uint32_t bits) {
    // Shift 0 checks port 1 and shift 12 checks port 2, matching the 12-bit split in
    // run_guest_frame. For example, bits 0x30 both set are both cleared.
    for (int shift = 0; shift <= 12; shift += 12) {
        const uint32_t up_down = 0x30u << shift, left_right = 0xC0u << shift;
        if ((bits & up_down) == up_down) bits &= ~up_down;
        if ((bits & left_right) == left_right) bits &= ~left_right;
    }
    return bits;
}

// Only reads the beam: the APU logs port events from inside its own run,
// where running the machine on (which may write the ports) must not happen.
// CPU-side port accesses have already caught the machine up.
void beam_position(uint16_t* scanline, uint16_t* hclock) {
    *scanline = main_machine ? main_machine->v_pos : 0;
    *hclock = main_machine ? main_machine->h_pos : 0;
}

// Counts frames and prints once at least a second has passed, then starts a new window.
void report_fps() {
    static const bool enabled = std::getenv("CORVANE_FPS") != nullptr;
    if (!enabled) return;
    static double window_start = process_seconds();
    static int frames = 0;
    frames++;
    double now = process_seconds();
    if (now - window_start >= 1.0) {
        std::fprintf(stderr, "[fps] %d fps (frame=%d)\n", frames, int(scheduler.frame_counter));
        frames = 0;
        window_start = now;
    }
}

// Prints the recomp stack, disarms the watchdog and jumps back to the setjmp in run_guest_frame,
// which then abandons the bridge calls.
[[noreturn]] void watchdog_fire(double seconds) {
    std::fprintf(stderr,
                 "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\nCall stack "
                 "(most recent first):\n",
                 int(scheduler.frame_counter), seconds, main_cpu.wram ? main_cpu.wram[0x0100] : 0,
                 int(scheduler.watchdog_checks));
    if (recomp_stack.depth == 0) {
        std::fprintf(stderr, "  (empty \xE2\x80\x94 last was %s)\n", recomp_stack.last_name);
    } else {
        for (int i = std::min(recomp_stack.depth, kRecompStackCapacity) - 1, n = 0; i >= 0; i--, n++) {
            std::fprintf(stderr, "  [%d] %s\n", n, recomp_stack.frames[i].name ? recomp_stack.frames[i].name : "?");
        }
    }
    std::fprintf(stderr, "\n=== stack-balance auditor: disabled ===\n");
    std::fflush(stderr);
    scheduler.watchdog_armed = false;
    scheduler.watchdog_fired = true;
    std::longjmp(watchdog_target, 1);
}

const char* rom_title() { return game_info && game_info->game_id ? game_info->game_id : "unknown"; }

void checkpoint_current_title() { coverage_checkpoint(rom_title()); }

// Ends the previous capture and starts one for this ROM image (the bytes
// before padding), this program module and this board.
void start_coverage_capture(const uint8_t* rom, size_t length, const Cartridge& cart) {
    // The ROM is identified by the lowercase hex SHA-256 of the given bytes. The module is the
    // current one, otherwise the registered "main"; with neither, the id is "main" and the digests
    // are empty.
    coverage_set_reason_provider(fallback_reason);
    coverage_set_flush_callback(checkpoint_current_title);
    coverage_reset();
    uint8_t digest[32];
    SHA256(rom, length, digest);
    char hex[65];
    // A size of 3 fits two digits and a terminator, so after 32 rounds hex holds 64 digits and is
    // terminated.
    for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    const ProgramModule* module = current_module();
    if (!module) module = find_module("main");
    coverage_set_title(rom_title());
    coverage_set_identity(hex, module ? module->id : "main", module ? module->program_digest : "",
                          board_type_name(cart.board_type));
    coverage_set_generation(module ? module->generation_digest : "");
}

void reset_frame_state(Machine& m) {
    scheduler.frame_counter = 0;
    apu_sync_reset(m);
    scheduler.refresh_acc = 0;
    // Refresh accounting starts from the current CPU clock.
    scheduler.refresh_base = main_cpu.master;
}

}  // namespace

// Replaces any previous machine and returns null, after destroying the new one, when the cartridge
// fails to load. With a zero length nothing is loaded: the cartridge gets a fresh zeroed 2 KiB
// SRAM and compiled bodies are switched off.
Machine* machine_setup(const uint8_t* rom, size_t length) {
    if (main_machine) machine_destroy(main_machine);
    main_cpu = GuestCpu{};
    main_machine = machine_create(main_wram, &main_cpu);
    Machine& m = *main_machine;
    m.add_cycles = add_cycles;
    bus_write_hook = write_log_hook();
    guest_cpu_power_on(main_cpu);
    apu_set_beam_source(beam_position);
    // resume_pc becomes 0, so the next frame_schedule starts from the reset vector.
    scheduler = SchedulerState{};
    multitap_applied = false;
    bridge_reset();
    stack_clear();

    if (length > 0) {
        if (!load_cartridge(m, rom, length)) {
            machine_destroy(main_machine);
            main_machine = nullptr;
            return nullptr;
        }
        const Cartridge& cart = *m.cart;
        // A 512-byte copier header is excluded from the digest. The length is the smaller of the
        // cartridge's file ROM size and the bytes after the header, and min(length, skip) keeps a
        // file shorter than 512 bytes from underflowing.
        const size_t skip = cart.copier_header_stripped ? 512 : 0;
        const size_t digest_length = std::min<size_t>(cart.file_rom_size, length - std::min(length, skip));
        start_coverage_capture(rom + skip, digest_length, cart);
        // May switch compiled bodies off, so the printed count shows whether bodies stay active
        // for this ROM.
        check_module_rom_digest(rom + skip, digest_length);
        std::printf("compiled bodies: %u active\n", active_body_count());
        if (game_info && game_info->setup_hook) game_info->setup_hook();
        // The machine clock is aligned to the CPU's master clock after the resets.
        machine_hard_reset(m);
        reset_frame_state(m);
        m.master_clock = int64_t(main_cpu.master);
        reset_cpu_register_block(m);
    } else {
        Cartridge& cart = *m.cart;
        delete[] cart.sram;
        cart.sram = new uint8_t[2048]();
        cart.sram_size = 2048;
        set_module_bodies_enabled(false);
        if (game_info && game_info->setup_hook) game_info->setup_hook();
        ppu_reset(*m.ppu);
        dma_reset(*m.dma);
    }
    return main_machine;
}

bool run_guest_frame(uint32_t input_bits) {
    Machine& m = *main_machine;
    // A filter returning false drops the frame: nothing runs and frame_counter does not advance.
    if (game_info && game_info->input_filter && !game_info->input_filter(&input_bits)) return false;
    input_bits = cancel_opposites(input_bits);
    // Applied once, on the first frame after setup.
    if (!multitap_applied) {
        multitap_applied = true;
        apply_multitap_environment(m);
    }
    const uint16_t port1 = uint16_t(input_bits & 0xFFF), port2 = uint16_t(input_bits >> 12 & 0xFFF);
    set_pad_bits(m, 0, port1);
    set_pad_bits(m, 1, port2);
    set_seat_bits(m, 0, port1);
    set_seat_bits(m, 1, port2);
    apu_frame_begin(m, scheduler.frame_counter);

    // Timing, check count and recomp stack are reset before arming, so watchdog_check_clock
    // measures from this frame's start.
    scheduler.watchdog_start = process_seconds();
    scheduler.watchdog_fired = false;
    scheduler.watchdog_checks = 0;
    stack_clear();
    scheduler.watchdog_armed = true;
    scheduler.frame_running = true;
    // setjmp returns nonzero when watchdog_fire jumps back. Pending bridge calls are then
    // abandoned and the deadline cleared, and the rest of the frame's bookkeeping still runs.
    if (setjmp(watchdog_target) == 0) {
        if (game_info && game_info->frame_entry) game_info->frame_entry();
    } else {
        bridge_abandon_calls();
        scheduler.deadline = 0;
    }
    scheduler.frame_running = false;
    scheduler.watchdog_armed = false;

    if (main_cpu.frame_hook) main_cpu.frame_hook(scheduler.frame_counter, main_cpu.wram);
    // A speculative frame (run-ahead) is taken back by the rollback: traces,
    // statistics and the mods' frame tick see only the frames that stay.
    const bool speculative = apu_speculative();
    if (!speculative) {
        wram_trace_frame(main_cpu.wram);
        if (m.apu) audio_frame_traces(*m.apu);
    }
    // Counter, coverage tick and APU frame end run for speculative frames too.
    scheduler.frame_counter++;
    coverage_tick();
    if (m.apu) apu_frame_end(m, scheduler.frame_counter);
    if (!speculative) {
        snes_mod_runtime_frame_tick_c();
        report_fps();
    }
    if (game_info && game_info->post_frame) game_info->post_frame();
    return false;
}

// The deadline is the next vertical-blank start line, or a full frame later when the beam is
// already on it and cycles_until_line returns 0.
void frame_schedule() {
    Machine& m = *main_machine;
    const uint32_t until_vblank = cycles_until_line(m, kVblankStartLine);
    const uint64_t deadline = uint64_t(m.master_clock) + (until_vblank ? until_vblank : uint64_t(kMasterCyclesPerFrame));
    ppu_write_ring.frame = scheduler.frame_counter;
    log_start();
    // The PPU reloads the OAM address at each vertical blank outside forced blank.
    if (scheduler.frame_counter > 0) oam_frame_reload(*m.ppu);
    m.render_suppressed = 1;
    m.timer_irq_suppressed = 0;
    // resume_pc 0 means the program has not started: the first frame begins at the reset vector
    // with no NMI. Later frames deliver an NMI first when it is enabled, through $FFFA in
    // emulation mode and $FFEA in native mode.
    if (scheduler.resume_pc == 0) {
        scheduler.resume_pc = vector_at(m, 0xFFFC);
    } else if (m.nmi_enable) {
        m.nmi_forced = 1;
        scheduler.main_idle = false;
        deliver_interrupt(vector_at(m, main_cpu.flag_e ? 0xFFFA : 0xFFEA), deadline);
        m.nmi_forced = 0;
    }

    // A stopped CPU (STP) runs no code and takes no interrupt: the frame's time just passes.
    for (int pass = 0; pass < kMaxPasses && main_cpu.master < deadline && !main_cpu.stopped; pass++) {
        if (scheduler.main_idle && irq_line_active(m)) scheduler.main_idle = false;
        // The main thread runs only when interrupts are masked or no IRQ is asserted; an asserted,
        // unmasked IRQ is delivered below first.
        if (!scheduler.main_idle && (main_cpu.flag_i || !irq_line_active(m))) {
            scheduler.deadline = deadline;
            bridge.wai_seen = false;
            uint32_t resume = scheduler.resume_pc;
            bridge_main_thread(scheduler.resume_pc, &resume);
            scheduler.deadline = 0;
            scheduler.resume_pc = resume;
            // WAI makes the main thread idle until the check at the top of a pass sees the IRQ
            // line.
            if (bridge.wai_seen) {
                scheduler.main_idle = true;
                bridge.wai_seen = false;
            }
        }
        if (main_cpu.master >= deadline || main_cpu.stopped) break;
        if (!main_cpu.flag_i && irq_line_active(m)) {
            scheduler.main_idle = false;
            deliver_interrupt(vector_at(m, main_cpu.flag_e ? 0xFFFE : 0xFFEE), deadline);
            continue;
        }
        // Reached when the CPU is not ahead of the machine. The CPU clock moves toward the next
        // IRQ point, capped at the deadline: to_irq 500 steps 501 cycles, an IRQ point exactly at
        // the beam steps 1, and to_irq above 1363 steps a whole line.
        if (main_cpu.master <= uint64_t(m.master_clock)) {
            // A step that lands exactly on an IRQ point leaves it for the next
            // step; that step must be one cycle, not a line, or the IRQ comes a line late.
            const uint32_t to_irq = irq_point_at_beam(m) ? 0 : cycles_until_irq(m);
            const uint64_t step = (to_irq <= 1363 && (to_irq >= 1 || irq_point_at_beam(m)))
                                      ? to_irq + 1
                                      : uint64_t(kMasterCyclesPerLine);
            main_cpu.master = std::min(main_cpu.master + step, deadline);
            scheduler.refresh_base = main_cpu.master;
        }
        catch_up_machine(m);
    }
    // When passes run out or the CPU is stopped, the CPU clock jumps to the deadline.
    if (main_cpu.master < deadline) {
        main_cpu.master = deadline;
        scheduler.refresh_base = main_cpu.master;
        catch_up_machine(m);
    }
    // run_machine may run fewer cycles than asked, so it is called until the machine reaches the
    // deadline, stopping if it makes no progress. Each request is capped to 32 bits.
    for (int run = 0; run < kMaxFinalRuns && uint64_t(m.master_clock) < deadline; run++) {
        const uint64_t remaining = deadline - uint64_t(m.master_clock);
        const uint32_t ran = run_machine(m, uint32_t(std::min<uint64_t>(remaining, 0xFFFFFFFFu)), true);
        if (ran == 0) break;
        m.master_clock += ran;
    }
    run_coprocessor(m);
}

// Stacks the bank (native mode only), then PC high, PC low and P, and runs the handler in bank 0
// through the bridge. If the bridge logged a new resume record during the handler, the main thread
// resumes there instead of at the old resume_pc.
void deliver_interrupt(uint32_t vector, uint64_t deadline) {
    if (main_cpu.stopped) return;  // only a reset leaves STP
    main_cpu.p = guest_cpu_pack_p(main_cpu);
    const uint32_t resume = scheduler.resume_pc;
    // Emulation mode stacks a 6502-style frame: RTI there pulls no bank.
    if (!main_cpu.flag_e) push_stack(uint8_t(resume >> 16));
    push_stack(uint8_t(resume >> 8));
    push_stack(uint8_t(resume));
    push_stack(main_cpu.flag_e ? uint8_t(main_cpu.p & ~0x10) : main_cpu.p);  // B clear: not a BRK
    main_cpu.pb = 0;
    const uint64_t records_before = bridge_logs.resume_total;
    scheduler.deadline = deadline;
    bridge_interrupt(vector & 0xFFFF);
    scheduler.deadline = 0;
    if (bridge_logs.resume_total != records_before) scheduler.resume_pc = bridge.resume_record;
}

void add_cycles(Machine& machine, uint64_t cycles) {
    // The machine is brought up to the CPU clock after every charge.
    main_cpu.master += cycles;
    catch_up(machine, int64_t(main_cpu.master));
}

// Charges kRefreshCycles for each whole line in refresh_acc and keeps the remainder: 2.5 lines'
// worth adds 80 cycles and leaves half a line. More than 4096 lines are discarded without charge.
void refresh_charge_lines() {
    const uint64_t lines = scheduler.refresh_acc / kMasterCyclesPerLine;
    if (lines > 4096) {
        scheduler.refresh_acc = 0;
    } else if (lines > 0) {
        scheduler.refresh_acc %= kMasterCyclesPerLine;
        main_cpu.master += kRefreshCycles * lines;
    }
}

void watchdog_check_clock() {
    const double seconds = process_seconds() - scheduler.watchdog_start;
    // watchdog_fire does not return, so a caller past 5 seconds never resumes.
    if (seconds > kWatchdogSeconds) watchdog_fire(seconds);
}

void reset_scheduler() {
    scheduler.resume_pc = 0;
    scheduler.main_idle = false;
}

void console_reset_machine() {
    Machine& m = *main_machine;
    // The audio callback reads the S-DSP ring while it resamples; the reset
    // rewinds the ring's positions, so it must not land in the middle.
    audio_lock();
    reset_frame_state(m);
    machine_hard_reset(m);
    audio_unlock();
    m.master_clock = int64_t(main_cpu.master);
    reset_cpu_register_block(m);
    // The main thread restarts at the reset vector with the CPU as at power-on;
    // the clocks keep running so that the machine and the APU stay in step.
    const uint64_t master = main_cpu.master, cycles = main_cpu.cpu_cycles;
    guest_cpu_power_on(main_cpu);
    main_cpu.master = master;
    main_cpu.block_start = master;
    main_cpu.cpu_cycles = cycles;
    // resume_pc 0 restarts the main thread at the reset vector in the next frame_schedule.
    reset_scheduler();
    stack_clear();
    if (game_info && game_info->reset_notify) game_info->reset_notify();
}

// The field order is the saved layout; reading and writing states depend on it.
void scheduler_state(StateStream& s) {
    s.u32(scheduler.resume_pc);
    s.flag(scheduler.main_idle);
    s.u32(scheduler.frame_counter);
    s.u64(scheduler.refresh_acc);
    s.u64(scheduler.refresh_base);
}

const GameInfo* scheduler_game_info() { return game_info; }
void set_scheduler_game_info(const GameInfo* info) { game_info = info; }
