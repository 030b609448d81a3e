#pragma once
// The ROM chooser: accepts the candidate leniently, otherwise verifies rom.cfg
// and the open-file dialog's picks strictly until one passes or the player
// gives up.
#include <cstddef>

struct RomIdentities;

struct RomChooserContext {
    const RomIdentities* identities;
    // The open-file dialog; false when cancelled. Null: none (a cancel).
    bool (*pick_file)(char* out, size_t size);
    // The strict mode's message box; null shows none.
    void (*warn)(const char* caption, const char* message);
};

// The system dialog titled "Select SNES ROM" with the ROM and all-files filters.
bool pick_rom_with_dialog(char* out, size_t size);

// argv holds the program name and, with argc 2, the ROM candidate. 1 with a
// verified (or, for the candidate, accepted) path in `out`, 0 when the player
// gave up.
int rom_chooser(int argc, const char* const* argv, char* out, size_t size, const RomChooserContext& context);

// Verifies `path`; on failure prints the diagnosis and, in strict mode, shows
// the warning box. True when verified.
bool verify_rom_choice(const char* path, bool strict, const RomChooserContext& context);
