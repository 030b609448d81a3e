/*
 * Stores gamepad bindings as, for each player and pad button, a list of commands each guarded by a
 * mask of other buttons that must be held. parse_button_list turns setting text into bindings and
 * bind_default_pad_layout adds a stock layout; pad_command then picks the command for a press.
 * Lists keep the largest held masks first, so a combination is found before a plain press of its
 * button.
 */
#include "host/input_pad_bindings.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/input_commands.h"
#include "report/fatal_error.h"

namespace {

constexpr size_t kEntryGrowth = 64;
// Adding a binding when this many exist is a fatal error.
constexpr size_t kMaxEntries = 1024;
constexpr int32_t kNoEntry = -1;

struct PadEntry {
    uint32_t held_mask;
    uint16_t command;
    int32_t next;
};

// Heads and `next` links are indices into `entries`, so they stay valid when the vector grows;
// kNoEntry ends a list.
struct PadBindingTable {
    int32_t head[kMaxPlayers][kPadButtonCount];
    std::vector<PadEntry> entries;
    PadBindingTable() { clear(); }
    void clear() {
        for (auto& player : head)
            for (int32_t& first : player) first = kNoEntry;
        entries.clear();
    }
};

PadBindingTable table;

struct ButtonName {
    const char* name;
    int index;
};
constexpr ButtonName kButtonNames[] = {
    {"Back", kPadButtonBack}, {"Guide", kPadButtonGuide}, {"Start", kPadButtonStart},
    {"L3", kPadButtonLeftStick}, {"R3", kPadButtonRightStick}, {"L1", kPadButtonLeftShoulder},
    {"R1", kPadButtonRightShoulder}, {"DpadUp", kPadButtonDpadUp}, {"DpadDown", kPadButtonDpadDown},
    {"DpadLeft", kPadButtonDpadLeft}, {"DpadRight", kPadButtonDpadRight}, {"L2", kPadButtonLeftTrigger},
    {"R2", kPadButtonRightTrigger}, {"Lb", kPadButtonLeftShoulder}, {"Rb", kPadButtonRightShoulder},
    {"A", kPadButtonSouth}, {"B", kPadButtonEast}, {"X", kPadButtonWest}, {"Y", kPadButtonNorth},
};

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The player a command's pad binding belongs to: the button's own player,
// player 1's pad for every other command.
int binding_player(uint16_t command) {
    const int player = button_command_player(command);
    return player < 0 ? 0 : player;
}

}  // namespace

void clear_pad_bindings() { table.clear(); }

// Returns the first name listed for an index, so a shoulder gives "L1" rather than "Lb", and ""
// when none matches.
const char* pad_button_name(int index) {
    for (const ButtonName& button : kButtonNames)
        if (button.index == index) return button.name;
    return "";
}

void bind_pad_button(int player, int button, uint32_t held_mask, uint16_t command) {
    // Out-of-range players or buttons are dropped without a message.
    if (player < 0 || player >= kMaxPlayers || button < 0 || button >= kPadButtonCount) return;
    if (table.entries.size() >= kMaxEntries) fatal_error("Too many joypad keys");
    if (table.entries.size() == table.entries.capacity()) table.entries.reserve(table.entries.size() + kEntryGrowth);
    const int weight = __builtin_popcount(held_mask);
    int32_t* link = &table.head[player][button];
    // Walks past every entry holding as many or more buttons, so equal weights keep binding order;
    // e.g. L1+R1+A sorts ahead of L1+A, which sorts ahead of plain A.
    while (*link != kNoEntry && __builtin_popcount(table.entries[size_t(*link)].held_mask) >= weight)
        link = &table.entries[size_t(*link)].next;
    table.entries.push_back({held_mask, command, *link});
    *link = int32_t(table.entries.size() - 1);
}

uint16_t pad_command(int player, int button, uint32_t held_mask) {
    if (player < 0 || player >= kMaxPlayers || button < 0 || button >= kPadButtonCount) return 0;
    for (int32_t i = table.head[player][button]; i != kNoEntry; i = table.entries[size_t(i)].next) {
        const PadEntry& entry = table.entries[size_t(i)];
        // The first entry whose held mask is fully down wins; e.g. with L1+Start and Start bound,
        // holding L1 gives the first, otherwise the second.
        if ((entry.held_mask & held_mask) == entry.held_mask) return entry.command;
    }
    return 0;
}

int pad_button_index(const char* name) {
    for (const ButtonName& button : kButtonNames)
        if (strcasecmp(button.name, name) == 0) return button.index;
    return -1;
}

void parse_button_list(const char* value, uint16_t first_command, int count) {
    const std::string text = value ? value : "";
    size_t start = 0;
    // `start` passing the end stops the loop, so "" still makes one empty item.
    for (int position = 0; start <= text.size(); position++) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        // With several commands, position n binds first_command + n and extra items are ignored;
        // with one, every item is an alternative for it.
        if (count > 1 && position >= count) break;
        const uint16_t command = uint16_t(first_command + (count > 1 ? position : 0));
        if (trimmed(item).empty()) continue;

        uint32_t held = 0;
        int trigger = -1;
        bool known = true;
        size_t part_start = 0;
        while (part_start <= item.size()) {
            size_t plus = item.find('+', part_start);
            if (plus == std::string::npos) plus = item.size();
            const std::string name = trimmed(item.substr(part_start, plus - part_start));
            part_start = plus + 1;
            const int index = pad_button_index(name.c_str());
            if (index < 0) {
                // An unknown or empty part drops the whole item.
                fprintf(stderr, "Unknown gamepad button: '%s'\n", name.c_str());
                known = false;
                break;
            }
            // Every part but the last becomes a held button; e.g. "L1+A" holds L1 and triggers on
            // South.
            if (trigger >= 0) held |= 1u << trigger;
            trigger = index;
        }
        if (known) bind_pad_button(binding_player(command), trigger, held, command);
    }
}

void bind_default_pad_layout(int player) {
    static const int kLayout[kButtonsPerPlayer] = {
        kPadButtonDpadUp, kPadButtonDpadDown, kPadButtonDpadLeft, kPadButtonDpadRight,
        kPadButtonBack, kPadButtonStart, kPadButtonEast, kPadButtonSouth,
        kPadButtonNorth, kPadButtonWest, kPadButtonLeftShoulder, kPadButtonRightShoulder,
    };
    // e.g. index 1 starts at 13 and index 2 at 81.
    const uint16_t first = player < 2 ? uint16_t(kCommandPlayer1First + kButtonsPerPlayer * player)
                                      : uint16_t(kCommandPlayer3First + kButtonsPerPlayer * (player - 2));
    // No held buttons, so these go after any combination on the same button whatever the binding
    // order.
    for (int i = 0; i < kButtonsPerPlayer; i++) bind_pad_button(player, kLayout[i], 0, uint16_t(first + i));
}
