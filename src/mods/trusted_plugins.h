#pragma once
// Trusted plugins: native code compiled into the executable that an enabled
// mod feature may switch on by id. Nothing from a package is ever run; a
// manifest can only name a plugin from this registry. This title compiles in
// none, so the registry is empty unless a build installs a table.
#include <cstdint>
#include <cstddef>

struct TrustedPlugin {
    const char* id;
    void (*activate)();   // may register hooks and a synthetic SRAM size (below)
};

// Installs the registry (a static table that outlives the process's use of it).
void set_trusted_plugins(const TrustedPlugin* table, size_t count);
const TrustedPlugin* find_trusted_plugin(const char* id);

// What an activating plugin may register. The lists are cleared before every
// activation pass; adding returns false when a fixed table is full.
using ModFrameTick = void (*)();
using ModApuWriteFilter = int (*)(uint16_t address, uint8_t value);   // non-zero claims the write
using ModDeactivate = void (*)();
bool mod_plugin_add_frame_tick(ModFrameTick tick);
bool mod_plugin_add_apu_filter(ModApuWriteFilter filter);
bool mod_plugin_on_deactivate(ModDeactivate callback);
// Battery RAM for a ROM whose header asks for none: rounded up to a power of
// two and capped at the largest battery RAM, since the boards address it by mask.
void mod_plugin_set_synthetic_sram_size(uint32_t bytes);
