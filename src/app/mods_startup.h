#pragma once
// Start-up's mods steps: the ROM catalog and initialize before the ROM is
// chosen, the commit once its path is known, plugin activation once the
// machine exists. A build that carries no digest of the game takes the mods
// title id and accepted ROM from the ROM being loaded, initializing at commit
// time.
#include <string>

#include "app/command_line.h"
#include "gen/title_descriptor.h"

struct LauncherProvider;

// The provider a launcher with a mods page would show: the title's own, else
// the mods subsystem's while it is active; null otherwise.
extern const LauncherProvider* launcher_mods_provider;

// The package directory: "mods/preloaded" under the working directory with
// --config, else under the executable's directory; "" when it cannot be formed.
std::string mods_root_for(const CommandLineOptions& options);

void mods_startup_initialize(const TitleDescriptor& title, const CommandLineOptions& options);
// False after printing "mods: plan rejected: ..." (start-up then exits 1).
bool mods_startup_commit(const TitleDescriptor& title, const CommandLineOptions& options, const char* rom_path);
void mods_startup_activate();
