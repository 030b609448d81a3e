#pragma once
// Host command numbers shared by the keyboard hotkeys and the gamepad table,
// the binding keys' command ranges, and the command dispatcher.
#include <cstdint>

#include "host/config_bindings.h"

enum : uint16_t {
    kCommandPlayer1First = 1,      // Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R
    kCommandPlayer2First = 13,
    kCommandLoadFirst = 25,        // slots 1..20
    kCommandSaveFirst = 45,
    kCommandFullscreen = 65,
    kCommandReset = 66,
    kCommandPause = 67,
    kCommandPauseDimmed = 68,
    kCommandTurbo = 69,
    kCommandWindowBigger = 70,
    kCommandWindowSmaller = 71,
    kCommandDisplayPerf = 72,
    kCommandToggleRenderer = 73,
    kCommandToggleWidescreen = 74,
    kCommandVolumeUp = 75,
    kCommandVolumeDown = 76,
    kCommandSaveStateMenu = 77,
    kCommandRewind = 78,
    kCommandScreenshot = 79,
    kCommandOpenLauncher = 80,
    kCommandPlayer3First = 81,     // players 3..8, twelve each
    kCommandToggleVSync = 153,
    kCommandToggleFrameBlend = 154,
    kCommandToggleRunAhead = 155,
};

constexpr int kSlotCount = 20;
constexpr int kButtonsPerPlayer = 12;
constexpr int kMaxPlayers = 8;

// Joypad bits: B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R from bit 0.
enum : uint16_t {
    kPadB = 1 << 0, kPadY = 1 << 1, kPadSelect = 1 << 2, kPadStart = 1 << 3,
    kPadUp = 1 << 4, kPadDown = 1 << 5, kPadLeft = 1 << 6, kPadRight = 1 << 7,
    kPadA = 1 << 8, kPadX = 1 << 9, kPadL = 1 << 10, kPadR = 1 << 11,
};

struct CommandRange {
    uint16_t first;
    uint16_t count;
};
// First command and count of each binding key, in kBindingKeyNames order.
extern const CommandRange kBindingKeyRanges[kBindingKeyCount];

// The player (0..7) whose button a command is, or -1 for other commands.
int button_command_player(uint16_t command);
// The joypad bit of a button command (valid when button_command_player >= 0).
uint16_t button_command_bit(uint16_t command);

// What the dispatcher needs from the rest of the program for commands whose
// parts live elsewhere (save states, overlays, rewind, the in-game launcher);
// a null hook makes its command do nothing.
struct HostCommandHooks {
    bool (*load_slot)(int slot_index);  // false when the slot could not be used
    bool (*save_slot)(int slot_index);
    void (*toggle_fps_readout)();
    void (*show_volume_bar)();
    void (*open_save_state_menu)();
    void (*open_rewind)();
    void (*open_launcher)();
    void (*run_ahead_changed)();
    void (*draw_pause_dim)();
};
extern HostCommandHooks host_command_hooks;

// Carries out one command: button commands set or clear keyboard joypad bits;
// the others act on press, Turbo follows the key.
void run_command(uint16_t command, bool pressed);
