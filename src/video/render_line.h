#pragma once
// Pieces of the scanline renderer shared by the per-pixel path and the fast
// line path: BG and mode 7 line fetches, sprites, windows, colour arithmetic
// and the output format.
#include <cstdint>

#include "video/ppu.h"

// Line buffers are indexed x + kLineOrigin for x in -272..527.
constexpr int kLineOrigin = 272;
constexpr uint16_t kBackdropEntry = 0x0500;

// Layer codes: BG1-BG4 0-3, OBJ palettes 4-7 4, backdrop 5, OBJ palettes 0-3 6.
constexpr int kLayerObjMath = 4;
constexpr int kLayerBackdrop = 5;
constexpr int kLayerObjNoMath = 6;
constexpr int kColourWindow = 5;   // window function index of the colour window

// One BG pixel of a fetched line: 0 when transparent, else colour index
// (bits 0-7) | palette (bits 8-10) | tile priority (bit 13) | opaque (bit 15).
constexpr uint16_t kBgOpaque = 0x8000;
constexpr uint16_t kBgPriority = 0x2000;

// Bits per pixel of a BG in a mode (0: the mode has no such BG; mode 7 BG1 is 8).
int bg_bits_per_pixel(int mode, int bg);

// Geometry of one BG's map and characters.
struct BgLayout {
    int bpp;
    int tile_w_shift;   // 3 or 4
    int tile_h_shift;
    int map_w_tiles;    // 32 or 64
    int map_h_tiles;
    uint16_t map_base;
    uint16_t char_base;
};
BgLayout bg_layout(const PpuRegisters& regs, int mode, int bg);

// Word address of the map row that holds pixel row y (before the column is added).
inline int map_row_address(const BgLayout& layout, int y) {
    const int ty = (y >> layout.tile_h_shift) & (layout.map_h_tiles - 1);
    int address = layout.map_base + (ty & 31) * 32;
    if (ty & 32) address += layout.map_w_tiles == 64 ? 2048 : 1024;
    return address;
}

// Map entry of tile column tx (already wrapped) in the map row at `row_address`.
inline uint16_t map_row_entry(const uint16_t* vram, int row_address, int tx) {
    return vram[(row_address + (tx & 31) + ((tx & 32) << 5)) & 0x7FFF];
}

// Plane byte -> its 8 bits spread one per byte, leftmost pixel in the lowest byte.
inline constexpr auto kSpreadBits = [] {
    struct Table {
        uint64_t bits[256];
    } table{};
    for (int b = 0; b < 256; ++b) {
        for (int c = 0; c < 8; ++c) table.bits[b] |= static_cast<uint64_t>((b >> (7 - c)) & 1) << (8 * c);
    }
    return table;
}();

// The 8 pixels of a character row at `address`, leftmost in the lowest byte.
inline uint64_t char_row_pixels(const uint16_t* vram, uint16_t address, int bpp) {
    uint64_t result = 0;
    for (int pair = 0; pair < bpp / 2; ++pair) {
        const uint16_t planes = vram[(address + 8 * pair) & 0x7FFF];
        result |= kSpreadBits.bits[planes & 0xFF] << (2 * pair) | kSpreadBits.bits[planes >> 8] << (2 * pair + 1);
    }
    return result;
}

// Eight 16-bit lanes: one character row of a line buffer at once.
using Lanes16 = uint16_t __attribute__((vector_size(16)));

inline Lanes16 lanes_of(uint16_t value) { return Lanes16{} + value; }

