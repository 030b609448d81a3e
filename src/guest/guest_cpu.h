#pragma once
// The one authoritative register file of the main CPU. Compiled bodies work on
// it directly; the bridge copies it into and out of interpreter contexts.
#include <cstddef>
#include <cstdint>

struct Machine;
class StateStream;

struct GuestCpu {
    uint16_t a;
    uint16_t x;
    uint16_t y;
    uint16_t s;
    uint16_t d;
    uint8_t db;
    uint8_t pb;
    uint8_t call_kind;   // 2 entered by JSR, 3 by JSL, anything else by another path
    uint8_t p;           // packed NVMXDIZC, kept equal to the flag bytes
    uint8_t flag_m, flag_x, flag_e;
    uint8_t flag_n, flag_v, flag_z, flag_c, flag_i, flag_d;
    uint8_t open_bus;
    uint8_t* wram;
    uint64_t cpu_cycles;
    uint64_t master;       // the guest's master clock
    uint64_t block_start;  // `master` at the start of the current block or instruction
    void (*frame_hook)(uint32_t frame, uint8_t* wram);
    uint8_t hdma_enable_last;
    Machine* machine;      // the machine this CPU's bus reaches
    // Set by STP: no guest code runs and no interrupt is taken until a reset.
    // Kept here because every bridge call builds a fresh interpreter context.
    uint8_t stopped;
};

// Power-on values (a running CPU); keeps `wram`, `frame_hook` and `machine`.
void guest_cpu_power_on(GuestCpu& cpu);
// Inline: compiled bodies pack and unpack the status at every REP, SEP and PLP.
inline uint8_t guest_cpu_pack_p(const GuestCpu& cpu) {
    return uint8_t(cpu.flag_n << 7 | cpu.flag_v << 6 | cpu.flag_m << 5 | cpu.flag_x << 4 | cpu.flag_d << 3 |
                   cpu.flag_i << 2 | cpu.flag_z << 1 | cpu.flag_c);
}
// Sets the flag bytes and `p` from a packed status byte (no width side effects).
inline void guest_cpu_unpack_p(GuestCpu& cpu, uint8_t p) {
    cpu.p = p;
    cpu.flag_n = p >> 7 & 1;
    cpu.flag_v = p >> 6 & 1;
    cpu.flag_m = p >> 5 & 1;
    cpu.flag_x = p >> 4 & 1;
    cpu.flag_d = p >> 3 & 1;
    cpu.flag_i = p >> 2 & 1;
    cpu.flag_z = p >> 1 & 1;
    cpu.flag_c = p & 1;
}
// Mode index of an entry point: flag_m * 2 + flag_x ("M0X0".."M1X1").
inline int guest_cpu_mode_index(const GuestCpu& cpu) { return cpu.flag_m * 2 + cpu.flag_x; }
// The register file for exact resumption: `a` through `block_start` (56
// bytes, the work-RAM pointer's place left empty), then `hdma_enable_last`
// and `stopped`.
constexpr size_t kGuestCpuStateSize = 58;
void guest_cpu_state(StateStream& stream, GuestCpu& cpu);
