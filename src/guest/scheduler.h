#pragma once
// The guest scheduler: runs one guest frame of exactly 357,368 master cycles
// from vertical blank to vertical blank, the NMI handler first, then the
// main thread resumed where it stopped, timer IRQs delivered between pieces.
#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "guest/guest_cpu.h"
#include "machine/cartridge.h"
#include "machine/machine.h"

struct GameInfo;
class StateStream;

struct SchedulerState {
    uint32_t resume_pc;      // where the main thread continues; 0: not started
    bool main_idle;          // the main thread waits (WAI) for an interrupt
    uint64_t deadline;       // master clock at which guest code yields; 0: none
    uint32_t frame_counter;
    uint64_t refresh_acc;    // master cycles towards the next DRAM refresh charge
    uint64_t refresh_base;   // master clock when refresh_acc last advanced; 0: none
    double watchdog_start;   // process clock (seconds) at the frame's start
    bool watchdog_armed;
    uint32_t watchdog_checks;
    bool watchdog_fired;
    bool frame_running;
};

extern SchedulerState scheduler;
// The process-wide guest CPU state, work RAM and machine.
extern GuestCpu main_cpu;
extern uint8_t main_wram[kWramSize];
extern Machine* main_machine;

// Builds the machine over the process-wide work RAM and loads the ROM image
// (none when `length` is 0). Null when the cartridge refuses the image.
Machine* machine_setup(const uint8_t* rom, size_t length);
// Runs one guest frame. Bits 0..11 port 1, 12..23 port 2. Always false.
bool run_guest_frame(uint32_t input_bits);
void frame_schedule();
void deliver_interrupt(uint32_t vector, uint64_t deadline);
void add_cycles(Machine& machine, uint64_t cycles);
// Charges the refresh time of the whole lines in `refresh_acc` (refresh_tick's rare part).
void refresh_charge_lines();
// The CPU loses 40 master cycles of every 1364-cycle line to DRAM refresh.
inline void refresh_tick() {
    if (scheduler.refresh_base && main_cpu.master >= scheduler.refresh_base) {
        scheduler.refresh_acc += main_cpu.master - scheduler.refresh_base;
        if (scheduler.refresh_acc >= kMasterCyclesPerLine) refresh_charge_lines();
    }
    scheduler.refresh_base = main_cpu.master;
}
// The process clock against the frame's start, every 10000th watchdog tick.
void watchdog_check_clock();
// Inline: compiled bodies tick at every entry and call return.
inline void watchdog_tick() {
    refresh_tick();
    if (scheduler.frame_running && scheduler.watchdog_armed && ++scheduler.watchdog_checks % 10000 == 0)
        watchdog_check_clock();
}
void reset_scheduler();
// Console reset: the machine is hard-reset keeping battery RAM, and the main
// thread restarts at the reset vector with power-on CPU state.
void console_reset_machine();

// The board's coprocessor asks for the CPU through its interrupt line (the
// Cx4 when a program ends, the SuperFX stopped with its IRQ unmasked).
// Checked before every interpreted instruction: boards without a coprocessor
// answer without a call.
inline bool coprocessor_wants_cpu(const Machine& machine) {
    return machine.cart && machine.cart->coprocessor && coprocessor_irq(*machine.cart);
}
// The IRQ line: a timer IRQ is pending or the coprocessor interrupts.
inline bool irq_line_active(const Machine& machine) { return machine.irq_flag || coprocessor_wants_cpu(machine); }

// The main thread's resume point, the frame counter and the refresh
// bookkeeping: what a state needs to continue the frame sequence exactly.
void scheduler_state(StateStream& stream);

// The game-info table the frame runner uses (the title's unless replaced).
const GameInfo* scheduler_game_info();
void set_scheduler_game_info(const GameInfo* info);
