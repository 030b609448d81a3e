#pragma once
// Rewrites the game's sound-driver upload handshake in the ROM copy (at most once).
#include <cstdint>

void sound_driver_upload_patch(uint8_t* rom, uint32_t size);
