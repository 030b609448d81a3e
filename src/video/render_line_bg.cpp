// BG and mode 7 line fetches used by both line paths.
#include <algorithm>
#include <cstring>

#include "video/render_line.h"

namespace {

// Bits per pixel by [mode][bg]. A 0 means that BG does not exist in the mode. For example, mode 1
// has BG3 at 2 bpp and no BG4.
constexpr int8_t kBppTable[8][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
    {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0},
};

// Shifts the low `bits` bits to the top of the word, then shifts back arithmetically so the top
// kept bit fills the rest. For example, 0x1FFF with 13 bits gives shift 19 and result -1.
int sign_extend(int value, int bits) {
    const int shift = 32 - bits;
    return static_cast<int>(static_cast<uint32_t>(value) << shift) >> shift;
}

// Map entry at pixel position (x, y); both wrap at the map size.
uint16_t map_entry(const Ppu& ppu, const BgLayout& layout, int x, int y) {
    // Tile column, wrapped by the map width (32 or 64). For example, x 600 with 8-pixel tiles
    // gives 75 & 31 = 11.
    const int tx = (x >> layout.tile_w_shift) & (layout.map_w_tiles - 1);
    return map_row_entry(ppu.vram, map_row_address(layout, y), tx);
}

// Word address of the character row that holds pixel (x, y) of the tile in `entry`;
// `column` receives the pixel's column (0-7) within that row.
uint16_t char_row_address(const BgLayout& layout, uint16_t entry, int x, int y, int* column) {
    const int tile_w = 1 << layout.tile_w_shift;
    const int tile_h = 1 << layout.tile_h_shift;
    int px = x & (tile_w - 1);
    int py = y & (tile_h - 1);
    // Flips mirror the whole tile, which may be 16 pixels, before the 8x8 character is chosen, so
    // a flipped big tile also swaps its halves.
    if (entry & 0x4000) px = tile_w - 1 - px;
    if (entry & 0x8000) py = tile_h - 1 - py;
    // The right half of a big tile is character +1 and the lower half is +16, wrapping at 1024
    // characters. For example, entry 0x3FF with px 9 gives character 0.
    const int tile = ((entry & 0x3FF) + (px >> 3) + (py >> 3) * 16) & 0x3FF;
    *column = px & 7;
    // Each character takes bpp * 4 words (8 at 2 bpp, 32 at 8 bpp), and the pixel row adds py & 7
    // words. The address wraps inside 0x8000 words.
    return static_cast<uint16_t>((layout.char_base + tile * layout.bpp * 4 + (py & 7)) & 0x7FFF);
}

// Decodes the 8 pixels of a character row, leftmost first.
void decode_char_row(const uint16_t* vram, uint16_t address, int bpp, uint8_t* pixels) {
    const uint64_t result = char_row_pixels(vram, address, bpp);
    std::memcpy(pixels, &result, 8);
}

// BG3's map as the offset-per-tile source. It keeps BG3's own tile width even in
// mode 6, whose hi-res widening applies only to the BGs being drawn.
BgLayout offset_source_layout(const PpuRegisters& regs, int mode) {
    BgLayout layout = bg_layout(regs, mode, 2);
    // Only BG3's own size bit decides the width here, so the forced 16-pixel width of modes 5 and
    // 6 is dropped.
    layout.tile_w_shift = layout.tile_h_shift;
    return layout;
}

// Offset-per-tile entries that apply to one BG at one tile column.
struct OffsetEntries {
    // Column -1 matches no tile column t, which is always greater than 0 when used, so the first
    // use always fetches.
    int column = -1;
    bool has_h = false;
    bool has_v = false;
    uint16_t h = 0;
    uint16_t v = 0;
};

// Fills row[x + kLineOrigin] for x in [begin, end) from a BG's map and characters
// without mosaic, hi-res or offset-per-tile: one fetch per run of up to eight pixels.
template <int Bpp>
void fetch_tiles(const Ppu& ppu, const BgLayout& layout, int begin, int end, int vpos, int hscroll, int colour_offset,
                 uint16_t* row) {
    // vpos does not change across the line, so the map row address is worked out once.
    const int row_address = map_row_address(layout, vpos);
    const int map_w_mask = layout.map_w_tiles - 1;
    for (int x = begin; x < end;) {
        const int hpos = x + hscroll;
        const uint16_t entry = map_row_entry(ppu.vram, row_address, (hpos >> layout.tile_w_shift) & map_w_mask);
        // Each run stops at the character's right edge or at `end`. For example, hscroll 3 from x
        // 0 gives a 5-pixel run, then whole runs of 8 from hpos 8.
        const int first = hpos & 7;
        const int run = std::min(8 - first, end - x);
        // Dropping the low `first` bytes puts the pixel at x in byte 0.
        const uint64_t pixels = tile_row_pixels<Bpp>(ppu.vram, layout, entry, hpos, vpos) >> (8 * first);
        const int palette = (entry >> 10) & 7;
        // A 2-bpp palette spans 4 colours and a 4-bpp palette 16. 8-bpp pixels are colour indexes
        // as they stand. In mode 0, colour_offset moves BG n to colours 32n onward.
        const int index_base = Bpp == 8 ? 0 : (palette << (Bpp == 2 ? 2 : 4)) + colour_offset;
        // Colour indexes stay below 256, so bits + index_base + pixel is bits | index.
        const auto bits = static_cast<uint16_t>(kBgOpaque | (entry & kBgPriority) | palette << 8);
        uint16_t* out = row + x + kLineOrigin;
        // A whole character row is done in 16-bit lanes. The compare gives all ones where a pixel
        // is non-zero, so pixel 0 stays 0, meaning transparent.
        if (run == 8) {
            const Lanes16 pixel = widen_pixels(pixels);
            const Lanes16 fetched = (Lanes16)(pixel != 0) & (pixel + static_cast<uint16_t>(bits + index_base));
            std::memcpy(out, &fetched, 16);
        } else {
            // Short runs at the character edges or the span end use the same encoding, one pixel
            // at a time.
            for (int k = 0; k < run; ++k) {
                const int pixel = static_cast<int>(pixels >> (8 * k)) & 0xFF;
                out[k] = pixel ? static_cast<uint16_t>(bits + index_base + pixel) : 0;
            }
        }
        x += run;
    }
}

}  // namespace

