/*
 * Parses the INI-style config files into g_settings and the binding tables. Each file is read
 * whole, then scanned line by line: comments and blanks are stripped, a [header] sets the current
 * section, an !include line parses another file in place, and each key=value goes to its section's
 * setter, whose result decides whether a warning is printed. ParseState carries the section, the
 * stack of files being read (by device and inode) and, for reloads, the single section to apply.
 * It is passed through includes, so a file is never read again while it is already open.
 */
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/config_bindings.h"
#include "persist/read_whole_stream.h"
#include "report/fatal_error.h"

namespace {

enum Section {
    kNoSection,
    kKeyMap,
    kGraphics,
    kSound,
    kGeneral,
    kFeatures,
    kGamepadMap,
    kNetplay,
    kController,
    kControllerSub,   // [Controller.*]: accepted and ignored
    kVideo,           // [Video] and [Emulation]: aliases of a few keys
    kRewind,
    kDiagnostics,
    kInvalidSection,
};

struct SectionHeader {
    const char* header;
    Section section;
};

// Headers are matched whole and case-insensitively. [Video] and [Emulation] share one alias
// handler, and every [Features] key is reported as unparseable by apply_key.
constexpr SectionHeader kSectionHeaders[] = {
    {"[KeyMap]", kKeyMap},     {"[Graphics]", kGraphics},     {"[Sound]", kSound},
    {"[General]", kGeneral},   {"[Features]", kFeatures},     {"[GamepadMap]", kGamepadMap},
    {"[Netplay]", kNetplay},   {"[Controller]", kController}, {"[Video]", kVideo},
    {"[Emulation]", kVideo},   {"[Rewind]", kRewind},         {"[Diagnostics]", kDiagnostics},
};

// parse_include refuses a file once depth exceeds this. The top file counts as 0, so includes nest
// at most ten deep.
constexpr int kMaxIncludeDepth = 10;

// Any result other than kApplied makes parse_text print "Can't parse" for the line.
enum KeyResult { kApplied, kBadValue, kUnknownKey };

// Device and inode identify a file whatever path reached it, so relative and absolute paths to one
// file match.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};

struct ParseState {
    Section section = kNoSection;
    // kNoSection means no restriction.
    Section only = kNoSection;          // reloads read a single section
    // Set for [GamepadMap] reloads: EnableGamepad1, EnableGamepad2 and GamepadDeadzone keep their
    // current values.
    bool keep_gamepad_switches = false;
    // The files now being read, the outermost first: a file that includes
    // itself, directly or through others, would otherwise be read again at
    // every level down to the depth limit, as many times over as it has
    // includes, which stalls start-up.
    std::vector<FileIdentity> reading;
};

// Shader values outlive the file text they came from.
const char* keep_text(const std::string& text) {
    // A list never moves its elements, so each returned pointer stays valid for the life of the
    // process. Every value set is kept, including ones later replaced.
    static std::list<std::string> kept;
    kept.push_back(text);
    return kept.back().c_str();
}

Section section_for(const std::string& line) {
    for (const SectionHeader& entry : kSectionHeaders)
        if (strcasecmp(line.c_str(), entry.header) == 0) return entry.section;
    // Any header beginning with "[Controller." (12 characters, any case) is the ignored
    // sub-section.
    if (strncasecmp(line.c_str(), "[Controller.", 12) == 0) return kControllerSub;
    return kInvalidSection;
}

bool parse_bool(const char* value, bool& out) {
    static const char* const kFalse[] = {"0", "false", "no", "off"};
    static const char* const kTrue[] = {"1", "true", "yes", "on"};
    // Only these eight words parse, in any case. "2" or "enabled" fail and leave out unchanged.
    for (const char* word : kFalse)
        if (strcasecmp(value, word) == 0) return out = false, true;
    for (const char* word : kTrue)
        if (strcasecmp(value, word) == 0) return out = true, true;
    return false;
}

// Leading decimal digits with an optional sign; the rest of the text is
// ignored. No digits at all does not parse. Saturates at the 32-bit range.
bool parse_int(const char* value, int32_t& out) {
    // One sign is skipped to test for a digit, then strtoll parses from value. "+12abc" gives 12,
    // "-" and "abc" fail, and "99999999999" saturates to INT32_MAX.
    const char* digits = value + (*value == '+' || *value == '-');
    if (*digits < '0' || *digits > '9') return false;
    long long number = strtoll(value, nullptr, 10);
    if (number > INT32_MAX) number = INT32_MAX;
    if (number < INT32_MIN) number = INT32_MIN;
    out = static_cast<int32_t>(number);
    return true;
}

KeyResult set_bool(const char* value, uint8_t& field) {
    bool flag;
    // On a bad value the field keeps its previous value.
    if (!parse_bool(value, flag)) return kBadValue;
    field = flag;
    return kApplied;
}

KeyResult set_int(const char* value, int32_t& field) {
    return parse_int(value, field) ? kApplied : kBadValue;
}

KeyResult set_text(const char* value, char* field, size_t size) {
    // snprintf truncates to the field size and always terminates the string, so overlong text is
    // cut rather than rejected.
    snprintf(field, size, "%s", value);
    return kApplied;
}

KeyResult set_vsync(const char* value) {
    // "adaptive" or "2" select 2. Anything else goes through the boolean words, so "on" gives 1.
    if (strcasecmp(value, "adaptive") == 0 || strcmp(value, "2") == 0) {
        g_settings.vsync = 2;
        return kApplied;
    }
    return set_bool(value, g_settings.vsync);
}

KeyResult set_window_size(const char* value) {
    if (strcasecmp(value, "Auto") == 0) {
        g_settings.window_width = g_settings.window_height = 0;
        return kApplied;
    }
    int32_t width = 0, height = 0;
    const char* cursor = value;
    // Numbers are separated by 'x'. For "1280x720", width becomes 1280, then the cursor moves past
    // the 'x' to "720" for the height. "1280" alone leaves height at 0 and fails below.
    while (*cursor) {
        int32_t number;
        if (!parse_int(cursor, number)) return kBadValue;
        if (width == 0) {
            width = number;
        } else {
            height = number;
            break;
        }
        cursor = strchr(cursor, 'x');
        if (!cursor) break;
        cursor++;
    }
    // Non-positive sizes fail and leave the previous size, so only "Auto" sets 0 x 0.
    if (width <= 0 || height <= 0) return kBadValue;
    g_settings.window_width = width;
    g_settings.window_height = height;
    return kApplied;
}

KeyResult set_output_method(const char* value) {
    // An unrecognised name falls back to 0 and is still accepted, so no warning appears.
    if (strcasecmp(value, "SDL-Software") == 0)
        g_settings.output_method = 1;
    else if (strcasecmp(value, "OpenGL") == 0)
        g_settings.output_method = 2;
    else
        g_settings.output_method = 0;
    return kApplied;
}

KeyResult set_display_aspect(const char* value) {
    // The row is the stored index 0..3. Shorter rows are padded with null pointers, which the loop
    // skips.
    static const char* const kNames[4][6] = {
        {"4:3", "CRT", "0", "Classic", "Original"},
        {"16:9", "8:7", "SquarePixels", "1", "Hack", "Wide"},
        {"16:10", "SteamDeck", "2", "Deck", "8:5"},
        {"1:1", "SquareFrame", "3", "Stretch", "Estirado", "Full"},
    };
    for (int index = 0; index < 4; index++)
        for (const char* name : kNames[index])
            if (name && strcasecmp(value, name) == 0) {
                g_settings.display_aspect = static_cast<uint8_t>(index);
                return kApplied;
            }
    return kBadValue;
}

KeyResult set_volume(const char* value) {
    int32_t volume;
    if (!parse_int(value, volume)) return kBadValue;
    // Out-of-range values are clamped, not rejected: 150 becomes 100 and -5 becomes 0.
    g_settings.volume = volume < 0 ? 0 : volume > 100 ? 100 : volume;
    return kApplied;
}

KeyResult set_deadzone(const char* value) {
    int32_t deadzone;
    if (!parse_int(value, deadzone)) return kBadValue;
    // 10000 was the former default; it moves to the current one.
    if (deadzone == 10000) {
        deadzone = 3277;
        deadzone_migrated = true;
    }
    // After the migration the value is clamped to the stick range; for example, 40000 becomes
    // 32767.
    g_settings.gamepad_deadzone = deadzone < 0 ? 0 : deadzone > 32767 ? 32767 : deadzone;
    return kApplied;
}

// "<prefix><digit 1..8>" exactly; returns the player index 0..7 or -1.
int numbered_key(const char* key, const char* prefix) {
    // Exactly one digit 1..8 must follow the prefix: "EnableGamepad3" gives 2, while
    // "EnableGamepad9" and "EnableGamepad10" give -1.
    size_t length = strlen(prefix);
    if (strncasecmp(key, prefix, length) != 0) return -1;
    char digit = key[length];
    if (digit < '1' || digit > '8' || key[length + 1] != '\0') return -1;
    return digit - '1';
}

// Replaces the former volume keys Shift+= / Shift+- in a key list.
std::string migrate_volume_keys(const char* value, const char* old_key, const char* new_key) {
    // Splits at commas and compares each trimmed item. A replaced item loses its surrounding
    // blanks; others are kept as written, so "F5, Shift+=" becomes "F5,Keypad +".
    std::string result;
    const char* cursor = value;
    while (true) {
        const char* comma = strchr(cursor, ',');
        std::string item = comma ? std::string(cursor, comma) : std::string(cursor);
        size_t first = item.find_first_not_of(" \t");
        size_t last = item.find_last_not_of(" \t");
        std::string trimmed = first == std::string::npos ? "" : item.substr(first, last - first + 1);
        if (strcasecmp(trimmed.c_str(), old_key) == 0) {
            item = new_key;
            // Raising this flag makes run_config_migrations rewrite the file at start-up.
            volume_keys_migrated = true;
        }
        result += item;
        if (!comma) break;
        result += ',';
        cursor = comma + 1;
    }
    return result;
}

KeyResult set_binding(BindingTable& table, const char* key, const char* value, bool keymap) {
    // Unknown names are reported as unparseable. given marks the key as set by a file.
    int index = binding_key_index(key);
    if (index < 0) return kUnknownKey;
    std::string text = value;
    // The volume migration applies only to [KeyMap]; gamepad bindings are stored as given.
    if (keymap && strcmp(kBindingKeyNames[index], "VolumeUp") == 0)
        text = migrate_volume_keys(value, "Shift+=", "Keypad +");
    else if (keymap && strcmp(kBindingKeyNames[index], "VolumeDown") == 0)
        text = migrate_volume_keys(value, "Shift+-", "Keypad -");
    table.value[index] = text;
    table.given[index] = true;
    return kApplied;
}

KeyResult apply_general(const char* key, const char* value) {
    Settings& s = g_settings;
    if (strcasecmp(key, "Autosave") == 0) {
        int32_t number;
        if (!parse_int(value, number)) return kBadValue;
        // This key takes an integer, not boolean words: any nonzero number turns autosave on,
        // while "yes" fails.
        s.autosave = number != 0;
        return kApplied;
    }
    if (strcasecmp(key, "DisableFrameDelay") == 0) return set_bool(value, s.disable_frame_delay);
    if (strcasecmp(key, "RunAhead") == 0) return set_int(value, s.run_ahead);
    if (strcasecmp(key, "DisplayPerfInTitle") == 0) return set_bool(value, s.perf_in_title);
    if (strcasecmp(key, "EnableReferenceOracle") == 0) return set_bool(value, s.oracle);
    if (strcasecmp(key, "SkipLauncher") == 0) return set_bool(value, s.skip_launcher);
    return kUnknownKey;
}

KeyResult apply_graphics(const char* key, const char* value) {
    Settings& s = g_settings;
    if (strcasecmp(key, "WindowSize") == 0) return set_window_size(value);
    if (strcasecmp(key, "Fullscreen") == 0) return set_int(value, s.fullscreen);
    if (strcasecmp(key, "WindowScale") == 0) return set_int(value, s.window_scale);
    if (strcasecmp(key, "NewRenderer") == 0) return set_bool(value, s.new_renderer);
    if (strcasecmp(key, "IgnoreAspectRatio") == 0) return set_bool(value, s.ignore_aspect);
    if (strcasecmp(key, "DisplayAspect") == 0) return set_display_aspect(value);
    if (strcasecmp(key, "OutputMethod") == 0) return set_output_method(value);
    if (strcasecmp(key, "LinearFiltering") == 0) return set_bool(value, s.linear_filtering);
    if (strcasecmp(key, "NoSpriteLimits") == 0) return set_bool(value, s.no_sprite_limits);
    if (strcasecmp(key, "Widescreen") == 0) return set_bool(value, s.widescreen);
    if (strcasecmp(key, "Shader") == 0) {
        // An empty value clears the shader to null.
        s.shader = *value ? keep_text(value) : nullptr;
        return kApplied;
    }
    if (strcasecmp(key, "FrameBlend") == 0) return set_bool(value, s.frame_blend);
    if (strcasecmp(key, "VSync") == 0) return set_vsync(value);
    if (strcasecmp(key, "Renderer") == 0) return set_text(value, s.renderer, sizeof s.renderer);
    return kUnknownKey;
}

KeyResult apply_video_alias(const char* key, const char* value) {
    Settings& s = g_settings;
    if (strcasecmp(key, "FrameBlend") == 0) return set_bool(value, s.frame_blend);
    if (strcasecmp(key, "Vsync") == 0) return set_vsync(value);
    if (strcasecmp(key, "Renderer") == 0) return set_text(value, s.renderer, sizeof s.renderer);
    if (strcasecmp(key, "LinearFilter") == 0) return set_bool(value, s.linear_filtering);
    if (strcasecmp(key, "RunAhead") == 0) return set_int(value, s.run_ahead);
    // Unknown keys in the alias sections are accepted without a warning, unlike in [Graphics].
    return kApplied;
}

KeyResult apply_sound(const char* key, const char* value) {
    Settings& s = g_settings;
    if (strcasecmp(key, "EnableAudio") == 0) return set_bool(value, s.enable_audio);
    if (strcasecmp(key, "Volume") == 0) return set_volume(value);
    if (strcasecmp(key, "AudioFreq") == 0) return set_int(value, s.audio_freq);
    if (strcasecmp(key, "AudioChannels") == 0) return set_int(value, s.audio_channels);
    if (strcasecmp(key, "AudioSamples") == 0) return set_int(value, s.audio_samples);
    return kUnknownKey;
}

KeyResult apply_gamepad_map(const char* key, const char* value, bool keep_switches) {
    Settings& s = g_settings;
    int player = numbered_key(key, "EnableGamepad");
    if (player >= 0) {
        // During a gamepad-map reload the first two switches are left alone, but switches 3..8 are
        // still read.
        if (keep_switches && player < 2) return kApplied;
        return set_bool(value, s.gamepad_enabled[player]);
    }
    // During a reload the deadzone neither migrates nor changes.
    if (strcasecmp(key, "GamepadDeadzone") == 0) return keep_switches ? kApplied : set_deadzone(value);
    return set_binding(g_config_bindings.gamepad, key, value, false);
}

KeyResult apply_controller(const char* key, const char* value) {
    Settings& s = g_settings;
    int player = numbered_key(key, "SourceP");
    if (player >= 0) {
        int32_t source;
        // A source outside 0..2 fails and leaves both the source and its given flag as they were.
        if (!parse_int(value, source) || source < 0 || source > 2) return kBadValue;
        s.input_source[player] = source;
        s.source_given[player] = 1;
        return kApplied;
    }
    if (strcasecmp(key, "RewindGesture") == 0) return set_text(value, s.rewind_gesture, sizeof s.rewind_gesture);
    if (strcasecmp(key, "LauncherGesture") == 0)
        return set_text(value, s.launcher_gesture, sizeof s.launcher_gesture);
    // Other [Controller] keys are accepted without a warning, as in [Rewind] below.
    return kApplied;
}

KeyResult apply_rewind(const char* key, const char* value) {
    Settings& s = g_settings;
    if (strcasecmp(key, "Enabled") == 0) return set_bool(value, s.rewind_enabled);
    if (strcasecmp(key, "Depth") == 0) return set_int(value, s.rewind_depth);
    if (strcasecmp(key, "Interval") == 0) return set_int(value, s.rewind_interval);
    return kApplied;
}

KeyResult apply_diagnostics(const char* key, const char* value) {
    Settings& s = g_settings;
    if (strcasecmp(key, "ExposeCoverageMod") == 0) return set_bool(value, s.expose_coverage_mod);
    if (strcasecmp(key, "CoverageCapture") == 0) {
        bool on;
        // Only the boolean words set it, stored as 0 or 1; a bad value leaves the field unchanged.
        if (!parse_bool(value, on)) return kBadValue;
        s.coverage_capture = on;
        return kApplied;
    }
    return kUnknownKey;
}

KeyResult apply_key(const ParseState& state, const char* key, const char* value) {
    // Dispatches on the current section. A [Features] key or an unknown [Netplay] key produces a
    // warning.
    switch (state.section) {
    case kGeneral: return apply_general(key, value);
    case kGraphics: return apply_graphics(key, value);
    case kVideo: return apply_video_alias(key, value);
    case kSound: return apply_sound(key, value);
    case kKeyMap: return set_binding(g_config_bindings.keymap, key, value, true);
    case kGamepadMap: return apply_gamepad_map(key, value, state.keep_gamepad_switches);
    case kNetplay:
        if (strcasecmp(key, "PlayerName") == 0)
            return set_text(value, g_settings.player_name, sizeof g_settings.player_name);
        return kUnknownKey;
    case kController: return apply_controller(key, value);
    case kControllerSub: return kApplied;
    case kRewind: return apply_rewind(key, value);
    case kDiagnostics: return apply_diagnostics(key, value);
    case kFeatures: return kUnknownKey;
    case kNoSection:
    // parse_text skips lines in these two states before dispatching.
    case kInvalidSection: break;
    }
    return kApplied;
}

// The whole file, or false when it cannot be opened as one.
bool read_file(const std::string& path, std::string& text, FileIdentity& identity) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    struct stat info;
    // Directories and other non-regular files count as unreadable. The identity comes from the
    // open handle, so it belongs to the file actually read.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        fclose(file);
        return false;
    }
    identity = {info.st_dev, info.st_ino};
    text.clear();
    const bool failed = !read_whole_stream(file, text);
    fclose(file);
    // A read error after a successful open ends the program rather than parsing part of a file.
    if (failed) fatal_error("fread failed");
    return true;
}

