#pragma once
// The settings record: every config.ini value, read from config.ini and
// config.local.ini at start-up and written back by WriteConfigFile.
#include <cstdint>
#include <string>
#include <vector>

struct Settings {
    uint8_t output_method;          // 0 SDL, 1 SDL-Software, 2 OpenGL
    int32_t window_width, window_height;  // 0 x 0: Auto
    uint8_t new_renderer;
    uint8_t ignore_aspect;
    uint8_t display_aspect;         // 0 4:3, 1 16:9, 2 16:10, 3 stretch
    int32_t fullscreen;             // 0 windowed, 1 desktop, 2 mode change
    int32_t window_scale;           // 0 means 2 at window creation
    uint8_t enable_audio;
    uint8_t linear_filtering;
    int32_t audio_freq;
    int32_t audio_channels;
    int32_t audio_samples;
    uint8_t autosave;
    uint8_t no_sprite_limits;
    uint8_t widescreen;
    uint8_t perf_in_title;
    uint8_t disable_frame_delay;
    uint8_t skip_launcher;
    uint8_t expose_coverage_mod;
    int32_t coverage_capture;       // -1 not set, 0 off, 1 on
    char player_name[64];
    char rewind_gesture[64];
    char launcher_gesture[64];
    uint8_t frame_blend;
    uint8_t vsync;                  // 0 off, 1 on, 2 adaptive
    uint8_t rewind_enabled;
    int32_t rewind_depth;
    int32_t rewind_interval;
    int32_t run_ahead;
    char renderer[32];
    int32_t volume;                 // 0..100
    uint8_t oracle;
    const char* shader;             // points into the last parsed file's text; null when none
    uint8_t gamepad_enabled[8];
    int32_t input_source[8];        // 0..2
    uint8_t source_given[8];
    int32_t gamepad_deadzone;       // stick units, 0..32767
};

extern Settings g_settings;

// Set by any run-time change that must be written back at exit.
extern bool config_dirty;
extern bool volume_keys_migrated;
extern bool deadzone_migrated;
// The title carries the [Rewind] settings.
extern bool rewind_settings_shown;
// The title's alternative save-state key layout.
extern bool alt_state_keys;
// Controller seats, 2..8.
extern int player_seats;
// The file later rewrites go to: the --config path or "config.ini".
extern const char* config_file_path;

// The values used when no file sets a key.
void settings_restore_defaults(Settings& settings);

// The text written when config.ini is missing: the title's own template, or
// the default one (which depends on alt_state_keys).
const char* default_config_text();

// Restores the defaults, then parses `path` (null: "config.ini").
void load_config(const char* path);

// Parses `path` on top of what is already loaded: config.local.ini overrides
// only the keys it sets.
void load_local_config(const char* path);

// Clear the [KeyMap] (respectively [GamepadMap]) bindings and re-read only
// that section from `path` (null: "config.ini") and then config.local.ini.
// The gamepad reload keeps EnableGamepad1, EnableGamepad2 and GamepadDeadzone.
void reload_keymap(const char* path);
void reload_gamepad_map(const char* path);

// Rewrites only the program-owned keys of `path` (null: "config.ini"),
// keeping the user's lines, comments and order.
void WriteConfigFile(const char* path);

// One key to set in a config file.
struct ConfigKeyValue {
    const char* section;   // "Graphics", without brackets
    const char* key;
    std::string value;
};

// Sets exactly these keys in `path`, each on its existing line in its section
// (or a commented-out one), else appended to the section or a new one; every
// other line, comment and key is kept as it was. False when the file cannot
// be written.
bool update_config_keys(const char* path, const std::vector<ConfigKeyValue>& keys);

// Start-up migrations of former defaults; each rewrites `path` when it applies.
void run_config_migrations(const char* path);

// Finds or generates config.ini and changes into its directory. `anchored`
// is the outcome of the executable-directory anchor; `program_name` is argv[0].
void locate_config(bool anchored, const char* program_name);