// The masks keep any mode and bg inside the table. bg_layout indexes it unmasked, so its callers
// pass a mode of 0-7 and a bg of 0-3.
int bg_bits_per_pixel(int mode, int bg) { return kBppTable[mode & 7][bg & 3]; }

BgLayout bg_layout(const PpuRegisters& regs, int mode, int bg) {
    BgLayout layout;
    layout.bpp = kBppTable[mode][bg];
    // bgmode bits 4-7 pick 16-pixel tiles for BG1-BG4.
    const bool big = (regs.bgmode >> (4 + bg)) & 1;
    layout.tile_w_shift = (big || mode == 5 || mode == 6) ? 4 : 3;
    layout.tile_h_shift = big ? 4 : 3;
    // bgsc bit 0 doubles the map width and bit 1 doubles its height.
    layout.map_w_tiles = (regs.bgsc[bg] & 1) ? 64 : 32;
    layout.map_h_tiles = (regs.bgsc[bg] & 2) ? 64 : 32;
    // bgsc bits 2-7 count 1024-word steps. For example, 0x7D gives 31 * 1024 = 0x7C00 and a
    // 64-tile-wide map.
    layout.map_base = static_cast<uint16_t>(((regs.bgsc[bg] >> 2) * 1024) & 0x7FFF);
    // Each BG has a nibble of bg_tile_adr counting 4096-word steps. Nibble 9 wraps to 0x1000.
    layout.char_base = static_cast<uint16_t>((((regs.bg_tile_adr >> (4 * bg)) & 15) * 4096) & 0x7FFF);
    return layout;
}

LineSpan drawn_span(const Ppu& ppu) {
    const int mode = ppu.regs.bgmode & 7;
    // Hi-res modes draw exactly 256 columns. Other modes reach into the extraLeft and extraRight
    // margins.
    if (mode == 5 || mode == 6) return {0, 256};
    return {-static_cast<int>(ppu.extraLeft), 256 + ppu.extraRight};
}

