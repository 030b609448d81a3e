// Widescreen margins: settings, what each layer shows in the margins, and the
// title's display-mode hooks that choose them.
#include "gen/display_modes.h"
#include "host/config.h"
#include "render_fixture.h"

namespace {

// Checks the PPU's widescreen margins: how wide they may be, what the background map, sprites and
// the Mode 7 plane draw in them, and how the title's display-mode hooks pick frame size, margin
// capacity and viewport from the global settings. The Widescreen fixture runs each test once per
// renderer flag value, with 64-pixel margins and a mode 1 backdrop of 0x0001, so columns a layer
// leaves empty show that backdrop, while columns outside the margins read 0. DisplayModes copies
// g_settings before each test and restores it afterwards, because the hooks read it.
TEST(Margins, SetMarginsCapsAt272AndCapacityDrawsNothing) {
    Ppu* ppu = ppu_create(nullptr);
    set_margins(*ppu, 300);
    EXPECT_EQ(ppu->extraMax, 272);
    EXPECT_EQ(ppu->extraLeft, 272);
    EXPECT_EQ(ppu->extraRight, 272);
    // 256 visible columns plus 272 on each side give 800.
    EXPECT_EQ(output_row_width(*ppu), 800);
    // Setting a capacity lowers extraMax and also clears both margins rather than clamping them to
    // it.
    set_margin_capacity(*ppu, 64);
    EXPECT_EQ(ppu->extraMax, 64);
    EXPECT_EQ(ppu->extraLeft, 0);
    EXPECT_EQ(ppu->extraRight, 0);
    set_margins(*ppu, -5);
    EXPECT_EQ(ppu->extraMax, 0);
    ppu_destroy(ppu);
}

class Widescreen : public RenderFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        // The parameter is the render flags, so every test runs on both render paths.
        use_output(64, GetParam());
        reg(0x05, 0x01);
        ppu->cgram[0] = 0x0001;
    }
};

TEST_P(Widescreen, BgMapContinuesIntoTheMargins) {
    reg(0x07, 0x04);
    reg(0x0B, 0x01);
    reg(0x2C, 0x01);
    for (int t = 0; t < 32; ++t) {
        put_solid_tile(static_cast<uint16_t>(0x1000 + 16 * (t + 1)), 4, static_cast<uint8_t>(t % 15 + 1));
        ppu->vram[0x0400 + t] = static_cast<uint16_t>(t + 1);
    }
    for (int c = 1; c < 16; ++c) ppu->cgram[c] = static_cast<uint16_t>(0x0100 * c);
    draw(1);   // scanline 1 with vscroll 0: map row 0
    // The 32-tile map wraps: x = -8 is tile column -1, which is map column 31, and x = -64 is
    // column -8, which is map column 24.
    EXPECT_EQ(pixel(1, -8), full_bright(0x0100 * (31 % 15 + 1)));   // map column 31
    EXPECT_EQ(pixel(1, -64), full_bright(0x0100 * (24 % 15 + 1)));
    // x = 256 is tile column 32, which wraps to map column 0; x = 319 is column 39, which is map
    // column 7.
    EXPECT_EQ(pixel(1, 256), full_bright(0x0100 * 1));              // map column 0
    EXPECT_EQ(pixel(1, 319), full_bright(0x0100 * (7 % 15 + 1)));
}

