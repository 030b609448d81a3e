#pragma once
// Pad gestures: a held combination on player 1 that opens the rewind
// filmstrip or the in-game launcher.
#include <cstdint>

struct PadGesture {
    bool enabled;
    uint16_t snes_bits;      // joypad bits that must be held
    uint32_t stick_clicks;   // pad button mask of L3/R3 on pad slot 1
    bool fired;              // waits for a release before firing again
};

extern PadGesture rewind_gesture;
extern PadGesture launcher_gesture;

// Parses `text` (names joined by "+" or spaces, or "none"). A bad gesture
// prints why and falls back to `fallback`. `label` is "rewind" or "launcher",
// `key` the [Controller] key name.
PadGesture parse_gesture(const char* text, const char* fallback, const char* label, const char* key);

// Start-up: the rewind gesture, and the launcher one for titles with an
// in-game launcher (otherwise disabled).
void configure_gestures(const char* rewind_text, const char* launcher_text, bool in_game_launcher);

// True once per hold of the whole combination.
bool gesture_fires(PadGesture& gesture, uint16_t player1_bits, uint32_t slot1_held);