void fetch_bg_line(const Ppu& ppu, int bg, int line, int begin, int end, const BgFetch& fetch,
                   uint16_t* row) {
    const PpuRegisters& regs = ppu.regs;
    const int mode = regs.bgmode & 7;
    const BgLayout layout = bg_layout(regs, mode, bg);
    // A BG absent in this mode comes out fully transparent.
    if (layout.bpp == 0) {
        for (int x = begin; x < end; ++x) row[x + kLineOrigin] = 0;
        return;
    }
    const bool hires = mode == 5 || mode == 6;
    const bool mosaic_bit = (regs.mosaic >> bg) & 1;
    const int mosaic_size = (regs.mosaic >> 4) + 1;
    // Mosaic needs the caller's permission, this BG's enable bit and a block size above 1.
    const bool mosaic = fetch.mosaic && mosaic_bit && mosaic_size > 1;
    const bool offset_per_tile = mode == 2 || mode == 4 || mode == 6;

    int y = line;
    if (mosaic) y = line - (line - ppu.mosaic_start_line) % mosaic_size;
    // Interlaced hi-res doubles y and adds 1 when the field is not odd and the BG has no mosaic.
    if (hires && (regs.setini & 1)) y = 2 * y + ((!ppu.odd_field && !mosaic_bit) ? 1 : 0);
    const int base_y = y + regs.vscroll[bg];
    const int hscroll = regs.hscroll[bg];
    // In hi-res the main screen samples the odd half-pixel and the sub screen the even one.
    const int half_pixel = (hires && fetch.main_screen && !mosaic_bit) ? 1 : 0;
    const int colour_shift = layout.bpp == 2 ? 2 : 4;
    const int colour_offset = mode == 0 ? 32 * bg : 0;

    const BgLayout opt_layout = offset_source_layout(regs, mode);
    const int opt_hscroll = regs.hscroll[2];
    const int opt_vscroll = regs.vscroll[2];
    // Offset entries carry bit 13 to apply to BG1 and bit 14 to apply to BG2.
    const uint16_t apply_bit = static_cast<uint16_t>(bg == 0 ? 0x2000 : 0x4000);
    OffsetEntries offsets;

    // With no mosaic, no hi-res and no offset-per-tile, whole character rows can be fetched at
    // once.
    if (!mosaic && !hires && !offset_per_tile) {
        switch (layout.bpp) {
            case 2: fetch_tiles<2>(ppu, layout, begin, end, base_y, hscroll, colour_offset, row); break;
            case 4: fetch_tiles<4>(ppu, layout, begin, end, base_y, hscroll, colour_offset, row); break;
            default: fetch_tiles<8>(ppu, layout, begin, end, base_y, hscroll, colour_offset, row); break;
        }
        return;
    }
    uint8_t pixels[8] = {};
    // Masked addresses never exceed 0x7FFF, so the first pixel always decodes.
    uint16_t cached_address = 0xFFFF;
    for (int x = begin; x < end; ++x) {
        int hpos;
        if (hires) {
            // Hi-res mosaic blocks are counted in half-pixels.
            int half_x = 2 * x + half_pixel;
            if (mosaic) half_x -= half_x % mosaic_size;
            hpos = half_x + 2 * hscroll;
        } else {
            int sx = x;
            // mosaic_table covers only columns 0-255, so margin columns are rounded here.
            if (mosaic) sx = (x >= 0 && x < 256) ? ppu.mosaic_table[x] : x - x % mosaic_size;
            hpos = sx + hscroll;
        }
        int vpos = base_y;
        // Only BG1 and BG2 take offsets.
        if (offset_per_tile && bg < 2) {
            // t is the screen tile column relative to BG3's scroll, 16 pixels wide in mode 6. For
            // example, outside mode 6, hpos 37 with opt_hscroll 5 gives t 4.
            const int t = mode == 6 ? (hpos - ((2 * opt_hscroll) & ~15) - (hpos & 15)) / 16
                                    : (hpos - (opt_hscroll & ~7)) / 8;
            // The leftmost column (t 0) never gets an offset.
            if (t > 0) {
                if (t != offsets.column) {
                    offsets = OffsetEntries{};
                    offsets.column = t;
                    // Each column uses the BG3 entry of the column before it.
                    const int ox = (t - 1) * 8 + opt_hscroll;
                    const uint16_t first = map_entry(ppu, opt_layout, ox, opt_vscroll);
                    // Mode 4 has one entry per column, and its bit 15 says whether that entry is a
                    // vertical or a horizontal offset.
                    if (mode == 4) {
                        if (first & apply_bit) {
                            if (first & 0x8000) {
                                offsets.has_v = true;
                                offsets.v = first;
                            } else {
                                offsets.has_h = true;
                                offsets.h = first;
                            }
                        }
                    } else {
                        // Other modes read a second entry one tile row lower as the vertical
                        // offset.
                        const uint16_t second = map_entry(
                            ppu, opt_layout, ox, opt_vscroll + (1 << opt_layout.tile_h_shift));
                        offsets.has_h = first & apply_bit;
                        offsets.h = first;
                        offsets.has_v = second & apply_bit;
                        offsets.v = second;
                    }
                }
                if (offsets.has_h) {
                    // Keeps column t and the fine pixel, and swaps the scroll for the entry's bits
                    // 3-9 (doubled in mode 6).
                    hpos = mode == 6 ? t * 16 + ((offsets.h & 0x3F8) << 1) + (hpos & 15)
                                     : t * 8 + (offsets.h & 0x3F8) + (hpos & 7);
                }
                // The vertical offset replaces vscroll: y plus the entry's bits 0-9.
                if (offsets.has_v) vpos = y + (offsets.v & 0x3FF);
            }
        }
        const uint16_t entry = map_entry(ppu, layout, hpos, vpos);
        int column = 0;
        const uint16_t address = char_row_address(layout, entry, hpos, vpos, &column);
        // Neighbouring pixels in one character row decode it only once.
        if (address != cached_address) {
            decode_char_row(ppu.vram, address, layout.bpp, pixels);
            cached_address = address;
        }
        const int pixel = pixels[column];
        if (pixel == 0) {
            row[x + kLineOrigin] = 0;
            continue;
        }
        const int palette = (entry >> 10) & 7;
        // Indexes wrap to 8 bits. 8-bpp pixels are used as they stand.
        const int index = layout.bpp == 8 ? pixel : ((palette << colour_shift) + pixel + colour_offset) & 0xFF;
        row[x + kLineOrigin] =
            static_cast<uint16_t>(kBgOpaque | (entry & kBgPriority) | palette << 8 | index);
    }
}

