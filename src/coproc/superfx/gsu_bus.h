#pragma once
// The GSU's own side of the game pak bus: ROM and RAM as the GSU addresses
// them, and the clock charges of its buffers. Shared by the instruction step
// and the pixel caches.
#include "coproc/superfx/gsu.h"

// c = 1 at 21 MHz (CLSR set), 2 at 10.7 MHz; a ROM or RAM access takes 5 + (c - 1).
inline void gsu_set_clock_speed(Gsu& g) {
    g.cycle = g.clsr ? 1 : 2;
    g.mem_cycles = uint8_t(5 + (g.cycle - 1));
}

// Consumes `cycles` master cycles: the credit shrinks and the pending ROM
// buffer load and RAM store move on by the same time.
inline void gsu_charge(Gsu& g, uint32_t cycles) {
    g.credit -= cycles;
    g.rom_delay = g.rom_delay > cycles ? uint16_t(g.rom_delay - cycles) : 0;
    g.ram_delay = g.ram_delay > cycles ? uint16_t(g.ram_delay - cycles) : 0;
}

// Waits out a pending ROM buffer load or RAM store.
inline void gsu_wait_rom(Gsu& g) {
    if (g.rom_delay) gsu_charge(g, g.rom_delay);
}
inline void gsu_wait_ram(Gsu& g) {
    if (g.ram_delay) gsu_charge(g, g.ram_delay);
}

// ROM: banks $00-$3F in 32 KiB halves (mirrored below $8000), $40-$5F linear.
inline uint8_t gsu_rom_byte(const Gsu& g, uint8_t bank, uint16_t address) {
    bank &= 0x7F;
    if (bank < 0x40) return g.rom[((uint32_t(bank) << 15) | (address & 0x7FFF)) & g.rom_mask];
    if (bank < 0x60) return g.rom[((uint32_t(bank - 0x40) << 16) | address) & g.rom_mask];
    return 0;
}

// RAM: banks $70-$71. Absent RAM reads 0 and drops writes.
inline uint32_t gsu_ram_index(const Gsu& g, uint8_t bank, uint16_t address) {
    return ((uint32_t(bank & 1) << 16) | address) & g.ram_mask;
}
inline uint8_t gsu_ram_byte(const Gsu& g, uint8_t bank, uint16_t address) {
    return g.ram_mask ? g.ram[gsu_ram_index(g, bank, address)] : 0;
}

// Program and cache-fill reads from PBR.
inline uint8_t gsu_program_byte(const Gsu& g, uint8_t bank, uint16_t address) {
    bank &= 0x7F;
    if (bank < 0x60) return gsu_rom_byte(g, bank, address);
    if (bank == 0x70 || bank == 0x71) return gsu_ram_byte(g, bank, address);
    return 0;
}

// GSU RAM traffic in bank $70 + RAMBR: loads wait for the pending store;
// a store waits for the one before it and then takes its own delay.
inline uint8_t gsu_ram_load(Gsu& g, uint16_t address) {
    gsu_wait_ram(g);
    gsu_charge(g, g.mem_cycles);
    return gsu_ram_byte(g, g.rambr, address);
}
inline void gsu_ram_store(Gsu& g, uint16_t address, uint8_t value) {
    gsu_wait_ram(g);
    if (g.ram_mask) g.ram[gsu_ram_index(g, g.rambr, address)] = value;
    g.ram_delay = g.mem_cycles;
}

// Closes the open run-log entry at the GSU's time of the STOP (gsu.cpp).
void gsu_stop_run(Gsu& g, uint64_t stop_time);

// Pixel caches (gsu_pixels.cpp).
void gsu_plot(Gsu& g);
uint8_t gsu_rpix(Gsu& g);
void gsu_flush_pixels(Gsu& g);
