#pragma once
// The runtime hooks: how start-up and the running machine reach the mods
// subsystem. Flat functions (texts, integers, fixed records); each catches
// every exception, prints "mods: <name> failed: <text>", keeps
// "Mods are unavailable: <text>" as the last error and returns 0 or null.
#include <cstddef>
#include <cstdint>

#include "mods/trusted_plugins.h"
#include "report/rom_identity.h"

struct LauncherProvider;

template <typename Hook, size_t N>
struct ModHookList {
    Hook hooks[N];
    size_t count;
};

// What the active plugins registered (trusted_plugins.h).
struct ModHooks {
    ModHookList<ModFrameTick, 16> frame_ticks;
    ModHookList<ModApuWriteFilter, 8> apu_filters;
    ModHookList<ModDeactivate, 16> deactivations;
    uint32_t synthetic_sram_size;
};
extern ModHooks mod_hooks;

// Start-up, when the title has a mods id: root null means "mods".
int snes_mod_runtime_initialize_c(const char* mods_root, const char* game_id, const char* rom_sha256);
const char* snes_mod_runtime_last_error_c();
// The accepted dumps that explain a wrong ROM; a count below 1 clears them.
void snes_mod_runtime_set_rom_catalog_c(const RomIdentity* entries, int count);
// After the ROM is resolved and before the machine exists; the path may be null.
int snes_mod_runtime_commit_c(const char* rom_path);
// After the machine exists: deactivates the previous plugins and activates the committed ones.
void snes_mod_runtime_activate_plugins_c();
// Once per guest frame after the APU's frame-end catch-up (not on speculative frames).
void snes_mod_runtime_frame_tick_c();
// A CPU write to an APU port ($2140-$217F); 1 when a plugin claimed it.
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value);
// Battery RAM a plugin asked for (0: none); used when the header gives none.
uint32_t snes_mod_runtime_synthetic_sram_size_c();
// The provider table once initialized, else null.
const LauncherProvider* snes_mod_runtime_launcher_provider_c();

// Whether a successful initialize happened (start-up's "mods are active").
bool mods_active();
