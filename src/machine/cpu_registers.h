#pragma once
// CPU-side I/O registers: interrupt enables and flags, H/V timers, $4212,
// multiplier and divider, programmable I/O, DMA start, and the controller ports.
#include <cstdint>

struct Machine;

uint8_t register_read(Machine& machine, uint16_t offset, bool from_interpreter);
void register_write(Machine& machine, uint16_t offset, uint8_t value);
void set_pad_bits(Machine& machine, int port, uint16_t bits);
void set_seat_bits(Machine& machine, int seat, uint16_t bits);
void set_multitap(Machine& machine, int port, bool present);
int seat_count(const Machine& machine);
bool tap_present(const Machine& machine, int port);
void auto_joypad_read(Machine& machine);
void reset_ports(Machine& machine);
// Power-on values of the register fields (also resets the controller ports).
void reset_cpu_registers(Machine& machine);
// Reads SNES_MULTITAP once and applies it (first guest frame).
void apply_multitap_environment(Machine& machine);
