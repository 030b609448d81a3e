// The machine record's lifecycle and its time: the beam position advanced
// behind the guest's master clock, with the timer IRQ, NMI flag, automatic
// joypad read and HDMA points it passes.
#include "machine/machine.h"

#include <algorithm>
#include <cstring>

#include "audio/apu.h"
#include "guest/guest_cpu.h"
#include "machine/bus.h"
#include "machine/cartridge.h"
#include "machine/cpu_registers.h"
#include "video/dma.h"
#include "video/ppu.h"

namespace {

// In master cycles like h_pos: where hdma_line_step runs on each line before kVblankStartLine;
// run_machine ends a chunk exactly here so the step sees h_pos equal to it.
constexpr uint16_t kHdmaDot = 1024;
// Loaded into autojoy_timer when the automatic read starts, then counted down by every master
// cycle run_machine advances, stopping at 0.
constexpr uint16_t kAutoJoypadCycles = 4224;

// Dot of this line's timer IRQ point, or -1 when the line has none.
int irq_point(const Machine& machine, uint16_t line) {
    // With H on, the point is h_time * 4 on every line, or on line v_time alone when V is on too;
    // V alone puts it at the line's start. Example: h_time 100 gives 400, while h_time above 340
    // lands past the line's last cycle.
    if (machine.h_irq_enable) {
        if (machine.v_irq_enable && line != machine.v_time) return -1;
        return machine.h_time * 4;
    }
    if (machine.v_irq_enable) return line == machine.v_time ? 0 : -1;
    return -1;
}

// Closes a line. The NMI flag rises as line kVblankStartLine - 1 ends. Wrapping past the last line
// clears the flag, starts the HDMA frame and settles the per-frame timer IRQ counts before
// clearing them.
void end_of_line(Machine& machine, bool live) {
    machine.h_pos = 0;
    if (machine.v_pos == kVblankStartLine - 1) {
        machine.nmi_flag = 1;
        ppu_active_area_ended(*machine.ppu);
    }
    if (++machine.v_pos < kLinesPerFrame) return;
    machine.v_pos = 0;
    machine.nmi_flag = 0;
    if (live && !machine.render_suppressed) hdma_frame_start(machine);
    if (machine.irq_enabled_this_frame && !machine.irq_fired_this_frame)
        machine.irq_stats.frames_enabled_never_fired++;
    machine.irq_enabled_this_frame = 0;
    machine.irq_fired_this_frame = 0;
}

}  // namespace

// The record starts zeroed and the CPU is linked before the components are created from the
// machine; the hard reset comes last because it reaches into the cartridge, PPU, DMA and APU.
Machine* machine_create(uint8_t* wram, GuestCpu* cpu) {
    Machine* machine = new Machine{};
    machine->wram = wram;
    machine->cpu = cpu;
    if (cpu) {
        cpu->machine = machine;
        cpu->wram = wram;
    }
    machine->ppu = ppu_create(machine);
    machine->dma = dma_create(machine);
    machine->apu = apu_create();
    machine->cart = cartridge_create(machine);
    machine_hard_reset(*machine);
    return machine;
}

// Null is ignored. The CPU link is cleared only if it still names this machine; neither the CPU
// nor the work RAM given to machine_create is freed here.
void machine_destroy(Machine* machine) {
    if (!machine) return;
    if (machine->cpu && machine->cpu->machine == machine) machine->cpu->machine = nullptr;
    cartridge_destroy(machine->cart);
    apu_destroy(machine->apu);
    dma_destroy(machine->dma);
    ppu_destroy(machine->ppu);
    delete machine;
}

void reset_cpu_register_block(Machine& machine) {
    std::memset(machine.cpu_regs, 0, sizeof machine.cpu_regs);
    machine.cpu_regs[kCpuRegsS] = 0xFF;
    machine.cpu_regs[kCpuRegsS + 1] = 0x01;
    machine.cpu_regs[kCpuRegsE] = 1;
}

void machine_hard_reset(Machine& machine) {
    reset_cartridge(*machine.cart);
    std::memset(machine.wram, 0, kWramSize);
    machine.wram_port = 0;
    reset_cpu_register_block(machine);
    reset_cpu_registers(machine);
    machine.h_pos = 0;
    machine.v_pos = 0;
    machine.in_vblank = 0;
    machine.apu_owed = 0;
    machine.apu_owed_units = 0;
    machine.irq_fired_this_frame = 0;
    machine.irq_enabled_this_frame = 0;
    ppu_reset(*machine.ppu);
    dma_reset(*machine.dma);
    apu_reset(*machine.apu);
}

