#pragma once
// The event and frame entry points of input: SDL events to joypad bits and
// host commands, and the per-frame joypad word for the guest.
#include <cstdint>

union SDL_Event;

// Handles one SDL event (keys, gamepad buttons and axes, device hot-plug).
// True when the event was an input event.
bool input_handle_event(const SDL_Event& event);

// Start-up after SDL is up: reads (or writes) keybinds.ini, assigns the
// connected devices and from then on handles every SDL event as SDL queues
// it, through an event watch.
void input_startup();
// Adds or removes the event watch (once, however often it is asked).
void watch_input_events(bool on);
void input_shutdown();

// Bits 0..11 player 1, 12..23 player 2, bit 30 / 31 player 1 / 2 present.
constexpr uint32_t kFramePlayer1Present = 1u << 30;
constexpr uint32_t kFramePlayer2Present = 1u << 31;

struct InputFrame {
    uint32_t input_bits;     // for run_guest_frame
    bool gesture_opened;     // a pad gesture asked for an overlay instead of a frame
};

// Once per guest frame: polls the keyboard players, combines keyboard, pads,
// sticks and `script_bits` (players 1 and 2, same layout), checks the
// gestures and hands players 3..8 to the machine.
InputFrame input_frame(uint32_t script_bits);
// The same from a given keyboard state (tests).
InputFrame input_frame_from(const uint8_t* keyboard_state, int key_count, uint32_t script_bits);
