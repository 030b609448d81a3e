// Per-pixel line path: pictures worked out from the hardware rules.
#include "render_fixture.h"
#include "video/render_line.h"

namespace {

class RenderLine : public RenderFixture {
protected:
    // Mode 1 with BG1 map at $0400, BG2 map at $0800, characters at $1000 / $2000.
    void mode1_layout() {
        reg(0x05, 0x01);
        reg(0x07, 0x04);
        reg(0x08, 0x08);
        reg(0x0B, 0x21);
    }
    uint8_t status77() { return ppu_read_register(*ppu, 0x3E, 0); }
};

TEST_F(RenderLine, BrightnessScalesEveryChannel) {
    ppu->cgram[0] = 0x7FFF;
    draw(1);
    for (int x : {0, 128, 255}) EXPECT_EQ(pixel(1, x), 0x00FFFFFFu);
    ppu->cgram[0] = bgr(16, 0, 0);
    draw(2);
    EXPECT_EQ(pixel(2, 10), 132u << 16);
    reg(0x00, 0x07);
    draw(3);
    EXPECT_EQ(pixel(3, 10), (132u * 7 / 15) << 16);
    reg(0x00, 0x00);
    ppu->cgram[0] = 0x7FFF;
    draw(4);
    EXPECT_EQ(pixel(4, 10), 0u);
}

TEST_F(RenderLine, ForcedBlankClearsWholeRowAndSkipsSprites) {
    use_output(64, 0);
    ppu->cgram[0] = 0x7FFF;
    for (int i = 0; i < 40; ++i) set_sprite(i, 0, 0, 0, 0);
    reg(0x00, 0x8F);
    draw(1);
    for (int x = -64; x < 320; ++x) ASSERT_EQ(pixel(1, x), 0u) << x;
    EXPECT_FALSE(status77() & 0x40);
    reg(0x00, 0x0F);
    draw(1);
    EXPECT_TRUE(status77() & 0x40);
}

TEST_F(RenderLine, Bg2bppTileWithFlipsAndPalette) {
    reg(0x05, 0x00);
    reg(0x07, 0x04);
    reg(0x0B, 0x01);
    reg(0x2C, 0x01);
    uint8_t pixels[8][8];
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) pixels[r][c] = static_cast<uint8_t>((c + r) % 4);
    }
    put_tile(0x1000 + 8, 2, pixels);   // tile 1
    for (int i = 0; i < 4; ++i) ppu->cgram[8 + i] = static_cast<uint16_t>(0x100 + i);
    ppu->cgram[0] = 0x1234;
    // Tile column 0 plain, column 1 H-flipped, column 2 V-flipped; palette 2.
    ppu->vram[0x0400 + 32] = 0x0801;
    ppu->vram[0x0400 + 33] = 0x4801;
    ppu->vram[0x0400 + 34] = 0x8801;
    draw(10);   // map row 1, fine row 2
    for (int c = 0; c < 8; ++c) {
        const int plain = (c + 2) % 4;
        const int hflip = (7 - c + 2) % 4;
        const int vflip = (c + 5) % 4;
        EXPECT_EQ(pixel(10, c), full_bright(plain ? 0x100 + plain : 0x1234)) << c;
        EXPECT_EQ(pixel(10, 8 + c), full_bright(hflip ? 0x100 + hflip : 0x1234)) << c;
        EXPECT_EQ(pixel(10, 16 + c), full_bright(vflip ? 0x100 + vflip : 0x1234)) << c;
    }
}

TEST_F(RenderLine, Mode0BgsUseTheirOwn32ColourBlocks) {
    reg(0x05, 0x00);
    reg(0x08, 0x08);
    reg(0x0B, 0x10);
    reg(0x2C, 0x02);
    put_solid_tile(0x1000 + 8, 2, 3);
    fill_map(0x0800, 0x0401);   // palette 1
    ppu->cgram[32 + 4 + 3] = 0x2222;
    draw(5);
    EXPECT_EQ(pixel(5, 100), full_bright(0x2222));
}

