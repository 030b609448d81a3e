#pragma once
// The state dump of the script runner's `dump NAME`: the picture, the video,
// work and APU memories, the registers and the frame's write and port logs,
// each in a file named after NAME. It only reads the machine.
#include <cstdint>

// `pixels`: the PPU output frame (rows `pitch` bytes apart, `margin` pixels of
// widescreen on each side; null for none). Files go to dir + "/" + name +
// suffix (name + suffix when dir is empty). 0 when every picture and memory
// file was written whole, else -1.
int state_dump(const char* dir, const char* name, const uint32_t* pixels, int pitch, int margin, int height,
               uint32_t frame);
