#pragma once
// Gamepads and raw joysticks: discovery, hot-plug and seat assignment, and
// their buttons, sticks and triggers turned into joypad bits and commands.
#include <cstdint>

struct _SDL_Joystick;
struct _SDL_GameController;

struct PadSlot {
    uint32_t held = 0;                           // over the 17 button indices
    int32_t instance_id = -1;                    // -1 when free
    _SDL_Joystick* raw_joystick = nullptr;       // for devices SDL has no gamepad mapping for
    _SDL_GameController* controller = nullptr;
    bool raw = false;
    int player = 0;
    uint8_t stick_bits = 0;                      // joypad direction bits from the left stick
    uint16_t latched[17] = {};                   // command chosen at each button's press
    int16_t stick_x = 0, stick_y = 0;
};

constexpr int kPadSlots = 8;
extern PadSlot pad_slots[kPadSlots];
// Joystick instance id reserved for each seat by the launcher, -1 when none.
extern int32_t reserved_pad_device[kPadSlots];
// Devices opened as gamepads but left without a seat.
constexpr int kMaxUnassignedPads = 8;

// Start-up: frees every slot and assigns every connected device.
void open_gamepads();
// Drops every assignment and assigns all connected devices again.
void rescan_gamepads();
void close_gamepads();
// Assigns device `device_index` (SDL's joystick index) to a seat.
void assign_pad(int device_index);
// The device with this instance id was unplugged.
void remove_pad(int32_t instance_id);

// Button press or release on the pad with this instance id (indices 0..16).
void pad_button_event(int32_t instance_id, int button, bool pressed);
// Axis motion: 0, 1 the left stick; 4, 5 the triggers.
void pad_axis_event(int32_t instance_id, int axis, int16_t value);

// Joypad direction bits of the left stick position for a dead zone.
uint8_t stick_direction_bits(int x, int y, int dead_zone);
// True when any seat below `seats` holds a device.
bool pad_assigned(int seat);
