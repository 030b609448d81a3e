// Scripted play on the demo: the script runner drives the pad, work RAM and
// the picture show the result.
#include <string>

#include "demo/demo_fixture.h"
#include "host/script_runner.h"

namespace {

using DemoScript = DemoFixture;

TEST_F(DemoScript, HoldingRightMovesThePlayerSprite) {
    ASSERT_TRUE(load_script((std::string(CORVANE_SOURCE_DIR) + "/tests/demo/press_right.txt").c_str()));
    int frames = 0;
    while (frames < 200) {
        const uint32_t buttons = script_frame();
        if (script_finished()) break;
        run(1, buttons);
        ++frames;
    }
    ASSERT_TRUE(script_finished());
    EXPECT_FALSE(script_failed());
    const int x = word(kDemoPlayerX), y = word(kDemoPlayerY);
    EXPECT_EQ(x, kDemoPlayerStartX + 60);
    EXPECT_EQ(y, kDemoPlayerStartY);
    // The last picture shows the whole sprite at its new place, none at the old.
    EXPECT_GT(count(kPlayerBody, x, y, x + 16, y + 16), 60);
    EXPECT_EQ(count(kPlayerBody, 0, 0, x, 224), 0);
}

}  // namespace
