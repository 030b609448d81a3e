// Keyboard hotkeys, gamepad bindings, the per-frame joypad words and the pad
// gestures, driven without devices (pads through their slots).
#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "app/stream_capture.h"
#include "guest/scheduler.h"
#include "host/config.h"
#include "host/config_bindings.h"
#include "host/console_control.h"
#include "host/gamepads.h"
#include "host/hotkeys.h"
#include "host/input_commands.h"
#include "host/input_events.h"
#include "host/input_gestures.h"
#include "host/input_pad_bindings.h"
#include "host/input_setup.h"
#include "host/input_state.h"
#include "host/keybinds.h"
#include "machine/cpu_registers.h"
#include "machine/machine.h"

namespace {

// An arbitrary instance id; pad events carrying it reach the seat whose slot holds it, with no
// device behind it.
constexpr int32_t kPadId = 4242;

// Default settings and tables, no devices, no overlay.
class InputTest : public ::testing::Test {
protected:
    // Resets every global the input code reads, then install_input_bindings rebuilds the hotkey
    // and pad tables from these defaults, so it must run last.
    void SetUp() override {
        settings_restore_defaults(g_settings);
        clear_binding_table(g_config_bindings.keymap);
        clear_binding_table(g_config_bindings.gamepad);
        alt_state_keys = false;
        player_seats = 2;
        host_flags = HostFlags{};
        host_command_hooks = HostCommandHooks{};
        config_dirty = false;
        hotkey_defaults = HotkeyDefaults{};
        // Each slot is seated to its own player and has no instance id, so it is unplugged.
        for (int seat = 0; seat < kPadSlots; seat++) pad_slots[seat] = PadSlot{.player = seat};
        clear_input_state();
        set_overlay_open(false);
        keybinds_set_defaults(keybinds);
        rewind_gesture = launcher_gesture = PadGesture{};
        install_input_bindings();
    }

    // Returns the command bound to the keycode under the given modifiers, or 0 when nothing is
    // bound.
    static uint16_t key(SDL_Keycode keycode, uint16_t mods = KMOD_NONE) { return key_command(keycode, mods); }

    static void key_event(SDL_Keycode keycode, bool down, uint16_t mods = KMOD_NONE, bool repeat = false) {
        SDL_Event event = {};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.sym = keycode;
        event.key.keysym.mod = mods;
        event.key.repeat = repeat;
        // input_handle_event returns true for the key events it consumes; other events return
        // false.
        EXPECT_TRUE(input_handle_event(event));
    }

    // A pad on seat `seat` without a device behind it.
    static void plug_fake_pad(int seat, int32_t id = kPadId) { pad_slots[seat].instance_id = id; }

    // With no scancodes held, the word comes only from keyboard_bits, pad_bits, sticks and the
    // script bits.
    static uint32_t frame_bits(uint32_t script = 0) {
        static const uint8_t no_keys[SDL_NUM_SCANCODES] = {};
        return input_frame_from(no_keys, SDL_NUM_SCANCODES, script).input_bits;
    }
};

}  // namespace

