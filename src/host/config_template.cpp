/*
 * Produces the default config text. A title descriptor may supply its own template, which is
 * returned unchanged. Otherwise the generic head, one of two save-state key blocks and the tail
 * are joined into a static buffer. The head ends inside the KeyMap section and the tail finishes
 * it, so the chosen state-key block always lands in KeyMap. The block is picked by alt_state_keys.
 */
#include <cstdio>

#include "gen/current_title.h"
#include "host/config.h"

namespace {

constexpr char kTemplateHead[] =
    "[General]\n"
    "# Automatically save state on quit and reload on start\n"
    "Autosave = 0\n"
    "\n"
    "# Disable the SDL_Delay that happens each frame (slightly better\n"
    "# perf if your display is set to exactly 60hz)\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size (Auto or WidthxHeight)\n"
    "WindowSize = Auto\n"
    "\n"
    "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)\n"
    "Fullscreen = 0\n"
    "\n"
    "# Window scale (1=100%, 2=200%, 3=300%, etc.)\n"
    "WindowScale = 3\n"
    "\n"
    "# Use the optimized SNES PPU implementation\n"
    "NewRenderer = 1\n"
    "\n"
    "# Don't keep the aspect ratio\n"
    "IgnoreAspectRatio = 0\n"
    "\n"
    "# Remove the sprite limits per scan line\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "AudioFreq = 32000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 2048\n"
    "\n"
    "[KeyMap]\n"
    "# This section is for system-level shortcuts (save/load state,\n"
    "# fullscreen, pause, etc.). The 12 SNES controller buttons live\n"
    "# in keybinds.ini next to the executable.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n";

// Ten comma-separated Load keys, F1 through F10, with the menu and rewind on F11 and F12.
constexpr char kStandardStateKeys[] =
    "SaveStateMenu = F11\n"
    "Rewind = F12\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n";

// Moves SaveStateMenu and Rewind to F7 and F8, and puts F11 and F12 in their places in the Load
// list, so Load still names ten keys.
constexpr char kAlternativeStateKeys[] =
    "SaveStateMenu = F7\n"
    "Rewind = F8\n"
    "Load = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n";

// Opens with the Save line that closes the KeyMap section, then holds the whole GamepadMap
// section.
constexpr char kTemplateTail[] =
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Enable each player's gamepad slot. SDL_GameController-compatible\n"
    "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect\n"
    "# when plugged in. Set to false to force keyboard-only.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "\n"
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"
    "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"
    "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

// Capacity of the joined template. snprintf silently truncates anything longer.
constexpr int kTemplateSize = 2112;

// One extra byte holds the terminator. The buffer is shared, so each call overwrites the text
// returned by the previous one.
char template_text[kTemplateSize + 1];

}  // namespace

const char* default_config_text() {
    const TitleDescriptor* title = g_title.descriptor;
    // A title template bypasses alt_state_keys entirely.
    if (title && title->config_template) return title->config_template;
    // Rebuilt on every call, so a change to alt_state_keys takes effect at the next call.
    snprintf(template_text, sizeof template_text, "%s%s%s", kTemplateHead,
             alt_state_keys ? kAlternativeStateKeys : kStandardStateKeys, kTemplateTail);
    return template_text;
}
