#pragma once
// The keyboard hotkey table: packed keys (SDL keycode plus modifiers) to host
// commands, filled from [KeyMap] values and the built-in defaults.
#include <cstdint>

// Packed key: low 9 bits of the SDL keycode, bit 9 for scancode-based
// keycodes, bit 10 Alt, bit 11 Shift, bit 12 Ctrl.
constexpr uint16_t kPackedScancodeKey = 1 << 9;
constexpr uint16_t kPackedAlt = 1 << 10;
constexpr uint16_t kPackedShift = 1 << 11;
constexpr uint16_t kPackedCtrl = 1 << 12;

// 0 when the keycode cannot be packed (keycodes of 0x200 and above).
uint16_t pack_key(int32_t keycode, uint16_t packed_modifiers);

void clear_hotkeys();
// Adds one binding; the first binding of a key stays, except that the save
// state menu and rewind win over a load or save slot on the same key.
bool bind_key(uint16_t packed, uint16_t command);
// The command of a key event; `sdl_modifiers` are SDL's KMOD bits. A
// modifier key does not count as holding its own modifier.
uint16_t key_command(int32_t keycode, uint16_t sdl_modifiers);
// The command bound to a packed key, or 0.
uint16_t hotkey_lookup(uint16_t packed);

// A [KeyMap] value: comma-separated items, each "Shift+"/"Ctrl+"/"Alt+"
// prefixes and an SDL key name; "", "None" and "(unbound)" skip a position.
void parse_key_list(const char* value, uint16_t first_command, int count);

// The built-in key list of a binding key (index into kBindingKeyNames), or
// "" when it has none; depends on the title switches below.
const char* default_key_list(int binding_index);

// Title switches of the default table, set before the configuration is read.
struct HotkeyDefaults {
    bool alt_state_keys;     // load 7/8 on F11/F12, menu and rewind on F7/F8
    bool in_game_launcher;   // OpenLauncher on Ctrl+l
};
extern HotkeyDefaults hotkey_defaults;

// The KEYMAP_DUMP report: for a few actions, the probed key bound to each.
void print_keymap_dump();
