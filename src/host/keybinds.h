#pragma once
// keybinds.ini: the per-player keyboard layout of the twelve SNES buttons,
// shared with the launcher's Controls page.
#include <cstdint>
#include <string>

// SDL scancodes per player, in the order a, b, x, y, l, r, start, select,
// up, down, left, right; 0 is unbound.
constexpr int kKeybindButtons = 12;
struct Keybinds {
    int scancode[8][kKeybindButtons];
};
extern Keybinds keybinds;

extern const char* const kKeybindKeyNames[kKeybindButtons];

// Defaults: players 1 and 2 on the usual keys, the others unbound.
void keybinds_set_defaults(Keybinds& binds);
// Installs the defaults, then reads `path` or, when it does not exist,
// writes it with the defaults.
void load_keybinds(const char* path);
// The file text for `binds`.
std::string keybinds_text(const Keybinds& binds);
// Parses file text on top of `binds`.
void parse_keybinds(const char* text, Keybinds& binds);
// "keybinds.ini" next to the executable, or in the working directory.
std::string keybinds_path();

// Per guest frame: the keyboard part of every player's joypad word from the
// SDL keyboard state array (indexed by scancode).
void poll_keyboard_players(const uint8_t* keyboard_state, int key_count);