void fetch_mode7_line(const Ppu& ppu, int line, int begin, int end, uint16_t* row) {
    const PpuRegisters& regs = ppu.regs;
    const int a = regs.m7matrix[kM7A];
    const int b = regs.m7matrix[kM7B];
    const int c = regs.m7matrix[kM7C];
    const int d = regs.m7matrix[kM7D];
    // The centre is 13-bit signed. Scroll minus centre is taken as 10-bit signed below.
    const int x0 = sign_extend(regs.m7matrix[kM7X], 13);
    const int y0 = sign_extend(regs.m7matrix[kM7Y], 13);
    const int h = sign_extend(regs.m7matrix[kM7Hofs] - x0, 10);
    const int v = sign_extend(regs.m7matrix[kM7Vofs] - y0, 10);
    const int mosaic_size = (regs.mosaic >> 4) + 1;
    const bool mosaic = (regs.mosaic & 1) && mosaic_size > 1;
    int y = line;
    if (mosaic) y = line - (line - ppu.mosaic_start_line) % mosaic_size;
    // m7sel bit 1 flips the line order; bit 0 flips columns below.
    if (regs.m7sel & 2) y = 255 - y;
    // Positions carry 8 fraction bits (x0 * 256, then px >> 8 is a pixel). Each product loses its
    // low 6 bits before summing.
    const int start_x = ((h * a) & ~63) + ((b * y) & ~63) + ((v * b) & ~63) + x0 * 256;
    const int start_y = ((h * c) & ~63) + ((y * d) & ~63) + ((v * d) & ~63) + y0 * 256;
    const bool clip = regs.m7sel & 0x80;
    const bool tile0 = regs.m7sel & 0x40;
    for (int x = begin; x < end; ++x) {
        int sx = mosaic ? x - x % mosaic_size : x;
        if (regs.m7sel & 1) sx = 255 - sx;
        const int px = a * sx + start_x;
        const int py = c * sx + start_y;
        // 0x3FFFF is 1024 pixels with 8 fraction bits, the 128x128-tile map.
        const bool inside = px >= 0 && px <= 0x3FFFF && py >= 0 && py <= 0x3FFFF;
        int tile = 0;
        // When clipping, an outside pixel is transparent, or uses tile 0 if m7sel bit 6 is set.
        // Without clipping the map wraps.
        if (inside || !clip) {
            // The map is the low bytes of words 0-16383, 128 tiles per row.
            tile = ppu.vram[((py >> 11) & 127) * 128 + ((px >> 11) & 127)] & 0xFF;
        } else if (!tile0) {
            row[x + kLineOrigin] = 0;
            continue;
        }
        // Character pixels are the high bytes, 64 words per tile.
        const int pixel = ppu.vram[(tile * 64 + ((py >> 8) & 7) * 8 + ((px >> 8) & 7)) & 0x7FFF] >> 8;
        row[x + kLineOrigin] = pixel ? static_cast<uint16_t>(kBgOpaque | pixel) : 0;
    }
}
