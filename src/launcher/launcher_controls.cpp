#include "launcher/launcher_controls.h"

#include <SDL.h>

#include "host/input_commands.h"
#include "host/input_pad_bindings.h"
#include "host/keybinds.h"

namespace {

// Aldmere's actions per SNES button, in command order (Up, Down, Left, Right,
// Select, Start, A, B, X, Y, L, R), with the keybinds.ini slot of each button
// (a, b, x, y, l, r, start, select, up, down, left, right).
struct ActionEntry {
    const char* action;
    int keybind_slot;
};
constexpr ActionEntry kActions[kButtonsPerPlayer] = {
    {"Arriba", 8},          {"Abajo", 9},           {"Izquierda", 10},
    {"Derecha", 11},        {"Inventario", 7},      {"Pausa / Menú", 6},
    {"Acción / Hablar", 0}, {"Saltar / Cancelar", 1}, {"Mapa", 2},
    {"Correr", 3},          {"Objeto anterior", 4}, {"Objeto siguiente", 5},
};

std::string pad_button_for(uint16_t command) {
    for (int button = 0; button < kPadButtonCount; button++)
        if (pad_command(0, button, 0) == command) return pad_button_name(button);
    return "-";
}

}  // namespace

std::vector<ControlRow> player1_controls() {
    std::vector<ControlRow> rows;
    for (int i = 0; i < kButtonsPerPlayer; i++) {
        const int scancode = keybinds.scancode[0][kActions[i].keybind_slot];
        const char* key = scancode ? SDL_GetScancodeName(SDL_Scancode(scancode)) : "";
        rows.push_back({kActions[i].action, *key ? key : "-", pad_button_for(uint16_t(kCommandPlayer1First + i))});
    }
    return rows;
}
