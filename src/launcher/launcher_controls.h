#pragma once
// The Controls page: the game's actions with the keys and pad buttons that
// player 1's live bindings give them.
#include <string>
#include <vector>

struct ControlRow {
    const char* action;
    std::string key;      // SDL's key name, "-" when unbound
    std::string button;   // the pad button's config name, "-" when unbound
};

std::vector<ControlRow> player1_controls();
