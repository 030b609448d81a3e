#pragma once
// The audio unit: SPC700, its 64 KiB RAM, IPL ROM, timers and the S-DSP.
// APU time is counted in APU cycles: 17088 per guest frame, one S-DSP sample
// every 32.
#include <cstdint>

#include "audio/dsp.h"
#include "audio/spc700.h"

constexpr uint32_t kApuCyclesPerFrame = 17088;
constexpr uint32_t kApuQueueSize = 1024;

extern const uint8_t kIplRom[64];

struct ApuTimer {
    uint8_t cycles;   // countdown to the next divider step
    uint8_t divider;
    uint8_t target;
    uint8_t counter;  // 4 bits, read (and cleared) at $FD-$FF
    uint8_t enabled;
};

// A CPU write to an input port, applied when apu_cycle_count reaches `due`.
struct ApuPortWrite {
    uint64_t due;
    uint8_t port;
    uint8_t value;
};

struct Apu {
    Spc700 core;
    SDsp dsp;
    uint8_t ram[65536];
    uint8_t rom_readable;
    uint8_t dsp_adr;
    uint32_t cycles;  // low 5 bits schedule S-DSP samples
    uint8_t in_ports[4];
    uint8_t aux[2];
    uint8_t out_ports[4];
    ApuTimer timers[3];
    uint8_t spc_cycles_left;  // 0: the next cycle starts an instruction
    // Cycles the timers have run ahead of `cycles`: an instruction's register
    // access brings them to its own cycle before the unit gets there.
    uint8_t timer_lead;
    // Port write queue and the guest-clock anchors (synchronisation side).
    ApuPortWrite queue[kApuQueueSize];
    uint32_t queue_head, queue_tail;
    uint8_t anchored;
    uint64_t anchor_stamp, anchor_apu, last_stamp, last_due;
    uint64_t apu_cycle_count;  // APU cycles run since reset
    // Port event bookkeeping (not saved): whether the core has yet to read the
    // latest CPU write of each input port.
    uint8_t in_port_unread[4];
    uint8_t in_port_last_read[4];
    // Whether the core wrote each output port since the CPU last read it, and that read's value.
    uint8_t out_port_written[4];
    uint8_t cpu_last_read[4];
};

Apu* apu_create();
void apu_destroy(Apu* apu);
void apu_reset(Apu& apu);

// The address space as the core sees it: $F0-$FF registers, IPL ROM overlay.
uint8_t apu_io_read(Apu& apu, uint16_t address);
void apu_io_write(Apu& apu, uint16_t address, uint8_t value);

inline uint8_t apu_read(Apu& apu, uint16_t address) {
    if ((address & 0xFFF0) == 0x00F0) return apu_io_read(apu, address);
    if (address >= 0xFFC0 && apu.rom_readable) return kIplRom[address - 0xFFC0];
    return apu.ram[address];
}

inline void apu_write(Apu& apu, uint16_t address, uint8_t value) {
    apu.ram[address] = value;
    if ((address & 0xFFF0) == 0x00F0) apu_io_write(apu, address, value);
}

// An access to $F0-$FF in cycle `cycle` of the instruction that starts now:
// the timers and the input ports are brought to that cycle first.
void apu_io_reach(Apu& apu, int cycle);

// One APU cycle: due port writes, instruction start, S-DSP sample, timers.
void apu_cycle(Apu& apu);
// n APU cycles in chunks; observably identical to n calls of apu_cycle.
void apu_run(Apu& apu, uint64_t n);
