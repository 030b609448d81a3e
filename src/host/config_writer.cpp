/*
 * Rewrites config.ini in place for the keys the program owns, and leaves every other line, comment
 * and ordering as it was. build_rows renders g_settings as section/key/value rows.
 * skip_rows_the_title_does_not_show marks unused rows as already written. rewrite_rows then
 * replaces matching lines, appends leftover rows to their section or to new sections, and saves
 * through write_file_atomic. A row's written flag is the shared state: once it is set, the row is
 * neither replaced nor appended again. update_config_keys runs the same rewrite over a
 * caller-supplied list of keys.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/config.h"
#include "persist/read_whole_stream.h"
#include "persist/write_file_atomic.h"
#include "report/fatal_error.h"

namespace {

// One key to emit, with its value already rendered as text. The written flag starts false and is
// set once the key has been placed or deliberately skipped.
struct ConfigRow {
    const char* section;
    const char* key;
    std::string value;
    bool written;
};

// Players 3..8, written only for titles with that many seats.
constexpr const char* kGamepadKeys[] = {"EnableGamepad3", "EnableGamepad4", "EnableGamepad5",
                                        "EnableGamepad6", "EnableGamepad7", "EnableGamepad8"};
constexpr const char* kSourceKeys[] = {"SourceP3", "SourceP4", "SourceP5", "SourceP6", "SourceP7", "SourceP8"};

std::string number(int value) { return std::to_string(value); }
std::string flag(int value) { return value ? "1" : "0"; }

const char* aspect_name(int index) {
    static const char* const kNames[] = {"4:3", "16:9", "16:10", "1:1"};
    // Any index outside 0..3 is written as "4:3".
    return index >= 0 && index <= 3 ? kNames[index] : "4:3";
}

const char* output_method_name(int method) {
    // 2 gives OpenGL, 1 gives SDL-Software, and any other value gives SDL.
    return method == 2 ? "OpenGL" : method == 1 ? "SDL-Software" : "SDL";
}

// 2 gives "adaptive", any other nonzero value gives "1", and 0 gives "0".
const char* vsync_name(int vsync) { return vsync == 2 ? "adaptive" : vsync ? "1" : "0"; }

// The program-owned keys, in the order they are appended when missing.
std::vector<ConfigRow> build_rows() {
    const Settings& s = g_settings;
    std::vector<ConfigRow> rows = {
        {"Graphics", "WindowScale", number(s.window_scale ? s.window_scale : 3), false},
        {"Graphics", "Fullscreen", number(s.fullscreen), false},
        {"Graphics", "DisplayAspect", aspect_name(s.display_aspect), false},
        {"Graphics", "OutputMethod", output_method_name(s.output_method), false},
        {"Graphics", "LinearFiltering", flag(s.linear_filtering), false},
        {"Graphics", "Shader", s.shader ? s.shader : "", false},
        {"Graphics", "Widescreen", flag(s.widescreen), false},
        {"Sound", "EnableAudio", flag(s.enable_audio), false},
        {"Sound", "AudioFreq", number(s.audio_freq), false},
        {"GamepadMap", "EnableGamepad1", s.gamepad_enabled[0] ? "true" : "false", false},
        {"GamepadMap", "EnableGamepad2", s.gamepad_enabled[1] ? "true" : "false", false},
        {"General", "SkipLauncher", flag(s.skip_launcher), false},
        {"GamepadMap", "GamepadDeadzone", number(s.gamepad_deadzone), false},
        {"Netplay", "PlayerName", s.player_name, false},
        {"Graphics", "FrameBlend", flag(s.frame_blend), false},
        {"Graphics", "VSync", vsync_name(s.vsync), false},
        {"Graphics", "Renderer", s.renderer[0] ? s.renderer : "auto", false},
        {"General", "RunAhead", number(s.run_ahead), false},
        {"Sound", "Volume", number(s.volume), false},
        {"Controller", "SourceP1", number(s.input_source[0]), false},
        {"Controller", "SourceP2", number(s.input_source[1]), false},
    };
    // Player index 2 maps to key index 0 ("EnableGamepad3" / "SourceP3"), through index 7 mapping
    // to "EnableGamepad8" / "SourceP8".
    for (int player = 2; player < 8; player++) {
        rows.push_back({"GamepadMap", kGamepadKeys[player - 2], s.gamepad_enabled[player] ? "true" : "false", false});
        rows.push_back({"Controller", kSourceKeys[player - 2], number(s.input_source[player]), false});
    }
    rows.push_back({"Rewind", "Enabled", flag(s.rewind_enabled), false});
    rows.push_back({"Rewind", "Depth", number(s.rewind_depth), false});
    rows.push_back({"Rewind", "Interval", number(s.rewind_interval), false});
    rows.push_back({"KeyMap", "VolumeUp", "Keypad +", false});
    rows.push_back({"KeyMap", "VolumeDown", "Keypad -", false});
    return rows;
}

// Counts the row as written so it is neither replaced nor appended.
void mark_skipped(std::vector<ConfigRow>& rows, const char* section, const char* key) {
    for (ConfigRow& row : rows)
        if (strcmp(row.section, section) == 0 && strcmp(row.key, key) == 0) {
            row.written = true;
            return;
        }
    // Reached only when the requested section/key pair is absent from rows. It aborts instead of
    // silently writing the key.
    fatal_error("WriteConfigFile: no kvs row for the requested key");
}

void skip_rows_the_title_does_not_show(std::vector<ConfigRow>& rows) {
    // With player_seats = 4, players 4..7 are skipped, so EnableGamepad3 and EnableGamepad4 are
    // still written. With the default of 2, all six extra pairs are skipped.
    for (int player = player_seats; player < 8; player++) {
        // Keeps the index non-negative when player_seats is below 2.
        if (player < 2) continue;
        mark_skipped(rows, "GamepadMap", kGamepadKeys[player - 2]);
        mark_skipped(rows, "Controller", kSourceKeys[player - 2]);
    }
    if (!rewind_settings_shown) {
        mark_skipped(rows, "Rewind", "Enabled");
        mark_skipped(rows, "Rewind", "Depth");
        mark_skipped(rows, "Rewind", "Interval");
    }
    if (!volume_keys_migrated) {
        mark_skipped(rows, "KeyMap", "VolumeUp");
        mark_skipped(rows, "KeyMap", "VolumeDown");
    }
}

// Uses the row's spelling of the key, so a differently-cased key in the file is rewritten in the
// row's case.
std::string row_line(const ConfigRow& row) { return std::string(row.key) + " = " + row.value + "\n"; }

// Rows in `held_back` wait for their own line further down instead.
void append_unwritten(std::vector<ConfigRow>& rows, const std::string& section, std::string& out,
                      const std::vector<bool>* held_back = nullptr) {
    for (size_t i = 0; i < rows.size(); i++) {
        ConfigRow& row = rows[i];
        // Section names match case-insensitively. A held-back row is skipped here because it will
        // replace its own live line later in the file.
        if (row.written || strcasecmp(row.section, section.c_str()) != 0 || (held_back && (*held_back)[i])) continue;
        out += row_line(row);
        row.written = true;
    }
}

// `text` starts with `key`, case-insensitively, followed by blanks and "=".
bool is_key_line(const char* text, const char* key) {
    size_t length = strlen(key);
    // A pure prefix test would let "Volume" match "VolumeUp = ...". Requiring blanks and then "="
    // rejects that, because 'U' follows.
    if (strncasecmp(text, key, length) != 0) return false;
    text += length;
    while (*text == ' ' || *text == '\t') text++;
    return *text == '=';
}

std::vector<std::string> split_lines(const std::string& input) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < input.size()) {
        size_t end = input.find('\n', pos);
        // The last line may lack a newline. A trailing newline produces no empty final line, and
        // empty input yields no lines.
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(pos, end - pos);
        pos = end + 1;
        // Strips CR from CRLF endings. The output is always rejoined with "\n" alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// The section name of a header line (first non-blank "["), at most 63 characters.
bool section_header(const char* text, std::string& section) {
    if (*text != '[') return false;
    // If "]" is missing, everything after "[" is taken as the name, then truncated to 63
    // characters.
    const size_t close = strcspn(text + 1, "]");
    section.assign(text + 1, close < 63 ? close : 63);
    return true;
}

// Rows that have a live (uncommented) line anywhere in a section of their name.
// Such a row is written on that line, never on a commented-out key or at the
// end of an earlier block of the section, so no stale live line is left behind
// to win at the next load.
std::vector<bool> rows_with_live_lines(const std::vector<ConfigRow>& rows, const std::vector<std::string>& lines) {
    std::vector<bool> live(rows.size(), false);
    std::string section;
    bool in_section = false;
    for (const std::string& line : lines) {
        const char* text = line.c_str() + strspn(line.c_str(), " \t");
        if (section_header(text, section)) {
            in_section = true;
            continue;
        }
        // Lines before the first header, and commented lines, never count as live.
        if (!in_section || *text == '#') continue;
        for (size_t i = 0; i < rows.size(); i++)
            if (strcasecmp(rows[i].section, section.c_str()) == 0 && is_key_line(text, rows[i].key)) live[i] = true;
    }
    return live;
}

// Writes `rows` into the file at `path`: each on its own live line (or a
// commented-out one) in its section, the rest appended to the section or in a
// new one; every other line stays as it was.
bool rewrite_rows(const char* path, std::vector<ConfigRow>& rows, bool drop_msu1_lines) {
    std::string input;
    // A missing or unreadable file leaves input empty, so every row ends up appended under new
    // section headers.
    if (FILE* file = fopen(path, "rb")) {
        read_whole_stream(file, input);
        fclose(file);
    }
    const std::vector<std::string> lines = split_lines(input);
    // Computed up front so that a commented key seen before the live one does not consume the row.
    const std::vector<bool> live = rows_with_live_lines(rows, lines);

    std::string out;
    std::string section;
    bool in_section = false;
    for (const std::string& line : lines) {
        const char* text = line.c_str() + strspn(line.c_str(), " \t");
        if (*text == '[') {
            // Holds back rows that have a live line later in the same section name, so they are
            // not appended here as well as written there.
            if (in_section) append_unwritten(rows, section, out, &live);
            section_header(text, section);
            in_section = true;
            out += line + "\n";
            continue;
        }
        if (in_section) {
            const char* key_text = text;
            // A commented-out key can be revived in place: its "#" and following blanks are
            // skipped before matching.
            const bool commented = *key_text == '#';
            if (commented) {
                key_text++;
                key_text += strspn(key_text, " \t");
            }
            // Removes both live and commented Msu1Enabled/Msu1Dir lines from Sound. Only
            // WriteConfigFile asks for this.
            if (drop_msu1_lines && strcasecmp(section.c_str(), "Sound") == 0 &&
                (is_key_line(key_text, "Msu1Enabled") || is_key_line(key_text, "Msu1Dir")))
                continue;
            bool replaced = false;
            for (size_t i = 0; i < rows.size(); i++) {
                ConfigRow& row = rows[i];
                if (row.written || strcasecmp(row.section, section.c_str()) != 0) continue;
                if (is_key_line(key_text, row.key)) {
                    // The row has a live line elsewhere, so this commented line is copied
                    // unchanged and the live line gets the value.
                    if (commented && live[i]) break;
                    out += row_line(row);
                    row.written = true;
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += line + "\n";
    }
    // No hold-back is needed at the end: every live line has been seen, so any row still unwritten
    // for the last section has no line of its own.
    if (in_section) append_unwritten(rows, section, out);
    for (ConfigRow& row : rows) {
        if (row.written) continue;
        // Writing one row's missing section also appends every other unwritten row of that
        // section, so each new section appears once with all its keys together.
        out += std::string("\n[") + row.section + "]\n";
        append_unwritten(rows, row.section, out);
    }
    return write_file_atomic(path, out.data(), out.size());
}

}  // namespace

void WriteConfigFile(const char* path) {
    // The fallback is the literal "config.ini", not config_file_path.
    if (!path) path = "config.ini";
    std::vector<ConfigRow> rows = build_rows();
    skip_rows_the_title_does_not_show(rows);
    // A failed write only prints a warning; settings in memory are unaffected.
    if (!rewrite_rows(path, rows, true)) fprintf(stderr, "Warning: unable to write config file %s\n", path);
}

bool update_config_keys(const char* path, const std::vector<ConfigKeyValue>& keys) {
    std::vector<ConfigRow> rows;
    // No title-based skipping and no MSU1 line removal are applied to these keys.
    for (const ConfigKeyValue& key : keys) rows.push_back({key.section, key.key, key.value, false});
    return rewrite_rows(path, rows, false);
}
