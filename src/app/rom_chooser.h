#pragma once
// The ROM chooser: accepts the candidate leniently (refusing only archives and
// files that cannot be read), otherwise verifies rom.cfg and the open-file
// dialog's picks strictly until one passes or the player gives up.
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

enum RomChooserOutcome : int {
    kRomChooserGaveUp = 0,
    kRomChooserChosen = 1,
    // The command line named an archive or a file that cannot be read; its
    // diagnosis has been printed.
    kRomChooserRefused = 2,
};

// argv holds the program name and, with argc 2, the ROM candidate. Chosen
// with a verified (or, for a candidate that is an unknown dump, accepted)
// path in `out`.
int rom_chooser(int argc, const char* const* argv, char* out, size_t size, const RomChooserContext& context);

// Verifies `path`; on failure prints the diagnosis and, in strict mode, shows
// the warning box. Returns the verdict (kRomVerified, kRomArchive, ...).
int verify_rom_choice(const char* path, bool strict, const RomChooserContext& context);
