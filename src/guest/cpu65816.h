#pragma once
// Interpreter context: a self-contained 65816 core that executes one
// instruction per step through bus callbacks. The main CPU's bridge and the
// SA-1 each drive their own context.
#include <cstdint>

struct GuestCpu;

struct Cpu65816 {
    void* bus_context;
    uint8_t (*read)(void* context, uint32_t address);
    void (*write)(void* context, uint32_t address, uint8_t value);
    // Optional 16-bit hooks; returning true means the access was handled.
    bool (*read16)(void* context, uint32_t low, uint32_t high, uint16_t* out);
    bool (*write16)(void* context, uint32_t low, uint32_t high, uint16_t value, bool read_modify_write);
    uint16_t a, x, y, sp, pc, dp;
    uint8_t k, dbr;
    uint8_t c, z, v, n, i, d, xf, mf, e;
    uint8_t irq_wanted, nmi_wanted;
    uint8_t waiting;
    uint8_t stopped;
    uint8_t brk_report;
    uint8_t cycles;
};

// Zero registers and flags, `brk_report` on, 16-bit hooks unset.
void cpu_create(Cpu65816& cpu, void* bus_context,
                uint8_t (*read)(void*, uint32_t), void (*write)(void*, uint32_t, uint8_t));
void cpu_reset(Cpu65816& cpu);
// Executes one instruction or takes one interrupt; returns its CPU cycles (>= 1).
int cpu_step(Cpu65816& cpu);
uint8_t cpu_status_byte(const Cpu65816& cpu);
// Status write rules of PLP/REP/SEP/RTI/XCE: flags from the byte, emulation forces 8-bit widths.
void cpu_set_status(Cpu65816& cpu, uint8_t p);
void copy_out(const Cpu65816& cpu, GuestCpu& guest);
void copy_in(Cpu65816& cpu, const GuestCpu& guest);

// Address of the opcode of the most recent instruction (24-bit).
extern uint32_t cpu_last_opcode_address;
// Process-wide counters of instructions executed by the core and their CPU cycles.
extern uint64_t cpu_instructions_executed;
extern uint64_t cpu_cycles_executed;

// Where the core spends its time: one entry per bank and 256-byte page of the
// opcode address (index = address >> 8).
struct CpuPageProfile {
    uint64_t cycles;
    uint64_t count;
};
extern CpuPageProfile cpu_page_profile[1 << 16];

// Base CPU cycles per opcode: 8-bit registers, direct page low byte 0, no page
// crossing, branch not taken, emulation-mode stack frames.
extern const uint32_t cpu_base_cycles[256];