TEST_F(InputTest, DefaultKeyTable) {
    struct Case {
        SDL_Keycode keycode;
        uint16_t mods;
        uint16_t command;
    };
    // Commands 1 to 12 are player 1's buttons in order. F1 to F10 are load slots from 25 (F10
    // gives 34), and Shift+F1 to Shift+F10 are save slots from 45 (Shift+F10 gives 54). Left and
    // right modifiers count the same, and unbound combinations give 0.
    const Case cases[] = {
        {SDLK_UP, 0, 1}, {SDLK_DOWN, 0, 2}, {SDLK_LEFT, 0, 3}, {SDLK_RIGHT, 0, 4},
        {SDLK_RSHIFT, KMOD_RSHIFT, 5},  // a Shift key does not hold Shift itself
        {SDLK_RETURN, 0, 6}, {SDLK_x, 0, 7}, {SDLK_z, 0, 8}, {SDLK_s, 0, 9}, {SDLK_a, 0, 10},
        {SDLK_c, 0, 11}, {SDLK_v, 0, 12},
        {SDLK_F1, 0, 25}, {SDLK_F7, 0, 31}, {SDLK_F10, 0, 34}, {SDLK_F1, KMOD_LSHIFT, 45}, {SDLK_F10, KMOD_RSHIFT, 54},
        {SDLK_RETURN, KMOD_LALT, kCommandFullscreen}, {SDLK_r, KMOD_RCTRL, kCommandReset}, {SDLK_p, KMOD_LSHIFT, kCommandPause},
        {SDLK_p, 0, kCommandPauseDimmed}, {SDLK_TAB, 0, kCommandTurbo}, {SDLK_f, 0, kCommandDisplayPerf},
        {SDLK_r, 0, kCommandToggleRenderer}, {SDLK_w, KMOD_RALT, kCommandToggleWidescreen}, {SDLK_KP_PLUS, 0, kCommandVolumeUp},
        {SDLK_KP_MINUS, 0, kCommandVolumeDown}, {SDLK_F11, 0, kCommandSaveStateMenu}, {SDLK_F12, 0, kCommandRewind},
        {SDLK_l, KMOD_LCTRL, 0}, {SDLK_UP, KMOD_LCTRL, 0}, {SDLK_w, 0, 0}, {SDLK_F11, KMOD_LSHIFT, 0},
        {SDLK_UP, KMOD_NUM | KMOD_CAPS, 1},  // lock keys are no modifiers
    };
    for (const Case& c : cases)
        EXPECT_EQ(key(c.keycode, c.mods), c.command) << SDL_GetKeyName(c.keycode) << " mods " << c.mods;
    // Keycodes beyond the packed range never match.
    EXPECT_EQ(key(0x200), 0);
    // Both a plain keycode and a scancode keycode at 0x200 fall outside what the packing holds, so
    // they never match.
    EXPECT_EQ(key(SDLK_SCANCODE_MASK | 0x200), 0);
    // A scancode keycode packs as its scancode plus kPackedScancodeKey, with the modifier bits
    // ORed in.
    EXPECT_EQ(pack_key(SDLK_F1, kPackedShift), 0x3A | kPackedScancodeKey | kPackedShift);
}

TEST_F(InputTest, TitleSwitchesChangeTheDefaults) {
    hotkey_defaults.alt_state_keys = true;
    hotkey_defaults.in_game_launcher = true;
    // Clearing and reparsing every binding key range from default_key_list rebuilds the table
    // under the title switches, without install_input_bindings.
    clear_hotkeys();
    for (int i = 0; i < kBindingKeyCount; i++)
        parse_key_list(default_key_list(i), kBindingKeyRanges[i].first, kBindingKeyRanges[i].count);
    EXPECT_EQ(key(SDLK_F11), kCommandLoadFirst + 6);
    EXPECT_EQ(key(SDLK_F12), kCommandLoadFirst + 7);
    EXPECT_EQ(key(SDLK_F7), kCommandSaveStateMenu);
    EXPECT_EQ(key(SDLK_F8), kCommandRewind);
    EXPECT_EQ(key(SDLK_l, KMOD_LCTRL), kCommandOpenLauncher);
    // A former F7 / F8 binding of slots 7 and 8 moves to F11 / F12.
    clear_hotkeys();
    // In an eight-entry load list, F7 and F8 for slots 7 and 8 are read as F11 and F12, so F8 ends
    // up unbound.
    parse_key_list("F1,F2,F3,F4,F5,F6,F7,F8", kCommandLoadFirst, kSlotCount);
    EXPECT_EQ(key(SDLK_F11), kCommandLoadFirst + 6);
    EXPECT_EQ(key(SDLK_F8), 0);
}

