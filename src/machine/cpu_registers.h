#pragma once
// CPU-side I/O registers: interrupt enables and flags, H/V timers, $4212,
// multiplier and divider, programmable I/O, DMA start, and the controller ports.
#include <cstdint>

struct Machine;

// $4016, $4017 and $4200-$421F. `from_interpreter` is false for reads made by
// compiled bodies, which get the $4212 busy-wait nudge. `open_bus` is the byte
// the data bus last carried: the bits no register drives read as it.
uint8_t register_read(Machine& machine, uint16_t offset, bool from_interpreter, uint8_t open_bus = 0);
// $4016 and $4200-$421F.
void register_write(Machine& machine, uint16_t offset, uint8_t value);

// Controller ports.
uint8_t serial_read(Machine& machine, int port);        // $4016 / $4017: bit 0 D0, bit 1 D1
void joypad_strobe(Machine& machine, uint8_t value);    // $4016 write
uint8_t joypad_register(const Machine& machine, uint16_t offset);  // $4218-$421F
void set_pad_bits(Machine& machine, int port, uint16_t bits);
void set_seat_bits(Machine& machine, int seat, uint16_t bits);
void set_multitap(Machine& machine, int port, bool present);
int seat_count(const Machine& machine);
bool tap_present(const Machine& machine, int port);
void auto_joypad_read(Machine& machine);
void reset_ports(Machine& machine);
// Power-on values of the register fields (also resets the controller ports).
void reset_cpu_registers(Machine& machine);
// Applies one SNES_MULTITAP value ("off", "port1", "port2", "both", ...) and
// prints the outcome; null or empty changes nothing.
void apply_multitap_setting(Machine& machine, const char* value);
// Reads SNES_MULTITAP and applies it; the scheduler calls it on a machine's first guest frame.
void apply_multitap_environment(Machine& machine);
