/*
 * Carries out the runtime hooks over two globals: the g_mods context and mod_hooks, the lists that
 * active plugins fill. Each entry point runs its body through mods_guarded with its own name and a
 * fallback value. Start-up calls initialize, may set the ROM catalog, then commits;
 * activate_plugins then empties the hook lists and runs the committed plugins' activate functions,
 * and the frame-tick and APU-write paths only read what those functions registered.
 */
#include "mods/mod_runtime.h"

#include <cstdio>
#include <string>

#include "mods/mod_context.h"
#include "mods/mod_guard.h"
#include "mods/mod_provider.h"
#include "mods/rom_digest.h"

ModHooks mod_hooks = {};

// The stderr line is written and flushed first, and the last_error assignment is wrapped because
// building the string can throw, which must not escape this reporter.
void mods_report_exception(const char* name, const char* text) {
    std::fprintf(stderr, "mods: %s failed: %s\n", name, text);
    std::fflush(stderr);
    try {
        g_mods.last_error = std::string("Mods are unavailable: ") + text;
    } catch (...) {
    }
}

bool mods_active() { return g_mods.initialized; }

int snes_mod_runtime_initialize_c(const char* mods_root, const char* game_id, const char* rom_sha256) {
    return mods_guarded("snes_mod_runtime_initialize_c", 0, [&] {
        std::string error;
        if (mods_initialize(g_mods, mods_root ? mods_root : "mods", game_id ? game_id : "",
                            rom_sha256 ? rom_sha256 : "", error))
            return 1;
        g_mods.last_error = error;
        return 0;
    });
}

const char* snes_mod_runtime_last_error_c() { return g_mods.last_error.c_str(); }

void snes_mod_runtime_set_rom_catalog_c(const RomIdentity* entries, int count) {
    mods_guarded("snes_mod_runtime_set_rom_catalog_c", 0, [&] {
        // A null pointer or count below 1 clears the catalog; generation is bumped in both cases
        // so readers can tell the catalog changed.
        if (count < 1 || !entries) g_mod_rom_catalog.entries.clear();
        else g_mod_rom_catalog.entries.assign(entries, entries + count);
        g_mod_rom_catalog.generation++;
        return 1;
    });
}

int snes_mod_runtime_commit_c(const char* rom_path) {
    return mods_guarded("snes_mod_runtime_commit_c", 0, [&] {
        std::string error;
        if (mods_commit(g_mods, rom_path, error)) return 1;
        g_mods.last_error = error;
        return 0;
    });
}

void snes_mod_runtime_activate_plugins_c() {
    mods_guarded("snes_mod_runtime_activate_plugins_c", 0, [] {
        if (!g_mods.initialized) return 0;
        // Zeroing these counts before activation leaves only the hooks registered by this round's
        // activate calls.
        mod_hooks.frame_ticks.count = 0;
        mod_hooks.apu_filters.count = 0;
        mod_hooks.synthetic_sram_size = 0;
        // Runs deactivations from a copy with the live list already emptied, so the list is empty
        // before the plugins activated below register their own.
        const ModHookList<ModDeactivate, 16> deactivations = mod_hooks.deactivations;
        mod_hooks.deactivations.count = 0;
        for (size_t i = 0; i < deactivations.count; i++) deactivations.hooks[i]();
        for (const PluginActivation& activation : g_mods.committed.activations)
            if (activation.plugin && activation.plugin->activate) activation.plugin->activate();
        return 1;
    });
}

void snes_mod_runtime_frame_tick_c() {
    // An early return with no hooks skips the guard on this per-frame path.
    if (mod_hooks.frame_ticks.count == 0) return;
    mods_guarded("snes_mod_runtime_frame_tick_c", 0, [] {
        for (size_t i = 0; i < mod_hooks.frame_ticks.count; i++) mod_hooks.frame_ticks.hooks[i]();
        return 1;
    });
}

int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value) {
    if (mod_hooks.apu_filters.count == 0) return 0;
    return mods_guarded("snes_mod_runtime_filter_apu_write_c", 0, [&] {
        for (size_t i = 0; i < mod_hooks.apu_filters.count; i++)
            if (mod_hooks.apu_filters.hooks[i](address, value)) return 1;
        return 0;
    });
}

uint32_t snes_mod_runtime_synthetic_sram_size_c() { return mod_hooks.synthetic_sram_size; }

const LauncherProvider* snes_mod_runtime_launcher_provider_c() {
    return g_mods.initialized ? &mod_provider_table : nullptr;
}
