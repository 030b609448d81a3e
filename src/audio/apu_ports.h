#pragma once
// The CPU side of the four APU ports: writes are stamped with the guest clock
// and queued; reads bring the APU up to date first.
#include <cstdint>

struct Machine;

uint8_t apu_port_read(Machine& machine, uint8_t port);
uint16_t apu_port_read16(Machine& machine, uint8_t port);   // ports port and port+1, one catch-up
void apu_port_write(Machine& machine, uint8_t port, uint8_t value);
// Runs the whole APU cycles owed by the machine (machine.apu_owed).
void apu_run_owed(Machine& machine);