TEST_F(RenderLine, ScrollMovesTheMapAndWrapsAtItsWidth) {
    mode1_layout();
    reg(0x2C, 0x01);
    for (int t = 0; t < 32; ++t) {
        put_solid_tile(static_cast<uint16_t>(0x1000 + 16 * t), 4, static_cast<uint8_t>(1 + t % 15));
        ppu->vram[0x0400 + t] = static_cast<uint16_t>(t);
        ppu->cgram[1 + t % 15] = static_cast<uint16_t>(0x0400 + t % 15);
    }
    reg16(0x0D, 0x00F9);                 // 249: x = 0 shows tile 31, x = 7 tile 0
    reg16(0x0E, 0x03FF);                 // -1: scanline 1 shows map row 0
    draw(1);
    EXPECT_EQ(pixel(1, 0), full_bright(0x0400 + 31 % 15));
    EXPECT_EQ(pixel(1, 6), full_bright(0x0400 + 31 % 15));
    EXPECT_EQ(pixel(1, 7), full_bright(0x0400 + 0));
    EXPECT_EQ(pixel(1, 15), full_bright(0x0400 + 1));
}

TEST_F(RenderLine, LayerMaskHidesLayersOnBothPaths) {
    mode1_layout();
    put_solid_tile(0x1000 + 16, 4, 1);
    fill_map(0x0400, 0x0001);
    ppu->cgram[1] = 0x03E0;
    ppu->cgram[0] = 0x001F;
    reg(0x2C, 0x01);
    for (int flags : {0, kRenderNewRenderer}) {
        use_output(0, flags);
        ppu->layer_mask = 0xFE;
        draw(6);
        EXPECT_EQ(pixel(6, 50), full_bright(0x001F)) << flags;
        ppu->layer_mask = 0xFF;
        draw(6);
        EXPECT_EQ(pixel(6, 50), full_bright(0x03E0)) << flags;
    }
}

TEST_F(RenderLine, DirectColourForEightBitPixels) {
    reg(0x05, 0x03);
    reg(0x07, 0x04);
    reg(0x0B, 0x01);
    reg(0x2C, 0x01);
    reg(0x30, 0x01);
    put_solid_tile(0x1000 + 32, 8, 0xFF);
    fill_map(0x0400, 0x1C01);   // palette 7
    draw(2);
    EXPECT_EQ(pixel(2, 9), full_bright(bgr(30, 30, 28)));
    reg(0x30, 0x00);
    ppu->cgram[0xFF] = 0x1234;
    draw(2);
    EXPECT_EQ(pixel(2, 9), full_bright(0x1234));
}

TEST_F(RenderLine, Mode2OffsetPerTileMovesBg1Columns) {
    reg(0x05, 0x02);
    reg(0x07, 0x04);            // BG1 map $0400
    reg(0x09, 0x08);            // BG3 map $0800
    reg(0x0B, 0x01);            // BG1 characters $1000
    reg(0x2C, 0x01);
    for (int t = 0; t < 32; ++t) {
        put_solid_tile(static_cast<uint16_t>(0x1000 + 16 * (t + 1)), 4, static_cast<uint8_t>(t % 15 + 1));
        ppu->cgram[t % 15 + 1] = static_cast<uint16_t>(0x0400 + t % 15);
        for (int row = 0; row < 32; ++row) ppu->vram[0x0400 + row * 32 + t] = static_cast<uint16_t>(row == 0 ? t + 1 : 1);
    }
    // Column entry 1 (screen tile column 2) scrolls BG1 by 16; entry 3 moves it down to map row 1.
    ppu->vram[0x0800 + 1] = 0x2000 | 16;
    ppu->vram[0x0800 + 32 + 3] = 0x2000 | 8;
    draw(1);
    EXPECT_EQ(pixel(1, 0), full_bright(0x0400 + 0));    // column 0 never moves
    EXPECT_EQ(pixel(1, 8), full_bright(0x0400 + 1));    // no entry for column 0
    EXPECT_EQ(pixel(1, 16), full_bright(0x0400 + 4));   // map column 2 + 2
    EXPECT_EQ(pixel(1, 24), full_bright(0x0400 + 3));
    EXPECT_EQ(pixel(1, 32), full_bright(0x0400 + 0));   // row 1 holds tile 1 everywhere
}

