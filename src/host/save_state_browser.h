#pragma once
// The save-state browser: thirteen slots (twelve numbered and the quick slot)
// with thumbnails, moved through with the pad or the keyboard, loading and
// saving the selected slot. It freezes the guest while open.
#include <cstdint>
#include <string>

#include "host/overlay_canvas.h"
#include "persist/state_slots.h"
#include "persist/state_thumbnail.h"

constexpr int kBrowserSlots = kThumbnailSlotCount;
constexpr int kBrowserQuickSlot = kQuickSlotIndex;

// What the browser needs from the save states; a missing operation makes
// every slot look new and every load or save fail.
struct BrowserStore {
    std::string (*slot_path)(int slot_index);
    // Loads the slot and runs the state-change steps.
    bool (*load)(int slot_index);
    // Writes the slot and its thumbnail (creating the directories).
    bool (*save)(int slot_index);
    // The slot's thumbnail (128 x 112, 0xFFRRGGBB); false when it has none.
    bool (*read_thumbnail)(int slot_index, uint32_t* pixels);
};
extern BrowserStore browser_store;

// Player 1's buttons each frame: newly held Select + R opens the browser.
void browser_open_request(uint16_t pad_bits);
// The SaveStateMenu command.
void browser_open();
bool browser_is_open();
void browser_close();
// A key pressed while open (SDL key names).
void browser_key(const char* key_name);
// Player 1's buttons while open, with the clock in milliseconds.
void browser_pad(uint16_t pad_bits, uint32_t now_ms);
// The 512 x 448 picture, redrawn when something changed.
const Canvas& browser_canvas();

int browser_cursor();
const char* browser_status();
