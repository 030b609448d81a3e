/*
 * Wires the mods runtime into start-up through three calls made in order. Initialize sets the ROM
 * catalog and, when the title names its mods id, initializes the runtime. Commit, given the ROM
 * path, first initializes from the ROM itself when the build has neither id nor digest, then
 * commits the plan. Activate starts plugins. A failed initialize only prints a message and leaves
 * mods inactive.
 */
#include "app/mods_startup.h"

#include <cstdio>
#include <string>

#include "mods/mod_context.h"
#include "mods/mod_plan.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime.h"
#include "mods/rom_digest.h"
#include "host/platform.h"
#include "report/rom_identity.h"

// Stays null unless a runtime initialize succeeds.
const LauncherProvider* launcher_mods_provider = nullptr;

namespace {

bool has_text(const char* text) { return text && *text; }

// A build without the game's digest has no identity until the ROM is known.
bool identity_from_rom(const TitleDescriptor& title) {
    return !has_text(title.mods_title_id) && !has_text(title.rom_sha256);
}

void initialize(const TitleDescriptor& title, const std::string& root, const std::string& game_id,
                const std::string& sha256) {
    if (!snes_mod_runtime_initialize_c(root.c_str(), game_id.c_str(), sha256.c_str())) {
        std::printf("mods: unavailable: %s\n", snes_mod_runtime_last_error_c());
        return;
    }
    launcher_mods_provider = title.launcher_provider ? title.launcher_provider() : snes_mod_runtime_launcher_provider_c();
}

}  // namespace

std::string mods_root_for(const CommandLineOptions& options) {
    // With --config the root is relative to the working directory.
    if (options.config) return "mods/preloaded";
    char executable[1024];
    if (!platform_executable_path(executable, sizeof executable)) return {};
    const char* separator = last_path_separator(executable);
    if (!separator) return {};
    // Example: "/opt/game/run" gives "/opt/game/mods/preloaded".
    return std::string(executable, size_t(separator - executable) + 1) + "mods/preloaded";
}

void mods_startup_initialize(const TitleDescriptor& title, const CommandLineOptions& options) {
    build_rom_identities(title);
    const std::vector<RomIdentity>& known = g_rom_identities.known_dumps;
    snes_mod_runtime_set_rom_catalog_c(known.data(), int(known.size()));
    if (!has_text(title.mods_title_id)) return;
    const std::string root = mods_root_for(options);
    if (root.empty()) return;
    initialize(title, root, title.mods_title_id, has_text(title.rom_sha256) ? title.rom_sha256 : "");
}

bool mods_startup_commit(const TitleDescriptor& title, const CommandLineOptions& options, const char* rom_path) {
    if (identity_from_rom(title)) {
        const std::string root = mods_root_for(options);
        std::string game_id, sha256, error;
        // Mods being unavailable never stops start-up; only a rejected plan does.
        if (root.empty()) return true;
        if (!mods_identity_from_rom(rom_path, game_id, sha256, error)) {
            std::printf("mods: unavailable: %s\n", error.c_str());
            return true;
        }
        initialize(title, root, game_id, sha256);
    }
    if (!mods_active()) return true;
    // On rejection the plan is printed and flushed, so it is visible before start-up exits.
    if (!snes_mod_runtime_commit_c(rom_path)) {
        std::printf("mods: plan rejected: %s\n", snes_mod_runtime_last_error_c());
        std::printf("%s", mod_plan_text(g_mods).c_str());
        std::fflush(stdout);
        return false;
    }
    std::printf("mods: plan committed for %s\n%s", g_mods.game_id.c_str(), mod_plan_text(g_mods).c_str());
    return true;
}

void mods_startup_activate() {
    if (mods_active()) snes_mod_runtime_activate_plugins_c();
}