TEST_F(InputTest, ConfigValuesReplaceOnlyTheirKeys) {
    // The empty middle entry leaves save slot 2 unbound but keeps its position, so Shift+F3 still
    // lands on slot 3.
    g_config_bindings.keymap.value[binding_key_index("Save")] = "Shift+F1, ,Shift+F3";
    g_config_bindings.keymap.given[binding_key_index("Save")] = true;
    g_config_bindings.keymap.value[binding_key_index("Turbo")] = "Left Ctrl";
    g_config_bindings.keymap.given[binding_key_index("Turbo")] = true;
    g_config_bindings.keymap.value[binding_key_index("ControlsP3")] = "i,k,j,l";
    g_config_bindings.keymap.given[binding_key_index("ControlsP3")] = true;
    // Only entries marked given replace their keys; Turbo's Tab binding is dropped in favour of
    // Left Ctrl.
    install_keymap_bindings();
    EXPECT_EQ(key(SDLK_F1, KMOD_LSHIFT), kCommandSaveFirst);
    EXPECT_EQ(key(SDLK_F2, KMOD_LSHIFT), 0);
    EXPECT_EQ(key(SDLK_F3, KMOD_LSHIFT), kCommandSaveFirst + 2);
    EXPECT_EQ(key(SDLK_TAB), 0);
    EXPECT_EQ(key(SDLK_LCTRL, KMOD_LCTRL), kCommandTurbo);  // Ctrl alone carries no Ctrl bit
    EXPECT_EQ(key(SDLK_k), kCommandPlayer3First + 1);
    EXPECT_EQ(key(SDLK_F1), kCommandLoadFirst);  // untouched keys keep their defaults
}

TEST_F(InputTest, KeyListSyntax) {
    clear_hotkeys();
    StreamCapture err;
    // None and (unbound) skip a position. The unknown name is reported and ends the list, so F5 is
    // never bound.
    parse_key_list("F1,None,(unbound),Bogus Key,F5", kCommandLoadFirst, kSlotCount);
    parse_key_list("ctrl+ALT+shift+x", kCommandReset, 1);
    // Shift+= is turned into Keypad +, which then collides with the first entry and is reported as
    // a duplicate.
    parse_key_list("Keypad +,Shift+=", kCommandVolumeUp, 1);   // the former default migrates
    parse_key_list("Shift+-", kCommandVolumeDown, 1);
    // F1 already holds load slot 1, so Pause's F1 is refused as a duplicate and F1 keeps Load.
    parse_key_list("F1", kCommandPause, 1);
    // Thirteen names for twelve buttons: the thirteenth is dropped without a message.
    parse_key_list("a,b,c,d,e,f,g,h,i,j,k,l,m", kCommandPlayer2First, kButtonsPerPlayer);
    EXPECT_EQ(err.err(), "Unknown key: 'Bogus Key'\nDuplicate key: 'Keypad +'\nDuplicate key: 'F1'\n");
    EXPECT_EQ(key(SDLK_F1), kCommandLoadFirst);
    EXPECT_EQ(key(SDLK_F5), 0);  // the unknown name ended the list
    EXPECT_EQ(key(SDLK_x, KMOD_LCTRL | KMOD_LALT | KMOD_LSHIFT), kCommandReset);
    EXPECT_EQ(key(SDLK_KP_PLUS), kCommandVolumeUp);
    EXPECT_EQ(key(SDLK_KP_MINUS), kCommandVolumeDown);
    EXPECT_EQ(key(SDLK_l), kCommandPlayer2First + 11);
    EXPECT_EQ(key(SDLK_m), 0);  // beyond the twelve buttons
}

TEST_F(InputTest, SaveStateMenuAndRewindWinOverSlotsInEitherOrder) {
    clear_hotkeys();
    const uint16_t f11 = pack_key(SDLK_F11, 0);
    EXPECT_TRUE(bind_key(f11, kCommandSaveStateMenu));
    // A slot bind reports success here, yet the lookup below shows the menu still owns the key.
    EXPECT_TRUE(bind_key(f11, kCommandLoadFirst + 10));
    EXPECT_EQ(hotkey_lookup(f11), kCommandSaveStateMenu);
    clear_hotkeys();
    EXPECT_TRUE(bind_key(f11, kCommandLoadFirst + 10));
    // In the other order the menu replaces the slot, so the menu and rewind win over slots
    // whichever comes first.
    EXPECT_TRUE(bind_key(f11, kCommandSaveStateMenu));
    EXPECT_EQ(hotkey_lookup(f11), kCommandSaveStateMenu);
    EXPECT_TRUE(bind_key(f11, kCommandSaveFirst));
    // Any binding that is neither a slot nor the menu is refused on a taken key, and packed key 0
    // is refused outright.
    EXPECT_FALSE(bind_key(f11, kCommandRewind));   // menu and rewind do not replace each other
    EXPECT_FALSE(bind_key(f11, kCommandPause));
    EXPECT_EQ(hotkey_lookup(f11), kCommandSaveStateMenu);
    EXPECT_FALSE(bind_key(0, kCommandPause));
    // Many keys in one bucket chain.
    for (uint16_t i = 1; i < 0x200; i++) bind_key(i, kCommandPause);
    EXPECT_EQ(hotkey_lookup(uint16_t(0x1FF)), kCommandPause);
    EXPECT_EQ(hotkey_lookup(f11), kCommandSaveStateMenu);
}

