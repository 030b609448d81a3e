#pragma once
// Save-state slots: numbered slot files in the saves directory and the quick
// slot (index 12), each with its thumbnail.
#include <cstdint>
#include <string>

constexpr int kQuickSlotIndex = 12;
// Slots 0..12 (the browser's, the quick slot last) keep thumbnails.
constexpr int kThumbnailSlotCount = 13;

// "saves/<save stem><index>.sav", "saves/<save stem>quick.sav" for the quick
// slot; without a stem the game id or plain names (see the definition).
std::string slot_path(int index);

enum class SlotAction { save, load };
// Creates the saves directory, announces the action on stdout and in the
// host log, and carries it out. Saving a slot 0..12 with `thumbnail` also
// writes its thumbnail file.
bool slot_command(SlotAction action, int index, const uint32_t* thumbnail = nullptr);