std::string include_path(const std::string& including_file, const std::string& line) {
    // The text after "!include " may be quoted (up to the closing quote, or to the end if there is
    // none) or bare (up to the first blank).
    const char* cursor = line.c_str() + strlen("!include ");
    while (*cursor == ' ' || *cursor == '\t') cursor++;
    std::string name;
    if (*cursor == '"') {
        const char* close = strchr(cursor + 1, '"');
        name = close ? std::string(cursor + 1, close) : std::string(cursor + 1);
    } else {
        name = std::string(cursor, cursor + strcspn(cursor, " \t"));
    }
    // Relative names resolve against the including file's directory: "!include extra.ini" in
    // "conf/config.ini" gives "conf/extra.ini". An empty name comes back empty and fails to read.
    if (name.empty() || name[0] == '/') return name;
    size_t slash = including_file.find_last_of("/\\");
    return slash == std::string::npos ? name : including_file.substr(0, slash + 1) + name;
}

void parse_text(const std::string& path, const std::string& text, int depth, ParseState& state);

bool being_read(const ParseState& state, const FileIdentity& identity) {
    for (const FileIdentity& open : state.reading)
        if (open.device == identity.device && open.inode == identity.inode) return true;
    return false;
}

void parse_include(const std::string& path, int depth, ParseState& state) {
    std::string text;
    FileIdentity identity;
    // A file past the depth limit is refused with the same warning as a missing one.
    if (depth > kMaxIncludeDepth || !read_file(path, text, identity)) {
        fprintf(stderr, "Warning: Unable to read %s\n", path.c_str());
        return;
    }
    // In a cycle such as a.ini including b.ini including a.ini, reading stops here on the second
    // visit to a.ini.
    if (being_read(state, identity)) {
        fprintf(stderr, "Warning: Not including %s again: it is already being read\n", path.c_str());
        return;
    }
    // Headers in the included file must not change the section the includer continues in, so the
    // section is saved and restored.
    Section section = state.section;
    state.reading.push_back(identity);
    parse_text(path, text, depth, state);
    state.reading.pop_back();
    state.section = section;
}