TEST_F(InputTest, KeyEventsDriveButtonsAndCommands) {
    key_event(SDLK_UP, true);
    key_event(SDLK_x, true);
    EXPECT_EQ(input_state.keyboard_bits[0], kPadUp | kPadA);
    key_event(SDLK_UP, false);
    EXPECT_EQ(input_state.keyboard_bits[0], kPadA);

    key_event(SDLK_TAB, true);
    EXPECT_TRUE(host_flags.turbo);
    key_event(SDLK_TAB, false);
    EXPECT_FALSE(host_flags.turbo);

    // Toggles act on each press, auto-repeat included, never on release.
    key_event(SDLK_p, true, KMOD_LSHIFT);
    EXPECT_TRUE(host_flags.paused);
    key_event(SDLK_p, true, KMOD_LSHIFT, true);
    EXPECT_FALSE(host_flags.paused);
    key_event(SDLK_p, false, KMOD_LSHIFT);
    EXPECT_FALSE(host_flags.paused);

    int opened = 0;
    // The hooks are assigned captureless lambdas, so test locals are reached through statics.
    static int* counter;
    counter = &opened;
    host_command_hooks.open_save_state_menu = [] { ++*counter; };
    key_event(SDLK_F11, true);
    key_event(SDLK_F11, false);
    EXPECT_EQ(opened, 1);

    static int slot_loaded;
    slot_loaded = -1;
    host_command_hooks.load_slot = [](int slot) {
        slot_loaded = slot;
        return true;
    };
    key_event(SDLK_F3, true);
    // The hook receives a zero-based slot, so F3 gives 2.
    EXPECT_EQ(slot_loaded, 2);

    SDL_Event other = {};
    other.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(input_handle_event(other));
}

TEST_F(InputTest, SettingCommands) {
    static int run_ahead_calls;
    run_ahead_calls = 0;
    host_command_hooks.run_ahead_changed = [] { run_ahead_calls++; };
    // One more frame each press, and from 4 (or a configured value above it) back to off.
    const struct {
        int before, after;
    } toggles[] = {{0, 1}, {3, 4}, {4, 0}, {7, 0}, {-7, 0}, {INT_MAX, 0}, {INT_MIN, 0}};
    for (const auto& toggle : toggles) {
        g_settings.run_ahead = toggle.before;
        run_command(kCommandToggleRunAhead, true);
        EXPECT_EQ(g_settings.run_ahead, toggle.after) << toggle.before;
    }
    EXPECT_EQ(run_ahead_calls, 7);
    EXPECT_TRUE(config_dirty);

    g_settings.vsync = 2;
    // vsync 2 (adaptive) goes to 0, then 0 goes to 1; a release (false) leaves it alone.
    run_command(kCommandToggleVSync, true);
    EXPECT_EQ(g_settings.vsync, 0);
    run_command(kCommandToggleVSync, true);
    EXPECT_EQ(g_settings.vsync, 1);
    run_command(kCommandToggleVSync, false);
    EXPECT_EQ(g_settings.vsync, 1);

    g_settings.volume = 98;
    config_dirty = false;
    // Volume steps clamp at 100 and at 0, and each change marks the config dirty.
    run_command(kCommandVolumeUp, true);
    EXPECT_EQ(g_settings.volume, 100);
    EXPECT_TRUE(config_dirty);
    g_settings.volume = 3;
    run_command(kCommandVolumeDown, true);
    EXPECT_EQ(g_settings.volume, 0);

    testing::internal::CaptureStdout();
    g_settings.new_renderer = 0;
    run_command(kCommandToggleRenderer, true);
    run_command(kCommandToggleWidescreen, true);
    // Command 0 is a no-op and prints nothing.
    run_command(0, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "New renderer = 1\nWidescreen is a per-title presentation setting; see the launcher's Mods page.\n");
}

