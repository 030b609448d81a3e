#pragma once
// Where the ROM comes from: the command line, the default-ROM search, the
// cached path in rom.cfg or the ROM chooser, then the path's resolution.
#include <cstddef>

struct TitleDescriptor;
struct CommandLineOptions;

// select_rom's result when start-up goes on with the chosen path.
constexpr int kRomSelected = -1;

// Start-up's ROM steps: the known-dump identities and the launcher's decoded
// identity, the candidate (command line or default search), the launcher
// decision, the chooser, and the resolution of the chosen path into
// `rom_path`. Returns kRomSelected, or the exit code when the program ends
// here (the usage text was then printed).
int select_rom(const TitleDescriptor& title, const CommandLineOptions& options, const char* program_name,
               char* rom_path, size_t size);

// The directory (with its trailing '/') that holds rom.cfg and is searched
// first for the default ROM: the executable's, else "" for the working
// directory. Tests point it elsewhere.
const char* rom_home_directory();
void set_rom_home_directory(const char* directory);

// rom.cfg in the ROM home directory, the one file every part of the program
// keeps the last ROM in: 1 when a non-empty line was read / the path was
// written.
int read_rom_cfg(char* buffer, size_t size);
int write_rom_cfg(const char* path);

// The first readable file among the default name and its .smc/.sfc/.SMC
// variants, in the home directory and behind the search prefixes, then the
// fixed "rom.sfc"-style names. Absolute result; false when none exists.
bool default_rom_search(const char* default_rom_name, char* out, size_t size);

enum LauncherDecision {
    kLauncherOpen,
    kLauncherSkipped,
    kLauncherSkippedCachedRom,   // `cached_rom` holds the path taken as chosen
};
LauncherDecision decide_launcher(const CommandLineOptions& options, bool skip_launcher_setting, char* cached_rom,
                                 size_t size);

// The chosen ROM path as it will be opened: an existing path made absolute,
// else the first existing candidate behind the search prefixes, else as given.
void resolve_rom_path(const char* chosen, char* out, size_t size);

// The real path of an existing file; otherwise the path joined to the
// working directory. False when it does not fit.
bool absolute_rom_path(const char* path, char* out, size_t size);