// Mode 6 tiles are 16 half-pixels wide, but BG3's offset map keeps BG3's own
// tile size: screen tile column t reads BG3 column t - 1 (scroll applied).
TEST_F(RenderLine, Mode6OffsetPerTileReadsBg3ColumnsAtItsOwnTileSize) {
    constexpr int kBackdrop = -1;   // BG1 moved down onto its empty map row 1
    struct Case {
        const char* name;
        uint8_t bgmode;
        uint8_t bg3_hscroll;
        int map_column[10];   // BG1 map column shown in each 8-pixel screen column
    };
    const Case cases[] = {
        {"8x8 BG3", 0x06, 0, {0, 1, 3, 5, 7, kBackdrop, 11, 13, 15, 17}},
        {"BG3 scrolled by 8", 0x06, 8, {0, 1, 2, 4, 6, kBackdrop, 10, 12, 14, 16}},
        {"16x16 BG3", 0x46, 0, {0, 1, 2, 4, 5, 7, 8, 10, 11, kBackdrop}},
    };
    reg(0x07, 0x04);   // BG1 map $0400
    reg(0x09, 0x08);   // BG3 map $0800
    reg(0x0B, 0x01);   // BG1 characters $1000
    reg(0x2C, 0x01);
    reg(0x2D, 0x01);   // same picture on both half-pixels
    ppu->cgram[0] = 0x7C00;
    // BG1 map column c shows a tile pair of colour index (c / 15) * 16 + c % 15 + 1.
    for (int value = 1; value < 16; ++value) {
        put_solid_tile(static_cast<uint16_t>(0x1000 + 32 * value), 4, static_cast<uint8_t>(value));
        put_solid_tile(static_cast<uint16_t>(0x1000 + 32 * value + 16), 4, static_cast<uint8_t>(value));
    }
    for (int c = 0; c < 32; ++c) {
        ppu->vram[0x0400 + c] = static_cast<uint16_t>(2 * (c % 15 + 1) | (c / 15) << 10);
        // Each BG3 column shifts BG1 by its own number of tiles; column 4 moves it down a row.
        ppu->vram[0x0800 + c] = static_cast<uint16_t>(0x2000 | 8 * c);
    }
    ppu->vram[0x0800 + 32 + 4] = 0x2000 | 8;
    for (int i = 1; i < 128; ++i) ppu->cgram[i] = static_cast<uint16_t>(0x0400 + i);
    for (const Case& test : cases) {
        reg(0x05, test.bgmode);
        reg16(0x11, test.bg3_hscroll);
        draw(1);
        for (int column = 0; column < 10; ++column) {
            const int c = test.map_column[column];
            const uint16_t colour = c == kBackdrop ? 0x7C00 : static_cast<uint16_t>(0x0400 + (c / 15) * 16 + c % 15 + 1);
            EXPECT_EQ(pixel(1, 8 * column + 3), full_bright(colour)) << test.name << ", screen column " << column;
        }
    }
}

TEST_F(RenderLine, Mode7ExtbgSplitsBg2ByPixelBit7) {
    reg(0x05, 0x07);
    reg(0x33, 0x40);
    reg(0x2C, 0x12);            // BG2 and OBJ
    reg16(0x1B, 0x0100);
    reg16(0x1E, 0x0100);
    for (int p = 0; p < 64; ++p) ppu->vram[p] = static_cast<uint16_t>((ppu->vram[p] & 0xFF) | 0x85 << 8);
    ppu->cgram[5] = 0x0155;
    ppu->cgram[0] = 0;
    put_solid_tile(0x4000, 4, 1);
    reg(0x01, 0x02);            // sprites at $4000
    ppu->cgram[129] = 0x7C00;
    for (int prio : {1, 2}) {
        set_sprite(0, 0, 0, 0, prio << 4);
        draw(1);
        // BG2 high (bit 7 set) lies between OBJ1 and OBJ2.
        EXPECT_EQ(pixel(1, 3), full_bright(prio == 2 ? 0x7C00 : 0x0155)) << prio;
    }
}

// Sprites ----------------------------------------------------------------

class RenderSprites : public RenderLine {
protected:
    void SetUp() override {
        RenderLine::SetUp();
        reg(0x05, 0x01);
        reg(0x2C, 0x10);
        put_solid_tile(0x0000, 4, 1);   // tile 0: colour 1
        put_solid_tile(0x0010, 4, 1);   // tiles 1, 16, 17 for 16x16 sprites
        put_solid_tile(0x0100, 4, 1);
        put_solid_tile(0x0110, 4, 1);
        for (int p = 0; p < 8; ++p) ppu->cgram[128 + p * 16 + 1] = static_cast<uint16_t>(0x1000 + p);
        ppu->cgram[0] = 0;
    }
    static uint32_t palette_colour(int p) { return full_bright(static_cast<uint16_t>(0x1000 + p)); }
};

