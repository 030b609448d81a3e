// PLOT and RPIX: pixels gather in the primary cache, one 8-pixel character
// row at a time, and go to game pak RAM as bitplanes through the secondary.
#include "coproc/superfx/gsu_bus.h"

namespace {

unsigned bits_per_pixel(const Gsu& g) {
    static constexpr unsigned kDepth[4] = {2, 4, 4, 8};
    return kDepth[g.scmr & 3];
}

// RAM address of plane 0 of row `y` of the character under column x >> 3.
uint32_t row_address(const Gsu& g, uint8_t column, uint8_t y) {
    const unsigned height = ((g.scmr >> 2) & 1) | ((g.scmr >> 4) & 2);  // HT0 bit 2, HT1 bit 5
    uint32_t character;
    if (height == 3 || (g.por & 0x10)) {
        // OBJ layout: four 128 x 128 quadrants of 16 x 16 characters.
        character = uint32_t(y & 0x80) << 2 | uint32_t(column & 0x10) << 4 | uint32_t(y & 0x78) << 1 | (column & 0x0F);
    } else {
        static constexpr uint32_t kColumnHeight[3] = {16, 20, 24};
        character = column * kColumnHeight[height] + (y >> 3);
    }
    return uint32_t(g.scbr) * 1024 + character * bits_per_pixel(g) * 8 + (y & 7) * 2;
}

uint32_t plane_offset(unsigned plane) { return (plane >> 1) * 16 + (plane & 1); }

uint8_t ram_at(Gsu& g, uint32_t address) {
    gsu_wait_ram(g);
    gsu_charge(g, g.mem_cycles);
    return g.ram_mask ? g.ram[address & g.ram_mask] : 0;
}

void store_at(Gsu& g, uint32_t address, uint8_t value) {
    gsu_wait_ram(g);
    if (g.ram_mask) g.ram[address & g.ram_mask] = value;
    g.ram_delay = g.mem_cycles;
}

// Writes the secondary cache: whole plane bytes when all 8 pixels are set,
// otherwise a read-modify-write that keeps the unwritten pixels.
void write_secondary(Gsu& g) {
    GsuPixelCache& cache = g.secondary;
    const uint32_t base = row_address(g, cache.column, cache.row);
    const unsigned depth = bits_per_pixel(g);
    for (unsigned plane = 0; plane < depth; plane++) {
        uint8_t bits = 0;
        for (unsigned i = 0; i < 8; i++) bits |= uint8_t(((cache.color[i] >> plane) & 1) << (7 - i));
        const uint32_t address = base + plane_offset(plane);
        if (cache.written != 0xFF) bits = uint8_t((ram_at(g, address) & ~cache.written) | (bits & cache.written));
        store_at(g, address, bits);
    }
    cache.written = 0;
}

void flush_primary(Gsu& g) {
    g.secondary = g.primary;
    g.primary.written = 0;
    write_secondary(g);
}

bool transparent(const Gsu& g, uint8_t color, unsigned depth) {
    if (g.por & 0x01) return false;
    if (depth == 2) return (color & 0x03) == 0;
    if (depth == 4 || (g.por & 0x08)) return (color & 0x0F) == 0;
    return color == 0;
}

}  // namespace

void gsu_flush_pixels(Gsu& g) {
    if (g.primary.written) flush_primary(g);
}

void gsu_plot(Gsu& g) {
    const uint8_t x = uint8_t(g.r[1]), y = uint8_t(g.r[2]);
    const unsigned depth = bits_per_pixel(g);
    uint8_t color = g.colr;
    if (depth != 8 && (g.por & 0x02)) color = ((x ^ y) & 1) ? uint8_t(color >> 4) : uint8_t(color & 0x0F);  // dither
    g.r[1]++;
    const uint8_t column = x >> 3;
    if (g.primary.written && (g.primary.column != column || g.primary.row != y)) flush_primary(g);
    g.primary.column = column;
    g.primary.row = y;
    if (transparent(g, color, depth)) return;
    g.primary.color[x & 7] = color;
    g.primary.written |= uint8_t(0x80 >> (x & 7));
    if (g.primary.written == 0xFF) flush_primary(g);
}

uint8_t gsu_rpix(Gsu& g) {
    gsu_flush_pixels(g);
    const uint8_t x = uint8_t(g.r[1]), y = uint8_t(g.r[2]);
    const uint32_t base = row_address(g, x >> 3, y);
    const unsigned depth = bits_per_pixel(g);
    uint8_t color = 0;
    for (unsigned plane = 0; plane < depth; plane++)
        color |= uint8_t(((ram_at(g, base + plane_offset(plane)) >> (7 - (x & 7))) & 1) << plane);
    return color;
}
