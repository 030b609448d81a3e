/*
 * Tracks game controllers and raw joysticks in eight seats and turns their events into joypad bits
 * or host commands. assign_pad opens a device and seats it, or parks a mapped gamepad in the
 * unassigned list when no seat is open. remove_pad and close_gamepads release devices and seats.
 * pad_button_event latches the command chosen at each press so the release reaches that same
 * command. pad_axis_event turns the left stick into direction bits and the triggers into buttons.
 * State shared across these is pad_slots, reserved_pad_device and input_state.pad_bits.
 */
#include "host/gamepads.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/config.h"
#include "host/input_commands.h"
#include "host/input_pad_bindings.h"
#include "host/input_state.h"

// Each slot starts free, with `player` equal to its index.
PadSlot pad_slots[kPadSlots] = {
    {.player = 0}, {.player = 1}, {.player = 2}, {.player = 3},
    {.player = 4}, {.player = 5}, {.player = 6}, {.player = 7},
};
int32_t reserved_pad_device[kPadSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};

namespace {

// Hysteresis: trigger values from 12000 up to 16000 change nothing, so noise near one threshold
// cannot toggle the button.
constexpr int kTriggerPress = 16000;
constexpr int kTriggerRelease = 12000;
constexpr int kStickAxisX = 0, kStickAxisY = 1, kTriggerAxisLeft = 4, kTriggerAxisRight = 5;

// Gamepads left without a seat stay open until a rescan or their removal.
SDL_GameController* unassigned[kMaxUnassignedPads];
int32_t unassigned_id[kMaxUnassignedPads];
int unassigned_count;

// Everything is reset to the defaults except the seat number.
void free_slot(PadSlot& slot, int seat) { slot = PadSlot{.player = seat}; }

PadSlot* slot_of(int32_t instance_id) {
    if (instance_id < 0) return nullptr;
    for (PadSlot& slot : pad_slots)
        if (slot.instance_id == instance_id) return &slot;
    return nullptr;
}

bool known_unassigned(int32_t instance_id) {
    for (int i = 0; i < unassigned_count; i++)
        if (unassigned_id[i] == instance_id) return true;
    return false;
}

// A linear scan over the joysticks SDL currently lists.
bool device_connected(int32_t instance_id) {
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance_id) return true;
    return false;
}

// A seat this device may take: in range, its gamepad enabled, free, and not
// kept for another device that is plugged in.
bool seat_open_for(int seat, int32_t instance_id) {
    if (seat < 0 || seat >= player_seats || seat >= kPadSlots) return false;
    if (!g_settings.gamepad_enabled[seat] || pad_slots[seat].instance_id >= 0) return false;
    const int32_t reserved = reserved_pad_device[seat];
    // A reservation holds only while its device is plugged in; if seat 1 is kept for an unplugged
    // device, any device may take it.
    return reserved < 0 || reserved == instance_id || !device_connected(reserved);
}

void take_seat(int seat, int32_t instance_id, SDL_GameController* controller, SDL_Joystick* raw) {
    PadSlot& slot = pad_slots[seat];
    free_slot(slot, seat);
    slot.instance_id = instance_id;
    slot.controller = controller;
    slot.raw_joystick = raw;
    slot.raw = raw != nullptr;
}

// Releases go through pad_button_event so joypad bits are cleared and latched commands see their
// release before the slot is wiped.
void release_held(PadSlot& slot) {
    for (int button = 0; button < kPadButtonCount; button++)
        if (slot.held & (1u << button)) pad_button_event(slot.instance_id, button, false);
}

void close_slot_device(PadSlot& slot) {
    if (slot.controller) SDL_GameControllerClose(slot.controller);
    if (slot.raw_joystick) SDL_JoystickClose(slot.raw_joystick);
}

void apply_stick(PadSlot& slot) {
    // stick_bits holds the stick's own direction bits, recomputed whenever either axis moves.
    slot.stick_bits = stick_direction_bits(slot.stick_x, slot.stick_y, g_settings.gamepad_deadzone);
}

}  // namespace

