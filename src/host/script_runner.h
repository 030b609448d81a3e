#pragma once
// Input scripts for automated runs: timed button presses, waits, work-RAM
// pokes and conditions, resets, dumps and quit. The frame loop asks the
// runner once per guest frame for the buttons to add.
#include <cstdint>

// Parses the script file; false when it cannot be opened.
bool load_script(const char* path);
// A script was loaded for this run.
bool script_active();
// Button bits for this guest frame (player 1 in bits 0..11, player 2 in 12..23).
uint32_t script_frame();
bool script_finished();
// The script ended by failure (an until time-out, a bad turbo or renderer line).
bool script_failed();
// Bit 0: the script presses player 1 buttons; bit 1: player 2.
int script_players();
