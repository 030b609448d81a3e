// Save states and rewind in the real program's window on a private X server:
// Shift+F1 saves the first slot (saves/save0.sav) with its thumbnail, F1
// brings the demo's player back to where it stood when it was saved, and the
// rewind filmstrip (F12) takes it back along the way it walked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "demo/demo_fixture.h"
#include "host/program_runner.h"

namespace {

// Where the player's body colour shows in a window capture.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
    bool operator==(const Box&) const = default;
};

Box player_box(const RgbImage& image) {
    Box box;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.at(x, y);
            if ((uint32_t(p[0]) << 16 | p[1] << 8 | p[2]) != kPlayerBody) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

std::string describe(const Box& box) {
    return std::to_string(box.left) + "," + std::to_string(box.top) + " - " + std::to_string(box.right) + "," +
           std::to_string(box.bottom);
}

class SlotWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(path_exists(CORVANE_BUILD_DIR "/corvane")) << "build the corvane target first";
        if (command_output("for t in Xvfb import xdotool; do command -v $t; done | wc -l") != "3\n")
            GTEST_SKIP() << "Xvfb, ImageMagick's import or xdotool is not installed";
        if (x_.display().empty()) GTEST_SKIP() << "no X server could be started";
        dir_ = tmp_.path();
        program_ = private_program(dir_);
        write_text(dir_ + "/config.ini", "[General]\nAutosave = 0\n");
    }

    std::string xdotool(const std::string& args) {
        return command_output("DISPLAY=" + x_.display() + " xdotool " + args + " 2>&1");
    }
    // Holds a key long enough for the game to see it on several frames.
    void hold(const char* key, int milliseconds) {
        xdotool(std::string("keydown ") + key);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        xdotool(std::string("keyup ") + key);
    }
    // The window once the picture has settled after the last input.
    RgbImage capture(const char* name) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const std::string path = dir_ + "/" + name + ".ppm";
        command_output("DISPLAY=" + x_.display() + " import -window 'Aldmere Recompiled' -depth 8 " + path + " 2>&1");
        return read_ppm(path);
    }
    // The program on the demo, focused once it runs frames; pid -1 when it never did.
    BackgroundProgram start_focused(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        std::vector<std::pair<std::string, std::string>> env = {
            {"DISPLAY", x_.display()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"},
            {"ASAN_OPTIONS", "detect_leaks=0"}, {"CORVANE_RUN_FRAMES", "3600"}};
        env.insert(env.end(), extra.begin(), extra.end());
        BackgroundProgram child = start_windowed_program(
            program_, {"--config", dir_ + "/config.ini", "--no-launcher", demo_rom_path()}, dir_, env);
        bool started = false;
        for (int i = 0; i < 500 && !started; ++i) {
            started = read_whole_file(child.err_path).find("first frame simulated") != std::string::npos;
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!started) {
            kill(child.pid, SIGKILL);
            wait_program(child, 20);
            child.pid = -1;
            return child;
        }
        const std::string window = xdotool("search --sync --name 'Aldmere Recompiled' | head -1");
        xdotool("windowfocus --sync " + window);
        return child;
    }
    bool wait_for_file(const std::string& path) {
        for (int i = 0; i < 250 && !path_exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return path_exists(path);
    }

    TempDir tmp_{CORVANE_BUILD_DIR};
    XServer x_;
    std::string dir_, program_;
};

TEST_F(SlotWindow, ShiftF1SavesAndF1RestoresThePlayer) {
    BackgroundProgram child = start_focused();
    ASSERT_GT(child.pid, 0) << read_whole_file(child.err_path);

    hold("Right", 500);
    const RgbImage saved = capture("saved");
    xdotool("key shift+F1");
    EXPECT_TRUE(wait_for_file(dir_ + "/saves/save0.sav"));
    EXPECT_TRUE(wait_for_file(dir_ + "/saves/save0.sav.thumb")) << "the slot's thumbnail is written beside it";

    hold("Left", 800);
    const RgbImage moved = capture("moved");
    xdotool("key F1");
    const RgbImage restored = capture("restored");
    kill(child.pid, SIGKILL);
    wait_program(child, 20);

    const Box at_save = player_box(saved), after_move = player_box(moved), after_load = player_box(restored);
    ASSERT_FALSE(at_save.empty()) << "no player in the window";
    EXPECT_NE(after_move, at_save) << "the player walked on after the save: " << describe(after_move);
    EXPECT_EQ(after_load, at_save) << describe(after_load) << " instead of " << describe(at_save);
    const std::string err = read_whole_file(child.err_path);
    EXPECT_EQ(err.find("load failed"), std::string::npos) << err;
}

// Walk right, open the filmstrip, scrub back and commit: the player stands
// further left than when the filmstrip opened, and the game goes on from there.
TEST_F(SlotWindow, RewindFilmstripTakesThePlayerBack) {
    BackgroundProgram child = start_focused({{"CORVANE_REWIND_DUMP", dir_ + "/filmstrip.ppm"}});
    ASSERT_GT(child.pid, 0) << read_whole_file(child.err_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    hold("Right", 1500);
    const RgbImage walked = capture("walked");
    xdotool("key F12");
    EXPECT_TRUE(wait_for_file(dir_ + "/filmstrip.ppm")) << "the filmstrip is drawn";
    for (int i = 0; i < 8; ++i) xdotool("key Left");
    xdotool("key Return");
    const RgbImage rewound = capture("rewound");
    kill(child.pid, SIGKILL);
    wait_program(child, 20);

    const std::string err = read_whole_file(child.err_path);
    EXPECT_NE(err.find("rewind filmstrip OPEN"), std::string::npos) << err;
    EXPECT_NE(err.find("rewind filmstrip CLOSED after "), std::string::npos) << err;
    const Box before = player_box(walked), after = player_box(rewound);
    ASSERT_FALSE(before.empty()) << "no player in the window";
    ASSERT_FALSE(after.empty()) << "no player after the rewind";
    EXPECT_LT(after.left, before.left) << describe(after) << " against " << describe(before);
}

}  // namespace
