#pragma once
// BRR sample decoding: one 9-byte block into 16 samples of a voice.
#include <cstdint>

struct Voice;

// Decodes the block at voice.decode_offset into decode_buffer[3..18] (keeping
// the last three samples of the previous block in [0..2]) and advances the offset.
void brr_decode_block(Voice& voice, const uint8_t* ram);
