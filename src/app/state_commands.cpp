/*
 * Connects save-state slots to the rest of the program. load_slot and save_slot wrap slot_command,
 * install_slot_commands hands them to the hotkey hooks and the save-state browser, and
 * restore_startup_state applies the autosave and the resume state at start-up. Successful loads
 * through load_slot or the resume state run apply_state_change. A save's thumbnail is either the
 * title's compose hook applied to a copy of the current picture or the thumbnail that
 * refresh_frame_thumbnail updates after each frame.
 */
#include "app/state_commands.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "gen/current_title.h"
#include "host/console_control.h"
#include "host/input_commands.h"
#include "host/save_state_browser.h"
#include "host/video_output.h"
#include "persist/save_state.h"
#include "persist/state_slots.h"
#include "persist/state_thumbnail.h"
#include "report/host_log.h"

namespace {

// Largest picture the title's compose hook may draw for a thumbnail.
constexpr size_t kComposeScratchPixels = 262144;

// The guest picture as the window shows it: the full width with margins for
// a widescreen title, the 256 columns of the PPU frame otherwise.
bool current_picture(const uint32_t** pixels, int* width, int* height, int* pitch) {
    const TitleDescriptor* title = g_title.descriptor;
    // With no title descriptor the picture is treated as not widescreen.
    const bool widescreen = title && title->widescreen_capable;
    *pixels = ppu_output_frame();
    *width = widescreen ? frame_geometry.frame_width : 256;
    *height = frame_geometry.frame_height;
    *pitch = widescreen ? *width : 256;
    // False on a missing frame or a zero dimension, which callers treat as no picture.
    return *pixels && *width > 0 && *height > 0;
}

// The thumbnail a save stores: the title's composed picture when it has a
// compose hook, else the picture of the latest guest frame.
const uint32_t* slot_thumbnail(std::vector<uint32_t>& composed) {
    const TitleDescriptor* title = g_title.descriptor;
    const uint32_t* pixels = nullptr;
    int width = 0, height = 0, pitch = 0;
    // The compose path needs the hook, a picture, and width × height within the 262144-pixel
    // scratch; 256×224 = 57344 fits. Otherwise the current thumbnail is used.
    if (title && title->compose_hook && current_picture(&pixels, &width, &height, &pitch) &&
        size_t(width) * size_t(height) <= kComposeScratchPixels) {
        // Rows are copied from the frame's pitch into packed rows of `width`, so the hook draws on
        // the copy and the frame itself is untouched.
        std::vector<uint32_t> scratch(kComposeScratchPixels);
        for (int y = 0; y < height; ++y)
            std::memcpy(&scratch[size_t(y) * size_t(width)], pixels + size_t(y) * size_t(pitch), size_t(width) * 4);
        title->compose_hook(scratch.data(), width, height);
        // `composed` belongs to the caller, so the returned pointer stays valid while the caller's
        // slot_command runs.
        composed.resize(kThumbnailPixels);
        sample_thumbnail(scratch.data(), width, height, width, composed.data());
        return composed.data();
    }
    const CurrentThumbnail& current = current_thumbnail();
    // Returns nullptr when no current thumbnail exists either.
    return current.present ? current.pixels : nullptr;
}

}  // namespace

// The order is: the title's hook, then a blender reset, then a resync flag for the pacer.
void apply_state_change() {
    const TitleDescriptor* title = g_title.descriptor;
    if (title && title->state_changed) title->state_changed();
    reset_frame_blender();
    host_flags.resync_requested = true;
}

bool load_slot(int index) {
    // A failed load skips the state-change steps.
    if (!slot_command(SlotAction::load, index)) return false;
    apply_state_change();
    return true;
}

bool save_slot(int index) {
    // The buffer is declared here so that it outlives the slot_command call that reads the
    // thumbnail.
    std::vector<uint32_t> composed;
    return slot_command(SlotAction::save, index, slot_thumbnail(composed));
}

void refresh_frame_thumbnail() {
    const uint32_t* pixels = nullptr;
    int width = 0, height = 0, pitch = 0;
    if (current_picture(&pixels, &width, &height, &pitch)) refresh_current_thumbnail(pixels, width, height, pitch);
}

void restore_startup_state(bool autosave, const char* resume_state) {
    // The autosave's result is ignored; a resume state, when given, is loaded on top of it.
    if (autosave) load_slot(0);
    if (!resume_state) return;
    if (load_state_file(resume_state)) {
        apply_state_change();
        host_log("resume state %s: %s", resume_state, "loaded");
        // The file is deleted only after a successful load; one that fails stays on disk.
        unlink(resume_state);
    } else {
        host_log("resume state %s: %s", resume_state, "FAILED to load (kept)");
    }
}

void install_slot_commands() {
    host_command_hooks.load_slot = load_slot;
    host_command_hooks.save_slot = save_slot;
    browser_store.slot_path = slot_path;
    browser_store.load = load_slot;
    browser_store.save = save_slot;
    // The browser reads a slot's thumbnail from the same path slot_path gives for that slot.
    browser_store.read_thumbnail = [](int index, uint32_t* pixels) {
        return read_thumbnail_file(slot_path(index), pixels);
    };
}
