/*
 * Routes SDL input events to keyboard commands and gamepad handlers, and once per guest frame
 * merges keyboard, keybinds, pad, stick and script bits into joypad words. After input_startup, an
 * event watch hands each event to input_handle_event as SDL queues it; input_frame then reads the
 * state those handlers left in input_state and pad_slots.
 */
#include "host/input_events.h"

#include <SDL.h>

#include <algorithm>

#include "guest/scheduler.h"
#include "host/config.h"
#include "host/gamepads.h"
#include "host/hotkeys.h"
#include "host/input_commands.h"
#include "host/input_gestures.h"
#include "host/input_state.h"
#include "host/keybinds.h"
#include "machine/cpu_registers.h"

namespace {

// Button indices at or above this are dropped.
constexpr int kSdlPadButtons = 15;

// Sees every event as SDL queues it, so input needs no part in the loop's
// own event polling.
int SDLCALL input_event_watch(void*, SDL_Event* event) {
    input_handle_event(*event);
    return 0;
}

// An instance id found in no slot counts as not raw.
bool raw_pad(int32_t instance_id) {
    for (const PadSlot& slot : pad_slots)
        if (slot.instance_id == instance_id) return slot.raw;
    return false;
}

}  // namespace

bool input_handle_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            run_command(key_command(event.key.keysym.sym, event.key.keysym.mod), event.type == SDL_KEYDOWN);
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (event.cbutton.button < kSdlPadButtons)
                pad_button_event(event.cbutton.which, event.cbutton.button, event.type == SDL_CONTROLLERBUTTONDOWN);
            return true;
        case SDL_CONTROLLERAXISMOTION:
            pad_axis_event(event.caxis.which, event.caxis.axis, event.caxis.value);
            return true;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            // Joystick events are used only for pads flagged raw; other pads come through the
            // controller events above.
            if (event.jbutton.button < kSdlPadButtons && raw_pad(event.jbutton.which))
                pad_button_event(event.jbutton.which, event.jbutton.button, event.type == SDL_JOYBUTTONDOWN);
            return true;
        case SDL_JOYAXISMOTION:
            if (raw_pad(event.jaxis.which)) pad_axis_event(event.jaxis.which, event.jaxis.axis, event.jaxis.value);
            return true;
        case SDL_JOYDEVICEADDED:
            // Pads are assigned and removed on joystick device events; the controller device
            // events below are claimed and ignored.
            assign_pad(event.jdevice.which);
            return true;
        case SDL_JOYDEVICEREMOVED:
            remove_pad(event.jdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
        case SDL_CONTROLLERDEVICEREMAPPED:
            return true;
        default:
            return false;
    }
}

void watch_input_events(bool on) {
    static bool watching = false;
    if (on == watching) return;
    watching = on;
    if (on) SDL_AddEventWatch(input_event_watch, nullptr);
    else SDL_DelEventWatch(input_event_watch, nullptr);
}

void input_startup() {
    // Bindings are loaded before pads are opened and before the watch delivers any event.
    load_keybinds(keybinds_path().c_str());
    open_gamepads();
    watch_input_events(true);
}

void input_shutdown() {
    // The watch goes first, so no event reaches the handlers while pads close and state is
    // cleared.
    watch_input_events(false);
    close_gamepads();
    clear_input_state();
}

InputFrame input_frame_from(const uint8_t* keyboard_state, int key_count, uint32_t script_bits) {
    poll_keyboard_players(keyboard_state, key_count);
    uint16_t words[kMaxPlayers];
    for (int p = 0; p < kMaxPlayers; p++)
        words[p] = uint16_t(input_state.keyboard_bits[p] | input_state.keybinds_bits[p] | input_state.pad_bits[p] |
                            pad_slots[p].stick_bits);
    // Twelve script bits per player; e.g. 0x002010 ORs 0x010 into player 1 and 0x002 into player
    // 2.
    words[0] |= uint16_t(script_bits & 0xFFF);
    words[1] |= uint16_t((script_bits >> 12) & 0xFFF);
    // A withheld bit stays withheld only while still held: the AND drops released bits from the
    // mask, and the rest are removed from player 1 before the gestures see it.
    input_state.withheld_p1 &= words[0];
    words[0] &= uint16_t(~input_state.withheld_p1);

    InputFrame frame = {};
    if (gesture_fires(rewind_gesture, words[0], pad_slots[0].held)) {
        frame.gesture_opened = true;
        if (host_command_hooks.open_rewind) host_command_hooks.open_rewind();
    }
    if (gesture_fires(launcher_gesture, words[0], pad_slots[0].held)) {
        frame.gesture_opened = true;
        if (host_command_hooks.open_launcher) host_command_hooks.open_launcher();
    }

    // Without a machine two seats are assumed; e.g. 5 seats on a 4-seat machine hand players 3 and
    // 4 to it, and the count never drops below 2.
    const int machine_seats = main_machine ? seat_count(*main_machine) : 2;
    const int players = std::max(2, std::min(player_seats, machine_seats));
    for (int p = 2; p < players; p++) set_player_joypad(p, words[p]);

    frame.input_bits = without_opposites(words[0]) | uint32_t(without_opposites(words[1])) << 12;
    // A player counts as present with an assigned pad or a nonzero input_source; script_bits can
    // add presence as well.
    if (pad_assigned(0) || g_settings.input_source[0] != 0) frame.input_bits |= kFramePlayer1Present;
    if (pad_assigned(1) || g_settings.input_source[1] != 0) frame.input_bits |= kFramePlayer2Present;
    frame.input_bits |= script_bits & (kFramePlayer1Present | kFramePlayer2Present);
    return frame;
}

InputFrame input_frame(uint32_t script_bits) {
    int key_count = 0;
    const uint8_t* state = SDL_GetKeyboardState(&key_count);
    return input_frame_from(state, key_count, script_bits);
}
