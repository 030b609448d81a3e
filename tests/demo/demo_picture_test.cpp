// What the demo draws: the scene, the texts, the sprites and the effects.
#include "demo/demo_fixture.h"

namespace {

using DemoPicture = DemoFixture;

// The backdrop colour of HDMA band b (8 lines each), as the sky table
// computes it in 5-bit channels.
void sky_band(int band, int channels[3]) {
    if (band < 14) {
        channels[0] = 2 + 8 * band / 14;
        channels[1] = 3 + 13 * band / 14;
        channels[2] = 10 + 17 * band / 14;
    } else {
        channels[0] = 10 + 16 * (band - 14) / 13;
        channels[1] = 16 + 4 * (band - 14) / 13;
        channels[2] = 27 - 5 * (band - 14) / 13;
    }
}

uint32_t sky_colour(int band) {
    int c[3];
    sky_band(band, c);
    return demo_colour(c[0], c[1], c[2]);
}

// Inside the text panel colour math subtracts 4 from each channel and halves.
uint32_t panel_sky_colour(int band) {
    int c[3];
    sky_band(band, c);
    for (int& channel : c) channel = channel > 4 ? (channel - 4) / 2 : 0;
    return demo_colour(c[0], c[1], c[2]);
}

TEST_F(DemoPicture, BackdropIsAnHdmaGradientDarkenedInTheTextPanel) {
    run(120);
    // Panel rows (8-55, under the texts) show the darkened sky, the open sky
    // below it the gradient's own colours.
    for (int band : {3, 6}) EXPECT_EQ(row_mode(band * 8 + 4), panel_sky_colour(band)) << "band " << band;
    for (int band : {8, 9}) EXPECT_EQ(row_mode(band * 8 + 4), sky_colour(band)) << "band " << band;
    // Left of the panel window the same line is not darkened.
    EXPECT_EQ(pixel(1, 3 * 8 + 4), sky_colour(3));
}

TEST_F(DemoPicture, TitleAndHelpTextsAreDrawnOnBg3) {
    run(60);
    EXPECT_GT(count(kTitleWhite, 40, 8, 216, 16), 80);   // "CORVANE DEMO CARTRIDGE"
    EXPECT_EQ(count(kTitleWhite, 0, 24, 256, 32), 0);    // the empty row under the help text
    EXPECT_GT(count(demo_colour(12, 28, 31), 8, 16, 240, 24), 80);
}

TEST_F(DemoPicture, PadRowLightsTheHeldButtons) {
    // Columns of the labels in "PAD B Y SE ST U D L R A X L R" (row 4).
    const int a_label = (1 + 22) * 8, b_label = (1 + 4) * 8;
    run(30);
    EXPECT_EQ(count(kButtonDown, 0, 32, 256, 40), 0);
    EXPECT_GT(count(kButtonUp, a_label, 32, a_label + 8, 40), 5);
    run(2, kPadA);
    EXPECT_GT(count(kButtonDown, a_label, 32, a_label + 8, 40), 5);
    EXPECT_EQ(count(kButtonDown, b_label, 32, b_label + 8, 40), 0);
    run(2);
    EXPECT_EQ(count(kButtonDown, 0, 32, 256, 40), 0);
}

TEST_F(DemoPicture, PlayerSpriteFollowsTheDpad) {
    run(30);
    ASSERT_EQ(word(kDemoPlayerX), kDemoPlayerStartX);
    ASSERT_EQ(word(kDemoPlayerY), kDemoPlayerStartY);
    const int body = count(kPlayerBody, 0, 0, 256, 224);
    EXPECT_GT(body, 60);
    EXPECT_EQ(count(kPlayerBody, kDemoPlayerStartX, kDemoPlayerStartY, kDemoPlayerStartX + 16, kDemoPlayerStartY + 16),
              body);
    run(20, kPadLeft | kPadUp);
    run(1);
    const int x = word(kDemoPlayerX), y = word(kDemoPlayerY);
    EXPECT_EQ(x, kDemoPlayerStartX - 20);
    EXPECT_EQ(y, kDemoPlayerStartY - 20);
    EXPECT_EQ(count(kPlayerBody, x, y, x + 16, y + 16), body);
}

TEST_F(DemoPicture, PlayerStaysInsideTheScreen) {
    run(300, kPadRight | kPadUp);
    EXPECT_EQ(word(kDemoPlayerX), 240);
    EXPECT_EQ(word(kDemoPlayerY), 56);
    run(300, kPadLeft);
    EXPECT_EQ(word(kDemoPlayerX), 0);
}

TEST_F(DemoPicture, LayersScrollAtDifferentSpeeds) {
    run(30);
    const uint16_t near = word(kDemoScrollNear), far = word(kDemoScrollFar);
    run(64);
    EXPECT_EQ(uint16_t(word(kDemoScrollNear) - near), 64);
    EXPECT_EQ(uint16_t(word(kDemoScrollFar) - far), 16);
    // The dirt rows hold BG1 only: 64 frames later they show the same pixels
    // 64 columns further left.
    std::vector<uint32_t> before(picture);
    run(64);
    int same = 0;
    for (int x = 0; x < 192; ++x) same += pixel(x, 200) == before[size_t(200) * 256 + x + 64];
    EXPECT_EQ(same, 192);
}

TEST_F(DemoPicture, BirdsCrossBothWidescreenMargins) {
    use_margins(64);
    bool left = false, right = false, centre = false;
    for (int frame = 0; frame < 520 && !(left && right && centre); ++frame) {
        run(1);
        left |= count(kBirdBeak, -64, 0, 0, 224) > 0;
        right |= count(kBirdBeak, 256, 0, 320, 224) > 0;
        centre |= count(kBirdBeak, 0, 0, 256, 224) > 0;
    }
    EXPECT_TRUE(left);
    EXPECT_TRUE(right);
    EXPECT_TRUE(centre);
}

TEST_F(DemoPicture, WidescreenMarginsShowTheMapBeyondTheScreen) {
    use_margins(64);
    run(100);
    const int row = 200;  // dirt: BG1 only, scrolling a pixel per frame
    std::vector<uint32_t> left_margin, right_margin;
    for (int x = -64; x < 0; ++x) left_margin.push_back(pixel(x, row));
    for (int x = 256; x < 320; ++x) right_margin.push_back(pixel(x, row));
    for (uint32_t p : left_margin) EXPECT_NE(p, 0u);
    for (uint32_t p : right_margin) EXPECT_NE(p, 0u);
    // What the right margin shows scrolls onto the screen's right edge.
    run(64);
    for (int x = 192; x < 256; ++x) EXPECT_EQ(pixel(x, row), right_margin[size_t(x - 192)]) << "x " << x;
    // And the screen's left edge then leaves into the left margin.
    std::vector<uint32_t> left_edge;
    for (int x = 0; x < 64; ++x) left_edge.push_back(pixel(x, row));
    run(64);
    for (int x = -64; x < 0; ++x) EXPECT_EQ(pixel(x, row), left_edge[size_t(x + 64)]) << "x " << x;
}

}  // namespace
