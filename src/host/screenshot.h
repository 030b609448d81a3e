#pragma once
// Picture files written from the presentation path: the PPM captures chosen
// by environment settings and the OpenGL back end's BMP screenshots.
#include <cstdint>
#include <cstdio>

// Binary PPM (P6) of 0x00RRGGBB rows; `pitch` in bytes. Logs when the file cannot be opened.
bool write_ppm(const char* path, const uint32_t* pixels, int width, int height, int pitch);

// CRC-32 (reflected, polynomial 0xEDB88320) of each row's width * 4 bytes,
// running value from 0 with no inversion before or after.
uint32_t present_crc32(const uint32_t* pixels, int width, int height, int pitch);
// Mean of (R + G + B) / 3 over all pixels.
double present_luma(const uint32_t* pixels, int width, int height, int pitch);

// The present captures (CORVANE_SCREENSHOT, CORVANE_SCREENSHOT_DIR,
// CORVANE_PRESENT_LOG and their ranges), settings read on first use.
void present_captures(const uint32_t* pixels, int width, int height, int pitch, uint32_t guest_frame, double alpha);
// Forgets what was read and written, so the next present reads the settings again.
void present_captures_restart();

// Writes "screenshots/screenshot_<local time>.bmp" from bottom-up BGRA rows;
// `path` receives the file name. False when the file could not be written.
bool write_bmp_screenshot(const uint8_t* bgra_bottom_up, int width, int height, char* path, int path_size);
