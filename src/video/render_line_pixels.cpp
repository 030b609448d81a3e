// The per-pixel line path: every BG mode; each pixel shows the front-most slot
// of the mode's priority list that has a pixel there, found by one pass per layer.
#include <algorithm>
#include <cstring>

#include "video/render_line.h"

namespace {

constexpr int kObj = 4;
constexpr uint8_t kAnyPriority = 2;

struct Slot {
    uint8_t layer;      // 0-3 BG1-BG4, 4 OBJ
    uint8_t priority;   // OBJ 0-3; BG tile priority bit, or kAnyPriority
};

struct SlotList {
    uint8_t count;
    Slot slots[12];
};

constexpr SlotList kMode0 = {12, {{kObj, 3}, {0, 1}, {1, 1}, {kObj, 2}, {0, 0}, {1, 0}, {kObj, 1},
                                  {2, 1}, {3, 1}, {kObj, 0}, {2, 0}, {3, 0}}};
constexpr SlotList kMode1 = {10, {{kObj, 3}, {0, 1}, {1, 1}, {kObj, 2}, {0, 0}, {1, 0}, {kObj, 1},
                                  {2, 1}, {kObj, 0}, {2, 0}}};
constexpr SlotList kMode1Bg3Front = {10, {{2, 1}, {kObj, 3}, {0, 1}, {1, 1}, {kObj, 2}, {0, 0},
                                          {1, 0}, {kObj, 1}, {kObj, 0}, {2, 0}}};
constexpr SlotList kMode2To5 = {8, {{kObj, 3}, {0, 1}, {kObj, 2}, {1, 1}, {kObj, 1}, {0, 0},
                                    {kObj, 0}, {1, 0}}};
constexpr SlotList kMode6 = {6, {{kObj, 3}, {0, 1}, {kObj, 2}, {kObj, 1}, {0, 0}, {kObj, 0}}};
constexpr SlotList kMode7 = {5, {{kObj, 3}, {kObj, 2}, {kObj, 1}, {0, kAnyPriority}, {kObj, 0}}};
constexpr SlotList kMode7Extbg = {7, {{kObj, 3}, {kObj, 2}, {1, 1}, {kObj, 1}, {0, kAnyPriority},
                                      {kObj, 0}, {1, 0}}};

const SlotList& priority_list(const PpuRegisters& regs) {
    switch (regs.bgmode & 7) {
        case 0: return kMode0;
        case 1: return (regs.bgmode & 8) ? kMode1Bg3Front : kMode1;
        case 6: return kMode6;
        case 7: return (regs.setini & 0x40) ? kMode7Extbg : kMode7;
        default: return kMode2To5;
    }
}

// The BG lines of one screen and what the priority walk needs per line.
struct ScreenLayers {
    const uint16_t* bg[4];
    bool direct[4];   // 8-bpp BG whose pixels take direct colour
};

// A screen pixel's pick: rank of the winning slot in the priority list (bits
// 24-31, 0xFF backdrop), layer code (bits 16-23) and 15-bit colour.
constexpr uint32_t kNoSlot = 0xFF;
inline uint32_t picked(uint32_t rank, uint32_t layer_code, uint16_t colour) {
    return rank << 24 | layer_code << 16 | colour;
}

// Rank of each layer's slots in the priority list: the first slot whose layer
// gives a pixel wins, so a pixel takes the lowest rank any layer offers there.
struct SlotRanks {
    uint8_t obj[16];     // by OBJ entry z (4 x priority + 2)
    uint8_t bg[4][2];    // by tile priority bit
};

SlotRanks slot_ranks(const SlotList& list) {
    SlotRanks ranks;
    for (uint8_t& r : ranks.obj) r = kNoSlot;
    for (auto& bg : ranks.bg) bg[0] = bg[1] = kNoSlot;
    for (uint8_t s = 0; s < list.count; ++s) {
        const Slot slot = list.slots[s];
        if (slot.layer == kObj) {
            ranks.obj[4 * slot.priority + 2] = s;
        } else if (slot.priority == kAnyPriority) {
            ranks.bg[slot.layer][0] = ranks.bg[slot.layer][1] = s;
        } else {
            ranks.bg[slot.layer][slot.priority] = s;
        }
    }
    return ranks;
}

// Picks every pixel of one screen over the span: one pass per enabled layer,
// skipping pixels its window hides (`hidden`, indexed x + kLineOrigin).
void pick_screen(const Ppu& ppu, const SlotRanks& ranks, const ScreenLayers& layers, uint8_t enabled,
                 uint8_t windowed, const uint8_t (*hidden)[kLineBufferSize], LineSpan span, uint32_t* picks) {
    const int first = span.begin + kLineOrigin;
    const int last = span.end + kLineOrigin;
    const uint32_t backdrop = picked(kNoSlot, kLayerBackdrop, ppu.cgram[0]);
    for (int i = first; i < last; ++i) picks[i] = backdrop;
    if ((enabled >> kObj) & 1) {
        const uint8_t* hide = ((windowed >> kObj) & 1) ? hidden[kObj] : nullptr;
        for (int i = first; i < last; ++i) {
            const uint16_t entry = ppu.obj_line[i];
            const uint32_t rank = ranks.obj[entry >> 12];
            if (rank >= (picks[i] >> 24) || (hide && hide[i])) continue;
            picks[i] = picked(rank, (entry >> 8) & 15, ppu.cgram[entry & 0xFF]);
        }
    }
    for (int bg = 0; bg < 4; ++bg) {
        if (!((enabled >> bg) & 1)) continue;
        const uint16_t* row = layers.bg[bg];
        const uint8_t* hide = ((windowed >> bg) & 1) ? hidden[bg] : nullptr;
        const bool direct = layers.direct[bg];
        for (int i = first; i < last; ++i) {
            const uint16_t pixel = row[i];
            if (!(pixel & kBgOpaque)) continue;
            const uint32_t rank = ranks.bg[bg][(pixel & kBgPriority) ? 1 : 0];
            if (rank >= (picks[i] >> 24) || (hide && hide[i])) continue;
            const uint16_t colour = direct ? direct_colour(static_cast<uint8_t>(pixel), (pixel >> 8) & 7)
                                           : ppu.cgram[pixel & 0xFF];
            picks[i] = picked(rank, static_cast<uint32_t>(bg), colour);
        }
    }
}

// Window values of `layer` for x 0-255 into values[x + kLineOrigin]: constant
// between the window edges, so one value per stretch.
void fill_window_line(const PpuRegisters& regs, int layer, uint8_t* values) {
    int bounds[6] = {0, 256, regs.window[0], regs.window[1] + 1, regs.window[2], regs.window[3] + 1};
    std::sort(bounds, bounds + 6);
    for (int b = 0; b < 5; ++b) {
        const int from = bounds[b];
        const int to = std::min(bounds[b + 1], 256);
        if (from >= to) continue;
        std::memset(values + from + kLineOrigin, window_covers(regs, layer, from), static_cast<size_t>(to - from));
    }
}

// Scratch for one line: BG lines for main and (hi-res) sub screen, and windows.
struct PixelScratch {
    uint16_t main_bg[4][kLineBufferSize];
    uint16_t sub_bg[4][kLineBufferSize];
    uint8_t windows[6][kLineBufferSize];   // indexed x + kLineOrigin; 0 in the margins
    uint32_t main_picks[kLineBufferSize];
    uint32_t sub_picks[kLineBufferSize];
};

// Fetches the BGs in `needed` (bit n BG n + 1) for one screen.
void fetch_screen_bgs(const Ppu& ppu, int line, LineSpan span, bool main_screen, uint8_t needed,
                      uint16_t (*rows)[kLineBufferSize], ScreenLayers& layers) {
    const PpuRegisters& regs = ppu.regs;
    const int mode = regs.bgmode & 7;
    const bool direct = regs.cgwsel & 1;
    if (mode == 7) {
        if (!(needed & 3)) return;
        fetch_mode7_line(ppu, line, span.begin, span.end, rows[0]);
        layers.bg[0] = rows[0];
        layers.direct[0] = direct;
        if (regs.setini & 0x40) {
            for (int x = span.begin; x < span.end; ++x) {
                const uint16_t pixel = rows[0][x + kLineOrigin];
                const int low = pixel & 0x7F;
                rows[1][x + kLineOrigin] =
                    low ? static_cast<uint16_t>(kBgOpaque | ((pixel & 0x80) ? kBgPriority : 0) | low) : 0;
            }
        }
        layers.bg[1] = rows[1];
        layers.direct[1] = false;
        return;
    }
    const BgFetch fetch = {true, main_screen};
    for (int bg = 0; bg < 4; ++bg) {
        layers.bg[bg] = rows[bg];
        layers.direct[bg] = direct && bg_bits_per_pixel(mode, bg) == 8;
        if (!((needed >> bg) & 1)) continue;
        fetch_bg_line(ppu, bg, line, span.begin, span.end, fetch, rows[bg]);
    }
}

uint8_t present_layers(int mode, const PpuRegisters& regs) {
    switch (mode) {
        case 0: return 0x1F;
        case 1: return 0x17;
        case 6: return 0x11;
        case 7: return (regs.setini & 0x40) ? 0x13 : 0x11;
        default: return 0x13;
    }
}

}  // namespace

