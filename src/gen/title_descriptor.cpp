/*
 * Fills this build's one TitleDescriptor, linking the game-info table and the display-mode hooks.
 * The ROM digest and CRC arrive as build macros that expand to string literals, and an empty one
 * turns its fields into null.
 */
#include "gen/title_descriptor.h"

#include "gen/display_modes.h"
#include "gen/game_info.h"

// The accepted dump's CRC-32 comes from the build like its digest; without it
// the title has no short id and no mods title id.
#ifndef CORVANE_ROM_ID
#define CORVANE_ROM_ID ""
#endif

namespace {

// This is constexpr so the empty-macro checks settle at compile time, inside the constant
// initializer.
constexpr bool has_text(const char* text) { return text[0] != '\0'; }

// Indexed by display_aspect in the order the display-mode hooks use, so display_mode_count must
// stay 4.
constexpr const char* kDisplayModes[] = {
    "4:3 (Original Clásico)",
    "16:9 Panorámico (Hack FOV)",
    "16:10 Panorámico (Steam Deck)",
    "Pantalla Completa (Estirado)",
};

}  // namespace

// The zero frame rate and frame size, and the null launcher title, let set_current_title supply
// the defaults.
const TitleDescriptor title_descriptor = {
    .display_name = "Aldmere",
    .window_title = "Aldmere Recompiled",
    .launcher_title = nullptr,
    .region = "USA",
    .default_rom_name = "Aldmere (ESP).sfc",
    .rom_sha256 = has_text(CORVANE_ROM_SHA256) ? CORVANE_ROM_SHA256 : nullptr,
    .rom_id = has_text(CORVANE_ROM_ID) ? CORVANE_ROM_ID : nullptr,
    .mods_title_id = has_text(CORVANE_ROM_ID) ? "corvane-" CORVANE_ROM_ID : nullptr,
    .version = "1.0.0",
    .env_prefix = nullptr,
    .sram_path = "saves/save.srm",
    .config_template = nullptr,
    .game_info = &title_game_info,
    .max_players = 1,
    .launcher_switches = {1, 0},
    .guest_fps = 0,
    .frame_width = 0,
    .frame_height = 0,
    .widescreen_capable = 1,
    .alt_state_keys = 0,
    .aspect_page = 1,
    .shader_page = 1,
    .frame_size = title_frame_size,
    .video_setup = title_video_setup,
    .viewport = title_viewport,
    .display_modes = kDisplayModes,
    .display_mode_count = 4,
    .display_mode_label = "Modo de Pantalla",
    .display_mode_help =
        "4:3 clasico original, 16:9 Panoramico, 16:10 Steam Deck o Pantalla Completa estirada.",
    .rewind_option = 0,
    .in_game_launcher = 0,
};
