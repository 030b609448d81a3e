/*
 * Reads, writes and parses keybinds.ini into the global keybinds table, then turns live key state
 * into joypad bits. load_keybinds installs the defaults first and parses the file over them, so
 * any button the file omits keeps its default. A missing file is created from those defaults. Each
 * frame, poll_keyboard_players looks up every player's scancodes in SDL's keyboard array and
 * stores the result in input_state.keybinds_bits. For players 1 and 2 it also clears
 * input_state.keyboard_bits.
 */
#include "host/keybinds.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/config.h"
#include "host/input_commands.h"
#include "host/input_state.h"
#include "host/platform.h"
#include "persist/read_whole_stream.h"
#include "persist/write_file_atomic.h"

Keybinds keybinds;

const char* const kKeybindKeyNames[kKeybindButtons] = {
    "a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right",
};

namespace {

// Joypad bit of each keybinds.ini button, in kKeybindKeyNames order.
constexpr uint16_t kKeybindBits[kKeybindButtons] = {
    kPadA, kPadB, kPadX, kPadY, kPadL, kPadR, kPadStart, kPadSelect, kPadUp, kPadDown, kPadLeft, kPadRight,
};

// One default scancode per button, in kKeybindKeyNames order; players 1 and 2 both receive this
// whole row.
constexpr SDL_Scancode kDefaultScancodes[kKeybindButtons] = {
    SDL_SCANCODE_X, SDL_SCANCODE_Z, SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_C, SDL_SCANCODE_V,
    SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,
    SDL_SCANCODE_RIGHT,
};

const char* const kHeader =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// Strips spaces, tabs, CR and LF at both ends; "  up = Up\r" becomes "up = Up", and an all-blank
// line becomes "".
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool player_has_binding(const Keybinds& binds, int player) {
    for (int code : binds.scancode[player])
        if (code != 0) return true;
    return false;
}

// Input source 1 reads the keyboard for every player; player 1 also reads it with source 2.
bool player_reads_keyboard(int player) {
    const int source = g_settings.input_source[player];
    return player == 0 ? source == 1 || source == 2 : source == 1;
}

}  // namespace

void keybinds_set_defaults(Keybinds& binds) {
    // Zeroing first leaves players 3..8 with scancode 0, which means unbound.
    memset(&binds, 0, sizeof binds);
    for (int player = 0; player < 2; player++)
        for (int i = 0; i < kKeybindButtons; i++) binds.scancode[player][i] = kDefaultScancodes[i];
}

std::string keybinds_text(const Keybinds& binds) {
    std::string text = kHeader;
    for (int player = 0; player < kMaxPlayers; player++) {
        // Players 1 and 2 always get a section; later players only when at least one button is
        // bound, so a default file has exactly two sections.
        if (player >= 2 && !player_has_binding(binds, player)) continue;
        text += "[player" + std::to_string(player + 1) + "]\n";
        for (int i = 0; i < kKeybindButtons; i++) {
            const int code = binds.scancode[player][i];
            // A bound scancode for which SDL returns an empty name is written as "None", the same
            // as an unbound one.
            const char* name = code ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
            char line[128];
            snprintf(line, sizeof line, "%-7s = %s\n", kKeybindKeyNames[i], *name ? name : "None");
            text += line;
        }
        text += "\n";
    }
    return text;
}

void parse_keybinds(const char* text, Keybinds& binds) {
    // -1 means no valid section yet; key lines are ignored until a good header appears.
    int player = -1;
    const char* cursor = text;
    while (*cursor) {
        const char* end = strchr(cursor, '\n');
        const std::string line = trimmed(end ? std::string(cursor, end) : std::string(cursor));
        // Steps past the newline, or to the terminator when the last line has none.
        cursor = end ? end + 1 : cursor + strlen(cursor);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            int number = 0;
            char close = 0;
            player = -1;
            // The length test allows exactly one digit after "player". "[player3]" (9 characters)
            // passes, while "[player03]" or "[player3] x" fail. A bad header resets player to -1,
            // so the lines under it are skipped.
            if (sscanf(line.c_str(), "[player%d%c", &number, &close) == 2 && close == ']' && number >= 1 &&
                number <= kMaxPlayers && line.size() == strlen("[player]") + 1)
                player = number - 1;
            continue;
        }
        const size_t equals = line.find('=');
        // Lines without '=' are ignored, as are lines outside a valid section.
        if (player < 0 || equals == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, equals));
        // Key names are compared in lower case, so "Start" matches "start". "None" is matched
        // case-insensitively, and a name SDL does not know yields scancode 0 (unbound). A repeated
        // key takes its last value.
        for (char& c : key) c = char(tolower(static_cast<unsigned char>(c)));
        const std::string value = trimmed(line.substr(equals + 1));
        for (int i = 0; i < kKeybindButtons; i++) {
            if (key != kKeybindKeyNames[i]) continue;
            binds.scancode[player][i] = strcasecmp(value.c_str(), "None") == 0 ? 0 : SDL_GetScancodeFromName(value.c_str());
        }
    }
}

std::string keybinds_path() {
    char executable[1024];
    if (platform_executable_path(executable, sizeof executable)) {
        std::string path = executable;
        const size_t slash = path.find_last_of('/');
        // Splits at the last '/' only, giving the file in the executable's own directory.
        if (slash != std::string::npos) return path.substr(0, slash + 1) + "keybinds.ini";
    }
    return "keybinds.ini";
}

void load_keybinds(const char* path) {
    // Defaults are installed before reading, so a missing or partial file still leaves every
    // omitted button bound.
    keybinds_set_defaults(keybinds);
    FILE* file = fopen(path, "rb");
    if (!file) {
        const std::string text = keybinds_text(keybinds);
        // There is nothing to parse; the table already holds the defaults just written.
        write_file_atomic(path, text.data(), text.size());
        return;
    }
    std::string text;
    read_whole_stream(file, text);
    fclose(file);
    parse_keybinds(text.c_str(), keybinds);
    printf("[Keybinds] Loaded %s\n", path);
}

void poll_keyboard_players(const uint8_t* keyboard_state, int key_count) {
    for (int player = 0; player < kMaxPlayers; player++) {
        uint16_t bits = 0;
        if (keyboard_state && player_reads_keyboard(player))
            for (int i = 0; i < kKeybindButtons; i++) {
                const int code = keybinds.scancode[player][i];
                // Scancode 0 means unbound, and scancodes at or beyond key_count fall outside
                // SDL's state array, so both are skipped.
                if (code > 0 && code < key_count && keyboard_state[code]) bits |= kKeybindBits[i];
            }
        // A player not reading the keyboard, or any player when keyboard_state is null, gets 0
        // here on every poll.
        input_state.keybinds_bits[player] = bits;
        // Players 1 and 2 take the layout alone; the [KeyMap] buttons of
        // players 1 and 2 do not outlive the poll.
        if (player < 2) input_state.keyboard_bits[player] = 0;
    }
}
