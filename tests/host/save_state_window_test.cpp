// The save-state browser in the real program's window on a private X server,
// driven with xdotool: its hotkey opens it, a save shows the slot's thumbnail
// in its row, and loading the slot brings back the saved picture.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "host/program_runner.h"
#include "host/video_output.h"
#include "persist/state_thumbnail.h"

namespace {

// Four quadrants scrolled one pixel per frame while Right is held, still otherwise.
const std::string kRom = CORVANE_ASM_DIR "/state_picture.sfc";

// The browser's canvas fills the frozen picture, twice the 256 x 224 frame.
constexpr int kSurfaceWidth = 512, kSurfaceHeight = 448;
// Slot 01's thumbnail box on the canvas when the cursor is on it (first row).
constexpr int kBoxX = 108, kBoxY = 55, kBoxWidth = 116, kBoxHeight = 100;
constexpr uint32_t kNoThumbnail = 0x242A35;

uint32_t rgb_at(const RgbImage& image, int x, int y) {
    const uint8_t* p = image.at(x, y);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

class SaveStateWindowTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(path_exists(CORVANE_BUILD_DIR "/corvane")) << "build the corvane target first";
        ASSERT_TRUE(path_exists(kRom));
        if (command_output("for t in Xvfb xwininfo import xdotool; do command -v $t; done | wc -l") != "4\n")
            GTEST_SKIP() << "Xvfb, xwininfo, ImageMagick's import or xdotool is not installed";
        if (x_.display().empty()) GTEST_SKIP() << "no X server could be started";
        dir_ = tmp_.path();
        program_ = private_program(dir_);
    }

    void TearDown() override {
        // A test that stopped half-way leaves no program behind.
        if (child_.pid > 0) {
            kill(child_.pid, SIGKILL);
            wait_program(child_, 10);
        }
    }

