#pragma once
// The SA-1: a second 65816 (the interpreter core with its own bus), 2 KiB of
// I-RAM, a memory controller for up to 8 MiB of ROM, BW-RAM shared with the
// CPU (with a bitmap view), DMA with character conversion, an arithmetic
// unit, a variable-length bit reader, an H/V timer and interrupts both ways.
// It runs at half the master clock, behind the CPU, caught up on every
// cartridge access.
#include <cstdint>

#include "guest/cpu65816.h"

class StateStream;

enum Sa1Interrupt : uint8_t { kSa1TakingNone = 0, kSa1TakingNmi = 1, kSa1TakingIrq = 2 };

// Interrupt pending and enable bits, as CFR/CIE (SA-1 side) and SFR/SIE (CPU side) lay them out.
constexpr uint8_t kSa1IrqFromSnes = 0x80;
constexpr uint8_t kSa1IrqTimer = 0x40;
constexpr uint8_t kSa1IrqDma = 0x20;
constexpr uint8_t kSa1Nmi = 0x10;
constexpr uint8_t kSnesIrqFromSa1 = 0x80;
constexpr uint8_t kSnesIrqCharConversion = 0x20;

struct Sa1 {
    Cpu65816 core;
    uint8_t iram[2048];

    // Control and interrupts.
    uint8_t ccnt;          // $2200: bit 5 reset, bit 6 wait, bits 0-3 message to the SA-1
    uint8_t scnt;          // $2209: bit 6 IRQ vector override, bit 4 NMI override, bits 0-3 message to the CPU
    uint8_t sie, cie;      // interrupt enables, CPU side and SA-1 side
    uint8_t snes_pending;  // kSnesIrq* bits
    uint8_t sa1_pending;   // kSa1Irq* / kSa1Nmi bits
    uint8_t nmi_level;     // the SA-1's NMI line as last seen: its NMI is taken on the rising edge
    uint16_t crv, cnv, civ, snv, siv;

    // Memory control.
    uint8_t mmc[4];        // CXB, DXB, EXB, FXB: bit 7 mapped through bits 0-2
    uint8_t bmaps, bmap;   // BW-RAM block at $6000 for the CPU (5 bits) and the SA-1 (bit 7 bitmap)
    uint8_t sbwe, cbwe;    // BW-RAM write enables (bit 7)
    uint8_t bwpa;          // protected area: 256 << BWPA bytes
    uint8_t siwp, ciwp;    // I-RAM write enables, one bit per 256-byte page

    // DMA and character conversion.
    uint8_t dcnt, cdma;
    uint32_t sda, dda;
    uint16_t dtc;
    uint8_t brf[16];       // bitmap register file
    uint8_t bbf;           // bit 7: bitmap view is 2 bits per pixel, else 4
    uint8_t cc1_active;
    uint16_t cc1_row;      // character row now in the I-RAM buffer, 0xFFFF: none
    uint8_t cc2_line;

    // Arithmetic.
    uint8_t mcnt;
    uint16_t ma, mb;
    uint64_t result;       // 40 bits
    uint8_t overflow;

    // Variable-length bit reader.
    uint32_t vda;
    uint8_t vbit;          // 0-7
    uint8_t vlen;          // 1-16
    uint8_t vauto;

    // Timer.
    uint8_t tmc;           // bit 0 H, bit 1 V, bit 7 linear
    uint16_t hcnt, vcnt;
    uint32_t h;            // master cycles into the line (linear: 0-2047)
    uint16_t v;
    uint16_t h_latch, v_latch;

    // Clock.
    uint64_t time;         // SA-1 time in master cycles
    uint64_t instructions;
    uint32_t bwram_accesses;  // slow accesses of the instruction being executed
    uint32_t snes_address;    // the CPU's last bus address
    uint8_t open_bus;
    uint8_t taking;           // Sa1Interrupt

    // Not part of the saved state.
    bool in_sync;
    const uint8_t* rom;
    uint32_t rom_mask;
    uint8_t* bwram;
    uint32_t bwram_mask;   // 0 without BW-RAM
};

Sa1* sa1_create(const uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size);
void sa1_destroy(Sa1* sa1);
// Registers and I-RAM cleared, the core held in reset; the clock starts at `master`.
void sa1_reset(Sa1& sa1, uint64_t master);
// After a restored state: the SA-1 keeps its clock when it lies within a frame
// of `master` (its phase to the CPU survives), else continues from `master`,
// owing nothing.
void sa1_resync(Sa1& sa1, uint64_t master);

// CPU accesses the cartridge routes here (everything on an SA-1 board).
uint8_t sa1_cpu_read(Sa1& sa1, uint8_t bank, uint16_t offset, uint8_t bus_value);
void sa1_cpu_write(Sa1& sa1, uint8_t bank, uint16_t offset, uint8_t value);
// Runs the SA-1 up to master clock `master`; `snes_address` is the CPU's last
// bus address (an SA-1 ROM read waits while the CPU is on ROM).
void sa1_sync(Sa1& sa1, uint64_t master, uint32_t snes_address);
bool sa1_irq_to_snes(const Sa1& sa1);
// The ROM byte behind a CPU address, through the controller (the overridden
// vectors excluded), or null where no ROM answers.
const uint8_t* sa1_rom_pointer(const Sa1& sa1, uint8_t bank, uint16_t offset);

// The SA-1 core's view of memory (its bus callbacks use these).
uint8_t sa1_read(Sa1& sa1, uint32_t address);
void sa1_write(Sa1& sa1, uint32_t address, uint8_t value);

// Save-state block: a mapping word, the core, the registers, I-RAM and the clock.
constexpr uint32_t kSa1StateBytes = 4 + 28 + 128 + 2048 + 8 + 8 + 4 + 2 + 1 + 1 + 1 + 1 + 4 + 4;
void sa1_state(Sa1& sa1, StateStream& stream);
