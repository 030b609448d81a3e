#pragma once
// Binding keys of [KeyMap] and [GamepadMap] as the configuration files give
// them. The input mapping interprets the values and supplies the defaults of
// keys no file mentions.
#include <string>

constexpr int kBindingKeyCount = 29;

// The binding key names in table order ("Controls", "ControlsP2", ...).
extern const char* const kBindingKeyNames[kBindingKeyCount];

struct BindingTable {
    std::string value[kBindingKeyCount];
    bool given[kBindingKeyCount];
};

struct ConfigBindings {
    BindingTable keymap;    // [KeyMap]
    BindingTable gamepad;   // [GamepadMap]
};

extern ConfigBindings g_config_bindings;

// Index into kBindingKeyNames (case-insensitive), or -1.
int binding_key_index(const char* name);
void clear_binding_table(BindingTable& table);
