#pragma once
// BMP pictures of 0x00RRGGBB rows for the dumps: 32-bit top-down and 24-bit
// bottom-up, written through an open file so that callers can tell a file
// that would not open from one that could not be written whole.
#include <cstdint>
#include <cstdio>

// `pitch` is the distance between rows in bytes. True when every byte was written.
bool write_bmp32_top_down(FILE* file, const uint32_t* pixels, int width, int height, int pitch);
// Rows are padded to whole 4-byte units, as BMP readers expect.
bool write_bmp24_bottom_up(FILE* file, const uint32_t* pixels, int width, int height, int pitch);

// Opens, writes and closes; false when the file could not be opened or written whole.
bool save_bmp32_top_down(const char* path, const uint32_t* pixels, int width, int height, int pitch);
