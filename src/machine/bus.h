#pragma once
// The guest's 24-bit address space. The CPU bus is what guest code uses (it
// keeps the open-bus byte); the machine bus is what DMA and coprocessors use.
// Work RAM and battery RAM are reached inline; everything else pays one call.
#include <cstdint>

#include "guest/guest_cpu.h"
#include "machine/cartridge.h"
#include "machine/machine.h"
#include "video/ppu.h"

// Process-wide bus state.
extern uint8_t bus_fastrom;            // bit 0 of the last $420D write
extern uint64_t bus_io_access_count;   // advanced by 256 per I/O access
extern uint64_t bus_apu_port_access_count;
// Set by the bridge while the interpreter floor runs guest code ($4212 busy-wait rule).
extern bool bus_from_interpreter;
// The CPU cycle of the I/O access being made, kept by the interpreter floor
// (its instructions' cycles plus the accesses so far of the current one).
extern uint64_t bus_cpu_cycle;
// General DMAs started so far, and the CPU cycle of the $420B write that
// started the last one (the interpreter floor delays interrupts after it).
extern uint64_t bus_general_dma_starts;
extern uint64_t bus_general_dma_cycle;

// Write log: called for every CPU-bus write (tag null) and for the machine
// bus's work-RAM stores (tags "snes_write", "snes_write_mirror", "wmdata").
// Null while no write log is active.
using BusWriteHook = void (*)(uint8_t bank, uint16_t offset, uint16_t value, int width, const char* tag);
extern BusWriteHook bus_write_hook;

// APU-port write filters (return true to swallow the write) and read hooks
// (return the byte to use instead of `value`). Small fixed tables; adding to a
// full table reports and returns false.
using ApuPortFilter = bool (*)(uint16_t offset, uint8_t value);
using ApuPortReadHook = uint8_t (*)(uint16_t offset, uint8_t value);
constexpr int kApuPortFilterSlots = 8;
constexpr int kApuPortReadHookSlots = 8;
bool add_apu_port_filter(ApuPortFilter filter);
void remove_apu_port_filter(ApuPortFilter filter);
bool add_apu_port_read_hook(ApuPortReadHook hook);
void remove_apu_port_read_hook(ApuPortReadHook hook);

// Plain ROM pages of one cartridge: for each 4 KiB page of the 24-bit space
// the bytes a CPU-bus read finds there, or null where the page is not plain
// ROM (work RAM, I/O, battery RAM, a coprocessor window, the LoROM open-bus
// area, or an S-DD1 bank whose reads are watched). Built at cartridge load so
// the interpreter floor reads ROM without a call.
constexpr int kBusPageShift = 12;
struct BusRomPages {
    const Cartridge* cart;  // the cartridge the pages point into; null: none
    const uint8_t* page[1 << (24 - kBusPageShift)];
};
extern BusRomPages bus_rom_pages;
void build_bus_rom_pages(const Cartridge& cart);
// Forgets the pages when they belong to `cart` (its ROM is about to go).
void drop_bus_rom_pages(const Cartridge& cart);

// The plain ROM byte behind a CPU-bus read of `address`, or null.
inline const uint8_t* bus_rom_byte(const Cartridge& cart, uint32_t address) {
    const uint8_t* page = bus_rom_pages.page[address >> kBusPageShift & 0xFFF];
    if (!page || bus_rom_pages.cart != &cart) return nullptr;
    return page + (address & ((1u << kBusPageShift) - 1));
}

// Battery RAM index of bank:offset on this board, or -1 outside its window.
inline int32_t battery_ram_index(const Cartridge& cart, uint8_t bank, uint16_t offset) {
    if (cart.sram_size == 0) return -1;
    const uint32_t mask = cart.sram_size - 1;
    const uint8_t low_bank = bank & 0x7F;
    switch (cart.board_type) {
    case kBoardLoRom:
        if (low_bank >= 0x70 && low_bank <= 0x7D && offset < 0x8000)
            return int32_t((uint32_t(bank & 0x0F) << 15 | offset) & mask);
        return -1;
    case kBoardSdd1:  // banks $F0-$FF belong to the memory controller
        if (bank >= 0x70 && bank <= 0x7D && offset < 0x8000)
            return int32_t((uint32_t(bank & 0x0F) << 15 | offset) & mask);
        return -1;
    case kBoardDsp1:
    case kBoardDsp1HiRom:
        if (low_bank >= 0x20 && low_bank <= 0x3F && offset >= 0x6000 && offset < 0x8000)
            return int32_t((offset & 0x1FFFu) & mask);
        return -1;
    case kBoardHiRom:
        if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000)
            return int32_t(((uint32_t(bank) << 13 & 0x7FFFF) | (offset & 0x1FFFu)) & mask);
        return -1;
    default:
        return -1;
    }
}

// Slow paths: the I/O window and the cartridge.
uint8_t read8_outside_ram(GuestCpu& cpu, uint8_t bank, uint16_t offset);
uint16_t read16_outside_ram(GuestCpu& cpu, uint8_t bank, uint16_t offset);
void write8_outside_ram(GuestCpu& cpu, uint8_t bank, uint16_t offset, uint8_t value);
void write16_outside_ram(GuestCpu& cpu, uint8_t bank, uint16_t offset, uint16_t value);

// CPU bus.
inline uint8_t read8(GuestCpu& cpu, uint8_t bank, uint16_t offset) {
    Cartridge& cart = *cpu.machine->cart;
    cart.last_cpu_address = uint32_t(bank) << 16 | offset;
    uint8_t value;
    if ((bank & 0xFE) == 0x7E) {
        value = cpu.wram[uint32_t(bank & 1) << 16 | offset];
    } else if (!(bank & 0x40) && offset < 0x2000) {
        value = cpu.wram[offset];
    } else {
        const int32_t index = battery_ram_index(cart, bank, offset);
        if (index < 0) return read8_outside_ram(cpu, bank, offset);
        value = cart.sram[index];
    }
    cpu.open_bus = value;
    return value;
}