TEST_F(RenderSprites, FirstSpriteOfTheWalkIsOnTop) {
    set_sprite(7, 40, 10, 0, 0x02);   // palette 1
    set_sprite(8, 40, 10, 0, 0x04);   // palette 2
    set_sprite(9, 40, 10, 0, 0x06);   // palette 3
    draw(11);
    EXPECT_EQ(pixel(11, 40), palette_colour(1));
    EXPECT_EQ(pixel(10, 40), 0xDEADBEEFu);   // not drawn: row 10 untouched
    reg(0x02, 0x10);
    reg(0x03, 0x80);   // priority rotation: sprite 8 leads the walk
    draw(11);
    EXPECT_EQ(pixel(11, 40), palette_colour(2));
    EXPECT_EQ(pixel(11, 48), 0u);
}

TEST_F(RenderSprites, ThirtyThirdSpriteIsDroppedUnlessLimitsAreOff) {
    for (int i = 0; i < 32; ++i) set_sprite(i, 0, 20, 0, 0x02);
    set_sprite(32, 100, 20, 0, 0x04);
    draw(21);
    EXPECT_EQ(pixel(21, 0), palette_colour(1));
    EXPECT_EQ(pixel(21, 100), 0u);
    EXPECT_TRUE(status77() & 0x40);
    use_output(0, kRenderNoSpriteLimits);
    draw(21);
    EXPECT_EQ(pixel(21, 100), palette_colour(2));
    EXPECT_FALSE(status77() & 0x40);
}

TEST_F(RenderSprites, ThirtyFifthSliverSetsTimeOverAndIsNotDrawn) {
    // 18 sprites of 16 pixels: drawn last to first, so sprite 0's slivers are 35 and 36.
    for (int i = 0; i < 18; ++i) set_sprite(i, i * 8, 30, 0, (i == 0 ? 2 : 1) << 1, true);
    draw(31);
    EXPECT_EQ(pixel(31, 0), 0u);
    EXPECT_EQ(pixel(31, 8), palette_colour(1));
    EXPECT_TRUE(status77() & 0x80);
    use_output(0, kRenderNoSpriteLimits);
    draw(31);
    EXPECT_EQ(pixel(31, 0), palette_colour(2));
    EXPECT_FALSE(status77() & 0x80);
}

TEST_F(RenderSprites, LargeSpriteFlipsAndNinthXBit) {
    uint8_t left_half[8][8] = {};
    for (auto& row : left_half) row[0] = 1;   // leftmost column of tile 0 only
    put_tile(0x0000, 4, left_half);
    put_solid_tile(0x0010, 4, 0);
    set_sprite(0, 40, 50, 0, 0x02, true);          // 16x16, tile 0 top-left
    set_sprite(1, 80, 50, 0, 0x02 | 0x40, true);   // H-flipped: tile 0 becomes the right half
    set_sprite(2, 500, 50, 0, 0x02, true);         // X = 500: x = -12
    draw(51);
    EXPECT_EQ(pixel(51, 40), palette_colour(1));
    EXPECT_EQ(pixel(51, 41), 0u);
    EXPECT_EQ(pixel(51, 95), palette_colour(1));
    EXPECT_EQ(pixel(51, 88), 0u);
    EXPECT_EQ(pixel(51, 0), 0u);   // -12 is the lit column, off screen
}

TEST_F(RenderSprites, PriorityAgainstBgsInMode1) {
    reg(0x07, 0x04);
    reg(0x0B, 0x01);
    put_solid_tile(0x1000 + 16, 4, 2);
    ppu->cgram[2] = 0x7C00;
    reg(0x2C, 0x11);
    struct Case {
        uint16_t map_priority;
        int obj_priority;
        bool obj_wins;
    };
    const Case cases[] = {
        {0x0000, 0, false}, {0x0000, 1, false}, {0x0000, 2, true},  {0x0000, 3, true},
        {0x2000, 0, false}, {0x2000, 1, false}, {0x2000, 2, false}, {0x2000, 3, true},
    };
    for (const Case& c : cases) {
        fill_map(0x0400, static_cast<uint16_t>(0x0001 | c.map_priority));
        set_sprite(0, 60, 70, 0, 0x02 | c.obj_priority << 4);
        draw(71);
        EXPECT_EQ(pixel(71, 60), c.obj_wins ? palette_colour(1) : full_bright(0x7C00))
            << c.map_priority << " " << c.obj_priority;
    }
}

// Windows ----------------------------------------------------------------

