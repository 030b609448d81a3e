/*
 * Decodes one 9-byte BRR block. The header byte gives the shift (high nibble), the filter (bits
 * 2-3) and the end/loop flags (bits 0-1). Eight bytes of two 4-bit samples follow, high nibble
 * first. Each sample is shifted, added to the filter's prediction from the two previous outputs,
 * clamped and cut to 15 bits. The last two outputs carry into the next block through old and
 * older.
 */
#include "audio/brr.h"

#include "audio/dsp.h"

void brr_decode_block(Voice& voice, const uint8_t* ram) {
    int16_t* buf = voice.decode_buffer;
    // The previous block's last three samples move to the front, so interpolation near the start
    // of this block has its older neighbours.
    buf[0] = buf[16];
    buf[1] = buf[17];
    buf[2] = buf[18];
    uint16_t offset = voice.decode_offset;
    uint8_t header = ram[offset];
    offset++;
    voice.prev_flags = header & 3;
    int shift = header >> 4;
    int filter = (header >> 2) & 3;
    int p1 = voice.old, p2 = voice.older;
    for (int k = 0; k < 16; k += 2) {
        uint8_t byte = ram[offset];
        offset++;
        for (int half = 0; half < 2; half++) {
            int nibble = half == 0 ? byte >> 4 : byte & 15;
            // Sign-extends the nibble: 0xF becomes -1 and 0x8 becomes -8.
            nibble = (nibble ^ 8) - 8;
            int d;
            if (shift > 12)
                d = nibble < 0 ? -2048 : 0;
            else
                d = (nibble << shift) >> 1;
            switch (filter) {
            case 1: d += p1 + (-p1 >> 4); break;
            case 2: d += 2 * p1 + (-3 * p1 >> 5) - p2 + (p2 >> 4); break;
            case 3: d += 2 * p1 + (-13 * p1 >> 6) - p2 + (3 * p2 >> 4); break;
            default: break;
            }
            if (d > 32767) d = 32767;
            if (d < -32768) d = -32768;
            // For example, d = 20000 gives 40000 as 16 bits, -25536 as int16 and -12768 after the
            // shift.
            d = int16_t(uint16_t(d << 1)) >> 1;  // keep 15 bits, sign from bit 14
            buf[3 + k + half] = int16_t(d);
            p2 = p1;
            p1 = d;
        }
    }
    voice.old = int16_t(p1);
    voice.older = int16_t(p2);
    // offset is 16 bits, so a block read past 0xFFFF wraps to the start of RAM.
    voice.decode_offset = offset;
}