TEST_P(Widescreen, SpritesPastColumn255UseTheRightMargin) {
    reg(0x2C, 0x10);
    put_solid_tile(0x0000, 4, 1);
    put_solid_tile(0x0010, 4, 1);
    put_solid_tile(0x0100, 4, 1);
    put_solid_tile(0x0110, 4, 1);
    ppu->cgram[129] = 0x7C00;
    // X = 260 fits only in the ninth X bit. The 16-pixel sprite covers columns 260 to 275 of the
    // right margin.
    set_sprite(0, 260, 10, 0, 0, true);
    // X = 500 read as a signed 9-bit value is 500 - 512 = -12, so the sprite spans columns -12 to
    // 3.
    set_sprite(1, 500, 20, 0, 0, true);   // x = -12
    draw(11);
    EXPECT_EQ(pixel(11, 259), full_bright(0x0001));
    EXPECT_EQ(pixel(11, 260), full_bright(0x7C00));
    EXPECT_EQ(pixel(11, 275), full_bright(0x7C00));
    EXPECT_EQ(pixel(11, 276), full_bright(0x0001));
    draw(21);
    EXPECT_EQ(pixel(21, -13), full_bright(0x0001));
    EXPECT_EQ(pixel(21, -12), full_bright(0x7C00));
    EXPECT_EQ(pixel(21, 3), full_bright(0x7C00));
    EXPECT_EQ(pixel(21, 4), full_bright(0x0001));
    // Without margins X = 260 means x = -252: off screen.
    use_output(0, GetParam());
    draw(11);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(pixel(11, x), full_bright(0x0001)) << x;
}

TEST_P(Widescreen, CapacityWithoutMarginsLeavesTheSidesBlack) {
    // The capacity is reserved but no margins are set. The sides stay 0 instead of taking the
    // backdrop.
    set_margin_capacity(*ppu, 64);
    draw(9);
    EXPECT_EQ(pixel(9, -1), 0u);
    EXPECT_EQ(pixel(9, 0), full_bright(0x0001));
    EXPECT_EQ(pixel(9, 255), full_bright(0x0001));
    EXPECT_EQ(pixel(9, 256), 0u);
}

TEST_P(Widescreen, RowsWiderThanThePitchAreNotDrawn) {
    // A pitch of 256 * 4 bytes holds 256 pixels, but a capacity of 64 needs rows of 384. The first
    // 384 words keep the fill value.
    begin_output(*ppu, frame.data(), 256 * 4, GetParam());
    set_margin_capacity(*ppu, 64);
    draw(1);
    for (int i = 0; i < 384; ++i) ASSERT_EQ(frame[i], 0xDEADBEEFu) << i;
}

INSTANTIATE_TEST_SUITE_P(BothPaths, Widescreen, ::testing::Values(0, kRenderNewRenderer));

// Mode 6 draws only the middle 256 columns even with 64-pixel margins.
TEST_F(RenderFixture, HiResModesAreNotWidened) {
    use_output(64, kRenderNewRenderer);
    ppu->cgram[0] = 0x7FFF;
    reg(0x05, 0x06);
    draw(4);
    EXPECT_EQ(pixel(4, -1), 0u);
    EXPECT_EQ(pixel(4, 0), 0x00FFFFFFu);
    EXPECT_EQ(pixel(4, 255), 0x00FFFFFFu);
    EXPECT_EQ(pixel(4, 256), 0u);
}

TEST_F(RenderFixture, Mode7PlaneContinuesIntoTheMargins) {
    use_output(64, kRenderNewRenderer);
    reg(0x05, 0x07);
    reg(0x2C, 0x01);
    reg16(0x1B, 0x0100);
    reg16(0x1E, 0x0100);
    // Plane column c holds tile c / 8 whose pixels are (c / 8) % 4 + 1.
    for (int t = 0; t < 128; ++t) {
        ppu->vram[t] = static_cast<uint16_t>((ppu->vram[t] & 0xFF00) | t);
        for (int p = 0; p < 64; ++p) {
            uint16_t& w = ppu->vram[t * 64 + p];
            w = static_cast<uint16_t>((w & 0xFF) | (t % 4 + 1) << 8);
        }
    }
    for (int c = 1; c < 5; ++c) ppu->cgram[c] = static_cast<uint16_t>(0x0400 * c);
    draw(1);
    // With the identity matrix, x = 300 reads plane column 300.
    EXPECT_EQ(pixel(1, 300), full_bright(0x0400 * (300 / 8 % 4 + 1)));
    // x = -1 wraps to column 1023 of the 1024-wide plane.
    EXPECT_EQ(pixel(1, -1), full_bright(0x0400 * ((1023 / 8) % 4 + 1)));
}

