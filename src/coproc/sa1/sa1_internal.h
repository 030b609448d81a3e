#pragma once
// Shared between the SA-1's memory maps, registers, DMA and clock.
#include "coproc/sa1/sa1.h"

// ROM offset of a LoROM-style address through the controller's four regions
// (banks $00-$3F and $80-$BF, offset $8000 and up).
inline uint32_t sa1_lorom_offset(const Sa1& s, uint8_t bank, uint16_t offset) {
    const unsigned region = ((bank >> 5) & 1) | ((bank >> 6) & 2);  // $00 C, $20 D, $80 E, $A0 F
    const uint8_t reg = s.mmc[region];
    const uint32_t block = (reg & 0x80) ? (reg & 7) : region;
    return ((block << 20) | (uint32_t(bank & 0x1F) << 15) | (offset & 0x7FFF)) & s.rom_mask;
}

// Banks $C0-$FF: always through the register of ((bank >> 4) & 3).
inline uint32_t sa1_hirom_offset(const Sa1& s, uint8_t bank, uint16_t offset) {
    const uint32_t block = s.mmc[(bank >> 4) & 3] & 7;
    return ((block << 20) | (uint32_t(bank & 0x0F) << 16) | offset) & s.rom_mask;
}

// ROM behind a bank:offset, or -1 when it is not ROM.
inline int32_t sa1_rom_offset(const Sa1& s, uint8_t bank, uint16_t offset) {
    if (bank >= 0xC0) return int32_t(sa1_hirom_offset(s, bank, offset));
    if (!(bank & 0x40) && offset >= 0x8000) return int32_t(sa1_lorom_offset(s, bank, offset));
    return -1;
}

inline bool sa1_rom_address(uint32_t address) {
    const uint8_t bank = uint8_t(address >> 16);
    return bank >= 0xC0 || (!(bank & 0x40) && (address & 0x8000));
}

// BW-RAM: reads of absent BW-RAM give 0; writes in the protected area need a
// write enable of either side. The protection compares the 18 address lines
// the SA-1 drives to BW-RAM (256 KiB) with the area's size, whatever RAM is
// fitted: a smaller RAM's mirrors above its size lie outside a smaller area,
// and from BWPA $0A (256 KiB) on every address is inside.
constexpr uint32_t kSa1BwramAddressMask = 0x3FFFF;
inline uint8_t sa1_bwram_read(const Sa1& s, uint32_t index) { return s.bwram_mask ? s.bwram[index & s.bwram_mask] : 0; }
inline void sa1_bwram_write(Sa1& s, uint32_t index, uint8_t value) {
    if ((index & kSa1BwramAddressMask) < (256u << s.bwpa) && !((s.sbwe | s.cbwe) & 0x80)) return;
    if (s.bwram_mask) s.bwram[index & s.bwram_mask] = value;
}

// Character conversion 1: the CPU's BW-RAM read at `index` while it runs.
uint8_t sa1_cc1_read(Sa1& s, uint32_t index);
// DMA starts and conversion 2 (sa1_dma.cpp).
void sa1_dma_start(Sa1& s);
void sa1_cc2_row(Sa1& s, unsigned half);

// Register window (sa1_registers.cpp).
uint8_t sa1_cpu_register_read(Sa1& s, uint16_t offset, uint8_t bus_value);
void sa1_cpu_register_write(Sa1& s, uint16_t offset, uint8_t value);
uint8_t sa1_core_register_read(Sa1& s, uint16_t offset);
void sa1_core_register_write(Sa1& s, uint16_t offset, uint8_t value);
