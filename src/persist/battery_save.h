#pragma once
// Battery RAM kept in "saves/save.srm": read once when the game starts and
// written once when it ends, through write_file_atomic so that a crash leaves
// the old file or the new one (or, between the two renames, its backup).
#include <cstddef>
#include <cstdint>

constexpr char kSavesDir[] = "saves";

// Creates the saves directory; an existing one is fine.
void ensure_save_dirs();

// The battery file: "saves/save.srm".
const char* battery_file_path();

// Fills `sram` from the battery file. A missing file leaves it as it is
// unless the backup of an interrupted write is there, which is read instead.
// With `game_id`, a file of the older naming "saves/<game_id>.srm" is copied
// to the current name first when there is no current file.
void load_sram(uint8_t* sram, size_t size, const char* game_id);
// Writes the whole buffer; no buffer (or size 0) is a success with nothing written.
bool save_sram(const uint8_t* sram, size_t size);

// The same for the main machine's cartridge and the title's game id.
void load_sram();
bool save_sram();