// Display-mode hooks -----------------------------------------------------------

class DisplayModes : public ::testing::Test {
protected:
    Settings saved = g_settings;
    void TearDown() override { g_settings = saved; }
};

// Aspect 1 reserves 64 columns on each side (384 wide) and aspect 2 reserves 48 (352). Aspects 0
// and 3, and any aspect with ignore_aspect set, give 256 and no capacity.
TEST_F(DisplayModes, FrameSizeAndMarginsFollowTheAspect) {
    Ppu* ppu = ppu_create(nullptr);
    struct Case {
        uint8_t aspect;
        uint8_t ignore;
        int width;
        int capacity;
    };
    // Stretching keeps no margins, so the frame stays 256 wide (a 384-wide frame
    // would show the picture in its left 256 columns and black beside it).
    const Case cases[] = {{0, 0, 256, 0}, {1, 0, 384, 64}, {2, 0, 352, 48}, {3, 0, 256, 0}, {1, 1, 256, 0}};
    for (const Case& c : cases) {
        g_settings.display_aspect = c.aspect;
        g_settings.ignore_aspect = c.ignore;
        int width = 0;
        int height = 0;
        title_frame_size(&width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, 224);
        // Margins of 20 and PAL are set first, so the check shows that setup clears them both.
        set_margins(*ppu, 20);
        ppu_set_pal(*ppu, true);
        title_video_setup(ppu, 0);
        EXPECT_EQ(ppu->extraMax, c.capacity) << int(c.aspect);
        EXPECT_EQ(ppu->extraLeft, 0);
        EXPECT_FALSE(ppu->pal);
    }
    // Called before every frame: the margins the host set for the reserved width stay.
    g_settings.ignore_aspect = 0;
    g_settings.display_aspect = 1;
    set_margins(*ppu, 64);
    title_video_setup(ppu, 1);
    EXPECT_EQ(ppu->extraLeft, 64);
    EXPECT_EQ(ppu->extraRight, 64);
    g_settings.display_aspect = 2;
    // Switching to aspect 2 lowers the capacity to 48, and the 64-pixel margins are dropped to 0.
    title_video_setup(ppu, 2);
    EXPECT_EQ(ppu->extraMax, 48);
    EXPECT_EQ(ppu->extraLeft, 0);
    ppu_destroy(ppu);
}

// At 1080 pixels high, aspect 0 gives 1440 wide, centred at x = 240, and aspect 2 gives 1728,
// centred at 96. A square 800 window under aspect 1 gets a 450-high band at y = 175. A zero width
// yields an empty rect, while a width of 1 still gets a 1-pixel height centred at y = 499.
TEST_F(DisplayModes, ViewportKeepsTheAspectCentred) {
    struct Case {
        uint8_t aspect;
        int w, h;
        ViewportRect expected;
    };
    const Case cases[] = {
        {0, 1920, 1080, {240, 0, 1440, 1080}},
        {2, 1920, 1080, {96, 0, 1728, 1080}},
        {1, 1920, 1080, {0, 0, 1920, 1080}},
        {1, 800, 800, {0, 175, 800, 450}},
        {3, 640, 480, {0, 0, 640, 480}},
        {0, 0, 480, {0, 0, 0, 0}},
        {0, 1, 1000, {0, 499, 1, 1}},
    };
    for (const Case& c : cases) {
        g_settings.display_aspect = c.aspect;
        const ViewportRect r = title_viewport(c.w, c.h);
        EXPECT_EQ(r.x, c.expected.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.expected.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.width, c.expected.width) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.expected.height) << c.w << "x" << c.h;
    }
}

}  // namespace
