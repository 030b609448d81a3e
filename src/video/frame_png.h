#pragma once
// Writes a PPU output frame (0x00RRGGBB words) as a PNG file.
#include <cstdint>

// `pitch` is in bytes. Returns false when the file could not be written.
bool write_frame_png(const char* path, const uint32_t* pixels, int width, int height, int pitch);
