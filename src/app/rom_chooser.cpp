/*
 * Chooses the ROM to run. A command-line candidate is verified leniently and accepted unless it is
 * an archive or unreadable. Otherwise rom.cfg and then the dialog's picks are verified strictly,
 * one after another, until one passes. Every accepted path is written to rom.cfg, and
 * verify_rom_choice prints each failed verdict.
 */
#include "app/rom_chooser.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/rom_selection.h"
#include "app/startup.h"
#include "host/file_dialog.h"
#include "report/rom_identity.h"
#include "report/rom_verify.h"

namespace {

bool cannot_open(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) return true;
    fclose(file);
    return false;
}

void accept(const char* path) {
    write_rom_cfg(path);
    printf("[Launcher] ROM: %s\n", path);
}

}  // namespace

bool pick_rom_with_dialog(char* out, size_t size) {
    static const FileDialogFilter kFilters[] = {
        {"SNES ROMs (*.sfc;*.smc)", "*.sfc;*.smc"},
        {"All Files (*.*)", "*.*"},
    };
    return open_file_dialog("Select SNES ROM", kFilters, 2, out, size);
}

int verify_rom_choice(const char* path, bool strict, const RomChooserContext& context) {
    const RomIdentities& ids = *context.identities;
    std::string explanation;
    const RomVerifyResult result =
        verify_rom(path, ids.known_dumps.data(), int(ids.known_dumps.size()), ids.expected_sha256, ids.game_name,
                   ids.help_text, &explanation);
    if (result.verdict == kRomVerified) return kRomVerified;
    const char* status = rom_verdict_name(result.verdict);
    fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", status, path, explanation.c_str());
    fflush(stderr);
    // No box is shown for an unreadable path that does not even open, such as a stale rom.cfg
    // entry; the diagnosis is still printed.
    if (strict && context.warn && !(result.verdict == kRomUnreadable && cannot_open(path)))
        context.warn(status, (explanation + "\n\nPlease select the correct ROM file.").c_str());
    return result.verdict;
}

int rom_chooser(int argc, const char* const* argv, char* out, size_t size, const RomChooserContext& context) {
    // out stays empty on every outcome except a chosen ROM.
    if (size) out[0] = '\0';
    if (argc >= 2 && argv[1] && argv[1][0] != '-') {
        // When no absolute form can be made, the argument is used as given.
        if (!absolute_rom_path(argv[1], out, size)) snprintf(out, size, "%s", argv[1]);
        const int verdict = verify_rom_choice(out, false, context);
        // An unknown dump may still be worth running; a file with no bytes
        // to run, or an archive's compressed bytes, never is.
        if (verdict == kRomArchive || verdict == kRomUnreadable) {
            if (size) out[0] = '\0';
            return kRomChooserRefused;
        }
        if (verdict != kRomVerified) printf("[Launcher] Warning: continuing anyway with an unverified ROM\n");
        accept(out);
        return kRomChooserChosen;
    }
    char path[kRomPathSize] = "";
    read_rom_cfg(path, sizeof path);
    // rom.cfg is tried once. Each failure clears path so the next pass asks the dialog, and a
    // cancel or a null picker ends the loop.
    while (path[0] || (context.pick_file && context.pick_file(path, sizeof path))) {
        if (verify_rom_choice(path, true, context) == kRomVerified) {
            snprintf(out, size, "%s", path);
            accept(out);
            return kRomChooserChosen;
        }
        path[0] = '\0';
    }
    fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
    return kRomChooserGaveUp;
}
