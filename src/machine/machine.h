#pragma once
// The machine record: work RAM, the WRAM port, the CPU-side register fields,
// the beam position and the machine's own master clock. It owns its components.
#include <cstddef>
#include <cstdint>

struct Ppu;
struct Dma;
struct Apu;
struct Cartridge;
struct GuestCpu;
class StateStream;

constexpr int kMasterCyclesPerLine = 1364;
constexpr int kLinesPerFrame = 262;
constexpr int kMasterCyclesPerFrame = kMasterCyclesPerLine * kLinesPerFrame;  // 357368
constexpr int kVblankStartLine = 225;
constexpr uint32_t kWramSize = 131072;

// Layout of the machine's 24-byte CPU register block (little-endian words).
constexpr int kCpuRegsA = 0, kCpuRegsX = 2, kCpuRegsY = 4, kCpuRegsS = 6, kCpuRegsD = 8;
constexpr int kCpuRegsPc = 10, kCpuRegsDb = 12, kCpuRegsPb = 13, kCpuRegsP = 14, kCpuRegsE = 15;

// Controller-port model: up to eight seats on two ports with optional multitaps.
struct ControllerPorts {
    uint16_t seat_bits[8];
    uint8_t seat_connected[8];
    uint8_t tap_present[2];
    uint8_t io_line[2];
    uint16_t seat_latched[8];  // one per seat, so seats 5..7 behind a second multitap latch too
    uint8_t serial_count[4];   // per port and select-line state: index port * 2 + line
    uint16_t auto_result[4];
    uint8_t auto_valid;
};

struct TimerIrqStats {
    uint32_t fired;
    uint32_t frames_enabled_never_fired;
    uint32_t late;
    uint16_t late_line;
    uint32_t late_distance;
    uint32_t late_v_timer_writes;
};

struct Machine {
    uint8_t cpu_regs[24];
    Apu* apu;
    Ppu* ppu;
    Dma* dma;
    Cartridge* cart;
    uint16_t pad_bits[2];
    uint8_t joy_strobe;
    uint8_t joy_read_count[2];
    uint16_t joy_latched[2];
    uint32_t wram_port;
    uint8_t* wram;
    uint8_t nmi_flag;
    int64_t master_clock;
    uint16_t h_pos;
    uint16_t v_pos;
    double apu_owed;
    // The part of an APU cycle the interpreter floor owes beyond apu_owed, in
    // 1/357368 of a cycle (master cycles times 17088): kept whole so that the
    // cycles owed do not depend on how the master cycles were split.
    uint32_t apu_owed_units;
    uint8_t h_irq_enable, v_irq_enable, nmi_enable;
    uint16_t h_time, v_time;
    uint8_t nmi_forced;
    uint8_t irq_flag;
    TimerIrqStats irq_stats;
    uint8_t irq_fired_this_frame;
    uint8_t irq_enabled_this_frame;
    uint8_t timer_irq_suppressed;  // set by the scheduler while it must not see timer IRQs
    uint8_t in_vblank;
    uint8_t render_suppressed;
    uint8_t autojoy_enable;
    uint16_t autojoy_timer;
    uint8_t wrio_latch;
    uint8_t mul_a;
    uint16_t mul_result;
    uint16_t dividend;
    uint16_t quotient;
    // The multiplier and divider take one step per CPU cycle: an operation
    // begun on the interpreter floor at CPU cycle `alu_start` with `alu_operand`
    // (the $4203 or $4206 value) is still running while `alu_kind` is not 0.
    uint64_t alu_start;
    uint8_t alu_kind;
    uint8_t alu_operand;
    ControllerPorts ports;
    GuestCpu* cpu;                                   // the main CPU whose clock the machine trails
    void (*add_cycles)(Machine& machine, uint64_t cycles);  // installed by the scheduler; charges DMA time
};

// Allocates the machine and its components over the given 128 KiB work RAM
// and links `cpu` to it (cpu->machine, cpu->wram).
Machine* machine_create(uint8_t* wram, GuestCpu* cpu);
void machine_destroy(Machine* machine);
// Hard reset: work RAM cleared, WRAM port 0, register block and components to power-on values.
void machine_hard_reset(Machine& machine);
// Power-on value of the CPU register block: S = $01FF, emulation flag set, the rest 0.
void reset_cpu_register_block(Machine& machine);

// Save-state blocks of the machine record, one routine each, listing the
// fields once for saving and loading.
constexpr size_t kCpuRegsStateSize = 24;
constexpr size_t kIoStateSize = 96;
// Older files carry the I/O block's first 40 bytes; the rest loads as zero.
constexpr size_t kIoLegacyStateSize = 40;
constexpr size_t kWramPortStateSize = 4;
constexpr size_t kBusLatchStateSize = 7;
constexpr size_t kControllerPortsStateSize = 58;
void cpu_regs_state(StateStream& stream, Machine& machine);
// The $4200-range registers, the beam position and the timer IRQ bookkeeping.
void io_register_state(StateStream& stream, Machine& machine);
void wram_state(StateStream& stream, Machine& machine);
void wram_port_state(StateStream& stream, Machine& machine);
// $4201 latch, $4202, the $4016 strobe, the multiply/divide result and dividend.
void bus_latch_state(StateStream& stream, Machine& machine);
void controller_port_state(StateStream& stream, Machine& machine);
