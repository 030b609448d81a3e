/*
 * Declares the TitleDescriptor record and the viewport rectangle that its viewport hook returns.
 * Every member has a default initializer, so a designated initializer may skip fields. The fields
 * it does name must still follow declaration order.
 */
#pragma once
// The title descriptor: everything start-up needs to know about the one game
// this build carries. Fields keep the record's documented order; absent
// strings are null and absent numbers and hooks 0.
#include <cstddef>
#include <cstdint>

// These are forward declarations only: the descriptor holds just pointers to these types, so this
// header pulls in none of their definitions.
struct GameInfo;
struct Ppu;
struct RomIdentity;
struct SpcPlayer;
struct LauncherProvider;
struct LauncherModel;

// Position and size in window pixels; title_viewport centres it and returns all zeros for an empty
// window.
struct ViewportRect {
    int x, y, width, height;
};

struct TitleDescriptor {
    const char* display_name = nullptr;
    // When a window or launcher title is null, set_current_title builds it from display_name.
    const char* window_title = nullptr;
    const char* launcher_title = nullptr;
    const char* region = nullptr;
    const char* default_rom_name = nullptr;
    const char* rom_sha256 = nullptr;        // 64 lower-case hex digits
    const char* rom_id = nullptr;            // 8 hex digits: CRC-32 of the accepted dump
    const char* mods_title_id = nullptr;
    const char* version = nullptr;
    const char* env_prefix = nullptr;
    const char* sram_path = nullptr;
    const char* config_template = nullptr;   // replaces the default config.ini text
    const GameInfo* game_info = nullptr;
    int max_players = 0;
    int launcher_switches[2] = {};
    // A value of 0 or below makes set_current_title use kDefaultGuestFps and a 256x224 frame.
    double guest_fps = 0;
    int frame_width = 0;
    int frame_height = 0;
    int widescreen_capable = 0;
    int alt_state_keys = 0;
    int aspect_page = 0;
    int shader_page = 0;
    SpcPlayer* (*spc_player_factory)() = nullptr;
    const LauncherProvider* (*launcher_provider)() = nullptr;
    void (*post_config)() = nullptr;
    void (*rom_loaded)(const uint8_t* data, size_t size) = nullptr;
    void (*state_changed)() = nullptr;
    void (*host_frame_hook)(double now_seconds) = nullptr;
    void (*frame_stats_hook)(uint32_t frame, double loop_seconds, double step_seconds, double present_rate) = nullptr;
    int (*audio_ok_hook)() = nullptr;
    // Reports the base frame size; title_frame_size widens it for each display aspect.
    void (*frame_size)(int* width, int* height) = nullptr;
    void (*video_setup)(Ppu* ppu, uint32_t frame) = nullptr;
    void (*frame_hook_a)(const uint32_t* frame_pixels, uint32_t frame) = nullptr;
    void (*compose_hook)(uint32_t* output, int width, int height) = nullptr;
    double (*refresh_rate)(double display_hz) = nullptr;
    int (*window_width)(int base_width) = nullptr;
    int (*window_height)() = nullptr;
    ViewportRect (*viewport)(int window_width, int window_height) = nullptr;
    // Labels for the display-mode selector, display_mode_count entries long.
    const char* const* display_modes = nullptr;
    int display_mode_count = 0;
    const char* display_mode_label = nullptr;
    const char* display_mode_help = nullptr;
    const void* launcher_extras = nullptr;
    int launcher_extra_count = 0;
    int rewind_option = 0;
    int in_game_launcher = 0;
    void (*launcher_customize)(LauncherModel* model) = nullptr;
    void (*shutdown_hook)() = nullptr;
    const RomIdentity* identity_list = nullptr;
    int identity_count = 0;
    const char* rom_hint = nullptr;
    void (*frame_hook_b)(const uint32_t* frame_pixels, uint32_t frame) = nullptr;
};

// This build's title: Aldmere.
extern const TitleDescriptor title_descriptor;
