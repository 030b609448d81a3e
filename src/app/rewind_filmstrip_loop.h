#pragma once
// The rewind filmstrip's own loop: the guest stays frozen while the player
// scrubs through the rewind history and commits to a snapshot or backs out.
#include <cstdint>

// Player 1's pad while the filmstrip is open: new presses of Left and Right
// step older and newer, holding one of them alone repeats after 350 ms and
// then every 90 ms; A commits, B backs out.
struct FilmstripPad {
    uint16_t last = 0;
    int repeat_direction = 0;
    uint32_t next_repeat_ms = 0;
};
constexpr uint32_t kFilmstripFirstRepeatMs = 350, kFilmstripRepeatMs = 90;
// Starts from the buttons held as the filmstrip opens, so they count as no press.
FilmstripPad filmstrip_pad_start(uint16_t held);
void filmstrip_pad(FilmstripPad& pad, uint16_t buttons, uint32_t now_ms);
// Return or Space commit, Escape backs out, Right steps newer, Left older.
void filmstrip_key(const char* key_name);

// Runs while rewind is browsing. A quit request backs out and clears
// `running`. On the way out the sound starts over, the buttons held now are
// kept from the game until released, and the state-change steps run.
void run_rewind_filmstrip(bool& running, const char*& exit_reason);