void parse_text(const std::string& path, const std::string& text, int depth, ParseState& state) {
    const char* file = path.c_str();
    size_t pos = 0;
    int line_number = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        line_number++;

        // A '#' anywhere ends the line, so values cannot contain one.
        line = line.substr(0, line.find('#'));
        size_t last = line.find_last_not_of(" \t\r\n");
        // Blank and comment-only lines are skipped.
        if (last == std::string::npos) continue;
        line.erase(last + 1);
        line.erase(0, line.find_first_not_of(" \t"));

        if (line[0] == '[') {
            state.section = section_for(line);
            // Reloads pass through other sections and stay quiet about bad headers; a full parse
            // warns once per bad header.
            if (state.section == kInvalidSection && state.only == kNoSection)
                fprintf(stderr, "%s:%d: Invalid .ini section %s\n", file, line_number, line.c_str());
            continue;
        }
        // Every line under a bad header, includes too, is skipped until the next valid header.
        if (state.section == kInvalidSection) continue;
        // Includes are followed before the section filter, so a reload still reaches its section
        // inside an included file.
        if (line.compare(0, 9, "!include ") == 0) {
            parse_include(include_path(path, line), depth + 1, state);
            continue;
        }
        if (state.only != kNoSection && state.section != state.only) continue;
        if (state.section == kNoSection) {
            fprintf(stderr, "%s:%d: Expecting [section]\n", file, line_number);
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            fprintf(stderr, "%s:%d: Expecting 'key=value'\n", file, line_number);
            continue;
        }
        std::string key = line.substr(0, equals);
        // Trims the key's trailing blanks and the value's leading ones; the line trim has already
        // removed the outer ones. "Volume = 80" gives key "Volume" and value "80".
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = line.substr(equals + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (apply_key(state, key.c_str(), value.c_str()) != kApplied)
            fprintf(stderr, "%s:%d: Can't parse '%s'\n", file, line_number, key.c_str());
    }
}