inline uint16_t read16(GuestCpu& cpu, uint8_t bank, uint16_t offset) {
    Cartridge& cart = *cpu.machine->cart;
    cart.last_cpu_address = uint32_t(bank) << 16 | offset;
    uint16_t value;
    if ((bank & 0xFE) == 0x7E) {
        const uint8_t* base = cpu.wram + (uint32_t(bank & 1) << 16);
        value = uint16_t(base[offset] | base[uint16_t(offset + 1)] << 8);
    } else if (!(bank & 0x40) && offset < 0x1FFF) {
        value = uint16_t(cpu.wram[offset] | cpu.wram[offset + 1] << 8);
    } else {
        const int32_t low = battery_ram_index(cart, bank, offset);
        const int32_t high = battery_ram_index(cart, bank, uint16_t(offset + 1));
        if (low < 0 || high < 0) return read16_outside_ram(cpu, bank, offset);
        value = uint16_t(cart.sram[low] | cart.sram[high] << 8);
    }
    cpu.open_bus = uint8_t(value >> 8);
    return value;
}

// A CPU-bus byte store without the write-log report (the caller made it).
inline void store8(GuestCpu& cpu, uint8_t bank, uint16_t offset, uint8_t value) {
    Cartridge& cart = *cpu.machine->cart;
    cart.last_cpu_address = uint32_t(bank) << 16 | offset;
    cpu.open_bus = value;
    if ((bank & 0xFE) == 0x7E) {
        cpu.wram[uint32_t(bank & 1) << 16 | offset] = value;
    } else if (!(bank & 0x40) && offset < 0x2000) {
        cpu.wram[offset] = value;
    } else {
        const int32_t index = battery_ram_index(cart, bank, offset);
        if (index < 0) {
            write8_outside_ram(cpu, bank, offset, value);
            return;
        }
        cart.sram[index] = value;
    }
}

inline void write8(GuestCpu& cpu, uint8_t bank, uint16_t offset, uint8_t value) {
    cpu.open_bus = value;
    if (bus_write_hook) bus_write_hook(bank, offset, value, 1, nullptr);
    store8(cpu, bank, offset, value);
}

inline void write16(GuestCpu& cpu, uint8_t bank, uint16_t offset, uint16_t value) {
    if (bus_write_hook) bus_write_hook(bank, offset, value, 2, nullptr);
    Cartridge& cart = *cpu.machine->cart;
    cart.last_cpu_address = uint32_t(bank) << 16 | offset;
    uint8_t* at = nullptr;
    if ((bank & 0xFE) == 0x7E && offset != 0xFFFF) at = cpu.wram + (uint32_t(bank & 1) << 16 | offset);
    else if (!(bank & 0x40) && offset < 0x1FFF) at = cpu.wram + offset;
    if (at) {
        at[0] = uint8_t(value);
        at[1] = uint8_t(value >> 8);
    } else {
        const int32_t low = battery_ram_index(cart, bank, offset);
        const int32_t high = battery_ram_index(cart, bank, uint16_t(offset + 1));
        if (low < 0 || high < 0) {
            write16_outside_ram(cpu, bank, offset, value);
            return;
        }
        cart.sram[low] = uint8_t(value);
        cart.sram[high] = uint8_t(value >> 8);
    }
    cpu.open_bus = uint8_t(value >> 8);
}

// Master cycles of one access at a 24-bit address.
inline int access_cost(uint32_t address) {
    const uint32_t bank = address >> 16 & 0xFF;
    const uint32_t offset = address & 0xFFFF;
    const int rom_cost = bus_fastrom ? 6 : 8;
    if (bank & 0x40) return bank & 0x80 ? rom_cost : 8;
    if (offset >= 0x8000) return bank & 0x80 ? rom_cost : 8;
    if (offset < 0x2000) return 8;
    if (offset < 0x4000) return 6;
    if (offset < 0x4200) return 12;
    if (offset < 0x6000) return 6;
    return 8;
}

const uint8_t* rom_pointer(GuestCpu& cpu, uint32_t address);
uint8_t io_read(GuestCpu& cpu, uint16_t offset, uint8_t open_bus);
void io_write(GuestCpu& cpu, uint16_t offset, uint8_t value);

// Machine bus.
uint8_t bus_read(Machine& machine, uint32_t address);
void bus_write(Machine& machine, uint32_t address, uint8_t value);
uint8_t bbus_read(Machine& machine, uint8_t low);
// `source` tags PPU writes for the frame write log (DMA or HDMA).
void bbus_write(Machine& machine, uint8_t low, uint8_t value, WriteSource source = kSourceDma);

// Machine time and the beam.
void catch_up(Machine& machine, int64_t target);
uint32_t run_machine(Machine& machine, uint32_t cycles, bool live);
uint32_t cycles_until_line(const Machine& machine, int line);
// Master cycles to the next timer IRQ point; 0 when none can come (or one is
// pending), and also when the beam stands on one: irq_point_at_beam tells.
uint32_t cycles_until_irq(const Machine& machine);
bool irq_point_at_beam(const Machine& machine);
// Master cycles the beam can advance from now while a catch-up does nothing a
// later catch-up would do differently: no line end, timer IRQ point or live
// HDMA dot is reached. 0 when every catch-up must happen on time (a late timer
// IRQ is being counted on this line).
uint32_t cycles_until_beam_event(const Machine& machine);
