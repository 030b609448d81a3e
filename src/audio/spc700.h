#pragma once
// The SPC700 core of the audio unit. Instructions execute whole on the cycle
// they start; spc_step returns how many APU cycles the instruction takes.
#include <cstdint>

struct Apu;

struct Spc700 {
    Apu* apu;
    uint8_t a, x, y, sp;
    uint16_t pc;
    // PSW flags as separate bytes (0 or 1); packed as N V P B H I Z C.
    uint8_t c, z, v, n, i, h, p, b;
    uint8_t halted;        // SLEEP or STOP executed; only a reset leaves it
    uint8_t extra_cycles;  // cycle count of the instruction being executed
};

uint8_t spc_pack_psw(const Spc700& core);
void spc_unpack_psw(Spc700& core, uint8_t psw);

// Executes one instruction against the APU address space (apu_read/apu_write).
int spc_step(Spc700& core);
// Executes one instruction against a plain 64 KiB array: no I/O registers, no
// IPL ROM overlay, no trace. Used by the instruction vector checker.
int spc_step_flat(Spc700& core, uint8_t* memory);

// Base cycle count of each opcode (a taken branch adds 2).
extern const uint8_t kSpcCycles[256];
