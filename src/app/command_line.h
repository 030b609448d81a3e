#pragma once
// The command line: options record, parser, unknown-option check and usage.
#include <cstdio>

constexpr int kOptionPathSize = 1024;

struct CommandLineOptions {
    const char* rom;
    const char* config;
    const char* script;
    const char* framedump;
    const char* resume_state;
    int paused;
    int launcher;
    int no_launcher;
    int expose_coverage_mod;
    int rebuild;
    int coverage_capture;           // -1 not given, 0 off, 1 on
    int help;
    char rom_buffer[kOptionPathSize];
    char config_buffer[kOptionPathSize];
    char script_buffer[kOptionPathSize];
    char framedump_buffer[kOptionPathSize];
    char resume_state_buffer[kOptionPathSize];
};

// Fills `options` (zeroed first). On success argc/argv keep the program name
// and the unrecognised arguments, argv[argc] = null. Returns 1 or 0.
int parse_command_line(int& argc, char** argv, CommandLineOptions& options);

// 1 when no remaining argument looks like an option; otherwise reports the
// first one with the usage and returns 0.
int check_unknown_options(int argc, char** argv, const char* program_name);

// The usage text on stderr; `program_name` null prints "<game>".
void print_usage(const char* program_name);
