#pragma once
// Developer write logs, switched on by environment variables read once:
// - the function write log (CORVANE_WLOG): the CPU-bus writes of the first
//   calls of compiled bodies or bridge calls whose name has a prefix;
// - the address write log (CORVANE_WLOG_ADDR): every write to an offset range,
//   with an optional halt when a work-RAM byte receives a value at or above a
//   minimum (exit status 42, for post-mortem work).
#include <cstdint>

#include "machine/bus.h"

constexpr int kWriteLogHaltStatus = 42;

// The bus write hook the machine set-up installs: null unless a write log is
// configured (the first call reads the settings and opens the files).
BusWriteHook write_log_hook();

// Every CPU-bus write (tag null) and the machine bus's work-RAM stores (tagged).
void write_hook(uint8_t bank, uint16_t offset, uint16_t value, int width, const char* tag);

// Set once the function write log has an open file: the recomp call stack
// tells it about pushes and pops only then.
extern bool function_write_log_on;
// A push stored `name` at stack index `index`.
void function_write_log_push(const char* name, int index);
// The entry at stack index `index` is being removed.
void function_write_log_pop(int index);