void parse_file(const char* path, ParseState& state) {
    std::string text;
    FileIdentity identity;
    if (!read_file(path, text, identity)) {
        fprintf(stderr, "Warning: Unable to read config file %s\n", path);
        return;
    }
    // The top file goes on the reading stack too, so a file that includes itself is caught.
    state.reading.push_back(identity);
    parse_text(path, text, 0, state);
    state.reading.pop_back();
}

bool is_readable(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

void reload_section(const char* path, Section section) {
    ParseState state;
    state.only = section;
    state.keep_gamepad_switches = section == kGamepadMap;
    parse_file(path ? path : "config.ini", state);
    if (is_readable("config.local.ini")) {
        // The local file starts with no section, like a fresh parse, but keeps the reload's
        // section filter and switch setting.
        ParseState local = state;
        local.section = kNoSection;
        parse_file("config.local.ini", local);
    }
}

}  // namespace

void load_config(const char* path) {
    // Binding keys no file mentions (BindingTable::given) get their defaults
    // from the input mapping when it reads the tables.
    settings_restore_defaults(g_settings);
    // Defaults are restored before parsing, so every setting the file omits falls back to its
    // default.
    ParseState state;
    parse_file(path ? path : "config.ini", state);
}

void load_local_config(const char* path) {
    ParseState state;
    parse_file(path, state);
}

void reload_keymap(const char* path) {
    // Clearing first resets every given flag, so a key removed from the files returns to its
    // default instead of keeping its old binding.
    clear_binding_table(g_config_bindings.keymap);
    reload_section(path, kKeyMap);
}

void reload_gamepad_map(const char* path) {
    clear_binding_table(g_config_bindings.gamepad);
    reload_section(path, kGamepadMap);
}
