#pragma once
// Builds the keyboard and gamepad tables from the [KeyMap] and [GamepadMap]
// values the configuration read, with the built-in defaults for keys no file
// mentioned.
void install_input_bindings();
void install_keymap_bindings();
void install_gamepad_bindings();

// Start-up: with the KEYMAP_DUMP setting, prints the key bound to a few actions.
void keymap_dump_if_requested();
