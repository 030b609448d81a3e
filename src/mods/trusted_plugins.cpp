/*
 * Keeps a pointer to a plugin table installed by the build and looks plugins up by id. Plugins run
 * while activating use the add functions to put hooks into fixed-size lists in mod_hooks, and to
 * set a synthetic SRAM size.
 */
#include "mods/trusted_plugins.h"

#include <cstring>

#include "machine/cartridge.h"
#include "mods/mod_runtime.h"

namespace {
const TrustedPlugin* registry = nullptr;
size_t registry_count = 0;
}  // namespace

void set_trusted_plugins(const TrustedPlugin* table, size_t count) {
    registry = table;
    // A null table forces the count to 0, so find_trusted_plugin never indexes it.
    registry_count = table ? count : 0;
}

// Linear scan; with duplicate ids the first one wins, and no match gives null.
const TrustedPlugin* find_trusted_plugin(const char* id) {
    for (size_t i = 0; i < registry_count; i++)
        if (std::strcmp(registry[i].id, id) == 0) return &registry[i];
    return nullptr;
}

template <typename Hook, size_t N>
bool add_hook(ModHookList<Hook, N>& list, Hook hook) {
    // A null hook is refused, and a full list returns false without overwriting any entry.
    if (!hook || list.count == N) return false;
    list.hooks[list.count++] = hook;
    return true;
}

bool mod_plugin_add_frame_tick(ModFrameTick tick) { return add_hook(mod_hooks.frame_ticks, tick); }
bool mod_plugin_add_apu_filter(ModApuWriteFilter filter) { return add_hook(mod_hooks.apu_filters, filter); }
bool mod_plugin_on_deactivate(ModDeactivate callback) { return add_hook(mod_hooks.deactivations, callback); }

void mod_plugin_set_synthetic_sram_size(uint32_t bytes) {
    uint32_t size = 0;
    // Doubling from 1 gives, for 3000 bytes, 1, 2, … 2048, 4096, and it stops early at
    // kMaxSramSize; 0 stays 0.
    if (bytes > 0) {
        size = 1;
        while (size < bytes && size < kMaxSramSize) size <<= 1;
    }
    mod_hooks.synthetic_sram_size = size;
}
