/*
 * Parses pad gesture settings into masks of joypad bits and L3/R3 clicks, and reports each gesture
 * once per hold. parse_gesture falls back to a default text when the setting names an unknown
 * button or fewer than two distinct buttons; configure_gestures fills the two global gestures that
 * input_frame checks each frame through gesture_fires.
 */
#include "host/input_gestures.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "host/input_commands.h"
#include "host/input_pad_bindings.h"

PadGesture rewind_gesture;
PadGesture launcher_gesture;

namespace {

struct GestureName {
    const char* name;
    uint16_t snes_bit;
    uint32_t click;
};
// Names match case-insensitively; "select" and "back" share a bit, and "l3"/"r3" set a stick click
// instead of a joypad bit.
constexpr GestureName kGestureNames[] = {
    {"b", kPadB, 0}, {"y", kPadY, 0}, {"select", kPadSelect, 0}, {"back", kPadSelect, 0},
    {"start", kPadStart, 0}, {"up", kPadUp, 0}, {"down", kPadDown, 0}, {"left", kPadLeft, 0},
    {"right", kPadRight, 0}, {"a", kPadA, 0}, {"x", kPadX, 0}, {"l", kPadL, 0}, {"r", kPadR, 0},
    {"l3", 0, 1u << kPadButtonLeftStick}, {"r3", 0, 1u << kPadButtonRightStick},
};

// Parses without messages; false names the first unknown word in `unknown`.
bool parse_names(const char* text, PadGesture& gesture, int& buttons, std::string& unknown) {
    gesture = {};
    buttons = 0;
    std::string word;
    // The trailing space flushes the last word through the separator branch.
    const std::string input = std::string(text) + " ";
    for (char c : input) {
        if (c != '+' && c != ' ' && c != '\t') {
            word += c;
            continue;
        }
        if (word.empty()) continue;
        const GestureName* match = nullptr;
        for (const GestureName& name : kGestureNames)
            if (strcasecmp(name.name, word.c_str()) == 0) match = &name;
        if (!match) {
            unknown = word;
            return false;
        }
        // A button counts toward `buttons` only the first time it appears, e.g. "Select+select+R3"
        // gives 2.
        if (!(gesture.snes_bits & match->snes_bit) && !(gesture.stick_clicks & match->click)) buttons++;
        gesture.snes_bits |= match->snes_bit;
        gesture.stick_clicks |= match->click;
        word.clear();
    }
    // Text with no words still yields an enabled gesture with zero buttons, which parse_gesture
    // rejects.
    gesture.enabled = true;
    return true;
}

}  // namespace

PadGesture parse_gesture(const char* text, const char* fallback, const char* label, const char* key) {
    // A null or empty setting takes the fallback.
    const char* given = text && *text ? text : fallback;
    if (strcasecmp(given, "none") == 0) {
        fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", label, key);
        return {};
    }
    PadGesture gesture;
    int buttons = 0;
    std::string unknown;
    const bool known = parse_names(given, gesture, buttons, unknown);
    // e.g. "Start" alone has one button and falls back.
    if (known && buttons >= 2) return gesture;
    if (!known) fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", label, unknown.c_str(), key);
    fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", label, given, fallback);
    // The fallback is parsed without the two-button check or messages.
    parse_names(fallback, gesture, buttons, unknown);
    return gesture;
}

void configure_gestures(const char* rewind_text, const char* launcher_text, bool in_game_launcher) {
    rewind_gesture = parse_gesture(rewind_text, "Select+R3", "rewind", "RewindGesture");
    launcher_gesture =
        in_game_launcher ? parse_gesture(launcher_text, "Select+L3", "launcher", "LauncherGesture") : PadGesture{};
}

bool gesture_fires(PadGesture& gesture, uint16_t player1_bits, uint32_t slot1_held) {
    if (!gesture.enabled) return false;
    // Extra held buttons do not stop a match; only every required bit and click must be down.
    const bool held = (player1_bits & gesture.snes_bits) == gesture.snes_bits &&
                      (slot1_held & gesture.stick_clicks) == gesture.stick_clicks;
    if (!held) {
        // Releasing any part re-arms the gesture.
        gesture.fired = false;
        return false;
    }
    if (gesture.fired) return false;
    gesture.fired = true;
    return true;
}