TEST_F(InputTest, KeymapDump) {
    testing::internal::CaptureStdout();
    // The dump probes a fixed set of keys per command and reports a command as unbound when none
    // of them is bound to it.
    print_keymap_dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[keymap] VolumeUp = Keypad +\n[keymap] VolumeDown = Keypad -\n[keymap] SaveStateMenu = F11\n"
              "[keymap] Rewind = F12\n[keymap] Screenshot = (unbound among the probed keys)\n"
              "[keymap] DisplayPerf = f\n[keymap] Pause = Shift+p\n[keymap] Reset = Ctrl+r\n"
              "[keymap] OpenLauncher = (unbound among the probed keys)\n");
}

TEST_F(InputTest, PadBindingsHonourHeldButtonsAndLatch) {
    // Spaces around names and separators are ignored. With Back held, South resolves to load slot
    // 1, and extra held buttons such as Start still match.
    parse_button_list(" Back + A , Back+Start+A", kCommandLoadFirst, 1);
    parse_button_list("Guide", kCommandTurbo, 1);
    // By default South is player 1's B, which is button index 7.
    EXPECT_EQ(pad_command(0, kPadButtonSouth, 1u << kPadButtonSouth), kCommandPlayer1First + 7);  // B
    const uint32_t back = 1u << kPadButtonBack, start = 1u << kPadButtonStart, south = 1u << kPadButtonSouth;
    EXPECT_EQ(pad_command(0, kPadButtonSouth, back | south), kCommandLoadFirst);
    EXPECT_EQ(pad_command(0, kPadButtonSouth, back | start | south), kCommandLoadFirst);  // most held first
    EXPECT_EQ(pad_command(1, kPadButtonSouth, south), kCommandPlayer2First + 7);
    // Seat 2 is beyond player_seats, so it gets no default layout.
    EXPECT_EQ(pad_command(2, kPadButtonSouth, south), 0);  // only seats in use get the default layout

    plug_fake_pad(0);
    static int loads;
    loads = 0;
    host_command_hooks.load_slot = [](int) {
        loads++;
        return true;
    };
    pad_button_event(kPadId, kPadButtonBack, true);
    EXPECT_EQ(input_state.pad_bits[0], kPadSelect);
    // The combo fires the load hook once and adds no B bit to the pad word.
    pad_button_event(kPadId, kPadButtonSouth, true);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(input_state.pad_bits[0], kPadSelect);
    pad_button_event(kPadId, kPadButtonBack, false);
    // The load latched on South is what this release ends, so no stale B is released.
    pad_button_event(kPadId, kPadButtonSouth, false);  // releases the latched load, not B
    EXPECT_EQ(input_state.pad_bits[0], 0);
    pad_button_event(kPadId, kPadButtonSouth, true);
    // A second down event with no change is dropped, so no extra press occurs.
    pad_button_event(kPadId, kPadButtonSouth, true);   // no change: ignored
    EXPECT_EQ(input_state.pad_bits[0], kPadB);
    pad_button_event(kPadId, kPadButtonSouth, false);

    // With an overlay open, pad commands other than buttons are held back.
    set_overlay_open(true);
    // While an overlay is open, the Guide turbo command is held back; buttons still pass.
    pad_button_event(kPadId, kPadButtonGuide, true);
    EXPECT_FALSE(host_flags.turbo);
    pad_button_event(kPadId, kPadButtonGuide, false);
    set_overlay_open(false);
    pad_button_event(kPadId, kPadButtonGuide, true);
    EXPECT_TRUE(host_flags.turbo);
    pad_button_event(kPadId, kPadButtonGuide, false);
    EXPECT_FALSE(host_flags.turbo);
}

