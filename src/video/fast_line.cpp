// The fast line path for BG modes 0-3: layer by layer into 16-bit screen
// buffers compared as whole values, windows as spans.
#include <algorithm>
#include <cstring>

#include "video/render_line.h"

namespace {

constexpr int kObjLayer = 4;

struct Span {
    int begin;
    int end;
    bool covered;
};

struct SpanList {
    int count;
    Span spans[5];
};

// Base values {hi, lo} per mode and BG; modes 2 and 3 share mode 1's.
constexpr uint16_t kBases[2][4][2] = {
    {{0xC000, 0x8000}, {0xB120, 0x7120}, {0x3240, 0x1240}, {0x3160, 0x1160}},
    {{0xC000, 0x8000}, {0xB100, 0x7100}, {0x3200, 0x1200}, {0, 0}},
};

struct WindowEdges {
    int begin;   // first covered x
    int last;    // last covered x
    bool enabled;
    bool invert;
};

WindowEdges window_edges(const PpuRegisters& regs, int n, int nibble, int left, int right) {
    WindowEdges edges;
    edges.enabled = (nibble >> (2 * n + 1)) & 1;
    edges.invert = (nibble >> (2 * n)) & 1;
    const int l = regs.window[2 * n];
    const int r = regs.window[2 * n + 1];
    const bool margins = left || right;
    edges.begin = (l == 0 && margins) ? -left : l;
    edges.last = (r == 255 && margins) ? 255 + right : r;
    return edges;
}

// Spans of layer `layer` over -left .. 255 + right with their window value.
SpanList window_spans(const PpuRegisters& regs, int layer, int left, int right) {
    SpanList list;
    const int lo = -left;
    const int hi = 256 + right;
    const int nibble = (regs.windowsel[layer >> 1] >> ((layer & 1) * 4)) & 15;
    if (!(nibble & 0xA)) {
        list.count = 1;
        list.spans[0] = {lo, hi, false};
        return list;
    }
    const WindowEdges w[2] = {window_edges(regs, 0, nibble, left, right),
                              window_edges(regs, 1, nibble, left, right)};
    int bounds[6] = {lo, hi};
    int count = 2;
    for (const WindowEdges& edges : w) {
        if (!edges.enabled || edges.begin > edges.last) continue;
        if (edges.begin > lo && edges.begin < hi) bounds[count++] = edges.begin;
        if (edges.last + 1 > lo && edges.last + 1 < hi) bounds[count++] = edges.last + 1;
    }
    // At most six bounds: insertion sort, dropping duplicates.
    int sorted = 0;
    for (int i = 0; i < count; ++i) {
        const int value = bounds[i];
        int j = sorted;
        while (j > 0 && bounds[j - 1] > value) --j;
        if (j > 0 && bounds[j - 1] == value) continue;
        for (int k = sorted; k > j; --k) bounds[k] = bounds[k - 1];
        bounds[j] = value;
        ++sorted;
    }
    count = sorted;
    const int logic = (regs.wbgobjlog >> (2 * layer)) & 3;
    list.count = 0;
    for (int i = 0; i + 1 < count; ++i) {
        const int x = bounds[i];
        bool inside[2];
        for (int n = 0; n < 2; ++n) {
            inside[n] = (x >= w[n].begin && x <= w[n].last) != w[n].invert;
        }
        bool covered;
        if (w[0].enabled && !w[1].enabled) {
            covered = inside[0];
        } else if (w[1].enabled && !w[0].enabled) {
            covered = inside[1];
        } else {
            covered = logic == 0   ? inside[0] || inside[1]
                      : logic == 1 ? inside[0] && inside[1]
                      : logic == 2 ? inside[0] != inside[1]
                                   : inside[0] == inside[1];
        }
        list.spans[list.count++] = {x, bounds[i + 1], covered};
    }
    return list;
}

// Brightness table extended for colour math: sums up to 62 saturate, and a
// halving table for the half-mixes; rebuilt when the brightness changes.
struct MathTables {
    int built_for = -1;
    uint8_t saturated[64];
    uint8_t halved[64];
};

const MathTables& math_tables(const Ppu& ppu) {
    static MathTables tables;
    if (tables.built_for != ppu.brightness_built_for) {
        for (int j = 0; j < 64; ++j) {
            tables.saturated[j] = ppu.brightness_table[j < 31 ? j : 31];
            tables.halved[j] = ppu.brightness_table[j / 2];
        }
        tables.built_for = ppu.brightness_built_for;
    }
    return tables;
}

// One output word of main (+/-) operand, halved or not, through the tables.
inline uint32_t mix(const MathTables& tables, uint16_t main, uint16_t operand, bool subtract, bool half) {
    const uint8_t* table = half ? tables.halved : tables.saturated;
    uint32_t word = 0;
    for (int shift = 0; shift < 15; shift += 5) {
        const int a = (main >> shift) & 31;
        const int b = (operand >> shift) & 31;
        const int value = subtract ? (a > b ? a - b : 0) : a + b;
        word = word << 8 | table[value];   // red first ends up in bits 16-23
    }
    return word;
}

// Output words of every CGRAM colour mixed with the fixed colour, kept across
// lines while CGRAM, the fixed colour, the arithmetic and the brightness stay.
const uint32_t* fixed_mix_words(const Ppu& ppu, const MathTables& tables, bool subtract, bool half) {
    static struct {
        uint16_t colours[256];   // CGRAM the words were made from
        uint32_t words[256];
        int key = -1;
    } cache;
    const int key = (ppu.regs.fixed_color & 0x7FFF) | subtract << 15 | half << 16 | ppu.brightness_built_for << 17;
    if (cache.key != key) {
        for (int i = 0; i < 256; ++i) {
            cache.colours[i] = ppu.cgram[i];
            cache.words[i] = mix(tables, ppu.cgram[i], ppu.regs.fixed_color, subtract, half);
        }
        cache.key = key;
    } else if (std::memcmp(cache.colours, ppu.cgram, sizeof(cache.colours)) != 0) {
        for (int i = 0; i < 256; ++i) {
            if (cache.colours[i] == ppu.cgram[i]) continue;
            cache.colours[i] = ppu.cgram[i];
            cache.words[i] = mix(tables, ppu.cgram[i], ppu.regs.fixed_color, subtract, half);
        }
    }
    return cache.words;
}

// Screen buffers run 8 entries past the line buffer size for whole-row merges at the right edge.
struct FastScratch {
    uint16_t main[kLineBufferSize + 8];
    uint16_t sub[kLineBufferSize + 8];
    uint16_t bg[kLineBufferSize];
};

// Merges one character row (pixel c in byte c, 0 transparent) into the eight
// entries at `out`: an entry below `value` takes bits + pixel. Entries past a
// short row see pixel 0 and are written back unchanged.
inline void merge_row(uint16_t* out, uint64_t pixels, Lanes16 value, Lanes16 bits) {
    const Lanes16 pixel = widen_pixels(pixels);
    Lanes16 current;
    std::memcpy(&current, out, 16);
    const auto keep = (Lanes16)((pixel == 0) | (current >= value));
    const Lanes16 merged = (keep & current) | (~keep & (pixel + bits));
    std::memcpy(out, &merged, 16);
}

// Draws a BG of `Bpp` bits per pixel, 16 x 16 tiles when `Big`, over
// [begin, end) into `screen` straight from its map and characters, one
// character row (up to 8 pixels) per fetch; no mosaic or offset-per-tile.
template <int Bpp, bool Big>
void draw_bg_tiles(const Ppu& ppu, const BgLayout& layout, int bg, int line, int begin, int end, uint16_t high,
                   uint16_t low, uint16_t* screen) {
    const PpuRegisters& regs = ppu.regs;
    const uint16_t* vram = ppu.vram;
    const int vpos = line + regs.vscroll[bg];
    const int hscroll = regs.hscroll[bg];
    const int row_address = map_row_address(layout, vpos);
    const int map_w_mask = layout.map_w_tiles - 1;
    const int char_base = layout.char_base;
    constexpr int kTileShift = Big ? 4 : 3;
    // Character row within the tile, indexed by the vertical flip bit: tiles
    // below (16-high tiles) and the row inside the 8 x 8 character.
    constexpr int kTileH = 1 << kTileShift;
    const int py[2] = {vpos & (kTileH - 1), kTileH - 1 - (vpos & (kTileH - 1))};
    const int tile_below[2] = {(py[0] >> 3) * 16, (py[1] >> 3) * 16};
    const int row_in_char[2] = {py[0] & 7, py[1] & 7};
    // Compare values and stored bits by the map entry's bits 10-13 (palette, priority).
    const int colour_offset = (regs.bgmode & 7) == 0 ? 32 * bg : 0;
    const Lanes16 values[2] = {lanes_of(low), lanes_of(high)};
    Lanes16 bits[16];
    for (int key = 0; key < 16; ++key) {
        const int index_base = Bpp == 8 ? 0 : ((key & 7) << (Bpp == 2 ? 2 : 4)) + colour_offset;
        bits[key] = lanes_of(static_cast<uint16_t>((((key & 8) ? high : low) & 0xFF00) + index_base));
    }
    uint16_t* out = screen + kLineOrigin;
    // Pixels [first, first + run) of the character row under x.
    auto draw_row = [&](int x, int first, int run) {
        const int hpos = x + hscroll;
        const uint16_t entry = map_row_entry(vram, row_address, (hpos >> kTileShift) & map_w_mask);
        const int vflip = entry >> 15;
        const bool hflip = entry & 0x4000;
        const int half = Big ? ((hpos >> 3) & 1) ^ static_cast<int>(hflip) : 0;
        const int tile = ((entry & 0x3FF) + half + tile_below[vflip]) & 0x3FF;
        const auto address = static_cast<uint16_t>((char_base + tile * Bpp * 4 + row_in_char[vflip]) & 0x7FFF);
        uint16_t planes = 0;   // all planes clear: a transparent row, nothing to decode
        for (int pair = 0; pair < Bpp / 2; ++pair) planes |= vram[(address + 8 * pair) & 0x7FFF];
        if (!planes) return;
        uint64_t pixels = char_row_pixels(vram, address, Bpp);
        if (hflip) pixels = __builtin_bswap64(pixels);
        pixels >>= 8 * first;
        if (run < 8) pixels &= ~0ULL >> (64 - 8 * run);
        if (pixels) merge_row(out + x, pixels, values[(entry >> 13) & 1], bits[(entry >> 10) & 15]);
    };
    int x = begin;
    const int first = (x + hscroll) & 7;
    if (first && x < end) {
        const int run = std::min(8 - first, end - x);
        draw_row(x, first, run);
        x += run;
    }
    for (; x + 8 <= end; x += 8) draw_row(x, 0, 8);
    if (x < end) draw_row(x, 0, end - x);
}

template <bool Big>
void draw_bg_tiles(const Ppu& ppu, const BgLayout& layout, int bg, int line, int begin, int end, uint16_t high,
                   uint16_t low, uint16_t* screen) {
    switch (layout.bpp) {
        case 2: draw_bg_tiles<2, Big>(ppu, layout, bg, line, begin, end, high, low, screen); break;
        case 4: draw_bg_tiles<4, Big>(ppu, layout, bg, line, begin, end, high, low, screen); break;
        default: draw_bg_tiles<8, Big>(ppu, layout, bg, line, begin, end, high, low, screen); break;
    }
}

// Mosaic and offset-per-tile: through the shared line fetch.
void draw_bg_fetched(const Ppu& ppu, int bg, int line, int begin, int end, uint16_t high, uint16_t low,
                     uint16_t* screen, uint16_t* fetched) {
    const int mode = ppu.regs.bgmode & 7;
    const BgFetch fetch = {mode <= 1, true};
    fetch_bg_line(ppu, bg, line, begin, end, fetch, fetched);
    for (int i = begin + kLineOrigin; i < end + kLineOrigin; ++i) {
        const uint16_t pixel = fetched[i];
        if (!(pixel & kBgOpaque)) continue;
        const uint16_t value = (pixel & kBgPriority) ? high : low;
        if (screen[i] < value) screen[i] = static_cast<uint16_t>((value & 0xFF00) | (pixel & 0xFF));
    }
}

void draw_bg(const Ppu& ppu, int bg, int line, int begin, int end, uint16_t* screen, uint16_t* fetched) {
    const PpuRegisters& regs = ppu.regs;
    const int mode = regs.bgmode & 7;
    const uint16_t* base = kBases[mode == 0 ? 0 : 1][bg];
    const uint16_t high = (mode == 1 && bg == 2 && (regs.bgmode & 8)) ? 0xF200 : base[0];
    const uint16_t low = base[1];
    const bool mosaic = mode <= 1 && ((regs.mosaic >> bg) & 1) && (regs.mosaic >> 4) != 0;
    if (mosaic || mode == 2) {
        draw_bg_fetched(ppu, bg, line, begin, end, high, low, screen, fetched);
    } else {
        const BgLayout layout = bg_layout(regs, mode, bg);
        if (layout.tile_w_shift == 4) {
            draw_bg_tiles<true>(ppu, layout, bg, line, begin, end, high, low, screen);
        } else {
            draw_bg_tiles<false>(ppu, layout, bg, line, begin, end, high, low, screen);
        }
    }
}

// Draws the layers enabled in `enable` (windows in `windowed`) into `screen`.
void draw_screen(const Ppu& ppu, int line, uint8_t enable, uint8_t windowed, uint16_t* screen,
                 uint16_t* fetched) {
    const int mode = ppu.regs.bgmode & 7;
    const int left = ppu.extraLeft;
    const int right = ppu.extraRight;
    if (((enable >> kObjLayer) & 1) && ppu.line_has_sprites) {
        SpanList spans = ((windowed >> kObjLayer) & 1) ? window_spans(ppu.regs, kObjLayer, left, right)
                                                      : SpanList{1, {{-left, 256 + right, false}}};
        for (int s = 0; s < spans.count; ++s) {
            if (spans.spans[s].covered) continue;
            std::copy(ppu.obj_line + spans.spans[s].begin + kLineOrigin,
                      ppu.obj_line + spans.spans[s].end + kLineOrigin, screen + spans.spans[s].begin + kLineOrigin);
        }
    }
    for (int bg = 0; bg < 4; ++bg) {
        if (!((enable >> bg) & 1) || bg_bits_per_pixel(mode, bg) == 0) continue;
        const int bg_left = bg == 2 ? 0 : left;
        const int bg_right = bg == 2 ? 0 : right;
        if ((windowed >> bg) & 1) {
            const SpanList spans = window_spans(ppu.regs, bg, bg_left, bg_right);
            for (int s = 0; s < spans.count; ++s) {
                if (!spans.spans[s].covered) {
                    draw_bg(ppu, bg, line, spans.spans[s].begin, spans.spans[s].end, screen, fetched);
                }
            }
        } else {
            draw_bg(ppu, bg, line, -bg_left, 256 + bg_right, screen, fetched);
        }
    }
}

}  // namespace

