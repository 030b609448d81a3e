// Windows, brightness and mosaic tables, output rows and the layer mask.
#include <cstdlib>
#include <cstring>

#include "host/env_setting.h"
#include "video/render_line.h"

bool window_covers(const PpuRegisters& regs, int layer, int x) {
    // windowsel holds one nibble per layer, two per register. Bits 1 and 3 enable windows 1 and 2,
    // and bits 0 and 2 invert them.
    const int nibble = (regs.windowsel[layer >> 1] >> ((layer & 1) * 4)) & 15;
    // Columns outside 0-255 are never covered.
    if (!(nibble & 0xA) || x < 0 || x > 255) return false;
    const bool w1 = ((x >= regs.window[0] && x <= regs.window[1]) != static_cast<bool>(nibble & 1));
    const bool w2 = ((x >= regs.window[2] && x <= regs.window[3]) != static_cast<bool>(nibble & 4));
    const bool use1 = nibble & 2;
    const bool use2 = nibble & 8;
    if (use1 && !use2) return w1;
    if (use2 && !use1) return w2;
    // With both windows on, wbgobjlog's two bits per layer pick OR, AND, XOR or XNOR.
    switch ((regs.wbgobjlog >> (2 * layer)) & 3) {
        case 0: return w1 || w2;
        case 1: return w1 && w2;
        case 2: return w1 != w2;
        default: return w1 == w2;
    }
}

void update_brightness_table(Ppu& ppu) {
    const int brightness = ppu.regs.inidisp & 15;
    // The table is rebuilt only when brightness changes.
    if (ppu.brightness_built_for == brightness) return;
    for (int c = 0; c < 32; ++c) {
        // Widens 5-bit colour to 8 bits by repeating the top bits, then scales by brightness/15.
        // For example, c 31 at 15 gives 255.
        ppu.brightness_table[c] = static_cast<uint8_t>(((c << 3) | (c >> 2)) * brightness / 15);
    }
    ppu.brightness_built_for = brightness;
}

void update_mosaic_table(Ppu& ppu) {
    const int size = (ppu.regs.mosaic >> 4) + 1;
    if (ppu.mosaic_built_for == size) return;
    // Maps x to the start of its block. Size 4 maps 6 to 4.
    for (int x = 0; x < 256; ++x) ppu.mosaic_table[x] = static_cast<uint16_t>(x - x % size);
    ppu.mosaic_built_for = size;
}

const uint32_t* palette_words(const Ppu& ppu) {
    // The static cache is shared by every Ppu. A brightness change rebuilds all 256 words,
    // otherwise only changed CGRAM entries are rebuilt.
    static struct {
        uint16_t colours[256];   // CGRAM the words were made from
        uint32_t words[256];
        int brightness = -1;
    } cache;
    if (cache.brightness != ppu.brightness_built_for) {
        for (int i = 0; i < 256; ++i) {
            cache.colours[i] = ppu.cgram[i];
            cache.words[i] = output_word(ppu, ppu.cgram[i]);
        }
        cache.brightness = ppu.brightness_built_for;
    } else if (std::memcmp(cache.colours, ppu.cgram, sizeof(cache.colours)) != 0) {
        for (int i = 0; i < 256; ++i) {
            if (cache.colours[i] == ppu.cgram[i]) continue;
            cache.colours[i] = ppu.cgram[i];
            cache.words[i] = output_word(ppu, ppu.cgram[i]);
        }
    }
    return cache.words;
}

uint32_t* output_row(const Ppu& ppu, int line) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu.output) +
                                       static_cast<size_t>(line - 1) * ppu.pitch);
}

void clear_outside_span(const Ppu& ppu, uint32_t* row, int begin, int end) {
    // The row spans -extraMax to 256 + extraMax, and everything outside [begin, end) is zeroed.
    const int first = -static_cast<int>(ppu.extraMax);
    const int last = 256 + ppu.extraMax;
    if (begin > first) std::memset(row, 0, static_cast<size_t>(begin - first) * 4);
    if (end < last) std::memset(row + (end - first), 0, static_cast<size_t>(last - end) * 4);
}

uint8_t layer_mask_setting() {
    // Read once. strtol with base 0 takes hex and octal prefixes. A missing or unparsable value
    // enables all layers, and other values keep their low 8 bits.
    static const uint8_t mask = [] {
        const char* text = env_setting("LAYER_MASK");
        if (!text) return static_cast<uint8_t>(0xFF);
        char* end = nullptr;
        const long value = std::strtol(text, &end, 0);
        return end == text ? static_cast<uint8_t>(0xFF) : static_cast<uint8_t>(value);
    }();
    return mask;
}
