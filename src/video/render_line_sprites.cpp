// Sprite evaluation: the 32-sprite range limit, the 34-sliver time limit and
// the OBJ line buffer both line paths read.
#include <algorithm>
#include <cstring>

#include "video/render_line.h"

namespace {

// Side in pixels of small and large sprites for each obsel size setting (obsel bits 5-7); the
// second index is the size bit from the sprite's high-table pair.
constexpr uint8_t kObjSizes[8][2] = {
    {8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32},
};
// At most this many sprites are kept for one line; one more in range sets range_over and ends the
// walk, unless limits are off.
constexpr int kRangeLimit = 32;
// At most this many 8-pixel slivers are fetched for one line; one more sets time_over and ends
// drawing, unless limits are off.
constexpr int kTimeLimit = 34;

// A sprite that passed the range check: its OAM index, its signed left X after wrapping, and its
// side in pixels.
struct KeptSprite {
    int index;
    int x;
    int size;
};

}  // namespace

// Fills obj_line with kBackdropEntry from kLineOrigin - extraMax to extraMax + 531, both rounded
// down to a multiple of 4, with the end capped at kLineBufferSize. With extraMax 0 the end is 528,
// the same bound the drawing loop clips to; with extraMax 16 it is 544.
void reset_obj_line(Ppu& ppu) {
    const int first = (kLineOrigin - ppu.extraMax) & ~3;
    const int last = std::min((ppu.extraMax + 531) & ~3, kLineBufferSize);
    std::fill(ppu.obj_line + first, ppu.obj_line + last, kBackdropEntry);
}

namespace {

// Which sprites cover each scanline, for the OAM contents, sizes and OBJ
// interlace they were built from. Built once OAM stayed the same for two
// lines; until then lines walk all 128 sprites.
struct SpriteLines {
    // The OAM low and high tables and the size key that covers was built from, compared in full on
    // every line.
    uint16_t oam[256];
    uint8_t oam_high[32];
    uint8_t sizes;        // obsel bits 5-7 | OBJ interlace << 3
    bool built;
    uint64_t covers[256][2];   // bit n of word n / 64: sprite n covers the scanline
};

// True when the lines can be used for the current OAM and sizes, building them
// on the second line in a row that sees the same OAM; otherwise remembers the
// new OAM and returns false.
bool sprite_lines_current(SpriteLines& lines, const Ppu& ppu, uint8_t sizes) {
    // Unchanged OAM, high table and size key is the only path that returns true, so the first line
    // after any change walks all sprites and the next matching line builds covers.
    if (lines.sizes == sizes && std::memcmp(lines.oam, ppu.oam, sizeof(lines.oam)) == 0 &&
        std::memcmp(lines.oam_high, ppu.oam_high, sizeof(lines.oam_high)) == 0) {
        if (!lines.built) {
            std::memset(lines.covers, 0, sizeof(lines.covers));
            for (int index = 0; index < 128; ++index) {
                // Two high-table bits per sprite, four sprites per byte: bit 0 is X bit 8 and bit
                // 1 picks the large size.
                const int high = ppu.oam_high[index >> 2] >> ((index & 3) * 2);
                const int size = kObjSizes[sizes & 7][(high >> 1) & 1];
                // With OBJ interlace a sprite covers half as many scanlines.
                const int height = (sizes & 8) ? size / 2 : size;
                const int sprite_y = ppu.oam[index * 2] >> 8;
                for (int row = 0; row < height; ++row) {
                    lines.covers[(sprite_y + row) & 0xFF][index >> 6] |= 1ULL << (index & 63);
                }
            }
            lines.built = true;
        }
        return true;
    }
    // On a mismatch the new OAM is kept and covers is marked stale, so the next line with the same
    // OAM builds it.
    std::memcpy(lines.oam, ppu.oam, sizeof(lines.oam));
    std::memcpy(lines.oam_high, ppu.oam_high, sizeof(lines.oam_high));
    lines.sizes = sizes;
    lines.built = false;
    return false;
}

}  // namespace

