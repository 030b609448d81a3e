#pragma once
// The steps every compiled body takes, shared so that bodies stay short:
// entry, block charges with the deadline check, calls, returns and RTI.
// Each helper that can end the body returns true with the result the body
// must return at once (its recomp call stack frame already popped).
#include <cstdint>

#include "guest/guest_cpu.h"
#include "guest/module_registry.h"
#include "guest/scheduler.h"
#include "machine/bus.h"

// Guest instructions run inside compiled bodies, counted a block at a time
// (the interpreter counts its own in cpu_instructions_executed).
extern uint64_t body_instructions_executed;

struct BodyFrame {
    uint32_t entry;            // PB:address of the entry point
    uint16_t entry_s;
    uint8_t kind;              // call_kind at entry
    int32_t expected_return;   // 24-bit return address, -1 when not entered by a call
};

bool body_enter(GuestCpu& cpu, BodyFrame& frame, const char* name, uint16_t address, int* result);

// JSR (long_call false) or JSL at `site` to `target`; `callee` holds the
// callee's bodies by mode (null entries or a null table: none).
bool body_call(GuestCpu& cpu, uint32_t site, uint32_t target, bool long_call, const CompiledBody* callee, int* result);
// RTS (long_return false) or RTL at `site`; always ends the body.
int body_return(GuestCpu& cpu, const BodyFrame& frame, bool long_return, uint32_t site);
// RTI: pulls the status byte, drops the return address; always ends the body.
int body_rti(GuestCpu& cpu);

// Ends the body by handing the guest to the interpreter at `address` (a
// place the body does not compile: unknown widths, an indirect jump it has no
// target for, an instruction left to the interpreter).
int body_resume(GuestCpu& cpu, uint32_t address);

// Master cycles per CPU cycle of a compiled block: by the program bank.
inline uint32_t body_cycle_rate(const GuestCpu& cpu) { return bus_fastrom && cpu.pb >= 0x80 ? 6 : 8; }

// The yield of a block head past the deadline; false when the deadline may not end the body here.
bool body_block_yield(GuestCpu& cpu, uint16_t block_address, int* result);

// Block head: deadline check, then the block's cycles and its count of
// instructions are charged. Runs at every block, so the common case stays inline.
inline bool body_block(GuestCpu& cpu, uint16_t block_address, uint32_t cpu_cycles, uint32_t instructions,
                       int* result) {
    if (scheduler.deadline && cpu.master >= scheduler.deadline && body_block_yield(cpu, block_address, result))
        return true;
    body_instructions_executed += instructions;
    cpu.cpu_cycles += cpu_cycles;
    cpu.block_start = cpu.master;
    cpu.master += uint64_t(cpu_cycles) * body_cycle_rate(cpu);
    return false;
}

inline void body_push8(GuestCpu& cpu, uint8_t value) {
    write8(cpu, 0, cpu.s, value);
    cpu.s = cpu.flag_e ? uint16_t(0x0100 | uint8_t(cpu.s - 1)) : uint16_t(cpu.s - 1);
}

inline uint8_t body_pull8(GuestCpu& cpu) {
    cpu.s = cpu.flag_e ? uint16_t(0x0100 | uint8_t(cpu.s + 1)) : uint16_t(cpu.s + 1);
    return read8(cpu, 0, cpu.s);
}
