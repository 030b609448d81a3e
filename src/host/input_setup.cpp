/*
 * Rebuilds the keyboard hotkey table and the gamepad binding table from the [KeyMap] and
 * [GamepadMap] values in g_config_bindings. Each binding key maps to its command range in
 * kBindingKeyRanges. A keyboard key the configuration did not give falls back to its default key
 * list. A gamepad key it did not give gets the built-in pad layout only when it is a player key
 * for an existing seat; otherwise it stays unbound.
 */
#include "host/input_setup.h"

#include "gen/current_title.h"
#include "host/config.h"
#include "host/config_bindings.h"
#include "host/env_setting.h"
#include "host/hotkeys.h"
#include "host/input_commands.h"
#include "host/input_pad_bindings.h"

void install_keymap_bindings() {
    const TitleDescriptor* title = g_title.descriptor;
    hotkey_defaults.alt_state_keys = alt_state_keys;
    hotkey_defaults.in_game_launcher = title && title->in_game_launcher;
    clear_hotkeys();
    const BindingTable& keymap = g_config_bindings.keymap;
    for (int i = 0; i < kBindingKeyCount; i++) {
        // A value the configuration gave replaces the default list outright, even when that value
        // is empty.
        const char* value = keymap.given[i] ? keymap.value[i].c_str() : default_key_list(i);
        parse_key_list(value, kBindingKeyRanges[i].first, kBindingKeyRanges[i].count);
    }
}

void install_gamepad_bindings() {
    clear_pad_bindings();
    const BindingTable& gamepad = g_config_bindings.gamepad;
    for (int i = 0; i < kBindingKeyCount; i++) {
        // With player_seats 2, for example, only keys 0 and 1 fall back to the default layout when
        // omitted; keys 2..7 are left with no pad bindings.
        if (gamepad.given[i]) parse_button_list(gamepad.value[i].c_str(), kBindingKeyRanges[i].first, kBindingKeyRanges[i].count);
        // Binding keys 0..7 are the Controls keys of players 1..8.
        else if (i < kMaxPlayers && i < player_seats) bind_default_pad_layout(i);
    }
}

void install_input_bindings() {
    install_keymap_bindings();
    install_gamepad_bindings();
}

void keymap_dump_if_requested() {
    if (env_setting("KEYMAP_DUMP")) print_keymap_dump();
}
