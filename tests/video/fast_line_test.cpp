// Fast line path: the same picture as the per-pixel path for modes 0-3 apart
// from its listed differences, and those differences themselves.
#include <random>

#include "render_fixture.h"

namespace {

// Each scene is drawn twice and compared word by word: draw_frame renders every line under the
// given flags, and randomise picks only settings both paths draw alike, so any difference is a
// fault in the fast path.
class FastLine : public RenderFixture {
protected:
    std::vector<uint32_t> draw_frame(int flags) {
        // Drawing a frame can change odd_field, so it is put back; the reference render and the
        // fast render of one scene then start from the same field.
        const bool odd_field = ppu->odd_field;
        use_output(ppu->extraMax, flags);
        for (int line = 0; line <= 224; ++line) draw_line(*ppu, line);
        ppu->odd_field = odd_field;
        return frame;
    }

    // Random video memories and registers inside what both paths draw alike.
    void randomise(std::mt19937& rng, int mode, bool margins) {
        auto byte = [&] { return static_cast<uint8_t>(rng()); };
        for (uint16_t& w : ppu->vram) w = static_cast<uint16_t>(rng());
        for (uint16_t& c : ppu->cgram) c = static_cast<uint16_t>(rng() & 0x7FFF);
        for (int i = 0; i < 128; ++i) {
            uint16_t attributes = static_cast<uint16_t>(rng());
            // Modes 2 and 3 rank BG2 against sprites differently; priority 3 is in front of both.
            if (mode >= 2) attributes |= 0x3000;
            ppu->oam[i * 2] = static_cast<uint16_t>(rng());
            ppu->oam[i * 2 + 1] = attributes;
        }
        for (uint8_t& b : ppu->oam_high) b = byte();
        PpuRegisters& r = ppu->regs;
        r.inidisp = static_cast<uint8_t>(8 + (rng() & 7));
        r.obsel = byte();
        // Mode 1 keeps bit 3 random, which Mode1Bg3PriorityBit shows changes where BG3 ranks; the
        // other modes clear bits 0 to 3 before the mode is ORed in.
        r.bgmode = static_cast<uint8_t>((byte() & (mode == 1 ? 0xF8 : 0xF0)) | mode);
        r.mosaic = mode >= 2 ? static_cast<uint8_t>(byte() & 0xF0) : byte();
        for (uint8_t& b : r.bgsc) b = byte();
        r.bg_tile_adr = static_cast<uint16_t>(rng());
        r.setini = static_cast<uint8_t>(byte() & 0x02);
        for (int bg = 0; bg < 4; ++bg) {
            r.hscroll[bg] = static_cast<uint16_t>(rng() & 0x3FF);
            r.vscroll[bg] = static_cast<uint16_t>(rng() & 0x3FF);
        }
        r.fixed_color = static_cast<uint16_t>(rng() & 0x7FFF);
        // With margins no window is selected, because the fast path stretches windows that touch
        // the edges over the margins (see WindowTouchingTheEdgesCoversTheMargins).
        for (uint8_t& b : r.windowsel) b = margins ? 0 : byte();
        for (uint8_t& b : r.window) b = byte();
        r.wbgobjlog = static_cast<uint16_t>(rng());
        r.tm = byte();
        r.ts = byte();
        r.tmw = byte();
        r.tsw = byte();
        // BG3 (bit 2) is taken off both screens when there are margins, since only the per-pixel
        // path draws BG3 there.
        if (margins) {
            r.tm &= ~4;
            r.ts &= ~4;
        }
        r.cgwsel = static_cast<uint8_t>(byte() & ~1);
        r.cgadsub = byte();
        // In mode 0, bit 3 becomes a copy of bit 1: 0x02 becomes 0x0A, 0x08 becomes 0x00, and the
        // other bits are kept.
        if (mode == 0) r.cgadsub = static_cast<uint8_t>((r.cgadsub & ~8) | (r.cgadsub & 2) << 2);
        r.oam_addr_low = byte();
        r.oam_addr_high = byte();
    }
};

TEST_F(FastLine, MatchesPerPixelPathOnRandomScenes) {
    std::mt19937 rng(20261214);
    // 48 scenes in all (2 margin widths, 4 modes, 6 trials), each drawn first by the per-pixel
    // path (flags 0) and then by the fast path; the fixed seed gives the same scenes on every run.
    for (int margins : {0, 64}) {
        set_margins(*ppu, margins);
        for (int mode = 0; mode < 4; ++mode) {
            for (int trial = 0; trial < 6; ++trial) {
                randomise(rng, mode, margins != 0);
                const std::vector<uint32_t> reference = draw_frame(0);
                const std::vector<uint32_t> fast = draw_frame(kRenderNewRenderer);
                for (int i = 0; i < 224 * width(); ++i) {
                    ASSERT_EQ(fast[i], reference[i]) << "mode " << mode << " trial " << trial << " margins "
                                                     << margins << " line " << i / width() + 1 << " x "
                                                     << i % width() - margins;
                }
            }
        }
    }
}

class FastLineScene : public FastLine {
protected:
    // Fast path without margins, a solid 4bpp OBJ tile 0 of colour 1, that colour set to 0x001F in
    // cgram[129], and a black backdrop.
    void SetUp() override {
        FastLine::SetUp();
        use_output(0, kRenderNewRenderer);
        put_solid_tile(0x0000, 4, 1);   // OBJ tile 0
        ppu->cgram[128 + 1] = 0x001F;
        ppu->cgram[0] = 0;
    }
};

TEST_F(FastLineScene, Mode1Bg3PriorityBit) {
    reg(0x09, 0x04);        // BG3 map $0400
    reg(0x0C, 0x01);        // BG3 characters $1000
    put_solid_tile(0x1000 + 8, 2, 1);
    fill_map(0x0400, 0x2001);
    ppu->cgram[1] = 0x7C00;
    // BG3 and OBJ are on the main screen; map entry 0x2001 is tile 1 (word $1008 at 2bpp) with
    // priority bit 0x2000 set.
    reg(0x2C, 0x14);
    struct Case {
        uint8_t bgmode;
        int obj_priority;
        bool bg3_wins;
    };
    // With bit 3 set, BG3 beats a priority-3 sprite; without it, BG3 beats a priority-0 sprite but
    // a priority-1 sprite covers it.
    const Case cases[] = {{0x09, 3, true}, {0x01, 0, true}, {0x01, 1, false}};
    for (const Case& c : cases) {
        reg(0x05, c.bgmode);
        set_sprite(0, 30, 9, 0, c.obj_priority << 4);
        draw(10);
        EXPECT_EQ(pixel(10, 30), full_bright(c.bg3_wins ? 0x7C00 : 0x001F)) << int(c.bgmode);
    }
}

TEST_F(FastLineScene, Mode0Bg3InFrontOfBg4) {
    reg(0x05, 0x00);
    reg(0x09, 0x04);
    reg(0x0A, 0x08);
    // BG3 and BG4 both take characters from $1000, so one tile serves both; their colour 2 comes
    // from cgram 66 and 98, one block for each layer.
    reg(0x0C, 0x11);
    put_solid_tile(0x1000 + 8, 2, 2);
    fill_map(0x0400, 0x2001);
    fill_map(0x0800, 0x2001);
    ppu->cgram[64 + 2] = 0x0011;
    ppu->cgram[96 + 2] = 0x0022;
    reg(0x2C, 0x0C);
    draw(3);
    EXPECT_EQ(pixel(3, 0), full_bright(0x0011));
    reg(0x2C, 0x08);
    draw(3);
    EXPECT_EQ(pixel(3, 0), full_bright(0x0022));
}

TEST_F(FastLineScene, Bg3StaysOutOfTheMarginsWhileBg1FillsThem) {
    use_output(64, kRenderNewRenderer);
    reg(0x05, 0x01);
    reg(0x07, 0x08);
    reg(0x09, 0x04);
    reg(0x0B, 0x02);
    reg(0x0C, 0x01);
    put_solid_tile(0x1000 + 8, 2, 1);
    put_solid_tile(0x2000 + 16, 4, 3);
    fill_map(0x0400, 0x0001);
    ppu->cgram[1] = 0x1111;
    ppu->cgram[3] = 0x2222;
    ppu->cgram[0] = 0x0333;
    reg(0x2C, 0x04);
    draw(7);
    EXPECT_EQ(pixel(7, -1), full_bright(0x0333));
    EXPECT_EQ(pixel(7, 0), full_bright(0x1111));
    EXPECT_EQ(pixel(7, 256), full_bright(0x0333));
    fill_map(0x0800, 0x0001);
    reg(0x2C, 0x05);
    draw(7);
    EXPECT_EQ(pixel(7, -64), full_bright(0x2222));
    EXPECT_EQ(pixel(7, 319), full_bright(0x2222));
    use_output(64, 0);   // the per-pixel path draws BG3 in the margins
    reg(0x2C, 0x04);
    draw(7);
    EXPECT_EQ(pixel(7, -64), full_bright(0x1111));
}

TEST_F(FastLineScene, WindowTouchingTheEdgesCoversTheMargins) {
    use_output(64, kRenderNewRenderer);
    reg(0x05, 0x01);
    reg(0x07, 0x04);
    reg(0x0B, 0x01);
    put_solid_tile(0x1000 + 16, 4, 1);
    fill_map(0x0400, 0x0001);
    ppu->cgram[1] = 0x1111;
    ppu->cgram[0] = 0x0222;
    reg(0x2C, 0x01);
    reg(0x2E, 0x01);
    // BG1 uses window 1 on the main screen, and the window spans 0 to 255, so every visible pixel
    // of BG1 is masked to the backdrop.
    reg(0x23, 0x02);
    reg(0x26, 0);
    reg(0x27, 255);
    draw(5);
    for (int x : {-64, -1, 0, 255, 256, 319}) EXPECT_EQ(pixel(5, x), full_bright(0x0222)) << x;
    use_output(64, 0);
    draw(5);
    EXPECT_EQ(pixel(5, -1), full_bright(0x1111));
    EXPECT_EQ(pixel(5, 0), full_bright(0x0222));
    EXPECT_EQ(pixel(5, 256), full_bright(0x1111));
}

TEST_F(FastLineScene, EmptySubScreenAddsFixedColourUnhalved) {
    reg(0x05, 0x01);
    ppu->cgram[0] = bgr(10, 10, 10);
    reg(0x2C, 0x00);
    reg(0x2D, 0x00);
    reg(0x30, 0x02);
    reg(0x31, 0x60);   // add, half, backdrop
    reg(0x32, 0xE4);   // fixed colour (4, 4, 4)
    draw(2);
    // The backdrop is on the main screen and the sub screen is empty: 10 plus the fixed 4 gives 14
    // per channel, where halving would give 7.
    EXPECT_EQ(pixel(2, 128), full_bright(bgr(14, 14, 14)));
}

}  // namespace
