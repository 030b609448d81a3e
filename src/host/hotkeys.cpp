/*
 * Maps keyboard keys to host commands through a small chained hash table keyed by a packed key.
 * The packed key is the keycode below 0x200 plus a scancode-key flag and modifier flags.
 * parse_key_list reads comma-separated bindings from settings, migrating retired defaults, and
 * feeds them to bind_key. key_command turns an SDL key event into its command. default_key_list
 * supplies each binding's default string, and print_keymap_dump reports which of a fixed set of
 * probe keys hold certain commands.
 */
#include "host/hotkeys.h"

#include <SDL.h>
#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/input_commands.h"
#include "report/fatal_error.h"

HotkeyDefaults hotkey_defaults;

namespace {

// The bucket is packed % 255; each chain links entries by index and ends at kNoEntry.
constexpr int kBucketCount = 255;
constexpr size_t kEntryGrowth = 256;
// The entry limit stays below kNoEntry, so a real index can never read as the end of a chain.
constexpr size_t kMaxEntries = 10240;
constexpr uint16_t kNoEntry = 0xFFFF;

struct KeyEntry {
    uint16_t packed;
    uint16_t command;
    uint16_t next;
};

struct HotkeyTable {
    uint16_t bucket[kBucketCount];
    std::vector<KeyEntry> entries;
    HotkeyTable() { clear(); }
    void clear() {
        for (uint16_t& head : bucket) head = kNoEntry;
        entries.clear();
    }
};

HotkeyTable table;

// Slot commands span kCommandLoadFirst up to, but not including, kCommandFullscreen.
bool is_slot(uint16_t command) { return command >= kCommandLoadFirst && command < kCommandFullscreen; }
bool is_menu_or_rewind(uint16_t command) { return command == kCommandSaveStateMenu || command == kCommandRewind; }

KeyEntry* find_entry(uint16_t packed) {
    for (uint16_t i = table.bucket[packed % kBucketCount]; i != kNoEntry; i = table.entries[i].next)
        if (table.entries[i].packed == packed) return &table.entries[i];
    return nullptr;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    // Example: " \tF1 " becomes "F1"; all-blank text becomes "".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool take_prefix(const char*& cursor, const char* prefix, size_t length) {
    if (strncasecmp(cursor, prefix, length) != 0) return false;
    cursor += length;
    return true;
}

// Packed key of an item such as "Shift+F1"; 0 with `known` false for a name
// SDL does not know.
uint16_t parse_key_item(const std::string& item, bool& known) {
    const char* cursor = item.c_str();
    uint16_t modifiers = 0;
    // Modifiers may come in any order and any case, e.g. "ctrl+Shift+F1"; the rest is a key name
    // for SDL.
    for (;;) {
        if (take_prefix(cursor, "Shift+", 6)) modifiers |= kPackedShift;
        else if (take_prefix(cursor, "Ctrl+", 5)) modifiers |= kPackedCtrl;
        else if (take_prefix(cursor, "Alt+", 4)) modifiers |= kPackedAlt;
        else break;
    }
    const SDL_Keycode keycode = SDL_GetKeyFromName(cursor);
    known = keycode != SDLK_UNKNOWN;
    return known ? pack_key(keycode, modifiers) : 0;
}

// Former defaults that the current table replaced.
std::string migrated_item(const std::string& item, uint16_t command) {
    // Old volume defaults move to the keypad keys. With alt_state_keys, slots 7 and 8 move from F7
    // and F8 to F11 and F12.
    if (command == kCommandVolumeUp && item == "Shift+=") return "Keypad +";
    if (command == kCommandVolumeDown && item == "Shift+-") return "Keypad -";
    if (hotkey_defaults.alt_state_keys) {
        if (command == kCommandLoadFirst + 6 && strcasecmp(item.c_str(), "F7") == 0) return "F11";
        if (command == kCommandLoadFirst + 7 && strcasecmp(item.c_str(), "F8") == 0) return "F12";
    }
    return item;
}

}  // namespace

uint16_t pack_key(int32_t keycode, uint16_t packed_modifiers) {
    const bool scancode_based = (keycode & SDLK_SCANCODE_MASK) != 0;
    const int32_t code = keycode & ~SDLK_SCANCODE_MASK;
    // Only codes 1 to 0x1FF fit the packing; anything else returns 0, which bind_key refuses and
    // key_command treats as unbound.
    if (code <= 0 || code >= 0x200) return 0;
    return uint16_t(code | (scancode_based ? kPackedScancodeKey : 0) | packed_modifiers);
}

void clear_hotkeys() { table.clear(); }

bool bind_key(uint16_t packed, uint16_t command) {
    if (packed == 0) return false;
    if (KeyEntry* existing = find_entry(packed)) {
        // The save-state menu or rewind replaces a slot binding on the same key. A slot binding
        // aimed at a key held by the menu or rewind is accepted without change. Any other
        // duplicate returns false and the first binding stays.
        if (is_menu_or_rewind(command) && is_slot(existing->command)) {
            existing->command = command;
            return true;
        }
        return is_menu_or_rewind(existing->command) && is_slot(command);
    }
    if (table.entries.size() >= kMaxEntries) fatal_error("Too many keys");
    // Capacity grows in steps of 256 entries rather than doubling.
    if (table.entries.size() == table.entries.capacity()) table.entries.reserve(table.entries.size() + kEntryGrowth);
    const int bucket = packed % kBucketCount;
    // The new entry becomes its bucket's chain head, linked to the former head.
    table.entries.push_back({packed, command, table.bucket[bucket]});
    table.bucket[bucket] = uint16_t(table.entries.size() - 1);
    return true;
}