// The dead zone is compared against the squared magnitude in 64 bits, so a full-scale stick cannot
// overflow. Example: with a dead zone of 8000, (5000, 5000) gives 50,000,000 < 64,000,000 and
// returns 0.
uint8_t stick_direction_bits(int x, int y, int dead_zone) {
    const int64_t magnitude = int64_t(x) * x + int64_t(y) * y;
    if (magnitude < int64_t(dead_zone) * dead_zone || magnitude == 0) return 0;
    // Fast arctangent in quarter turns (0..4), counter-clockwise from +x with
    // y pointing down the screen, so a quarter turn is "down".
    const float fx = float(x), fy = float(y);
    const float bxy = std::fabs(0.596227f * fx * fy);
    const float numerator = bxy + fy * fy;
    const float first_quadrant = numerator / (fx * fx + bxy + numerator);
    float turns;
    if (fx >= 0 && fy >= 0) turns = first_quadrant;
    else if (fx < 0) turns = fy >= 0 ? 2 - first_quadrant : 2 + first_quadrant;
    else turns = 4 - first_quadrant;
    // One full turn maps to 256 units; the & 255 folds exactly 4 quarter turns back to 0.
    const int angle = int(turns * 64.0f) & 255;
    static const uint8_t kSectorBits[8] = {
        kPadUp, kPadUp | kPadRight, kPadRight, kPadRight | kPadDown,
        kPadDown, kPadDown | kPadLeft, kPadLeft, kPadLeft | kPadUp,
    };
    // Each sector is 32 units (an eighth of a turn) centred on its direction. Right at 0 gives
    // (0+80)/32 = 2, Right. Down at 64 gives 144/32 = 4, Down. Up at 192 gives 272&255 = 16, 16/32
    // = 0, Up. x = y > 0 gives half a quarter turn, 32, and 112/32 = 3, Right|Down.
    return kSectorBits[((angle + 80) & 255) / 32];
}

// Checks only this one seat.
bool pad_assigned(int seat) { return seat >= 0 && seat < kPadSlots && pad_slots[seat].instance_id >= 0; }

void assign_pad(int device_index) {
    const int32_t instance_id = SDL_JoystickGetDeviceInstanceID(device_index);
    // A device already seated or parked is left alone, so a rescan or a repeated add event never
    // opens it twice.
    if (slot_of(instance_id) || known_unassigned(instance_id)) return;

    // Raw joysticks take the lowest open seat, ignoring reservation priority, and are closed
    // rather than parked when none is open.
    if (!SDL_IsGameController(device_index)) {
        SDL_Joystick* joystick = SDL_JoystickOpen(device_index);
        if (!joystick) {
            fprintf(stderr, "Could not open raw joystick %d: %s\n", device_index, SDL_GetError());
            return;
        }
        for (int seat = 0; seat < kPadSlots; seat++) {
            if (!seat_open_for(seat, instance_id)) continue;
            const char* name = SDL_JoystickName(joystick);
            printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "", seat + 1);
            take_seat(seat, instance_id, nullptr, joystick);
            return;
        }
        SDL_JoystickClose(joystick);
        return;
    }

    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) {
        fprintf(stderr, "Could not open gamepad %d: %s\n", device_index, SDL_GetError());
        return;
    }
    int chosen = -1;
    // The seat reserved for this device comes first.
    for (int seat = 0; seat < kPadSlots && chosen < 0; seat++)
        if (reserved_pad_device[seat] == instance_id && seat_open_for(seat, instance_id)) chosen = seat;
    if (chosen < 0) {
        // Then SDL's player index, which seat_open_for rejects when it is out of range such as -1,
        // then seats 0 to 7 in order.
        const int order[] = {SDL_GameControllerGetPlayerIndex(controller), 0, 1, 2, 3, 4, 5, 6, 7};
        for (int seat : order)
            if (seat_open_for(seat, instance_id)) {
                chosen = seat;
                break;
            }
    }
    const char* name = SDL_GameControllerName(controller);
    // When no seat was found this prints player 0.
    printf("Found controller '%s' assigning to player %d\n", name ? name : "", chosen + 1);
    if (chosen >= 0) {
        take_seat(chosen, instance_id, controller, nullptr);
    } else if (unassigned_count < kMaxUnassignedPads) {
        unassigned[unassigned_count] = controller;
        unassigned_id[unassigned_count++] = instance_id;
    } else {
        SDL_GameControllerClose(controller);
    }
}

