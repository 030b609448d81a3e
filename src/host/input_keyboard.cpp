/*
 * Maps a key name and modifier mask to a command through a fixed built-in table, and applies
 * commands to a single player 1 joypad word kept here and to host flags. keyboard_event chains
 * key_command into run_command; other code reads the word with keyboard_joypad_bits and clears it
 * with keyboard_release_all.
 */
#include "host/input_keyboard.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "app/frame_loop.h"
#include "host/config.h"
#include "host/sdl_layer.h"
#include "host/video_output.h"

namespace {

struct KeyBinding {
    const char* key_name;
    int modifiers;
    int command;
};

// Commands 1..12 are player 1's Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
constexpr KeyBinding kDefaultKeys[] = {
    {"Up", 0, 1},          {"Down", 0, 2},        {"Left", 0, 3},        {"Right", 0, 4},
    {"Right Shift", 0, 5}, {"Return", 0, 6},      {"X", 0, 7},           {"Z", 0, 8},
    {"S", 0, 9},           {"A", 0, 10},          {"C", 0, 11},          {"V", 0, 12},
    {"Return", kKeyModAlt, kCommandFullscreen},   {"R", kKeyModCtrl, kCommandReset},
    {"P", kKeyModShift, kCommandPause},           {"P", 0, kCommandPauseDimmed},
    {"Tab", 0, kCommandTurbo},                    {"R", 0, kCommandToggleRenderer},
};

// Joypad bit of each button command, in command order.
constexpr int kButtonBits[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};

// Bit n is joypad bit n as listed in kButtonBits; e.g. command 1 (Up) sets bit 4 and command 8 (B)
// sets bit 0.
uint32_t joypad_bits = 0;

// True for names starting "Left " or "Right " that contain `kind`, e.g. "Left Shift" for "Shift".
bool is_modifier_key(const char* key_name, const char* kind) {
    return strstr(key_name, kind) && (!strncmp(key_name, "Left ", 5) || !strncmp(key_name, "Right ", 6));
}

// A modifier key does not count as holding itself.
int effective_modifiers(const char* key_name, int modifiers) {
    // Pressing Right Shift reports the Shift modifier, which is stripped here so the key matches
    // its unmodified Select binding.
    if (is_modifier_key(key_name, "Shift")) modifiers &= ~kKeyModShift;
    if (is_modifier_key(key_name, "Ctrl")) modifiers &= ~kKeyModCtrl;
    if (is_modifier_key(key_name, "Alt")) modifiers &= ~kKeyModAlt;
    return modifiers;
}

}  // namespace

// Needs an exact modifier match, so plain X gives 7 while Shift+X finds nothing; the first
// matching row wins.
int key_command(const char* key_name, int modifiers) {
    // A null or empty name maps to command 0, which run_command ignores.
    if (!key_name || !*key_name) return 0;
    const int mods = effective_modifiers(key_name, modifiers);
    for (const KeyBinding& binding : kDefaultKeys)
        if (binding.modifiers == mods && strcasecmp(binding.key_name, key_name) == 0) return binding.command;
    return 0;
}

void keyboard_event(const char* key_name, int modifiers, bool pressed) {
    run_command(key_command(key_name, modifiers), pressed);
}

void run_command(int command, bool pressed) {
    if (command >= 1 && command <= 12) {
        const uint32_t bit = 1u << kButtonBits[command - 1];
        joypad_bits = pressed ? joypad_bits | bit : joypad_bits & ~bit;
        return;
    }
    if (command == kCommandTurbo) {
        host_flags.turbo = pressed;
        return;
    }
    // Apart from button commands and Turbo, commands act on press only.
    if (!pressed) return;
    switch (command) {
        case kCommandFullscreen: toggle_fullscreen(); break;
        case kCommandReset: console_reset(); break;
        case kCommandPause:
        // Both pause commands only flip the paused flag here.
        case kCommandPauseDimmed: host_flags.paused = !host_flags.paused; break;
        case kCommandToggleRenderer:
            g_settings.new_renderer = !g_settings.new_renderer;
            printf("New renderer = %x\n", g_settings.new_renderer);
            break;
        case kCommandScreenshot: request_screenshot(sdl_seconds()); break;
        default: break;
    }
}

uint32_t keyboard_joypad_bits() { return joypad_bits; }

void keyboard_release_all() { joypad_bits = 0; }
