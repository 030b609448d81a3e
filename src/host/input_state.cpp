/*
 * Holds every player's joypad word in one global, split by source: keyboard, keybinds layout and
 * gamepad. It also keeps the player 1 buttons still held when an overlay closed. Words reach the
 * machine through set_player_joypad, cleaned of opposite directions and cut to 12 bits.
 */
#include "host/input_state.h"

#include <cstring>

#include "guest/scheduler.h"
#include "host/gamepads.h"
#include "host/input_commands.h"
#include "machine/cpu_registers.h"

InputState input_state;

// For example, Up|Down|A returns A alone; only a complete opposite pair is cleared.
uint16_t without_opposites(uint16_t bits) {
    if ((bits & (kPadUp | kPadDown)) == (kPadUp | kPadDown)) bits &= uint16_t(~(kPadUp | kPadDown));
    if ((bits & (kPadLeft | kPadRight)) == (kPadLeft | kPadRight)) bits &= uint16_t(~(kPadLeft | kPadRight));
    return bits;
}

void set_player_joypad(int player, uint16_t bits) {
    // Does nothing before a machine exists or for an out-of-range player.
    if (main_machine && player >= 0 && player < kMaxPlayers) set_seat_bits(*main_machine, player, without_opposites(bits) & 0xFFF);
}

void clear_input_state() {
    const bool overlay_open = input_state.overlay_open;
    // memset wipes overlay_open too, so it is saved and restored; a device rescan must not lose
    // the overlay's open state.
    memset(&input_state, 0, sizeof input_state);
    input_state.overlay_open = overlay_open;
}

void set_overlay_open(bool open) {
    input_state.overlay_open = open;
    // Snapshot of every player 1 source, pad stick included, taken at the moment of closing.
    if (!open)
        input_state.withheld_p1 = input_state.keyboard_bits[0] | input_state.keybinds_bits[0] |
                                  input_state.pad_bits[0] | pad_slots[0].stick_bits;
}