bool evaluate_sprites(Ppu& ppu, int y) {
    // One cache for every call, whichever Ppu is passed.
    static SpriteLines lines;
    const PpuRegisters& regs = ppu.regs;
    const bool no_limits = ppu.render_flags & kRenderNoSpriteLimits;
    const bool interlace = regs.setini & 2;
    // Sprite-visible columns run from -extraLeft up to 256 + extraRight, so widescreen margins
    // count as on screen.
    const int left = -static_cast<int>(ppu.extraLeft);
    const int right = 256 + ppu.extraRight;
    // When bit 7 of oam_addr_high is set, the walk starts at sprite (oam_addr_low & 0xFE) / 2,
    // e.g. low byte 0x0B gives sprite 5; otherwise at sprite 0.
    const int first = (regs.oam_addr_high & 0x80) ? (regs.oam_addr_low & 0xFE) / 2 : 0;

    // Sprites on the line, in walk order; false once the range limit is hit.
    KeptSprite kept[128];
    int count = 0;
    // Returns false only when the range limit stops the walk; sprites wholly left of the screen
    // are dropped without counting.
    auto keep = [&](int index) {
        const uint16_t position = ppu.oam[index * 2];
        const int high = ppu.oam_high[index >> 2] >> ((index & 3) * 2);
        const int size = kObjSizes[regs.obsel >> 5][(high >> 1) & 1];
        int x = (position & 0xFF) | (high & 1) << 8;
        // X values at or past the right edge wrap to negative: with right 256, X 500 becomes -12,
        // so a 16-wide sprite shows its last 4 columns.
        if (x >= right) x -= 512;
        if (x + size <= left) return true;
        if (count == kRangeLimit && !no_limits) {
            ppu.range_over = true;
            return false;
        }
        kept[count++] = {index, x, size};
        return true;
    };
    // Same layout as SpriteLines::sizes, so the cache is rebuilt when obsel's size bits or OBJ
    // interlace change.
    const uint8_t sizes = static_cast<uint8_t>(regs.obsel >> 5 | (interlace ? 8 : 0));
    if (sprite_lines_current(lines, ppu, sizes)) {
        const uint64_t* covers = lines.covers[y & 0xFF];
        // Sprites first..127, then 0..first - 1.
        const int ranges[2][2] = {{first, 128}, {0, first}};
        bool open = true;
        for (const auto& range : ranges) {
            // Each range covers one or both 64-bit words; an empty range such as {0, 0} when first
            // is 0 runs no words, and open stops both loops once keep fails.
            for (int word = range[0] >> 6; open && word < 2 && word * 64 < range[1]; ++word) {
                uint64_t bits = covers[word];
                // Clears sprites below the range start, e.g. first 70 keeps bits 6-63 of word 1.
                if (range[0] > word * 64) bits &= ~0ULL << (range[0] - word * 64);
                // Clears sprites at or past the range end.
                if (range[1] < word * 64 + 64) bits &= (1ULL << (range[1] - word * 64)) - 1;
                while (open && bits) {
                    // Taking the lowest set bit and then clearing it visits sprites in ascending
                    // index, the same order as the fallback walk.
                    open = keep(word * 64 + __builtin_ctzll(bits));
                    bits &= bits - 1;
                }
            }
        }
    } else {
        // Fallback: the same first..127, 0..first - 1 order, with the Y test done per sprite.
        for (int n = 0; n < 128; ++n) {
            const int index = (first + n) & 127;
            const int high = ppu.oam_high[index >> 2] >> ((index & 3) * 2);
            const int size = kObjSizes[regs.obsel >> 5][(high >> 1) & 1];
            const int height = interlace ? size / 2 : size;
            // Line distance from sprite Y, wrapped to 8 bits: y 3 and Y 250 give 9, inside a
            // 16-tall sprite.
            if (((y - (ppu.oam[index * 2] >> 8)) & 0xFF) >= height) continue;
            if (!keep(index)) break;
        }
    }

    // Name base from obsel bits 0-2 in 8192-word steps; sprites with attribute bit 8 add 4096 plus
    // obsel bits 3-4 times 4096.
    const int name_base = (regs.obsel & 7) * 8192;
    const int second_table = ((regs.obsel >> 3) & 3) * 4096 + 4096;
    int tiles = 0;
    // Kept sprites are drawn last to first, so the earlier a sprite is in walk order the later it
    // writes and the more it wins where sprites overlap.
    for (int k = count - 1; k >= 0; --k) {
        const KeptSprite& sprite = kept[k];
        const uint16_t position = ppu.oam[sprite.index * 2];
        const uint16_t attributes = ppu.oam[sprite.index * 2 + 1];
        int row = (y - (position >> 8)) & 0xFF;
        // With interlace each line covers two sprite rows and the field picks which one.
        if (interlace) row = row * 2 + (ppu.odd_field ? 0 : 1);
        // Vertical flip mirrors the row over the full sprite side.
        if (attributes & 0x8000) row = sprite.size - row - 1;
        const bool hflip = attributes & 0x4000;
        const int base = name_base + ((attributes & 0x100) ? second_table : 0);
        const int tile = attributes & 0xFF;
        // Packs 4 * attribute bits 12-13 + 2 into the top four bits, 4 or 6 into bits 8-11
        // depending on attribute bit 11, and 128 + 16 * attribute bits 9-11 into the low byte,
        // where the pixel value is ORed in.
        const uint16_t entry_bits = static_cast<uint16_t>(
            (4 * ((attributes >> 12) & 3) + 2) << 12 | (((attributes >> 11) & 1) ? 4 : 6) << 8 |
            (128 + ((attributes >> 9) & 7) * 16));
        const int slivers = sprite.size / 8;
        for (int i = 0; i < slivers; ++i) {
            const int s = sprite.x + i * 8;
            // Slivers with no column between left and right are skipped and use none of the time
            // limit.
            if (!(s > left - 8 && s < right)) continue;
            // Hitting the limit keeps whatever slivers were already drawn and returns true, since
            // at least one sliver was fetched.
            if (tiles == kTimeLimit && !no_limits) {
                ppu.time_over = true;
                return true;
            }
            ++tiles;
            const int column = hflip ? slivers - 1 - i : i;
            // Tiles step down the grid by 16 per 8 rows and wrap across within a 16-tile row: tile
            // 0x1E, column 3, row 0 gives 0x10 + (0x21 & 15) = 0x11.
            const int number = (tile & 0xF0) + 16 * (row / 8) + ((tile + column) & 15);
            // Word address wrapped to the 32768-word VRAM.
            const uint16_t address = static_cast<uint16_t>((base + number * 16 + (row & 7)) & 0x7FFF);
            uint64_t pixels = char_row_pixels(ppu.vram, address, 4);
            // Each byte holds one pixel, the low byte being column s, so reversing the bytes
            // mirrors the sliver.
            if (hflip) pixels = __builtin_bswap64(pixels);
            // The loop ends once the remaining bytes are zero, so transparent trailing pixels cost
            // nothing.
            for (int c = 0; pixels; ++c, pixels >>= 8) {
                const int pixel = static_cast<int>(pixels & 0xFF);
                const int x = s + c;
                // Pixel 0 is transparent, and columns outside -kLineOrigin..527 lie outside
                // obj_line.
                if (pixel == 0 || x < -kLineOrigin || x >= 528) continue;
                ppu.obj_line[x + kLineOrigin] = static_cast<uint16_t>(entry_bits | pixel);
            }
        }
    }
    // True when at least one sliver was fetched this line.
    return tiles > 0;
}
