// Sprite evaluation: the 32-sprite range limit, the 34-sliver time limit and
// the OBJ line buffer both line paths read.
#include <algorithm>

#include "video/render_line.h"

namespace {

constexpr uint8_t kObjSizes[8][2] = {
    {8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32},
};
constexpr int kRangeLimit = 32;
constexpr int kTimeLimit = 34;

struct KeptSprite {
    int index;
    int x;
    int size;
};

}  // namespace

void reset_obj_line(Ppu& ppu) {
    const int first = (kLineOrigin - ppu.extraMax) & ~3;
    const int last = std::min((ppu.extraMax + 531) & ~3, kLineBufferSize);
    std::fill(ppu.obj_line + first, ppu.obj_line + last, kBackdropEntry);
}

bool evaluate_sprites(Ppu& ppu, int y) {
    const PpuRegisters& regs = ppu.regs;
    const bool no_limits = ppu.render_flags & kRenderNoSpriteLimits;
    const bool interlace = regs.setini & 2;
    const int left = -static_cast<int>(ppu.extraLeft);
    const int right = 256 + ppu.extraRight;
    const int first = (regs.oam_addr_high & 0x80) ? (regs.oam_addr_low & 0xFE) / 2 : 0;

    KeptSprite kept[128];
    int count = 0;
    for (int n = 0; n < 128; ++n) {
        const int index = (first + n) & 127;
        const uint16_t position = ppu.oam[index * 2];
        const int high = ppu.oam_high[index >> 2] >> ((index & 3) * 2);
        const int size = kObjSizes[regs.obsel >> 5][(high >> 1) & 1];
        const int height = interlace ? size / 2 : size;
        const int sprite_y = position >> 8;
        if (((y - sprite_y) & 0xFF) >= height) continue;
        int x = (position & 0xFF) | (high & 1) << 8;
        if (x >= right) x -= 512;
        if (x + size <= left) continue;
        if (count == kRangeLimit && !no_limits) {
            ppu.range_over = true;
            break;
        }
        kept[count++] = {index, x, size};
    }

    const int name_base = (regs.obsel & 7) * 8192;
    const int second_table = ((regs.obsel >> 3) & 3) * 4096 + 4096;
    int tiles = 0;
    for (int k = count - 1; k >= 0; --k) {
        const KeptSprite& sprite = kept[k];
        const uint16_t position = ppu.oam[sprite.index * 2];
        const uint16_t attributes = ppu.oam[sprite.index * 2 + 1];
        int row = (y - (position >> 8)) & 0xFF;
        if (interlace) row = row * 2 + (ppu.odd_field ? 0 : 1);
        if (attributes & 0x8000) row = sprite.size - row - 1;
        const bool hflip = attributes & 0x4000;
        const int base = name_base + ((attributes & 0x100) ? second_table : 0);
        const int tile = attributes & 0xFF;
        const uint16_t entry_bits = static_cast<uint16_t>(
            (4 * ((attributes >> 12) & 3) + 2) << 12 | (((attributes >> 11) & 1) ? 4 : 6) << 8 |
            (128 + ((attributes >> 9) & 7) * 16));
        const int slivers = sprite.size / 8;
        for (int i = 0; i < slivers; ++i) {
            const int s = sprite.x + i * 8;
            if (!(s > left - 8 && s < right)) continue;
            if (tiles == kTimeLimit && !no_limits) {
                ppu.time_over = true;
                return true;
            }
            ++tiles;
            const int column = hflip ? slivers - 1 - i : i;
            const int number = (tile & 0xF0) + 16 * (row / 8) + ((tile + column) & 15);
            const uint16_t address = static_cast<uint16_t>((base + number * 16 + (row & 7)) & 0x7FFF);
            const uint16_t planes01 = ppu.vram[address];
            const uint16_t planes23 = ppu.vram[(address + 8) & 0x7FFF];
            for (int c = 0; c < 8; ++c) {
                const int bit = hflip ? c : 7 - c;
                const int pixel = ((planes01 >> bit) & 1) | ((planes01 >> (bit + 8)) & 1) << 1 |
                                  ((planes23 >> bit) & 1) << 2 | ((planes23 >> (bit + 8)) & 1) << 3;
                const int x = s + c;
                if (pixel == 0 || x < -kLineOrigin || x >= 528) continue;
                ppu.obj_line[x + kLineOrigin] = static_cast<uint16_t>(entry_bits | pixel);
            }
        }
    }
    return tiles > 0;
}
