/*
 * Holds the global settings, the flags the config writer checks before writing optional keys, and
 * the player seat count. It also resets a Settings to the built-in defaults.
 */
#include <cstring>

#include "host/config.h"

Settings g_settings;
bool config_dirty;
bool volume_keys_migrated;
bool deadzone_migrated;
bool rewind_settings_shown;
bool alt_state_keys;
int player_seats = 2;
const char* config_file_path = "config.ini";

void settings_restore_defaults(Settings& settings) {
    // Zeroing first gives 0 to every field not set below, such as input_source[1] and
    // gamepad_enabled[2..7].
    memset(&settings, 0, sizeof settings);
    settings.enable_audio = 1;
    settings.audio_freq = 32040;
    settings.audio_channels = 2;
    settings.audio_samples = 2048;
    settings.coverage_capture = -1;
    settings.vsync = 1;
    settings.rewind_enabled = 1;
    settings.rewind_depth = 60;
    settings.rewind_interval = 6;
    settings.volume = 100;
    settings.oracle = 1;
    settings.gamepad_enabled[0] = 1;
    settings.gamepad_enabled[1] = 1;
    settings.input_source[0] = 1;
    settings.gamepad_deadzone = 3277;
}