void draw_line_pixels(Ppu& ppu, int line) {
    static PixelScratch scratch;
    const PpuRegisters& regs = ppu.regs;
    uint32_t* row = output_row(ppu, line);
    const LineSpan span = drawn_span(ppu);
    clear_outside_span(ppu, row, span.begin, span.end);
    uint32_t* out = row + ppu.extraMax;

    const int mode = regs.bgmode & 7;
    const bool hires = mode == 5 || mode == 6;
    const bool pseudo_hires = regs.setini & 8;
    const bool need_sub = (regs.cgwsel & 2) || hires || pseudo_hires;
    const uint8_t present = present_layers(mode, regs) & ppu.layer_mask;
    const uint8_t obj_present = ppu.line_has_sprites ? 0x1F : 0x0F;

    // Window values only for the layers whose windows are switched on.
    uint8_t has_window = 0;
    for (int layer = 0; layer < 6; ++layer) {
        if (!((regs.windowsel[layer >> 1] >> ((layer & 1) * 4)) & 0xA)) continue;
        has_window = static_cast<uint8_t>(has_window | 1 << layer);
        uint8_t* values = scratch.windows[layer];
        if (span.begin < 0) std::memset(values + span.begin + kLineOrigin, 0, static_cast<size_t>(-span.begin));
        if (span.end > 256) std::memset(values + 256 + kLineOrigin, 0, static_cast<size_t>(span.end - 256));
        fill_window_line(regs, layer, values);
    }
    const uint8_t* colour_window = ((has_window >> kColourWindow) & 1) ? scratch.windows[kColourWindow] : nullptr;

    const uint8_t main_enabled = static_cast<uint8_t>(regs.tm & present & obj_present);
    const uint8_t sub_enabled = need_sub ? static_cast<uint8_t>(regs.ts & present & obj_present) : 0;
    ScreenLayers main_layers;
    ScreenLayers sub_layers;
    if (hires) {
        fetch_screen_bgs(ppu, line, span, true, main_enabled, scratch.main_bg, main_layers);
        fetch_screen_bgs(ppu, line, span, false, sub_enabled, scratch.sub_bg, sub_layers);
    } else {
        fetch_screen_bgs(ppu, line, span, true, main_enabled | sub_enabled, scratch.main_bg, main_layers);
        sub_layers = main_layers;
    }

    const SlotRanks ranks = slot_ranks(priority_list(regs));
    pick_screen(ppu, ranks, main_layers, main_enabled, static_cast<uint8_t>(regs.tmw & has_window), scratch.windows,
                span, scratch.main_picks);
    if (need_sub) {
        pick_screen(ppu, ranks, sub_layers, sub_enabled, static_cast<uint8_t>(regs.tsw & has_window),
                    scratch.windows, span, scratch.sub_picks);
    }
    // Colour math as in colour_math, its choices made once per line: clip and
    // math-allowed by the colour window's value, math by layer code (6 never).
    const int clip = regs.cgwsel >> 6;
    const int prevent = (regs.cgwsel >> 4) & 3;
    const bool clip_when[2] = {clip == 3 || clip == 1, clip == 3 || clip == 2};
    const bool allow_when[2] = {prevent == 0 || prevent == 2, prevent == 0 || prevent == 1};
    const unsigned math_layers = regs.cgadsub & 0x3F;
    const bool subtract = regs.cgadsub & 0x80;
    const bool half = regs.cgadsub & 0x40;
    const bool sub_operand = regs.cgwsel & 2;
    const bool math_possible = math_layers && (allow_when[0] || allow_when[1]);
    if (!math_possible && !clip_when[0] && !clip_when[1] && !hires && !pseudo_hires) {
        for (int x = span.begin; x < span.end; ++x) {
            out[x] = output_word(ppu, static_cast<uint16_t>(scratch.main_picks[x + kLineOrigin]));
        }
        return;
    }
    for (int x = span.begin; x < span.end; ++x) {
        const int i = x + kLineOrigin;
        const uint32_t main = scratch.main_picks[i];
        // Without a sub screen the operand is colour 0 on the backdrop.
        const uint32_t sub = need_sub ? scratch.sub_picks[i] : picked(kNoSlot, kLayerBackdrop, 0);
        const auto sub_colour = static_cast<uint16_t>(sub);
        const int window = colour_window && colour_window[i];
        uint16_t colour = clip_when[window] ? 0 : static_cast<uint16_t>(main);
        const bool math = allow_when[window] && ((math_layers >> ((main >> 16) & 0xFF)) & 1);
        if (math) {
            const bool sub_backdrop = ((sub >> 16) & 0xFF) == kLayerBackdrop;
            const bool use_sub = sub_operand && !sub_backdrop;
            colour = colour_arithmetic(colour, use_sub ? sub_colour : regs.fixed_color, subtract,
                                       half && !(sub_operand && sub_backdrop));
        }
        if (hires || pseudo_hires) {
            // The sub screen's half-pixel comes first; colour math pairs it with
            // the main screen's pixel one column to the left, so the line's
            // first half-pixel has none.
            uint16_t left = clip_when[window] ? 0 : sub_colour;
            if (math && x > span.begin) {
                const auto previous_main = static_cast<uint16_t>(scratch.main_picks[i - 1]);
                left = colour_arithmetic(left, sub_operand ? previous_main : regs.fixed_color, subtract, half);
            }
            // Two half-pixels share one output column.
            colour = static_cast<uint16_t>(((colour & 0x7BDE) >> 1) + ((left & 0x7BDE) >> 1) +
                                           (colour & left & 0x0421));
        }
        out[x] = output_word(ppu, colour);
    }
}
