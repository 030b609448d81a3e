#pragma once
// Pictures and work RAM written for offline comparison: snapshots chosen by
// environment variables, and the frame dump started by --framedump.
#include <cstdint>

// Each time the host copies the PPU output frame for presentation. Reads
// CORVANE_FRAME_BMP, CORVANE_FRAME_BMP_FRAME, CORVANE_FRAME_BMP_DIR and its
// START / END / STEP on the first call.
void frame_snapshot(const uint32_t* pixels, int width, int height, int pitch, uint32_t guest_frame);
// Forgets the snapshot settings and progress (tests).
void frame_snapshot_restart();

// --framedump <dir>: creates the directory and reads CORVANE_FRAMEDUMP_PIXELS,
// _START, _END and _VIDEO. False when the directory name is refused.
bool framedump_start(const char* dir);
bool framedump_active();
// After each guest frame: frame_NNNNNN.json (CRC-32 of work RAM) and frame_NNNNNN_wram.bin.
void framedump_wram(uint32_t frame, uint8_t* wram);
// After each presented frame is composed; `frame` is the guest frame it shows.
void framedump_present(uint32_t frame, const uint32_t* pixels, int pitch, int width, int height);
// Stops the frame dump and forgets its settings (tests).
void framedump_stop();
