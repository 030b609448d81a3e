/*
 * Converts between the settings record and the launcher's choices, maps presets onto display-mode
 * and filter pairs, and turns differences into config.ini keys. launcher_choices_from_settings
 * seeds the choices, then the window and apply_preset edit them. changed_launcher_keys compares
 * the final choices with the untouched starting copy, and save_launcher_choices writes only those
 * keys. apply_launcher_choices hands the choices back to the settings record. The shader field
 * links the two sides: a path containing "crt-soft" reads as the CRT filter, and the CRT filter
 * writes kCrtPresetPath.
 */
#include "launcher/launcher_choices.h"

#include <algorithm>
#include <cstring>

namespace {

// Any shader path containing "crt-soft" counts as the CRT filter; a null path does not.
bool is_crt_shader(const char* shader) { return shader && strstr(shader, "crt-soft") != nullptr; }

// The index follows display_mode; anything outside 0..3 is written as "4:3".
const char* aspect_text(int mode) {
    static const char* const kNames[] = {"4:3", "16:9", "16:10", "1:1"};
    return mode >= 0 && mode <= 3 ? kNames[mode] : "4:3";
}

std::string flag(bool on) { return on ? "1" : "0"; }

}  // namespace

LauncherChoices launcher_choices_from_settings(const Settings& settings) {
    LauncherChoices choices;
    // An aspect above 3 is not a launcher mode and falls back to 0 (4:3).
    choices.display_mode = settings.display_aspect <= 3 ? settings.display_aspect : 0;
    // The CRT check comes first, so a CRT shader with linear_filtering on still reads as
    // kFilterCrt.
    choices.filter = is_crt_shader(settings.shader) ? kFilterCrt
                     : settings.linear_filtering    ? kFilterSmooth
                                                    : kFilterSharp;
    choices.fullscreen = settings.fullscreen;
    choices.vsync = settings.vsync;
    // Clamped to the 0..100 volume slider range, e.g. a stored 150 becomes 100.
    choices.volume = std::clamp(int(settings.volume), 0, 100);
    // A window scale of 0 reads as 3.
    choices.window_scale = settings.window_scale ? settings.window_scale : 3;
    return choices;
}

LauncherPreset preset_of(const LauncherChoices& choices) {
    // Only these three exact pairs name a preset; e.g. display mode 0 with Smooth, or mode 3 with
    // any filter, is Custom.
    if (choices.display_mode == 1 && choices.filter == kFilterSmooth) return kPresetRecommended;
    if (choices.display_mode == 2 && choices.filter == kFilterSmooth) return kPresetSteamDeck;
    if (choices.display_mode == 0 && choices.filter == kFilterSharp) return kPresetOriginal;
    return kPresetCustom;
}

// Custom leaves the choices as they are, so clicking its radio changes nothing.
void apply_preset(LauncherChoices& choices, LauncherPreset preset) {
    switch (preset) {
        case kPresetRecommended: choices.display_mode = 1, choices.filter = kFilterSmooth; break;
        case kPresetSteamDeck: choices.display_mode = 2, choices.filter = kFilterSmooth; break;
        case kPresetOriginal: choices.display_mode = 0, choices.filter = kFilterSharp; break;
        case kPresetCustom: break;
    }
}

void apply_launcher_choices(const LauncherChoices& choices, Settings& settings) {
    settings.display_aspect = uint8_t(choices.display_mode);
    // Widescreen covers both 16:9 and 16:10; only mode 3 stretches.
    settings.widescreen = choices.display_mode == 1 || choices.display_mode == 2;
    settings.ignore_aspect = choices.display_mode == 3;
    settings.linear_filtering = choices.filter == kFilterSmooth;
    // Choosing CRT over a non-CRT shader sets the preset path; a non-CRT filter removes a CRT
    // shader and keeps any other shader as it was.
    if (choices.filter == kFilterCrt && !is_crt_shader(settings.shader)) settings.shader = kCrtPresetPath;
    else if (is_crt_shader(settings.shader)) settings.shader = nullptr;
    settings.fullscreen = choices.fullscreen;
    settings.vsync = uint8_t(choices.vsync);
    settings.volume = choices.volume;
    settings.window_scale = choices.window_scale;
}

std::vector<ConfigKeyValue> changed_launcher_keys(const LauncherChoices& before, const LauncherChoices& after) {
    std::vector<ConfigKeyValue> keys;
    // The three display keys are always written together, so the aspect, widescreen and stretch
    // values in config.ini agree with one another.
    if (after.display_mode != before.display_mode) {
        keys.push_back({"Graphics", "DisplayAspect", aspect_text(after.display_mode)});
        keys.push_back({"Graphics", "Widescreen", flag(after.display_mode == 1 || after.display_mode == 2)});
        keys.push_back({"Graphics", "IgnoreAspectRatio", flag(after.display_mode == 3)});
    }
    if (after.fullscreen != before.fullscreen)
        keys.push_back({"Graphics", "Fullscreen", std::to_string(after.fullscreen)});
    if (after.window_scale != before.window_scale)
        keys.push_back({"Graphics", "WindowScale", std::to_string(after.window_scale)});
    if (after.filter != before.filter) {
        keys.push_back({"Graphics", "LinearFiltering", flag(after.filter == kFilterSmooth)});
        // Leaving CRT writes an empty Shader value.
        keys.push_back({"Graphics", "Shader", after.filter == kFilterCrt ? kCrtPresetPath : ""});
    }
    if (after.vsync != before.vsync)
        keys.push_back({"Graphics", "VSync", after.vsync == 2 ? "adaptive" : flag(after.vsync != 0)});
    if (after.volume != before.volume) keys.push_back({"Sound", "Volume", std::to_string(after.volume)});
    return keys;
}

// When nothing changed, the file is not touched and the result is true.
bool save_launcher_choices(const char* path, const LauncherChoices& before, const LauncherChoices& after) {
    const std::vector<ConfigKeyValue> keys = changed_launcher_keys(before, after);
    return keys.empty() || update_config_keys(path, keys);
}
