// A virtual SDL joystick plugged in, assigned to a seat, pressed and pulled
// out again, with SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/config.h"
#include "host/gamepads.h"
#include "host/input_commands.h"
#include "host/input_events.h"
#include "host/input_setup.h"
#include "host/input_state.h"

namespace {

// Each test starts from default settings with two seats, no open gamepads, cleared input state and
// freshly installed bindings, then drains the SDL event queue.
class VirtualPadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dummy driver has to be chosen before SDL_Init reads it, so video initialises even on
        // a machine with no display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        settings_restore_defaults(g_settings);
        // Two seats, so the third pad in the rescan test finds no seat to take.
        player_seats = 2;
        close_gamepads();
        clear_input_state();
        install_input_bindings();
        // Drains whatever SDL_Init queued, so each test begins with an empty event queue.
        pump();
    }
    void TearDown() override {
        // Gamepads are closed while SDL is still running; SDL_Quit comes last.
        close_gamepads();
        SDL_Quit();
    }

    // Feeds every pending SDL event to the input layer.
    static void pump() {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) input_handle_event(event);
    }

    // Plugs in a virtual joystick with 6 axes, `buttons` buttons and no hats, and returns its
    // device index. A failure is a non-fatal expectation, so the caller carries on with -1.
    static int attach(SDL_JoystickType type, int buttons) {
        const int index = SDL_JoystickAttachVirtual(type, 6, buttons, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        return index;
    }
};

}  // namespace

TEST_F(VirtualPadTest, HotPluggedGamepadTakesSeatOneAndDrivesItsWord) {
    // Stdout is captured because the seat assignment is only reported as a log line.
    testing::internal::CaptureStdout();
    const int index = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_BUTTON_MAX);
    pump();
    const std::string out = testing::internal::GetCapturedStdout();
    // Seats hold instance ids rather than device indices; an empty seat holds -1, as checked after
    // the unplug below.
    const int32_t id = SDL_JoystickGetDeviceInstanceID(index);
    ASSERT_EQ(pad_slots[0].instance_id, id) << out;
    EXPECT_EQ(out.find("assigning to player 1\n") != std::string::npos, true) << out;
    // One pad fills only seat one.
    EXPECT_FALSE(pad_slots[1].instance_id >= 0);

    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    ASSERT_NE(joystick, nullptr);
    // Only used to label a failing check with whether the pad was opened as a game controller or
    // as a raw joystick.
    const bool mapped = !pad_slots[0].raw;
    // South is B and east is A on the default layout; raw joysticks use the same indices.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    pump();
    EXPECT_EQ(input_state.pad_bits[0], kPadB | kPadUp) << (mapped ? "gamepad" : "raw joystick");
    const InputFrame frame = input_frame(0);
    // The low 12 bits of the frame word carry the pad buttons; the player-present flag sits above
    // them.
    EXPECT_EQ(frame.input_bits & 0xFFF, kPadB | kPadUp);
    EXPECT_TRUE(frame.input_bits & kFramePlayer1Present);

    // Holding Down as well cancels both directions in the word.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
    pump();
    // The frame word drops both Up and Down, leaving only B.
    EXPECT_EQ(input_frame(0).input_bits & 0xFFF, kPadB);

    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
    pump();
    // pad_bits still hold Up and Down together, so the cancelling happens only when the frame word
    // is built.
    EXPECT_EQ(input_state.pad_bits[0], kPadUp | kPadDown);

    // Unplugged with buttons held: they are released and the seat is free.
    SDL_JoystickClose(joystick);
    // The handle opened above is closed before the device is detached.
    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
    pump();
    EXPECT_EQ(pad_slots[0].instance_id, -1);
    EXPECT_EQ(input_state.pad_bits[0], 0);
}

TEST_F(VirtualPadTest, RescanReportsDevicesAndFillsSeatsInOrder) {
    const int first = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_BUTTON_MAX);
    const int second = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_BUTTON_MAX);
    const int third = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_BUTTON_MAX);
    pump();
    // Disables seat 2; the log below prints all five enable flags, and only seat 1's is set.
    g_settings.gamepad_enabled[1] = 0;   // seat 2 takes no gamepad
    testing::internal::CaptureStdout();
    rescan_gamepads();
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind from position 0 returning 0 checks that the log starts with this text.
    EXPECT_EQ(out.rfind("[Gamepad] SDL reports 3 joystick(s). enable_gamepad=[1,0,0,0,0]\n[Gamepad]   #0 name=", 0), 0u)
        << out;
    EXPECT_EQ(pad_slots[0].instance_id, SDL_JoystickGetDeviceInstanceID(first));
    EXPECT_EQ(pad_slots[1].instance_id, -1);
    // A pad that finds no seat is reported as going to player 0.
    EXPECT_NE(out.find("assigning to player 0\n"), std::string::npos) << out;   // no seat left
    EXPECT_FALSE(pad_assigned(1));
    SDL_JoystickDetachVirtual(third);
    SDL_JoystickDetachVirtual(second);
    SDL_JoystickDetachVirtual(first);
    pump();
    // Once the pads are gone, seat one is free again.
    EXPECT_FALSE(pad_assigned(0));

    testing::internal::CaptureStdout();
    rescan_gamepads();
    // With no devices, the rescan log is exactly these two lines.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Gamepad] SDL reports 0 joystick(s). enable_gamepad=[1,0,0,0,0]\n"
              "[Gamepad] No joysticks detected. On Windows, plug controller in BEFORE launching, or check that XInput "
              "drivers are installed.\n");
}

TEST_F(VirtualPadTest, ReservedSeatWaitsForItsDevice) {
    const int first = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_BUTTON_MAX);
    const int second = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_BUTTON_MAX);
    pump();
    // Reserving the second pad for seat one makes the rescan skip the first pad for that seat, so
    // the first pad ends up in seat two.
    reserved_pad_device[0] = SDL_JoystickGetDeviceInstanceID(second);
    testing::internal::CaptureStdout();
    rescan_gamepads();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pad_slots[0].instance_id, SDL_JoystickGetDeviceInstanceID(second));
    EXPECT_EQ(pad_slots[1].instance_id, SDL_JoystickGetDeviceInstanceID(first));
    // reserved_pad_device is global, so it is cleared before the next test runs.
    reserved_pad_device[0] = -1;
    SDL_JoystickDetachVirtual(second);
    SDL_JoystickDetachVirtual(first);
    pump();
}

TEST_F(VirtualPadTest, EventWatchHandlesQueuedKeys) {
    // With the watch on, SDL_PushEvent alone updates keyboard_bits, with no pump. With the watch
    // off, the key-up stays queued and the bit stays set.
    watch_input_events(true);
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_UP;
    SDL_PushEvent(&event);
    EXPECT_EQ(input_state.keyboard_bits[0], kPadUp);
    watch_input_events(false);
    event.type = SDL_KEYUP;
    SDL_PushEvent(&event);
    EXPECT_EQ(input_state.keyboard_bits[0], kPadUp);
    // Removes the unhandled key-up so it cannot reach the next test.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}
