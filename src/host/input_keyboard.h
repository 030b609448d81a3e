#pragma once
// Keyboard input with a fixed default layout: player 1's joypad buttons and
// the host hotkeys (fullscreen, reset, pause, turbo, renderer, screenshot).
#include <cstdint>

enum HostCommand : int {
    kCommandFullscreen = 65,
    kCommandReset = 66,
    kCommandPause = 67,
    kCommandPauseDimmed = 68,
    kCommandTurbo = 69,
    kCommandToggleRenderer = 73,
    kCommandScreenshot = 79,
};

// Command bound to a key (SDL key name plus kKeyMod* bits), or 0.
int key_command(const char* key_name, int modifiers);
// Key press or release from the event pump.
void keyboard_event(const char* key_name, int modifiers, bool pressed);
// Commands 1..12 set player 1's buttons; the rest act on press (Turbo follows the key).
void run_command(int command, bool pressed);
// Player 1's keyboard joypad bits (B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R from bit 0).
uint32_t keyboard_joypad_bits();
// Releases every held button (focus loss, tests).
void keyboard_release_all();