TEST(WindowFunction, InvertAndCombinationLogic) {
    PpuRegisters regs{};
    regs.window[0] = 10;
    regs.window[1] = 20;
    regs.window[2] = 15;
    regs.window[3] = 30;
    regs.windowsel[0] = 0x03;   // BG1: window 1 inverted
    EXPECT_TRUE(window_covers(regs, 0, 9));
    EXPECT_FALSE(window_covers(regs, 0, 15));
    EXPECT_TRUE(window_covers(regs, 0, 21));
    regs.windowsel[0] = 0x00;
    EXPECT_FALSE(window_covers(regs, 0, 15));
    // Both windows on the colour window (high nibble of WOBJSEL), each logic.
    regs.windowsel[2] = 0xA0;
    struct Case {
        int logic;
        int x;
        bool covered;
    };
    const Case cases[] = {
        {0, 12, true}, {0, 25, true}, {0, 5, false},   // OR
        {1, 12, false}, {1, 17, true},                 // AND
        {2, 17, false}, {2, 25, true}, {2, 5, false},  // XOR
        {3, 17, true}, {3, 5, true}, {3, 12, false},   // XNOR
    };
    for (const Case& c : cases) {
        regs.wbgobjlog = static_cast<uint16_t>(c.logic << 10);
        EXPECT_EQ(window_covers(regs, kColourWindow, c.x), c.covered) << c.logic << " " << c.x;
    }
    regs.wbgobjlog = 0x0C00;
    EXPECT_FALSE(window_covers(regs, kColourWindow, -1));   // no window reaches the margins
    EXPECT_FALSE(window_covers(regs, kColourWindow, 256));
}

TEST_F(RenderLine, MainScreenWindowHidesItsLayer) {
    mode1_layout();
    put_solid_tile(0x1000 + 16, 4, 1);
    fill_map(0x0400, 0x0001);
    ppu->cgram[1] = 0x03E0;
    ppu->cgram[0] = 0x001F;
    reg(0x2C, 0x01);
    reg(0x2E, 0x01);
    reg(0x26, 100);
    reg(0x27, 110);
    reg(0x23, 0x02);
    draw(40);
    EXPECT_EQ(pixel(40, 99), full_bright(0x03E0));
    EXPECT_EQ(pixel(40, 100), full_bright(0x001F));
    EXPECT_EQ(pixel(40, 110), full_bright(0x001F));
    EXPECT_EQ(pixel(40, 111), full_bright(0x03E0));
}

// Colour math --------------------------------------------------------------

TEST(ColourMath, ChannelArithmetic) {
    struct Case {
        uint8_t cgwsel, cgadsub;
        uint16_t main, sub;
        bool sub_backdrop, window;
        uint16_t fixed, expected;
    };
    const Case cases[] = {
        {0x02, 0x01, bgr(10, 20, 30), bgr(5, 20, 5), false, false, 0, bgr(15, 31, 31)},  // add, clamp
        {0x02, 0x81, bgr(10, 20, 30), bgr(20, 5, 30), false, false, 0, bgr(0, 15, 0)},   // subtract, floor
        {0x02, 0xC1, bgr(10, 0, 0), bgr(20, 0, 0), false, false, 0, bgr(0, 0, 0)},       // sub half: 0
        {0x02, 0x41, bgr(31, 31, 31), bgr(31, 31, 31), false, false, 0, bgr(31, 31, 31)},  // add half
        {0x02, 0x41, bgr(10, 10, 10), 0, true, false, bgr(4, 4, 4), bgr(14, 14, 14)},  // backdrop: fixed, no half
        {0x00, 0x41, bgr(10, 10, 10), 0, true, false, bgr(4, 4, 4), bgr(7, 7, 7)},     // fixed by choice: half
        {0x02, 0x02, bgr(10, 10, 10), bgr(1, 1, 1), false, false, 0, bgr(10, 10, 10)}, // layer not selected
        {0x32, 0x01, bgr(10, 10, 10), bgr(1, 1, 1), false, true, 0, bgr(10, 10, 10)},  // math never
        {0x12, 0x01, bgr(10, 10, 10), bgr(1, 1, 1), false, false, 0, bgr(10, 10, 10)}, // only inside
        {0x12, 0x01, bgr(10, 10, 10), bgr(1, 1, 1), false, true, 0, bgr(11, 11, 11)},
        {0xC2, 0x01, bgr(10, 10, 10), bgr(1, 2, 3), false, false, 0, bgr(1, 2, 3)},    // clip always
        {0x42, 0x01, bgr(10, 10, 10), bgr(1, 2, 3), false, true, 0, bgr(11, 12, 13)},  // clip outside
        {0x42, 0x01, bgr(10, 10, 10), bgr(1, 2, 3), false, false, 0, bgr(1, 2, 3)},
        {0x82, 0x00, bgr(10, 10, 10), bgr(1, 2, 3), false, true, 0, 0},                // clip inside, no math
    };
    for (const Case& c : cases) {
        PpuRegisters regs{};
        regs.cgwsel = c.cgwsel;
        regs.cgadsub = c.cgadsub;
        regs.fixed_color = c.fixed;
        EXPECT_EQ(colour_math(regs, c.main, 0, c.sub, c.sub_backdrop, c.window), c.expected)
            << std::hex << int(c.cgwsel) << " " << int(c.cgadsub);
    }
    PpuRegisters regs{};
    regs.cgadsub = 0x7F;
    regs.fixed_color = bgr(1, 1, 1);
    EXPECT_EQ(colour_math(regs, bgr(2, 2, 2), kLayerObjNoMath, 0, true, false), bgr(2, 2, 2));
    EXPECT_EQ(colour_math(regs, bgr(2, 2, 2), kLayerObjMath, 0, true, false), bgr(1, 1, 1));
}