TEST_F(InputTest, ButtonListSyntaxAndPlayers) {
    clear_pad_bindings();
    StreamCapture err;
    // The unknown Bogus is reported and its entry skipped, which unbinds South. B takes index 1,
    // the empty entry skips 2, dpadup takes 3 and L2, the left trigger, takes 4.
    parse_button_list("Bogus+A, B, , dpadup, L2", kCommandPlayer1First, kButtonsPerPlayer);
    parse_button_list("rb", kCommandPlayer3First + 11, 1);
    parse_button_list("X", kCommandPlayer2First, 1);
    EXPECT_EQ(err.err(), "Unknown gamepad button: 'Bogus'\n");
    EXPECT_EQ(pad_command(0, kPadButtonSouth, 1u << kPadButtonSouth), 0);
    EXPECT_EQ(pad_command(0, kPadButtonEast, 1u << kPadButtonEast), kCommandPlayer1First + 1);
    EXPECT_EQ(pad_command(0, kPadButtonDpadUp, 1u << kPadButtonDpadUp), kCommandPlayer1First + 3);
    EXPECT_EQ(pad_command(0, kPadButtonLeftTrigger, 1u << kPadButtonLeftTrigger), kCommandPlayer1First + 4);
    EXPECT_EQ(pad_command(2, kPadButtonRightShoulder, 1u << kPadButtonRightShoulder), kCommandPlayer3First + 11);
    EXPECT_EQ(pad_command(1, kPadButtonWest, 1u << kPadButtonWest), kCommandPlayer2First);
    // Aliases such as lb, R1 and Y map to the shoulder and face buttons, and an unknown name gives
    // -1.
    EXPECT_EQ(pad_button_index("lb"), kPadButtonLeftShoulder);
    EXPECT_EQ(pad_button_index("R1"), kPadButtonRightShoulder);
    EXPECT_EQ(pad_button_index("Y"), kPadButtonNorth);
    EXPECT_EQ(pad_button_index("Z"), -1);
}

TEST_F(InputTest, TriggersHaveHysteresis) {
    parse_button_list("R2", kCommandPlayer1First + 11, 1);
    plug_fake_pad(0);
    struct Step {
        int16_t value;
        uint16_t bits;
    };
    // R2 presses at 16000 and releases only below 12000. In between the previous state holds:
    // 14000 from released stays off, 13000 after a press stays on, and 15999 after the release
    // stays off.
    const Step steps[] = {{0, 0}, {14000, 0}, {16000, kPadR}, {13000, kPadR}, {12000, kPadR}, {11999, 0}, {15999, 0}};
    for (const Step& step : steps) {
        pad_axis_event(kPadId, 5, step.value);
        EXPECT_EQ(input_state.pad_bits[0], step.bits) << step.value;
    }
}

TEST(StickDirections, EightSectorsAndDeadZone) {
    struct Case {
        int x, y;
        uint8_t bits;
    };
    const Case cases[] = {
        {0, -32767, kPadUp}, {32767, 0, kPadRight}, {0, 32767, kPadDown}, {-32768, 0, kPadLeft},
        {20000, -20000, kPadUp | kPadRight}, {20000, 20000, kPadRight | kPadDown},
        {-20000, 20000, kPadDown | kPadLeft}, {-20000, -20000, kPadLeft | kPadUp},
        {30000, -10000, kPadRight}, {30000, -14000, kPadUp | kPadRight},
        {10000, 30000, kPadDown}, {-14000, 30000, kPadDown | kPadLeft},
        {2000, 2000, 0}, {0, 0, 0}, {3277, 0, kPadRight},
    };
    // Directions come from eight sectors with a dead zone of 3277, where exactly 3277 counts.
    // (30000, -10000) is only Right, while (30000, -14000) adds Up.
    for (const Case& c : cases) EXPECT_EQ(stick_direction_bits(c.x, c.y, 3277), c.bits) << c.x << "," << c.y;
}

