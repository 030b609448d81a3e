#pragma once
// The guest's 24-bit address space. The CPU bus is what guest code uses (it
// keeps the open-bus byte); the machine bus is what DMA and coprocessors use.
#include <cstdint>

struct GuestCpu;
struct Machine;

// Process-wide bus state.
extern uint8_t bus_fastrom;            // bit 0 of the last $420D write
extern uint64_t bus_io_access_count;   // advanced by 256 per I/O access
extern uint64_t bus_apu_port_access_count;

// CPU bus.
uint8_t read8(GuestCpu& cpu, uint8_t bank, uint16_t offset);
uint16_t read16(GuestCpu& cpu, uint8_t bank, uint16_t offset);
void write8(GuestCpu& cpu, uint8_t bank, uint16_t offset, uint8_t value);
void write16(GuestCpu& cpu, uint8_t bank, uint16_t offset, uint16_t value);
int access_cost(uint32_t address);
const uint8_t* rom_pointer(GuestCpu& cpu, uint32_t address);
uint8_t io_read(GuestCpu& cpu, uint16_t offset, uint8_t open_bus);
void io_write(GuestCpu& cpu, uint16_t offset, uint8_t value);

// Machine bus.
uint8_t bus_read(Machine& machine, uint32_t address);
void bus_write(Machine& machine, uint32_t address, uint8_t value);
uint8_t bbus_read(Machine& machine, uint8_t low);
void bbus_write(Machine& machine, uint8_t low, uint8_t value);

// Machine time and the beam.
void catch_up(Machine& machine, int64_t target);
uint32_t run_machine(Machine& machine, uint32_t cycles, bool live);
uint32_t cycles_until_line(const Machine& machine, int line);
uint32_t cycles_until_irq(const Machine& machine);