    void xdotool(const std::string& args) { command_output("DISPLAY=" + x_.display() + " xdotool " + args); }
    // Holds `key` until `done` (the program reads keys from its keyboard
    // state once per frame or browser pump, which a busy machine spaces out).
    template <typename Done>
    bool hold_until(const std::string& key, Done done) {
        xdotool("keydown " + key);
        bool seen = false;
        for (int i = 0; i < 200 && !(seen = done()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        xdotool("keyup " + key);
        return seen;
    }
    // Holds Right until the picture has scrolled away from `from`; the picture once it is still again.
    RgbImage scrolled_from(const RgbImage& from) {
        const auto moved = [&] {
            const RgbImage now = capture();
            return !now.rgb.empty() && below_toasts(now) != below_toasts(from);
        };
        EXPECT_TRUE(hold_until("Right", moved))
            << "holding Right scrolls the picture";
        return still_picture();
    }

    // The window's picture (window-sized, rows top first).
    RgbImage capture() {
        const std::string path = dir_ + "/window.ppm";
        command_output("DISPLAY=" + x_.display() + " import -window root -crop " + std::to_string(ww_) + "x" +
                       std::to_string(wh_) + "+" + std::to_string(wx_) + "+" + std::to_string(wy_) + " -depth 8 " +
                       path);
        return read_ppm(path);
    }
    // The picture once it has stopped changing.
    RgbImage still_picture() {
        RgbImage last = capture();
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            RgbImage next = capture();
            if (!next.rgb.empty() && next.rgb == last.rgb) return next;
            last = std::move(next);
        }
        ADD_FAILURE() << "the picture did not settle";
        return last;
    }
    // Waits until `text` occurs `count` times in the program's stdout or
    // stderr, looking `tries` times 50 ms apart.
    bool wait_for(const std::string& text, int count = 1, bool in_stdout = false, int tries = 300) {
        for (int i = 0; i < tries; ++i) {
            const std::string output = read_whole_file(in_stdout ? child_.out_path : child_.err_path);
            int found = 0;
            for (size_t pos = output.find(text); pos != std::string::npos; pos = output.find(text, pos + 1)) found++;
            if (found >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The rows below the status panel, where a toast may still show (at
    // most 42 rows 4 down, at half size on the 224-row frame).
    std::vector<uint8_t> below_toasts(const RgbImage& window) const {
        const ViewportRect view = fit_viewport(256, 224, ww_, wh_, 0, false);
        const size_t first_row = size_t(view.y + (4 + 42) / 2 * view.height / 224 + 1);
        if (window.height <= int(first_row)) return {};
        return std::vector<uint8_t>(window.rgb.begin() + long(first_row * size_t(window.width) * 3), window.rgb.end());
    }

    // Window pixel of the centre of `source` pixel (sx, sy) when a
    // `source_w` x `source_h` picture fills the viewport.
    uint32_t window_pixel(const RgbImage& window, int source_w, int source_h, int sx, int sy) const {
        const ViewportRect view = fit_viewport(source_w, source_h, ww_, wh_, 0, false);
        const int px = view.x + (2 * sx + 1) * view.width / (2 * source_w);
        const int py = view.y + (2 * sy + 1) * view.height / (2 * source_h);
        return rgb_at(window, px, py);
    }

    TempDir tmp_{CORVANE_BUILD_DIR};
    XServer x_;
    std::string dir_, program_;
    BackgroundProgram child_;
    int wx_ = 0, wy_ = 0, ww_ = 0, wh_ = 0;
};

TEST_P(SaveStateWindowTest, BrowserSavesShowsTheThumbnailAndLoads) {
    const std::string config = dir_ + "/config.ini";
    write_text(config, std::string("[Graphics]\nOutputMethod = ") + GetParam() + "\n");
    child_ = start_windowed_program(program_, {"--config", config, "--no-launcher", kRom}, dir_,
                                    {{"DISPLAY", x_.display()}, {"SDL_VIDEODRIVER", "x11"},
                                     {"SDL_AUDIODRIVER", "dummy"},
                                     // The X11 and GL libraries keep allocations until exit.
                                     {"ASAN_OPTIONS", "detect_leaks=0"}});
    bool found = false;
    for (int i = 0; i < 300 && !found; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        found = window_geometry(x_.display(), &wx_, &wy_, &ww_, &wh_);
    }
    ASSERT_TRUE(found && wait_for("first frame simulated")) << read_whole_file(child_.err_path);
    // Without a window manager the keyboard follows the pointer.
    xdotool("mousemove " + std::to_string(wx_ + ww_ / 2) + " " + std::to_string(wy_ + wh_ / 2));

    // A picture other than the one at power-on.
    const RgbImage saved_picture = scrolled_from(still_picture());
    ASSERT_EQ(saved_picture.width, ww_);

    xdotool("key F11");
    ASSERT_TRUE(wait_for("save-state browser OPEN")) << read_whole_file(child_.err_path);
    const RgbImage empty_browser = still_picture();
    EXPECT_EQ(window_pixel(empty_browser, kSurfaceWidth, kSurfaceHeight, kBoxX + kBoxWidth / 2, kBoxY + 20),
              kNoThumbnail);

    // S is the pad's X button: save the cursor's slot.
    ASSERT_TRUE(hold_until("s", [&] { return wait_for("*** Saving slot 0: saves/save0.sav\n", 1, true, 1); }))
        << read_whole_file(child_.out_path);
    // The line comes first, then the slot file and its thumbnail.
    std::vector<uint32_t> thumbnail(kThumbnailPixels);
    bool saved = false;
    for (int i = 0; i < 100 && !saved; ++i) {
        saved = read_thumbnail_file(dir_ + "/saves/save0.sav", thumbnail.data());
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(saved);
    const auto thumb = [&](int x, int y) { return thumbnail[size_t(y) * kThumbnailWidth + size_t(x)] & 0xFFFFFF; };
    // Where the thumbnail is locally uniform, it is the saved picture sampled.
    const auto uniform = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (thumb(x + dx, y + dy) != thumb(x, y)) return false;
        return true;
    };
    int compared = 0, mismatched = 0;
    std::vector<uint32_t> colours;
    for (int y = 1; y < kThumbnailHeight - 1; y += 3) {
        for (int x = 1; x < kThumbnailWidth - 1; x += 3) {
            if (!uniform(x, y)) continue;
            compared++;
            mismatched += window_pixel(saved_picture, 256, 224, 2 * x, 2 * y) != thumb(x, y);
            colours.push_back(thumb(x, y));
        }
    }
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(std::unique(colours.begin(), colours.end()) - colours.begin(), 4) << "the four quadrants";
    EXPECT_GT(compared, 800);
    EXPECT_EQ(mismatched, 0) << "the thumbnail is the picture that was saved";

    // The browser's row shows it: box pixel (i, j) is thumbnail pixel
    // (128 i / 116, 112 j / 100).
    const RgbImage browser = still_picture();
    compared = mismatched = 0;
    for (int j = 3; j < kBoxHeight - 3; j += 4) {
        for (int i = 3; i < kBoxWidth - 3; i += 4) {
            const int x = kThumbnailWidth * i / kBoxWidth, y = kThumbnailHeight * j / kBoxHeight;
            if (!uniform(x, y)) continue;
            compared++;
            mismatched += window_pixel(browser, kSurfaceWidth, kSurfaceHeight, kBoxX + i, kBoxY + j) != thumb(x, y);
        }
    }
    EXPECT_GT(compared, 400);
    EXPECT_EQ(mismatched, 0) << "the saved slot shows its thumbnail";

    xdotool("key Escape");
    ASSERT_TRUE(wait_for("save-state browser CLOSED")) << read_whole_file(child_.err_path);
    const RgbImage moved_on = scrolled_from(saved_picture);

    xdotool("key F11");
    ASSERT_TRUE(wait_for("save-state browser OPEN", 2));
    // X is the pad's A button: load the cursor's slot, which closes the browser.
    ASSERT_TRUE(hold_until("x", [&] { return wait_for("*** Loading slot 0: saves/save0.sav\n", 1, true, 1); }))
        << read_whole_file(child_.out_path);
    ASSERT_TRUE(wait_for("save-state browser CLOSED", 2)) << read_whole_file(child_.err_path);
    const RgbImage loaded = still_picture();
    EXPECT_EQ(below_toasts(loaded), below_toasts(saved_picture)) << "loading the slot shows the saved picture again";

    kill(child_.pid, SIGTERM);
    EXPECT_EQ(wait_program(child_, 20), 0) << read_whole_file(child_.err_path);
    child_.pid = -1;
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, SaveStateWindowTest, testing::Values("SDL", "OpenGL"));

}  // namespace