TEST_F(InputTest, FrameWordCombinesSourcesAndCancelsOpposites) {
    plug_fake_pad(0);
    pad_axis_event(kPadId, 0, 32767);   // stick right
    input_state.pad_bits[0] = kPadLeft | kPadA;
    input_state.pad_bits[1] = kPadUp | kPadDown | kPadX;
    uint32_t bits = frame_bits();
    // Player 1 sits in the low 12 bits and player 2 in the next 12; presence flags are separate
    // bits. Left from the pad and Right from the stick cancel out.
    EXPECT_EQ(bits & 0xFFF, kPadA);  // Left from the pad and Right from the stick cancel
    EXPECT_EQ((bits >> 12) & 0xFFF, kPadX);
    EXPECT_TRUE(bits & kFramePlayer1Present);
    // Only seat 0 has a pad plugged in, so only player 1 is present.
    EXPECT_FALSE(bits & kFramePlayer2Present);

    // Script input joins players 1 and 2 and may mark them present.
    bits = frame_bits(kPadStart | uint32_t(kPadB) << 12 | kFramePlayer2Present);
    EXPECT_EQ(bits & 0xFFF, kPadA | kPadStart);
    EXPECT_EQ((bits >> 12) & 0xFFF, kPadX | kPadB);
    EXPECT_TRUE(bits & kFramePlayer2Present);

    pad_slots[0] = PadSlot{.player = 0};
    g_settings.input_source[0] = 0;
    input_state.pad_bits[0] = 0;
    // With seat 0 unplugged and input_source 0, player 1 gives nothing, but player 2's pad_bits
    // still reach the word.
    EXPECT_EQ(frame_bits(), uint32_t(kPadX) << 12);
    plug_fake_pad(1);
    EXPECT_TRUE(frame_bits() & kFramePlayer2Present);
}

TEST_F(InputTest, HeldButtonsAreWithheldAfterAnOverlayCloses) {
    input_state.pad_bits[0] = kPadA | kPadB;
    set_overlay_open(true);
    set_overlay_open(false);
    // Buttons held when the overlay closes are masked until released, and a button pressed
    // afterwards passes at once.
    EXPECT_EQ(frame_bits() & 0xFFF, 0u);
    input_state.pad_bits[0] = kPadB | kPadY;   // A released, B still held, Y new
    EXPECT_EQ(frame_bits() & 0xFFF, kPadY);
    input_state.pad_bits[0] = kPadA | kPadY;   // A pressed again reaches the game
    EXPECT_EQ(frame_bits() & 0xFFF, kPadA | kPadY);
    input_state.pad_bits[0] = kPadA | kPadB | kPadY;
    EXPECT_EQ(frame_bits() & 0xFFF, kPadA | kPadB | kPadY);
}

TEST_F(InputTest, KeyboardPlayersFollowTheirSources) {
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    keys[SDL_SCANCODE_X] = 1;
    keys[SDL_SCANCODE_I] = 1;
    keybinds.scancode[2][0] = SDL_SCANCODE_I;   // player 3's a
    // The poll clears keyboard_bits of players 1 and 2 but keeps those of later players.
    input_state.keyboard_bits[0] = kPadL;        // [KeyMap] bits of players 1, 2 do not outlive the poll
    input_state.keyboard_bits[2] = kPadR;        // player 3 keeps them
    player_seats = 8;
    g_settings.input_source[1] = 2;
    g_settings.input_source[2] = 1;
    poll_keyboard_players(keys, SDL_NUM_SCANCODES);
    EXPECT_EQ(input_state.keybinds_bits[0], kPadA);
    EXPECT_EQ(input_state.keybinds_bits[1], 0);   // a gamepad-sourced player 2 ignores the keyboard
    EXPECT_EQ(input_state.keybinds_bits[2], kPadA);
    EXPECT_EQ(input_state.keyboard_bits[0], 0);
    EXPECT_EQ(input_state.keyboard_bits[2], kPadR);
    g_settings.input_source[0] = 2;
    poll_keyboard_players(keys, SDL_NUM_SCANCODES);
    EXPECT_EQ(input_state.keybinds_bits[0], kPadA);
    // Player 1 still reads the keyboard with source 2, but with source 0 it gives nothing.
    g_settings.input_source[0] = 0;
    poll_keyboard_players(keys, SDL_NUM_SCANCODES);
    EXPECT_EQ(input_state.keybinds_bits[0], 0);
}