TEST_F(RenderLine, SubScreenAndFixedColourOnScreen) {
    mode1_layout();
    put_solid_tile(0x1000 + 16, 4, 1);
    put_solid_tile(0x2000 + 16, 4, 2);
    fill_map(0x0400, 0x0001);
    ppu->cgram[1] = bgr(10, 4, 0);
    ppu->cgram[2] = bgr(6, 4, 2);
    for (int x = 0; x < 32; ++x) ppu->vram[0x0800 + x] = x < 16 ? 0x0001 : 0x0000;   // BG2 on the left half
    reg(0x2C, 0x01);
    reg(0x2D, 0x02);
    reg(0x30, 0x02);
    reg(0x31, 0x41);            // add, half, BG1
    reg(0x32, 0x20 | 3);        // fixed red 3
    draw(1);
    EXPECT_EQ(pixel(1, 10), full_bright(bgr(8, 4, 1)));    // (main + sub) / 2
    EXPECT_EQ(pixel(1, 200), full_bright(bgr(13, 4, 0)));  // sub backdrop: + fixed, not halved
}

// Mode 7 ---------------------------------------------------------------------

class RenderMode7 : public RenderLine {
protected:
    void SetUp() override {
        RenderLine::SetUp();
        reg(0x05, 0x07);
        reg(0x2C, 0x01);
        // Tile n (n = 1..3) has every pixel n; map: tile (tx % 3) + 1 at every place,
        // but (0, 0) holds tile 0 whose pixels are 9.
        for (int t = 0; t < 4; ++t) {
            for (int p = 0; p < 64; ++p) {
                uint16_t& word = ppu->vram[t * 64 + p];
                word = static_cast<uint16_t>((word & 0xFF) | (t == 0 ? 9 : t) << 8);
            }
        }
        for (int ty = 0; ty < 128; ++ty) {
            for (int tx = 0; tx < 128; ++tx) {
                uint16_t& word = ppu->vram[ty * 128 + tx];
                word = static_cast<uint16_t>((word & 0xFF00) | ((tx | ty) ? tx % 3 + 1 : 0));
            }
        }
        for (int c = 1; c < 10; ++c) ppu->cgram[c] = static_cast<uint16_t>(0x100 * c);
        ppu->cgram[0] = 0x7FFF;
        reg16(0x1B, 0x0100);
        reg16(0x1C, 0x0000);
        reg16(0x1D, 0x0000);
        reg16(0x1E, 0x0100);
    }
    uint32_t tile_colour(int t) { return full_bright(static_cast<uint16_t>(0x100 * t)); }
};

