#pragma once
// Start-up from ROM selection to the host frame loop, then shutdown: what
// corvane_desktop_main runs once the command line and configuration are read.
#include "app/command_line.h"

constexpr int kRomPathSize = 1024;

// The ROM path used from ROM resolution on.
extern char g_rom_path[kRomPathSize];

// Runs the game and returns the process exit code. `program_name` is argv[0] or null.
int run_game(const CommandLineOptions& options, const char* program_name);

// Start-up validation of settings: window scale, audio rate, channels and buffer size.
void validate_host_settings();