TEST_F(InputTest, PlayersBeyondTwoReachTheMachineSeats) {
    // seat_bits live on main_machine, so a machine must exist before frame_bits.
    ASSERT_NE(machine_setup(nullptr, 0), nullptr);
    set_multitap(*main_machine, 0, true);   // five seats
    player_seats = 8;
    input_state.keyboard_bits[2] = kPadUp | kPadDown | kPadA;
    input_state.pad_bits[4] = kPadB;
    input_state.pad_bits[5] = kPadX;        // a sixth seat the machine does not have
    frame_bits();
    // Player 3's Up and Down cancel, leaving A on seat 2; seat 5 does not exist with five seats
    // and stays 0.
    EXPECT_EQ(main_machine->ports.seat_bits[2], kPadA);
    EXPECT_EQ(main_machine->ports.seat_bits[4], kPadB);
    EXPECT_EQ(main_machine->ports.seat_bits[5], 0);
    set_multitap(*main_machine, 0, false);
}

TEST_F(InputTest, GesturesParseAndFireOncePerHold) {
    StreamCapture err;
    const PadGesture lone = parse_gesture("Select", "Select+L3", "launcher", "LauncherGesture");
    const PadGesture none = parse_gesture("None", "Select+R3", "rewind", "RewindGesture");
    const PadGesture bad = parse_gesture("start+jump", "Select+R3", "rewind", "RewindGesture");
    const PadGesture spaced = parse_gesture("  L  r+start ", "Select+R3", "rewind", "RewindGesture");
    const PadGesture empty = parse_gesture("", "Select+R3", "rewind", "RewindGesture");
    // A lone Select is rejected for its fallback, None disables the gesture, and an unknown button
    // logs twice before the fallback. Runs of spaces also separate names, and an empty text
    // quietly takes the fallback.
    EXPECT_EQ(err.err(),
              "[launcher] \"Select\" is not a usable gesture; using Select+L3\n"
              "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n"
              "[rewind] unknown button \"jump\" in [Controller] RewindGesture\n"
              "[rewind] \"start+jump\" is not a usable gesture; using Select+R3\n");
    EXPECT_TRUE(lone.enabled);
    EXPECT_EQ(lone.snes_bits, kPadSelect);
    EXPECT_EQ(lone.stick_clicks, 1u << kPadButtonLeftStick);
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(bad.stick_clicks, 1u << kPadButtonRightStick);
    EXPECT_EQ(spaced.snes_bits, kPadL | kPadR | kPadStart);
    EXPECT_EQ(spaced.stick_clicks, 0u);
    EXPECT_EQ(empty.snes_bits, kPadSelect);

    // With empty texts and false, the rewind gesture takes its default and the launcher gesture
    // stays off.
    configure_gestures("", "", false);
    EXPECT_TRUE(rewind_gesture.enabled);
    EXPECT_FALSE(launcher_gesture.enabled);

    static int rewinds;
    rewinds = 0;
    host_command_hooks.open_rewind = [] { rewinds++; };
    plug_fake_pad(0);
    pad_button_event(kPadId, kPadButtonBack, true);       // Select
    EXPECT_FALSE(input_frame_from(nullptr, 0, 0).gesture_opened);
    pad_button_event(kPadId, kPadButtonRightStick, true); // R3
    // The gesture fires once when Select+R3 is completed, not again while held, and again after R3
    // is pressed anew.
    EXPECT_TRUE(input_frame_from(nullptr, 0, 0).gesture_opened);
    EXPECT_FALSE(input_frame_from(nullptr, 0, 0).gesture_opened);
    pad_button_event(kPadId, kPadButtonRightStick, false);
    EXPECT_FALSE(input_frame_from(nullptr, 0, 0).gesture_opened);
    pad_button_event(kPadId, kPadButtonRightStick, true);
    EXPECT_TRUE(input_frame_from(nullptr, 0, 0).gesture_opened);
    // The open_rewind hook runs on each firing, twice here.
    EXPECT_EQ(rewinds, 2);
}