TEST_F(RenderMode7, IdentityAndScaledTransforms) {
    draw(20);   // plane row 20: map row 2
    EXPECT_EQ(pixel(20, 0), tile_colour(1));
    EXPECT_EQ(pixel(20, 8), tile_colour(2));
    EXPECT_EQ(pixel(20, 23), tile_colour(3));
    EXPECT_EQ(pixel(20, 24), tile_colour(1));
    reg16(0x1B, 0x0200);   // A = 2: x shows plane column 2x
    draw(20);
    EXPECT_EQ(pixel(20, 3), tile_colour(1));
    EXPECT_EQ(pixel(20, 4), tile_colour(2));
    EXPECT_EQ(pixel(20, 12), tile_colour(1));
    reg(0x1A, 0x01);       // horizontal flip: x' = 255 - x
    reg16(0x1B, 0x0100);
    draw(20);
    EXPECT_EQ(pixel(20, 0), tile_colour(255 / 8 % 3 + 1));
}

TEST_F(RenderMode7, ScreenOverWrapsClipsOrShowsTileZero) {
    reg16(0x0D, 0x1FF0);   // M7HOFS = -16: x < 16 lies left of the plane
    draw(4);               // plane row 4: map row 0
    EXPECT_EQ(pixel(4, 0), tile_colour(126 % 3 + 1));   // wraps to plane column 1008
    EXPECT_EQ(pixel(4, 16), tile_colour(9));            // (0, 0) holds tile 0
    reg(0x1A, 0x80);
    draw(4);
    EXPECT_EQ(pixel(4, 0), full_bright(0x7FFF));        // transparent: backdrop
    EXPECT_EQ(pixel(4, 16), tile_colour(9));
    reg(0x1A, 0xC0);
    draw(4);
    EXPECT_EQ(pixel(4, 0), tile_colour(9));
}

// Hi-res ---------------------------------------------------------------------

TEST_F(RenderLine, Mode5ShowsBothHalfPixelsOfEachColumn) {
    reg(0x05, 0x05);
    reg(0x07, 0x04);
    reg(0x0B, 0x01);
    reg(0x2C, 0x01);
    reg(0x2D, 0x01);
    // 16-pixel tiles: tiles 0 and 1 side by side; even half-pixels colour 1, odd colour 2.
    uint8_t stripes[8][8];
    for (auto& row : stripes) {
        for (int c = 0; c < 8; ++c) row[c] = static_cast<uint8_t>(c % 2 ? 2 : 1);
    }
    put_tile(0x1000, 4, stripes);
    put_tile(0x1000 + 16, 4, stripes);
    put_tile(0x1000 + 256, 4, stripes);
    put_tile(0x1000 + 272, 4, stripes);
    fill_map(0x0400, 0x0000);
    ppu->cgram[1] = bgr(31, 0, 0);
    ppu->cgram[2] = bgr(0, 31, 0);
    draw(3);
    for (int x : {0, 1, 77, 255}) EXPECT_EQ(pixel(3, x), full_bright(bgr(15, 15, 0))) << x;
    reg(0x2D, 0x00);   // sub screen empty: backdrop and main share the column
    ppu->cgram[0] = bgr(0, 0, 31);
    draw(3);
    EXPECT_EQ(pixel(3, 5), full_bright(bgr(0, 15, 15)));
}

TEST_F(RenderLine, PseudoHiresMathPairsEachSubHalfWithThePreviousMainPixel) {
    mode1_layout();
    uint8_t stripes[8][8];
    for (auto& row : stripes) {
        for (int c = 0; c < 8; ++c) row[c] = static_cast<uint8_t>(c % 2 ? 2 : 1);
    }
    put_tile(0x1000 + 16, 4, stripes);
    put_solid_tile(0x2000 + 16, 4, 3);
    fill_map(0x0400, 0x0001);
    fill_map(0x0800, 0x0001);
    ppu->cgram[1] = bgr(20, 0, 0);
    ppu->cgram[2] = bgr(0, 20, 0);
    ppu->cgram[3] = bgr(0, 0, 20);
    reg(0x2C, 0x01);
    reg(0x2D, 0x02);
    reg(0x30, 0x02);
    reg(0x31, 0x41);   // add, half, BG1
    reg(0x33, 0x08);
    draw(1);
    // Column 1: main half (BG1 colour 2 + BG2) / 2 = (0, 10, 10); sub half
    // (BG2 + column 0's BG1 colour 1) / 2 = (10, 0, 10); the column shows both.
    EXPECT_EQ(pixel(1, 1), full_bright(bgr(5, 5, 10)));
    EXPECT_EQ(pixel(1, 2), full_bright(bgr(5, 5, 10)));
    // The line's first sub half-pixel has no main pixel before it.
    EXPECT_EQ(pixel(1, 0), full_bright(bgr(5, 0, 15)));
}

}  // namespace
