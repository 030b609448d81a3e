#pragma once
// The SPC700 core of the audio unit. An instruction runs in one call, but each
// of its reads, writes and internal cycles is an APU cycle of its own: the
// unit's registers see an access on the cycle the chip makes it.
#include <cstdint>

struct Apu;

struct Spc700 {
    Apu* apu;
    uint8_t a, x, y, sp;
    uint16_t pc;
    // PSW flags as separate bytes (0 or 1); packed as N V P B H I Z C.
    uint8_t c, z, v, n, i, h, p, b;
    uint8_t halted;        // SLEEP or STOP executed; only a reset leaves it
    uint8_t extra_cycles;  // cycles of the last instruction executed
};

uint8_t spc_pack_psw(const Spc700& core);
void spc_unpack_psw(Spc700& core, uint8_t psw);

// One bus cycle of an instruction: 'r' read, 'w' write, 'i' internal.
struct SpcBusCycle {
    char kind;
    uint16_t address;
    uint8_t value;
};
constexpr int kSpcMaxBusCycles = 16;
struct SpcBusLog {
    SpcBusCycle cycles[kSpcMaxBusCycles];
    int count;
};

// Executes one instruction against the APU address space (apu_read/apu_write),
// one bus cycle per APU cycle; returns the cycles it took.
int spc_step(Spc700& core);
// Executes one instruction against a plain 64 KiB array: no I/O registers, no
// IPL ROM overlay, no trace. Used by the instruction vector checker, which may
// ask for the instruction's bus cycles.
int spc_step_flat(Spc700& core, uint8_t* memory, SpcBusLog* log = nullptr);

// Base cycle count of each opcode (a taken branch adds 2).
extern const uint8_t kSpcCycles[256];