// Advances the beam by up to `cycles` master cycles in chunks ending at the HDMA point, the line's
// end or one cycle past a timer IRQ point. It returns the cycles run, fewer than asked only when
// an IRQ fired. With live false, HDMA and timer IRQs are skipped while the beam, NMI flag and
// joypad read still advance.
uint32_t run_machine(Machine& machine, uint32_t cycles, bool live) {
    uint32_t done = 0;
    while (done < cycles) {
        const bool hdma_split = live && machine.v_pos < kVblankStartLine && machine.h_pos < kHdmaDot;
        const uint16_t chunk_end = hdma_split ? kHdmaDot : kMasterCyclesPerLine;
        uint32_t length = std::min<uint32_t>(chunk_end - machine.h_pos, cycles - done);

        // Every chunk moves h_pos by at least one cycle, so line kVblankStartLine is met at h_pos
        // 0 once per frame and the read starts once.
        if (machine.autojoy_enable && machine.v_pos == kVblankStartLine && machine.h_pos == 0) {
            machine.autojoy_timer = kAutoJoypadCycles;
            auto_joypad_read(machine);
        }

        bool fired = false;
        if (live && !machine.timer_irq_suppressed && (machine.h_irq_enable || machine.v_irq_enable)) {
            machine.irq_enabled_this_frame = 1;
            const int point = irq_point(machine, machine.v_pos);
            if (point >= 0 && point < kMasterCyclesPerLine) {
                if (point >= machine.h_pos && uint32_t(point) < machine.h_pos + length) {
                    length = uint32_t(point) + 1 - machine.h_pos;  // the beam stops just past the point
                    fired = true;
                } else if (point < machine.h_pos && !machine.irq_fired_this_frame) {
                    machine.irq_stats.late++;
                    machine.irq_stats.late_line = machine.v_pos;
                    machine.irq_stats.late_distance = uint32_t(machine.h_pos - point);
                }
            }
        }

        machine.autojoy_timer = uint16_t(machine.autojoy_timer > length ? machine.autojoy_timer - length : 0);
        machine.h_pos = uint16_t(machine.h_pos + length);
        done += length;
        // The flag is raised and the loop stops, so the caller gets done short of cycles, at the
        // cycle just past the point.
        if (fired) {
            machine.irq_flag = 1;
            machine.irq_fired_this_frame = 1;
            machine.irq_stats.fired++;
            break;
        }
        if (live && !machine.render_suppressed && machine.h_pos == kHdmaDot && machine.v_pos < kVblankStartLine)
            hdma_line_step(machine);
        if (machine.h_pos == kMasterCyclesPerLine) end_of_line(machine, live);
    }
    machine.in_vblank = machine.v_pos > kVblankStartLine - 1;
    return done;
}

// A target behind the clock only moves the clock back, with no beam motion. Otherwise run_machine
// is called until the target is reached, each timer IRQ ending one call early and the next call
// going on from there.
void catch_up(Machine& machine, int64_t target) {
    if (target < machine.master_clock) {
        machine.master_clock = target;
        return;
    }
    while (machine.master_clock < target) {
        const uint64_t remaining = uint64_t(target - machine.master_clock);
        machine.master_clock += run_machine(machine, uint32_t(std::min<uint64_t>(remaining, UINT32_MAX)), true);
    }
}

uint32_t cycles_until_line(const Machine& machine, int line) {
    if (line < 0 || line >= kLinesPerFrame) return 0;
    if (machine.v_pos == line && machine.h_pos == 0) return 0;
    int lines = (line - int(machine.v_pos) + kLinesPerFrame) % kLinesPerFrame;
    if (lines == 0) lines = kLinesPerFrame;
    return uint32_t(lines * kMasterCyclesPerLine - machine.h_pos);
}

bool irq_point_at_beam(const Machine& m) {
    if (m.irq_flag || !(m.h_irq_enable || m.v_irq_enable)) return false;
    if (m.h_irq_enable && m.h_time > 340) return false;
    if (m.v_irq_enable && m.v_pos != m.v_time) return false;
    return m.h_pos == (m.h_irq_enable ? m.h_time * 4 : 0);
}

// Returns 0 both for a point at the beam and when no point will come: flag raised, timers off,
// h_time past 340 or v_time past the frame. Example with H alone, h_time 100, h_pos 1000: 1364 -
// 1000 + 400 = 764. Unlike cycles_until_beam_event it ignores timer_irq_suppressed.
uint32_t cycles_until_irq(const Machine& machine) {
    if (machine.irq_flag || !(machine.h_irq_enable || machine.v_irq_enable)) return 0;
    if (machine.h_irq_enable && machine.h_time > 340) return 0;
    const int h_pos = machine.h_pos;
    const int dot = machine.h_irq_enable ? machine.h_time * 4 : 0;
    if (!machine.v_irq_enable) return uint32_t(dot >= h_pos ? dot - h_pos : kMasterCyclesPerLine - h_pos + dot);
    if (machine.v_time >= kLinesPerFrame) return 0;
    int lines;
    if (machine.v_pos == machine.v_time && dot >= h_pos) {  // a point at the beam has not passed yet
        lines = 0;
    } else {
        lines = (int(machine.v_time) - int(machine.v_pos) + kLinesPerFrame) % kLinesPerFrame;
        if (lines == 0) lines = kLinesPerFrame;
    }
    const int64_t cycles = int64_t(lines) * kMasterCyclesPerLine + dot - h_pos;
    return uint32_t(std::min<int64_t>(cycles, UINT32_MAX));
}

// The nearest of the line's end, the HDMA point and the timer IRQ point. A point at the beam gives
// 0, and so does one already passed with no fire this frame, which run_machine would count as
// late.
uint32_t cycles_until_beam_event(const Machine& machine) {
    uint32_t cycles = uint32_t(kMasterCyclesPerLine - machine.h_pos);
    if (!machine.render_suppressed && machine.v_pos < kVblankStartLine && machine.h_pos < kHdmaDot)
        cycles = std::min<uint32_t>(cycles, kHdmaDot - machine.h_pos);
    if (!machine.timer_irq_suppressed && (machine.h_irq_enable || machine.v_irq_enable)) {
        const int point = irq_point(machine, machine.v_pos);
        if (point >= 0 && point < kMasterCyclesPerLine) {
            if (point >= machine.h_pos) cycles = std::min<uint32_t>(cycles, uint32_t(point - machine.h_pos));
            else if (!machine.irq_fired_this_frame) return 0;
        }
    }
    return cycles;
}