uint16_t hotkey_lookup(uint16_t packed) {
    const KeyEntry* entry = find_entry(packed);
    return entry ? entry->command : 0;
}

uint16_t key_command(int32_t keycode, uint16_t sdl_modifiers) {
    uint16_t modifiers = 0;
    // A modifier key does not count as its own modifier, so a lone left Shift packs as plain
    // Shift.
    if ((sdl_modifiers & KMOD_SHIFT) && keycode != SDLK_LSHIFT && keycode != SDLK_RSHIFT) modifiers |= kPackedShift;
    if ((sdl_modifiers & KMOD_ALT) && keycode != SDLK_LALT && keycode != SDLK_RALT) modifiers |= kPackedAlt;
    if ((sdl_modifiers & KMOD_CTRL) && keycode != SDLK_LCTRL && keycode != SDLK_RCTRL) modifiers |= kPackedCtrl;
    const uint16_t packed = pack_key(keycode, modifiers);
    return packed ? hotkey_lookup(packed) : 0;
}

void parse_key_list(const char* value, uint16_t first_command, int count) {
    const std::string text = value ? value : "";
    size_t start = 0;
    // `<=` lets the empty piece after a trailing comma, or an empty value, go through as one
    // skipped item.
    for (int position = 0; start <= text.size(); position++) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string raw = trimmed(text.substr(start, comma - start));
        start = comma + 1;
        // With count > 1 each position binds the next command and extra items are ignored. With
        // count 1 every item binds the same command, so "F1,F2" gives two keys.
        if (count > 1 && position >= count) break;
        const uint16_t command = uint16_t(first_command + (count > 1 ? position : 0));
        // Placeholders still use up their position, so the next item binds the next command.
        if (raw.empty() || strcasecmp(raw.c_str(), "None") == 0 || raw == "(unbound)") continue;
        const std::string item = migrated_item(raw, command);
        bool known = false;
        const uint16_t packed = parse_key_item(item, known);
        if (!known) {
            fprintf(stderr, "Unknown key: '%s'\n", item.c_str());
            // An unknown key name stops the rest of the list from being bound.
            break;
        }
        if (!bind_key(packed, command)) fprintf(stderr, "Duplicate key: '%s'\n", item.c_str());
    }
}

// Indices with no case have no default. With alt_state_keys, slots 7 and 8 take F11 and F12 while
// bindings 22 and 23 take F7 and F8.
const char* default_key_list(int binding_index) {
    const bool alt = hotkey_defaults.alt_state_keys;
    switch (binding_index) {
        case 0: return "Up,Down,Left,Right,Right Shift,Return,x,z,s,a,c,v";
        case 8: return alt ? "F1,F2,F3,F4,F5,F6,F11,F12,F9,F10" : "F1,F2,F3,F4,F5,F6,F7,F8,F9,F10";
        case 9: return "Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10";
        case 10: return "Alt+Return";
        case 11: return "Ctrl+r";
        case 12: return "Shift+p";
        case 13: return "p";
        case 14: return "Tab";
        case 17: return "Keypad +";
        case 18: return "Keypad -";
        case 19: return "f";
        case 20: return "r";
        case 21: return "Alt+w";
        case 22: return alt ? "F7" : "F11";
        case 23: return alt ? "F8" : "F12";
        case 25: return hotkey_defaults.in_game_launcher ? "Ctrl+l" : "";
        default: return "";
    }
}

void print_keymap_dump() {
    struct Action {
        const char* name;
        uint16_t command;
    };
    static const Action kActions[] = {
        {"VolumeUp", kCommandVolumeUp}, {"VolumeDown", kCommandVolumeDown}, {"SaveStateMenu", kCommandSaveStateMenu},
        {"Rewind", kCommandRewind}, {"Screenshot", kCommandScreenshot}, {"DisplayPerf", kCommandDisplayPerf},
        {"Pause", kCommandPause}, {"Reset", kCommandReset}, {"OpenLauncher", kCommandOpenLauncher},
    };
    // Only these keys under no prefix, Shift or Ctrl are probed. The last match in probe order is
    // reported, so one of several bound keys is shown.
    static const char* const kProbes[] = {"Keypad +", "Keypad -", "F11", "F12", "f", "p", "=", "-", "F7", "F8", "r", "l"};
    static const char* const kPrefixes[] = {"", "Shift+", "Ctrl+"};
    for (const Action& action : kActions) {
        std::string found;
        for (const char* probe : kProbes)
            for (const char* prefix : kPrefixes) {
                bool known = false;
                const std::string item = std::string(prefix) + probe;
                const uint16_t packed = parse_key_item(item, known);
                if (known && hotkey_lookup(packed) == action.command) found = item;
            }
        printf("[keymap] %s = %s\n", action.name, found.empty() ? "(unbound among the probed keys)" : found.c_str());
    }
}
