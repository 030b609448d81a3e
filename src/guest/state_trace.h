#pragma once
// The per-frame state trace line: frame, CRC-32 of work RAM and the main CPU's registers.
#include <cstdint>
#include <cstdio>

struct GuestCpu;

// Writes "frame,wramcrc,A,X,Y,S,D,DB,PB,P\n".
void write_state_trace_line(FILE* file, uint32_t frame, const GuestCpu& cpu);

// With CORVANE_WRAM_TRACE_FILE: after each guest frame, appends one JSON line
// per byte of work RAM $0000..$1FFF (all of them the first time, then the
// bytes that changed since the previous frame).
void wram_trace_frame(const uint8_t* wram);
