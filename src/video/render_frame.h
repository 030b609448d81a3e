#pragma once
// The deferred frame renderer: after a guest frame has run, replays its PPU
// write log line by line with HDMA between lines and draws the output frame
// (224 rows of 256 + 2 * extraMax pixels, 0x00RRGGBB).
#include <cstdint>

struct Machine;
struct Ppu;

// Draws one guest frame from the machine's completed frame write log.
void render_frame(Machine& machine);
// The title's render entry: the machine whose Ppu the frame write log follows.
void render_frame();
// Line 0 is the frame-start step; lines 1-224 draw output row line - 1.
void draw_line(Ppu& ppu, int line);
// The host's output frame: `pitch` in bytes, flags kRenderNewRenderer / kRenderNoSpriteLimits.
void begin_output(Ppu& ppu, uint32_t* buffer, int pitch, int render_flags);
