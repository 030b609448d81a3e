// SA-1 DMA: normal block copies between ROM, BW-RAM and I-RAM, and the two
// character conversions that turn packed bitmaps into SNES planar tiles.
#include "coproc/sa1/sa1_internal.h"

namespace {

// CDMA bits 0-1: 0 eight bits per pixel, 1 four, 2 (and 3) two.
unsigned bits_per_pixel(const Sa1& s) {
    switch (s.cdma & 3) {
    case 0: return 8;
    case 1: return 4;
    default: return 2;
    }
}

// CDMA bits 2-4: the virtual VRAM width, 1 to 32 characters.
unsigned width_in_characters(const Sa1& s) {
    const unsigned code = (s.cdma >> 2) & 7;
    return 1u << (code > 5 ? 5 : code);
}

// Offset of plane `plane` of line `line` inside a planar character.
unsigned plane_offset(unsigned line, unsigned plane) { return line * 2 + (plane >> 1) * 16 + (plane & 1); }

// One row of 8 pixels as planar bytes into I-RAM at `base` (+ plane offsets).
void store_planar(Sa1& s, uint32_t base, unsigned line, const uint8_t pixels[8], unsigned depth) {
    for (unsigned plane = 0; plane < depth; plane++) {
        uint8_t bits = 0;
        for (unsigned i = 0; i < 8; i++) bits |= uint8_t(((pixels[i] >> plane) & 1) << (7 - i));
        s.iram[(base + plane_offset(line, plane)) & 0x7FF] = bits;
    }
}

// A pixel of the packed bitmap at SDA, `width` characters wide.
uint8_t bitmap_pixel(const Sa1& s, unsigned x, unsigned y, unsigned depth, unsigned width) {
    const uint32_t line = s.sda + y * width * depth;
    switch (depth) {
    case 8: return sa1_bwram_read(s, line + x);
    case 4: return uint8_t(sa1_bwram_read(s, line + x / 2) >> ((x & 1) * 4) & 15);
    default: return uint8_t(sa1_bwram_read(s, line + x / 4) >> ((x & 3) * 2) & 3);
    }
}

// Converts character row `row` into the half of the I-RAM buffer it uses.
void convert_row(Sa1& s, uint32_t row) {
    const unsigned depth = bits_per_pixel(s), width = width_in_characters(s);
    const uint32_t row_bytes = depth * 8 * width;
    const uint32_t base = s.dda + (row & 1) * row_bytes;
    uint8_t pixels[8];
    for (unsigned c = 0; c < width; c++) {
        for (unsigned line = 0; line < 8; line++) {
            for (unsigned i = 0; i < 8; i++) pixels[i] = bitmap_pixel(s, c * 8 + i, row * 8 + line, depth, width);
            store_planar(s, base + c * depth * 8, line, pixels, depth);
        }
    }
}

uint8_t source_byte(const Sa1& s, uint32_t address) {
    switch (s.dcnt & 3) {
    case 0: {
        const int32_t rom = sa1_rom_offset(s, uint8_t(address >> 16), uint16_t(address));
        return rom >= 0 ? s.rom[rom] : 0;
    }
    case 1: return sa1_bwram_read(s, address);
    default: return s.iram[address & 0x7FF];
    }
}

}  // namespace

void sa1_dma_start(Sa1& s) {
    if (s.dcnt & 0x20) {
        // Conversion 1: the CPU's DMA out of BW-RAM now reads converted tiles.
        s.cc1_active = 1;
        s.cc1_row = 0xFFFF;
        s.snes_pending |= kSnesIrqCharConversion;
        return;
    }
    const uint32_t count = s.dtc ? s.dtc : 65536;
    const bool to_bwram = s.dcnt & 0x04;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t value = source_byte(s, (s.sda + i) & 0xFFFFFF);
        if (to_bwram) {
            sa1_bwram_write(s, (s.dda + i) & 0xFFFFF, value);
        } else {
            s.iram[(s.dda + i) & 0x7FF] = value;
        }
    }
    // One SA-1 cycle a byte from ROM to I-RAM, two otherwise.
    const uint64_t cycles = uint64_t(count) * ((s.dcnt & 7) == 0 ? 1 : 2);
    s.time += 2 * cycles;
    s.sa1_pending |= kSa1IrqDma;
    s.dtc = 0;
}

uint8_t sa1_cc1_read(Sa1& s, uint32_t index) {
    const uint32_t start = s.bwram_mask ? (s.sda & s.bwram_mask) : 0;
    if (s.bwram_mask) index &= s.bwram_mask;
    if (index < start) return sa1_bwram_read(s, index);
    const uint32_t row_bytes = bits_per_pixel(s) * 8 * width_in_characters(s);
    const uint32_t offset = index - start;
    const uint32_t row = offset / row_bytes;
    if (row != s.cc1_row) {
        convert_row(s, row);
        s.cc1_row = uint16_t(row);
    }
    return s.iram[(s.dda + (row & 1) * row_bytes + offset % row_bytes) & 0x7FF];
}

void sa1_cc2_row(Sa1& s, unsigned half) {
    const unsigned depth = bits_per_pixel(s);
    const unsigned line = s.cc2_line;
    store_planar(s, s.dda + (line >> 3) * depth * 8, line & 7, &s.brf[half * 8], depth);
    s.cc2_line = uint8_t((line + 1) & 15);
}
