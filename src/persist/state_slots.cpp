/*
 * Turns a slot index into a file path, built from the title's save stem, else its game id, else
 * plain names, and carries out a save or load of that slot. Both actions go through the save-state
 * file routines, and a thumbnail file is written only after the state file has been saved.
 */
#include "persist/state_slots.h"

#include <cstdio>

#include "gen/game_info.h"
#include "guest/scheduler.h"
#include "persist/battery_save.h"
#include "persist/save_state.h"
#include "persist/state_thumbnail.h"
#include "report/host_log.h"

namespace {

// The quick-save directory is a separate setting in the design; it is always
// empty here, so quick saves go to the saves directory too.
constexpr char kQuickSaveDir[] = "";

}  // namespace

std::string slot_path(int index) {
    const GameInfo* info = scheduler_game_info();
    // An empty stem or game id counts as absent.
    const char* stem = info && info->save_stem && *info->save_stem ? info->save_stem : nullptr;
    const char* game = info && info->game_id && *info->game_id ? info->game_id : nullptr;
    if (index == kQuickSlotIndex) {
        // The quick-save directory constant is empty, so the saves directory is used.
        const std::string dir = std::string(*kQuickSaveDir ? kQuickSaveDir : kSavesDir) + "/";
        if (stem) return dir + stem + "quick.sav";
        if (game) return dir + game + "_quick.sav";
        return dir + "quick.sav";
    }
    // For slot 3: stem "foo" gives "<saves>/foo3.sav", game id "bar" gives
    // "<saves>/bar_save3.sav", and with neither the path is "<saves>/save3.sav".
    const std::string dir = std::string(kSavesDir) + "/", number = std::to_string(index);
    if (stem) return dir + stem + number + ".sav";
    if (game) return dir + game + "_save" + number + ".sav";
    return dir + "save" + number + ".sav";
}

bool slot_command(SlotAction action, int index, const uint32_t* thumbnail) {
    ensure_save_dirs();
    const std::string path = slot_path(index);
    const bool saving = action == SlotAction::save;
    printf("*** %s slot %d: %s\n", saving ? "Saving" : "Loading", index, path.c_str());
    host_log("savestate %s: %s", saving ? "save" : "load", path.c_str());
    if (!saving) return load_state_file(path.c_str());
    if (!save_state_file(path.c_str())) return false;
    // The thumbnail is written only when the state file was saved and the index falls within
    // 0..12.
    if (thumbnail && index >= 0 && index < kThumbnailSlotCount) write_thumbnail_file(path, thumbnail);
    return true;
}
