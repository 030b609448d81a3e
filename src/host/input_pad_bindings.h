#pragma once
// The gamepad binding table: per player and button, the commands a press
// gives, each with the other buttons that must already be held.
#include <cstdint>

// Button indices: SDL's gamepad buttons 0..14, then the two triggers.
enum : int {
    kPadButtonSouth = 0, kPadButtonEast = 1, kPadButtonWest = 2, kPadButtonNorth = 3,
    kPadButtonBack = 4, kPadButtonGuide = 5, kPadButtonStart = 6,
    kPadButtonLeftStick = 7, kPadButtonRightStick = 8,
    kPadButtonLeftShoulder = 9, kPadButtonRightShoulder = 10,
    kPadButtonDpadUp = 11, kPadButtonDpadDown = 12, kPadButtonDpadLeft = 13, kPadButtonDpadRight = 14,
    kPadButtonLeftTrigger = 15, kPadButtonRightTrigger = 16,
    kPadButtonCount = 17,
};

void clear_pad_bindings();
// Adds a binding; entries with more required buttons are tried first.
void bind_pad_button(int player, int button, uint32_t held_mask, uint16_t command);
// The first command for `button` whose required buttons are all in `held_mask`, or 0.
uint16_t pad_command(int player, int button, uint32_t held_mask);

// Button index of a config name ("A", "Lb", "DpadUp", "L2", ...), or -1.
int pad_button_index(const char* name);

// The config name of a button index ("A", "DpadUp", "L1", ...), or "" for none.
const char* pad_button_name(int index);
// A [GamepadMap] value: comma-separated items of button names joined by "+"
// (the last one is pressed, the others held). Player from the command range.
void parse_button_list(const char* value, uint16_t first_command, int count);

// The built-in pad layout for one player's twelve buttons.
void bind_default_pad_layout(int player);