void remove_pad(int32_t instance_id) {
    if (PadSlot* slot = slot_of(instance_id)) {
        release_held(*slot);
        close_slot_device(*slot);
        free_slot(*slot, slot->player);
        return;
    }
    for (int i = 0; i < unassigned_count; i++)
        if (unassigned_id[i] == instance_id) {
            SDL_GameControllerClose(unassigned[i]);
            // The last parked entry fills the hole, so the list's order is not kept.
            unassigned[i] = unassigned[--unassigned_count];
            unassigned_id[i] = unassigned_id[unassigned_count];
            return;
        }
}

void close_gamepads() {
    for (int seat = 0; seat < kPadSlots; seat++) {
        close_slot_device(pad_slots[seat]);
        free_slot(pad_slots[seat], seat);
    }
    for (int i = 0; i < unassigned_count; i++) SDL_GameControllerClose(unassigned[i]);
    unassigned_count = 0;
    // Clearing every joypad word keeps no button stuck pressed once the devices are gone.
    memset(input_state.pad_bits, 0, sizeof input_state.pad_bits);
}

void rescan_gamepads() {
    close_gamepads();
    // A negative count from SDL is treated as no joysticks.
    const int count = SDL_NumJoysticks() > 0 ? SDL_NumJoysticks() : 0;
    const uint8_t* enabled = g_settings.gamepad_enabled;
    printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", count, enabled[0], enabled[1],
           enabled[2], enabled[3], enabled[4]);
    for (int i = 0; i < count; i++) {
        const char* name = SDL_JoystickNameForIndex(i);
        printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "", SDL_IsGameController(i) ? 1 : 0);
    }
    for (int i = 0; i < count; i++) assign_pad(i);
    if (count == 0)
        printf("[Gamepad] No joysticks detected. On Windows, plug controller in BEFORE launching, or check that XInput "
               "drivers are installed.\n");
}

void open_gamepads() { rescan_gamepads(); }

void pad_button_event(int32_t instance_id, int button, bool pressed) {
    PadSlot* slot = slot_of(instance_id);
    if (!slot || button < 0 || button >= kPadButtonCount) return;
    const uint32_t bit = 1u << button;
    // Repeated reports of the same state are ignored, e.g. a trigger reporting several values
    // above 16000 presses only once.
    if (((slot->held & bit) != 0) == pressed) return;
    slot->held = pressed ? slot->held | bit : slot->held & ~bit;
    // The command is chosen at press time from the whole held mask, so chords can pick different
    // commands. The release uses the latched command, so changing the chord mid-hold cannot strand
    // a bit.
    if (pressed) slot->latched[button] = pad_command(slot->player, button, slot->held);
    const uint16_t command = slot->latched[button];
    const int player = button_command_player(command);
    // Joypad commands set or clear a bit in their player's word. Any other non-zero command runs
    // on both press and release, except while an overlay is open.
    if (player >= 0) {
        uint16_t& word = input_state.pad_bits[player];
        const uint16_t joypad_bit = button_command_bit(command);
        word = pressed ? word | joypad_bit : word & ~joypad_bit;
    } else if (command && !input_state.overlay_open) {
        run_command(command, pressed);
    }
}

void pad_axis_event(int32_t instance_id, int axis, int16_t value) {
    PadSlot* slot = slot_of(instance_id);
    if (!slot) return;
    if (axis == kStickAxisX || axis == kStickAxisY) {
        (axis == kStickAxisX ? slot->stick_x : slot->stick_y) = value;
        apply_stick(*slot);
    } else if (axis == kTriggerAxisLeft || axis == kTriggerAxisRight) {
        const int button = axis == kTriggerAxisLeft ? kPadButtonLeftTrigger : kPadButtonRightTrigger;
        if (value >= kTriggerPress) pad_button_event(instance_id, button, true);
        else if (value < kTriggerRelease) pad_button_event(instance_id, button, false);
    }
}
