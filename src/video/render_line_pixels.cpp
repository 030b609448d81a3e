// The per-pixel line path: every BG mode, one priority walk per pixel and screen.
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

struct Picked {
    uint16_t colour;
    uint8_t layer_code;
};

// The BG lines of one screen and what the priority walk needs per line.
struct ScreenLayers {
    const uint16_t* bg[4];
    bool direct[4];   // 8-bpp BG whose pixels take direct colour
};

struct LineState {
    const Ppu* ppu;
    const SlotList* list;
    uint8_t enabled;        // layers enabled on this screen (bit 4 OBJ)
    uint8_t windowed;       // layers whose window hides pixels
    const uint8_t* windows; // [layer][x] window values for x 0-255
};

Picked pick(const LineState& line, const ScreenLayers& layers, int x) {
    const Ppu& ppu = *line.ppu;
    const int index = x + kLineOrigin;
    for (int s = 0; s < line.list->count; ++s) {
        const Slot slot = line.list->slots[s];
        if (!((line.enabled >> slot.layer) & 1)) continue;
        if (((line.windowed >> slot.layer) & 1) && x >= 0 && x < 256 && line.windows[slot.layer * 256 + x]) {
            continue;
        }
        if (slot.layer == kObj) {
            const uint16_t entry = ppu.obj_line[index];
            if ((entry >> 12) != 4 * slot.priority + 2) continue;
            return {ppu.cgram[entry & 0xFF], static_cast<uint8_t>((entry >> 8) & 15)};
        }
        const uint16_t pixel = layers.bg[slot.layer][index];
        if (!(pixel & kBgOpaque)) continue;
        if (slot.priority != kAnyPriority && ((pixel & kBgPriority) != 0) != (slot.priority != 0)) continue;
        const uint16_t colour = layers.direct[slot.layer]
                                    ? direct_colour(static_cast<uint8_t>(pixel), (pixel >> 8) & 7)
                                    : ppu.cgram[pixel & 0xFF];
        return {colour, slot.layer};
    }
    return {ppu.cgram[0], kLayerBackdrop};
}

// Scratch for one line: BG lines for main and (hi-res) sub screen, and windows.
struct PixelScratch {
    uint16_t main_bg[4][kLineBufferSize];
    uint16_t sub_bg[4][kLineBufferSize];
    uint8_t windows[6 * 256];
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
        for (int x = 0; x < 256; ++x) scratch.windows[layer * 256 + x] = window_covers(regs, layer, x);
    }
    const bool colour_window = (has_window >> kColourWindow) & 1;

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

    const SlotList& list = priority_list(regs);
    const LineState main_state = {&ppu, &list, main_enabled, static_cast<uint8_t>(regs.tmw & has_window),
                                  scratch.windows};
    const LineState sub_state = {&ppu, &list, sub_enabled, static_cast<uint8_t>(regs.tsw & has_window),
                                 scratch.windows};
    for (int x = span.begin; x < span.end; ++x) {
        const Picked main = pick(main_state, main_layers, x);
        Picked sub = {0, kLayerBackdrop};
        if (need_sub) sub = pick(sub_state, sub_layers, x);
        const bool window = colour_window && x >= 0 && x < 256 && scratch.windows[kColourWindow * 256 + x];
        uint16_t colour = colour_math(regs, main.colour, main.layer_code, sub.colour,
                                      sub.layer_code == kLayerBackdrop, window);
        if (hires || pseudo_hires) {
            // Two half-pixels share one output column.
            colour = static_cast<uint16_t>(((colour & 0x7BDE) >> 1) + ((sub.colour & 0x7BDE) >> 1) +
                                           (colour & sub.colour & 0x0421));
        }
        out[x] = output_word(ppu, colour);
    }
}
