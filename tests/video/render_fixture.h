/*
 * Gives renderer tests a Ppu with no Machine and a frame buffer whose rows are 256 pixels plus two
 * margins. Tests set registers with reg and store tiles, maps and sprites straight into VRAM and
 * OAM. They draw one line with draw and check pixel against full_bright of the expected colour.
 * use_output must run again after every margin change, because width() and the pitch follow
 * extraMax.
 */
#pragma once
// A Ppu with an output frame, filled by register writes and direct memory
// stores, for the renderer tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video/ppu.h"
#include "video/render_frame.h"
#include "video/widescreen.h"

// Output word of a 15-bit colour at full brightness.
inline uint32_t full_bright(uint16_t colour) {
    // Widens 5 bits to 8 by repeating the top bits: 31 gives 255 and 10 gives 82. The low field
    // goes to bits 16-23.
    auto expand = [](int c) { return static_cast<uint32_t>((c << 3) | (c >> 2)); };
    return expand(colour & 31) << 16 | expand((colour >> 5) & 31) << 8 | expand((colour >> 10) & 31);
}

inline uint16_t bgr(int red, int green, int blue) {
    return static_cast<uint16_t>(red | green << 5 | blue << 10);
}

class RenderFixture : public ::testing::Test {
protected:
    Ppu* ppu = nullptr;
    std::vector<uint32_t> frame;

    void SetUp() override {
        ppu = ppu_create(nullptr);
        // 224 rows of up to 800 words is room for margins up to 272.
        frame.assign(224 * 800, 0xDEADBEEF);
        use_output(0, 0);
        reg(0x00, 0x0F);
        hide_all_sprites();
    }
    void TearDown() override { ppu_destroy(ppu); }

    void use_output(int margin, int flags) {
        set_margins(*ppu, margin);
        // set_margins comes first because width(), and with it the pitch of width() × 4 bytes,
        // reads the extraMax it sets.
        begin_output(*ppu, frame.data(), width() * 4, flags);
    }
    int width() const { return 256 + 2 * ppu->extraMax; }
    void reg(uint8_t address, uint8_t value) { ppu_write_register(*ppu, address, value, kSourceCpu); }
    void reg16(uint8_t address, uint16_t value) {
        reg(address, static_cast<uint8_t>(value));
        reg(address, static_cast<uint8_t>(value >> 8));
    }
    // Draws scanline `line` as the first line of a frame.
    void draw(int line) {
        draw_line(*ppu, 0);
        draw_line(*ppu, line);
    }
    uint32_t pixel(int line, int x) const { return frame[(line - 1) * width() + x + ppu->extraMax]; }

    void hide_all_sprites() {
        for (int i = 0; i < 128; ++i) ppu->oam[i * 2] = 0xF000;
        for (uint8_t& b : ppu->oam_high) b = 0;
    }
    void set_sprite(int index, int x, int y, int tile, int attributes, bool large = false) {
        ppu->oam[index * 2] = static_cast<uint16_t>((x & 0xFF) | (y & 0xFF) << 8);
        ppu->oam[index * 2 + 1] = static_cast<uint16_t>(tile | attributes << 8);
        uint8_t& high = ppu->oam_high[index >> 2];
        const int shift = (index & 3) * 2;
        // Each sprite has two bits in the high table, four sprites per byte: index 5 uses byte 1,
        // bits 2-3, where bit 0 is x bit 8 and bit 1 the large flag.
        high = static_cast<uint8_t>((high & ~(3 << shift)) | (((x >> 8) & 1) | (large ? 2 : 0)) << shift);
    }
    // Stores a tile of `bpp` bits per pixel at word address `address`; pixels[row][column].
    void put_tile(uint16_t address, int bpp, const uint8_t (&pixels)[8][8]) {
        for (int r = 0; r < 8; ++r) {
            for (int pair = 0; pair < bpp / 2; ++pair) {
                int low = 0;
                int high = 0;
                for (int c = 0; c < 8; ++c) {
                    low |= ((pixels[r][c] >> (2 * pair)) & 1) << (7 - c);
                    high |= ((pixels[r][c] >> (2 * pair + 1)) & 1) << (7 - c);
                }
                // Each plane pair takes one word per row, with the low byte from plane 2·pair, the
                // high byte from plane 2·pair+1 and the leftmost pixel in bit 7; pairs are 8 words
                // apart, so a 2bpp tile is 8 words and a 4bpp tile 16.
                ppu->vram[(address + r + 8 * pair) & 0x7FFF] = static_cast<uint16_t>(low | high << 8);
            }
        }
    }
    void put_solid_tile(uint16_t address, int bpp, uint8_t value) {
        uint8_t pixels[8][8];
        for (auto& row : pixels) {
            for (uint8_t& p : row) p = value;
        }
        put_tile(address, bpp, pixels);
    }
    // Fills a 32x32 map at word address `base` with one entry.
    void fill_map(uint16_t base, uint16_t entry) {
        for (int i = 0; i < 1024; ++i) ppu->vram[(base + i) & 0x7FFF] = entry;
    }
};