// The pixel bytes of a character row (pixel c in byte c) as eight lanes.
inline Lanes16 widen_pixels(uint64_t pixels) {
    using Bytes16 = uint8_t __attribute__((vector_size(16)));
    using Words64 = uint64_t __attribute__((vector_size(16)));
    const auto bytes = (Bytes16)(Words64{pixels, 0});
    return (Lanes16)__builtin_shufflevector(bytes, Bytes16{}, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}

// The 8 pixels of the tile in `entry` (`Bpp` bits per pixel) on the character
// row that holds pixel (hpos, vpos), flips applied: the pixel at column (hpos & ~7) + c is byte c.
template <int Bpp>
inline uint64_t tile_row_pixels(const uint16_t* vram, const BgLayout& layout, uint16_t entry, int hpos, int vpos) {
    const int tile_h = 1 << layout.tile_h_shift;
    int py = vpos & (tile_h - 1);
    if (entry & 0x8000) py = tile_h - 1 - py;
    int half = layout.tile_w_shift == 4 ? (hpos >> 3) & 1 : 0;   // right half of a 16-pixel tile
    if ((entry & 0x4000) && layout.tile_w_shift == 4) half ^= 1;
    const int tile = ((entry & 0x3FF) + half + (py >> 3) * 16) & 0x3FF;
    const auto address = static_cast<uint16_t>((layout.char_base + tile * Bpp * 4 + (py & 7)) & 0x7FFF);
    const uint64_t pixels = char_row_pixels(vram, address, Bpp);
    return (entry & 0x4000) ? __builtin_bswap64(pixels) : pixels;
}

// First and one-past-last x a line draws: the margins, except in hi-res modes 5 and 6.
struct LineSpan {
    int begin;
    int end;
};
LineSpan drawn_span(const Ppu& ppu);

struct BgFetch {
    bool mosaic;        // apply horizontal and vertical mosaic when the BG's bit is set
    bool main_screen;   // hi-res: the main screen shows the odd half-pixel
};
// Fills row[x + kLineOrigin] for x in [begin, end) with BG `bg` (0-3) on scanline `line`.
void fetch_bg_line(const Ppu& ppu, int bg, int line, int begin, int end, const BgFetch& fetch,
                   uint16_t* row);
// Mode 7 BG1: colour index = the 8-bit pixel (opaque when non-zero).
void fetch_mode7_line(const Ppu& ppu, int line, int begin, int end, uint16_t* row);

// Sprite evaluation and drawing into ppu.obj_line for scanline y; true when a tile was fetched.
bool evaluate_sprites(Ppu& ppu, int y);
// Clears the OBJ line buffer over the indexes the current margins can reach.
void reset_obj_line(Ppu& ppu);

// Window function of layer 0-3 BG, 4 OBJ, 5 colour window at x (0 outside 0-255).
bool window_covers(const PpuRegisters& regs, int layer, int x);

// 15-bit colour of an 8-bpp pixel in direct-colour mode.
inline uint16_t direct_colour(uint8_t pixel, int palette) {
    const int red = (pixel & 7) << 2 | (palette & 1) << 1;
    const int green = ((pixel >> 3) & 7) << 2 | (palette & 2);
    const int blue = ((pixel >> 6) & 3) << 3 | (palette & 4);
    return static_cast<uint16_t>(red | green << 5 | blue << 10);
}

// Adds or subtracts `operand` per 5-bit channel, halved when `half`, clamped to 0-31.
inline uint16_t colour_arithmetic(uint16_t main_colour, uint16_t operand, bool subtract, bool half) {
    uint16_t result = 0;
    for (int shift = 0; shift < 15; shift += 5) {
        const int a = (main_colour >> shift) & 31;
        const int b = (operand >> shift) & 31;
        int c = subtract ? a - b : a + b;
        if (half) c >>= 1;
        c = c < 0 ? 0 : (c > 31 ? 31 : c);
        result = static_cast<uint16_t>(result | c << shift);
    }
    return result;
}

// Colour arithmetic for one pixel (clip to black, add/subtract, half, clamp).
// `window` is the colour window's value at the pixel.
inline uint16_t colour_math(const PpuRegisters& regs, uint16_t main_colour, int layer_code,
                            uint16_t sub_colour, bool sub_is_backdrop, bool window) {
    const int clip = regs.cgwsel >> 6;
    if (clip == 3 || (clip == 1 && !window) || (clip == 2 && window)) main_colour = 0;
    const int prevent = (regs.cgwsel >> 4) & 3;
    const bool allowed = prevent == 0 || (prevent == 1 && window) || (prevent == 2 && !window);
    if (!allowed || layer_code == kLayerObjNoMath || !((regs.cgadsub >> layer_code) & 1)) {
        return main_colour;
    }
    const bool sub_operand = (regs.cgwsel & 2) && !sub_is_backdrop;
    const uint16_t operand = sub_operand ? sub_colour : regs.fixed_color;
    const bool half = (regs.cgadsub & 0x40) && !((regs.cgwsel & 2) && sub_is_backdrop);
    return colour_arithmetic(main_colour, operand, regs.cgadsub & 0x80, half);
}

// Brightness table for the current INIDISP value (rebuilt on change).
void update_brightness_table(Ppu& ppu);
// Mosaic table (x - x mod size for x 0-255) for the current size (rebuilt on change).
void update_mosaic_table(Ppu& ppu);

// Output word 0x00RRGGBB of a 15-bit colour through the brightness table.
inline uint32_t output_word(const Ppu& ppu, uint16_t colour) {
    const uint8_t* table = ppu.brightness_table;
    return static_cast<uint32_t>(table[(colour >> 10) & 31]) |
           static_cast<uint32_t>(table[(colour >> 5) & 31]) << 8 |
           static_cast<uint32_t>(table[colour & 31]) << 16;
}

// Output words of the 256 CGRAM colours at the current brightness; refreshed
// where CGRAM changed since the previous call.
const uint32_t* palette_words(const Ppu& ppu);

// The row of the output frame that holds scanline `line` (1-224), at x = -extraMax.
uint32_t* output_row(const Ppu& ppu, int line);
// Zeroes the columns of the row outside [begin, end).
void clear_outside_span(const Ppu& ppu, uint32_t* row, int begin, int end);

// Layer mask from CORVANE_LAYER_MASK (read once; $FF when unset or empty).
uint8_t layer_mask_setting();

// The two ways to draw one row (lines 1-224, sprites already evaluated).
void draw_line_pixels(Ppu& ppu, int line);
void draw_line_fast(Ppu& ppu, int line);
