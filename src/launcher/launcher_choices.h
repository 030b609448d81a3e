#pragma once
// What the launcher lets the player choose, read from the settings record
// start-up parsed, handed back to it, and written into config.ini as the few
// keys that changed.
#include <string>
#include <vector>

#include "host/config.h"

// The CRT filter's preset, relative to the executable's directory.
constexpr const char* kCrtPresetPath = "assets/shaders/crt-soft.glslp";

enum LauncherFilter { kFilterSharp, kFilterSmooth, kFilterCrt };
enum LauncherPreset { kPresetRecommended, kPresetSteamDeck, kPresetOriginal, kPresetCustom };
enum LauncherRefresh { kRefresh60, kRefresh144, kRefresh240, kRefresh360, kRefreshAuto };

struct LauncherChoices {
    int display_mode = 0;        // 0 4:3, 1 16:9, 2 16:10, 3 stretched
    int filter = kFilterSmooth;
    int fullscreen = 0;          // as the settings record: 0 windowed, 1 desktop, 2 mode change
    int vsync = 1;               // 0 off, 1 on, 2 adaptive
    int volume = 100;            // 0..100
    int window_scale = 3;
    // Shown and kept for this run; they do not reach config.ini.
    int refresh = kRefreshAuto;
    bool integer_scaling = false;
    int internal_resolution = 1;    // 1x..5x
    int brightness = 100, saturation = 100;   // percent
};

LauncherChoices launcher_choices_from_settings(const Settings& settings);

// The preset whose display mode and filter the choices have; Custom otherwise.
LauncherPreset preset_of(const LauncherChoices& choices);
void apply_preset(LauncherChoices& choices, LauncherPreset preset);

// Hands the choices to the settings record: the display mode sets the aspect,
// widescreen and stretch together; the CRT filter sets the shader.
void apply_launcher_choices(const LauncherChoices& choices, Settings& settings);

// The config.ini keys of what differs between `before` and `after`; nothing
// when the player changed nothing.
std::vector<ConfigKeyValue> changed_launcher_keys(const LauncherChoices& before, const LauncherChoices& after);

// Writes those keys in place into `path`. True when nothing needed writing
// or the file was written.
bool save_launcher_choices(const char* path, const LauncherChoices& before, const LauncherChoices& after);
