/*
 * Loads and stores the cartridge's battery RAM in one fixed file under the saves directory, with
 * writes published through write_file_atomic. Before a load, a file under the older per-game name
 * is copied to the fixed name, but only when neither the current file nor its backup exists. The
 * parameterless load_sram and save_sram take the buffer from the main machine's cartridge and the
 * game id from the scheduler's game info.
 */
#include "persist/battery_save.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gen/game_info.h"
#include "guest/scheduler.h"
#include "machine/cartridge.h"
#include "persist/write_file_atomic.h"

namespace {

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The legacy file, copied in whole and published atomically so that a crash
// during the copy cannot leave a partial current file behind.
void migrate_legacy_file(const char* game_id) {
    const std::string current = battery_file_path();
    const std::string legacy = std::string(kSavesDir) + "/" + game_id + ".srm";
    // Migration never overwrites an existing current file or backup. It does nothing when the two
    // names coincide or there is no legacy file.
    if (legacy == current || file_exists(current) || file_exists(current + ".bak") || !file_exists(legacy)) return;
    FILE* in = fopen(legacy.c_str(), "rb");
    if (!in) return;
    std::vector<uint8_t> bytes;
    uint8_t block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + got);
    const bool read_ok = ferror(in) == 0;
    fclose(in);
    // After a read error nothing is written, so the next load tries the legacy file again.
    if (!read_ok) return;
    ensure_save_dirs();
    if (write_file_atomic(current.c_str(), bytes.data(), bytes.size()))
        fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy.c_str(), current.c_str());
}

}  // namespace

// A failed mkdir, including one for a directory that already exists, is ignored.
void ensure_save_dirs() { mkdir(kSavesDir, 0777); }

const char* battery_file_path() {
    static const std::string path = std::string(kSavesDir) + "/save.srm";
    return path.c_str();
}

void load_sram(uint8_t* sram, size_t size, const char* game_id) {
    if (!sram || size < 1) return;
    // Migration runs first, so a freshly migrated file is the one read below.
    if (game_id && *game_id) migrate_legacy_file(game_id);
    std::string path = battery_file_path();
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        // A write interrupted between its two renames left only the backup.
        const std::string backup = path + ".bak";
        file = fopen(backup.c_str(), "rb");
        if (!file) return;
        fprintf(stderr, "[saves] %s is missing; reading its backup %s\n", path.c_str(), backup.c_str());
        path = backup;
    }
    // A short read is reported but not undone. A 2048-byte file read into an 8192-byte buffer
    // replaces only the first 2048 bytes.
    if (fread(sram, 1, size, file) != size) fprintf(stderr, "Error reading %s\n", path.c_str());
    fclose(file);
}

bool save_sram(const uint8_t* sram, size_t size) {
    if (!sram || size < 1) return true;
    ensure_save_dirs();
    return write_file_atomic(battery_file_path(), sram, size);
}

void load_sram() {
    // Without a machine or cartridge, nothing is loaded; save_sram likewise returns success.
    if (!main_machine || !main_machine->cart) return;
    const GameInfo* info = scheduler_game_info();
    Cartridge& cart = *main_machine->cart;
    load_sram(cart.sram, cart.sram_size, info ? info->game_id : nullptr);
}

bool save_sram() {
    if (!main_machine || !main_machine->cart) return true;
    const Cartridge& cart = *main_machine->cart;
    return save_sram(cart.sram, cart.sram_size);
}