void draw_line_fast(Ppu& ppu, int line) {
    static FastScratch scratch;
    const PpuRegisters& regs = ppu.regs;
    uint32_t* row = output_row(ppu, line);
    const int begin = -static_cast<int>(ppu.extraLeft);
    const int end = 256 + ppu.extraRight;
    clear_outside_span(ppu, row, begin, end);
    uint32_t* out = row + ppu.extraMax;

    std::fill(scratch.main + begin + kLineOrigin, scratch.main + end + kLineOrigin, kBackdropEntry);
    const uint8_t mask = ppu.layer_mask;
    draw_screen(ppu, line, regs.tm & mask, regs.tmw, scratch.main, scratch.bg);

    const bool sub_drawn = ((regs.cgwsel >> 4) & 3) != 3 && (regs.cgwsel & 2) && (regs.cgadsub & 0x3F);
    if (sub_drawn) {
        std::fill(scratch.sub + begin + kLineOrigin, scratch.sub + end + kLineOrigin, kBackdropEntry);
        if (regs.ts) draw_screen(ppu, line, regs.ts & mask, regs.tsw, scratch.sub, scratch.bg);
    }

    const MathTables& tables = math_tables(ppu);
    const uint32_t* words = palette_words(ppu);
    const SpanList spans = window_spans(regs, kColourWindow, ppu.extraLeft, ppu.extraRight);
    const int clip = regs.cgwsel >> 6;
    const int prevent = (regs.cgwsel >> 4) & 3;
    const bool subtract = regs.cgadsub & 0x80;
    const bool half = regs.cgadsub & 0x40;
    // The fixed colour stands in for an empty sub screen unhalved when the sub screen is the operand.
    const bool fixed_half = half && !(regs.cgwsel & 2);
    const uint16_t* main = scratch.main + kLineOrigin;
    const uint16_t* sub = scratch.sub + kLineOrigin;
    for (int s = 0; s < spans.count; ++s) {
        const Span& span = spans.spans[s];
        const bool clipped = clip == 3 || (clip == 1 && !span.covered) || (clip == 2 && span.covered);
        const bool allowed = prevent == 0 || (prevent == 1 && span.covered) || (prevent == 2 && !span.covered);
        const unsigned math_layers = allowed ? regs.cgadsub & 0x3F : 0;   // layer code 6 never mixes
        if (clipped && !math_layers) {
            std::fill(out + span.begin, out + span.end, 0u);
            continue;
        }
        if (!math_layers) {
            for (int x = span.begin; x < span.end; ++x) out[x] = words[main[x] & 0xFF];
            continue;
        }
        // An empty sub screen (or none drawn) leaves the fixed colour as operand.
        const uint32_t* fixed = fixed_mix_words(ppu, tables, subtract, fixed_half);
        const uint32_t clipped_fixed = mix(tables, 0, regs.fixed_color, subtract, fixed_half);
        for (int x = span.begin; x < span.end; ++x) {
            const uint16_t entry = main[x];
            if (!((math_layers >> ((entry >> 8) & 15)) & 1)) {
                out[x] = clipped ? 0 : words[entry & 0xFF];
                continue;
            }
            const int sub_index = sub_drawn ? sub[x] & 0xFF : 0;
            if (sub_index) {
                const uint16_t colour = clipped ? 0 : ppu.cgram[entry & 0xFF];
                out[x] = mix(tables, colour, ppu.cgram[sub_index], subtract, half);
            } else {
                out[x] = clipped ? clipped_fixed : fixed[entry & 0xFF];
            }
        }
    }
}
