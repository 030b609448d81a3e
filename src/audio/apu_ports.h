#pragma once
// The CPU side of the four APU ports: writes are stamped with the guest clock
// and queued; reads bring the APU up to date first. `port` is the low byte of
// the B-bus address ($40-$7F) or a port number; only bits 0-1 select the port.
// Every function here takes the audio lock itself.
#include <cstdint>

struct Machine;

uint8_t apu_port_read(Machine& machine, uint8_t port);
uint16_t apu_port_read16(Machine& machine, uint8_t port);   // ports port and port+1, one catch-up
// A CPU-bus write (counts as a port access of the coarse regime).
void apu_port_write(Machine& machine, uint8_t port, uint8_t value);
// The same write from DMA, HDMA or the machine bus.
void apu_port_write_raw(Machine& machine, uint8_t port, uint8_t value);
// High byte to port + 1 first, then the low byte to port.
void apu_port_write16(Machine& machine, uint8_t port, uint16_t value);
// Runs the whole APU cycles owed by the machine (machine.apu_owed).
void apu_run_owed(Machine& machine);
