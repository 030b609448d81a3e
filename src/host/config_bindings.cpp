/*
 * Holds the binding key names and the global [KeyMap] and [GamepadMap] tables, with a
 * case-insensitive name lookup and a table reset.
 */
#include "host/config_bindings.h"

#include <strings.h>

const char* const kBindingKeyNames[kBindingKeyCount] = {
    "Controls", "ControlsP2", "ControlsP3", "ControlsP4", "ControlsP5", "ControlsP6",
    "ControlsP7", "ControlsP8", "Load", "Save", "Fullscreen", "Reset",
    "Pause", "PauseDimmed", "Turbo", "WindowBigger", "WindowSmaller", "VolumeUp",
    "VolumeDown", "DisplayPerf", "ToggleRenderer", "ToggleWidescreen", "SaveStateMenu", "Rewind",
    "Screenshot", "OpenLauncher", "ToggleVSync", "ToggleFrameBlend", "ToggleRunAhead",
};

ConfigBindings g_config_bindings;

// This is a linear scan: "controlsp2" finds index 1, and names outside the table give -1.
int binding_key_index(const char* name) {
    for (int i = 0; i < kBindingKeyCount; i++)
        if (strcasecmp(name, kBindingKeyNames[i]) == 0) return i;
    return -1;
}

void clear_binding_table(BindingTable& table) {
    for (int i = 0; i < kBindingKeyCount; i++) {
        table.value[i].clear();
        table.given[i] = false;
    }
}
