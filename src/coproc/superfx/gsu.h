#pragma once
// The SuperFX (GSU): a RISC coprocessor that runs its own code from cartridge
// ROM and RAM, with a 512-byte instruction cache, ROM and RAM buffers and the
// pixel caches behind PLOT. The CPU reaches it through $3000-$32FF; it runs
// behind the CPU's master clock and is caught up on every cartridge access.
#include <cstdint>

class StateStream;

// SFR bits.
constexpr uint16_t kGsuSfrZ = 1u << 1;
constexpr uint16_t kGsuSfrCy = 1u << 2;
constexpr uint16_t kGsuSfrS = 1u << 3;
constexpr uint16_t kGsuSfrOv = 1u << 4;
constexpr uint16_t kGsuSfrGo = 1u << 5;
constexpr uint16_t kGsuSfrR = 1u << 6;
constexpr uint16_t kGsuSfrAlt1 = 1u << 8;
constexpr uint16_t kGsuSfrAlt2 = 1u << 9;
constexpr uint16_t kGsuSfrB = 1u << 12;
constexpr uint16_t kGsuSfrIrq = 1u << 15;

// SCMR bits that hand ROM and RAM to the GSU while it runs.
constexpr uint8_t kGsuScmrRan = 1u << 3;
constexpr uint8_t kGsuScmrRon = 1u << 4;

// One 8-pixel row of a character, gathered before it is written as bitplanes.
struct GsuPixelCache {
    uint8_t color[8];  // index 0 is the leftmost pixel
    uint8_t written;   // bit 7 - i set when pixel i holds a colour
    uint8_t column;    // x >> 3
    uint8_t row;       // y
};

struct Gsu {
    uint16_t r[16];  // R15 is the program counter
    // SFR, kept as separate flags for the instruction step.
    uint8_t z, cy, s, ov, go, alt1, alt2, b, irq;
    uint8_t pbr, rombr, rambr, scbr, scmr, cfgr, clsr, bramr, vcr;
    uint8_t por;     // plot options (CMODE)
    uint8_t colr;    // plot colour (COLOR, GETC)
    uint16_t cbr;    // cache base, 16-byte aligned
    uint8_t cache[512];
    uint32_t cache_valid;  // one bit per 16-byte line
    uint8_t pipe;          // the prefetched opcode byte
    uint8_t sreg, dreg;    // FROM / TO register selection
    uint8_t rom_buffer;    // the byte read for R14
    uint16_t rom_delay;    // master cycles until the ROM buffer holds it
    uint16_t ram_delay;    // master cycles until the pending RAM store is done
    uint16_t last_ram_address;  // for SBK
    GsuPixelCache primary, secondary;
    int64_t credit;        // master cycles the GSU may still run
    uint64_t last_sync;    // master clock of the last sync
    uint8_t irq_line;      // raised by STOP unless CFGR masks it
    uint64_t steps;        // instructions executed

    // Not part of the saved state.
    bool r15_written;      // set by the instruction being executed
    bool in_sync;
    uint8_t cycle;         // c: 1 at 21 MHz (CLSR set), 2 at 10.7 MHz
    uint8_t mem_cycles;    // one ROM or RAM access: 5 + (c - 1)
    const uint8_t* rom;
    uint32_t rom_mask;
    uint8_t* ram;
    uint32_t ram_mask;     // 0 without RAM
};

// ROM and RAM sizes are powers of two (RAM may be absent: null and 0).
Gsu* gsu_create(const uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void gsu_destroy(Gsu* gsu);
// Power-on and console reset: the GSU stops, VCR 4, the pipeline holds NOP and
// no cache line is valid; its clock starts at `master`.
void gsu_reset(Gsu& gsu, uint64_t master);
// After a restored state: the GSU keeps its clock and credit when they lie
// within a frame of `master`, else continues from `master` with no credit, so
// it neither catches up on nor waits for a time it never saw.
void gsu_resync(Gsu& gsu, uint64_t master);

// The CPU's window $3000-$32FF (offset within the bank).
uint8_t gsu_read(Gsu& gsu, uint16_t offset);
void gsu_write(Gsu& gsu, uint16_t offset, uint8_t value, uint64_t master);
// CPU reads of the game pak RAM and ROM, which the GSU may own while it runs.
uint8_t gsu_cpu_ram_read(const Gsu& gsu, uint32_t offset, uint8_t bus_value);
uint8_t gsu_cpu_rom_read(const Gsu& gsu, uint32_t offset);
uint16_t gsu_sfr(const Gsu& gsu);

// Runs the GSU up to master clock `master` (at most 2,000,000 instructions).
void gsu_sync(Gsu& gsu, uint64_t master);
inline bool gsu_irq(const Gsu& gsu) { return gsu.irq_line != 0; }
// One instruction (the pipelined opcode); consumed cycles leave the credit.
void gsu_step(Gsu& gsu);

// Saves or loads the 696-byte register and cache block.
constexpr uint32_t kGsuStateBytes = 696;
void gsu_state(Gsu& gsu, StateStream& stream);

// Run log: one entry per start of the GSU by the CPU, process-wide.
struct GsuRunLogEntry {
    uint64_t start;  // master clock at the start
    uint64_t stop;   // master clock of the STOP; 0 while running
    uint32_t pc;     // PBR:R15 at the start
};
constexpr int kGsuRunLogSize = 4096;
// The newest entries, oldest first; returns how many were written.
int gsu_run_log(GsuRunLogEntry* out, int max);
void gsu_run_log_clear();
