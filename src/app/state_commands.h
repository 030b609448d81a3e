#pragma once
// Save states as the program uses them: the slot hotkeys and script commands
// with the state-change steps, slot thumbnails from the current picture, the
// autosave and the resume state of a restart.

// After the state was replaced by a slot, the autosave or the resume state:
// the title's hook, an unblended next picture and a pacer resync.
void apply_state_change();

// Slot commands (index 12 is the quick slot). A successful load runs the
// state-change steps; a save of slots 0..12 writes the slot's thumbnail too.
bool load_slot(int index);
bool save_slot(int index);

// After every guest frame is drawn: its picture becomes the current thumbnail.
void refresh_frame_thumbnail();

// Start-up: slot 0 when `autosave` is on, then the resume state (deleted once
// loaded, kept when it fails).
void restore_startup_state(bool autosave, const char* resume_state);

// The slot hotkeys (load F1-F10, save Shift+F1-F10 by default) and the
// save-state browser and the scripts' loadstate and savestate reach the slots.
void install_slot_commands();
