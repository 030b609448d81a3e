#pragma once
// The joypad words of up to eight players as the keyboard and the gamepads
// leave them, and their hand-over to the machine.
#include <cstdint>

struct InputState {
    uint16_t keyboard_bits[8];   // [KeyMap] button commands (players 1, 2: replaced by each poll)
    uint16_t keybinds_bits[8];   // keybinds.ini layout from the last poll
    uint16_t pad_bits[8];        // gamepad button commands
    uint16_t withheld_p1;        // player 1 buttons held when an overlay closed
    bool overlay_open;
};

extern InputState input_state;

// Up and Down together clear both; Left and Right together clear both.
uint16_t without_opposites(uint16_t bits);

// Players 3..8 (index 2..7): hands the cleaned 12-bit word to the machine's seat.
void set_player_joypad(int player, uint16_t bits);

// Clears every held bit (device rescans, focus loss).
void clear_input_state();

// An overlay opened or closed; on closing, the buttons player 1 holds are
// kept from the game until released.
void set_overlay_open(bool open);
