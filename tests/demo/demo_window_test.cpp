// The demo cartridge in the real program's window on a private X server:
// scripted play seen in the window, which must show one of the PPU's own
// frames exactly, and the widescreen display mode with scenery in both margins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "demo/demo_fixture.h"
#include "gen/display_modes.h"
#include "host/config.h"
#include "host/program_runner.h"

namespace {

// The window is captured once this frame has been presented, after the
// script's `until` passed (frame 93); the script then idles to about frame 193.
constexpr int kCaptureFrame = 100;
constexpr int kIdleFrames = 100;
// Frames are written before they are shown: the window may still show an
// earlier one when it is captured.
constexpr int kFirstKeptFrame = kCaptureFrame - 5;

uint32_t colour_at(const RgbImage& image, int x, int y) {
    const uint8_t* p = image.at(x, y);
    return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
}

// Where the program draws the picture in its window: the title's viewport for
// the display mode.
ViewportRect picture_rect(int display_aspect, int window_width, int window_height) {
    const uint8_t before = g_settings.display_aspect;
    g_settings.display_aspect = uint8_t(display_aspect);
    const ViewportRect rect = title_viewport(window_width, window_height);
    g_settings.display_aspect = before;
    return rect;
}

// The window against one PPU frame, exactly: sampled where a window pixel's
// centre lies well inside a frame pixel (over frame columns [x0, x1)), so that
// the scaler's rounding cannot matter but a picture one pixel off can.
struct Comparison {
    int compared = 0, mismatched = 0;
};

Comparison compare(const RgbImage& window, const ViewportRect& view, const RgbImage& frame, int x0, int x1) {
    Comparison result;
    for (int py = view.y; py < view.y + view.height; py += 2) {
        const double v = (py - view.y + 0.5) * frame.height / view.height;
        const int fy = int(v);
        if (v - fy < 0.25 || v - fy > 0.75) continue;
        for (int px = view.x; px < view.x + view.width; px += 2) {
            const double u = (px - view.x + 0.5) * frame.width / view.width;
            const int fx = int(u);
            if (fx < x0 || fx >= x1 || u - fx < 0.25 || u - fx > 0.75) continue;
            result.compared++;
            if (colour_at(window, px, py) != colour_at(frame, fx, fy)) result.mismatched++;
        }
    }
    return result;
}

// Pixels of `colour` in the frame box [x0, x1) x [y0, y1), and in the window
// where that box is drawn, scaled back to frame pixels.
struct BoxCount {
    int frame = 0;
    double window = 0;
};

BoxCount count_in_box(const RgbImage& window, const ViewportRect& view, const RgbImage& frame, uint32_t colour, int x0,
                      int y0, int x1, int y1) {
    BoxCount count;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) count.frame += colour_at(frame, x, y) == colour;
    int window_pixels = 0;
    for (int py = view.y; py < view.y + view.height; ++py) {
        const int fy = (py - view.y) * frame.height / view.height;
        if (fy < y0 || fy >= y1) continue;
        for (int px = view.x; px < view.x + view.width; ++px) {
            const int fx = (px - view.x) * frame.width / view.width;
            if (fx >= x0 && fx < x1) window_pixels += colour_at(window, px, py) == colour;
        }
    }
    count.window = window_pixels * double(frame.width) * frame.height / (double(view.width) * view.height);
    return count;
}

// The most frequent colour of row y over columns [x0, x1).
uint32_t row_mode(const RgbImage& image, int y, int x0, int x1) {
    std::map<uint32_t, int> seen;
    for (int x = x0; x < x1; ++x) seen[colour_at(image, x, y)]++;
    auto best = seen.begin();
    for (auto it = seen.begin(); it != seen.end(); ++it)
        if (it->second > best->second) best = it;
    return best->first;
}

struct WindowRun {
    int exit_code = -1;
    std::string err;
    RgbImage window;            // the X window's content, captured after kCaptureFrame
    RgbImage shot;              // CORVANE_SCREENSHOT at kCaptureFrame
    ViewportRect view{};        // the picture inside the window
    RgbImage shown;             // the presented frame the window shows
    int shown_frame = -1;
    Comparison best;            // its comparison (the closest one when none matched)
};

class DemoWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(path_exists(CORVANE_BUILD_DIR "/corvane")) << "build the corvane target first";
        ASSERT_TRUE(path_exists(demo_rom_path()));
        if (command_output("for t in Xvfb import; do command -v $t; done | wc -l") != "2\n")
            GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
        if (x_.display().empty()) GTEST_SKIP() << "no X server could be started";
        dir_ = tmp_.path();
        program_ = private_program(dir_);
    }

    // press_right.txt with an idle stretch before its quit, so that the
    // window stays up showing the moved sprite.
    std::string idling_script() {
        std::string script = read_whole_file(CORVANE_SOURCE_DIR "/tests/demo/press_right.txt");
        const size_t quit = script.rfind("\nquit");
        if (quit == std::string::npos) {
            ADD_FAILURE() << "press_right.txt has no quit line";
            return "";
        }
        script.insert(quit + 1, "wait " + std::to_string(kIdleFrames) + "\n");
        const std::string path = dir_ + "/script.txt";
        write_text(path, script);
        return path;
    }

    // Runs the scripted demo in its window (config beside the program copy),
    // keeps every presented frame from kFirstKeptFrame on, captures the window
    // and finds the presented frame it shows.
    WindowRun run_in_window(int display_aspect) {
        WindowRun run;
        const std::string script = idling_script();
        if (script.empty()) return run;
        const std::string presents = dir_ + "/presents";
        mkdir(presents.c_str(), 0755);
        BackgroundProgram child = start_windowed_program(
            program_, {"--no-launcher", "--script", script, demo_rom_path()}, dir_,
            {{"DISPLAY", x_.display()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"},
             // The X11 and GL libraries keep allocations until exit.
             {"ASAN_OPTIONS", "detect_leaks=0"},
             {"CORVANE_SCREENSHOT", dir_ + "/shot.ppm"}, {"CORVANE_SCREENSHOT_FRAME", std::to_string(kCaptureFrame)},
             {"CORVANE_SCREENSHOT_DIR", presents}, {"CORVANE_SCREENSHOT_FROM", std::to_string(kFirstKeptFrame)}});
        for (int i = 0; i < 1500 && !path_exists(dir_ + "/shot.ppm"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string capture = dir_ + "/window.ppm";
        command_output("DISPLAY=" + x_.display() + " import -window 'Aldmere Recompiled' -depth 8 " + capture +
                       " 2>&1");
        run.exit_code = wait_program(child, 60);
        run.err = read_whole_file(child.err_path);
        run.window = read_ppm(capture);
        run.shot = read_ppm(dir_ + "/shot.ppm");
        if (run.window.width == 0) return run;
        run.view = picture_rect(display_aspect, run.window.width, run.window.height);

        // presents.csv: present,frame,alpha,crc32,luma
        const std::string log = read_whole_file(presents + "/presents.csv");
        size_t pos = log.find('\n');
        run.best.mismatched = -1;
        while (pos != std::string::npos && pos + 1 < log.size()) {
            const int present = atoi(log.c_str() + pos + 1);
            const int frame = atoi(log.c_str() + log.find(',', pos) + 1);
            pos = log.find('\n', pos + 1);
            char name[32];
            snprintf(name, sizeof name, "/present_%06d.ppm", present);
            const RgbImage picture = read_ppm(presents + name);
            if (picture.width == 0) continue;
            const Comparison seen = compare(run.window, run.view, picture, 0, picture.width);
            if (run.best.mismatched < 0 || seen.mismatched < run.best.mismatched) {
                run.best = seen;
                run.shown = picture;
                run.shown_frame = frame;
            }
            if (seen.mismatched == 0) break;
        }
        return run;
    }

    TempDir tmp_{CORVANE_BUILD_DIR};
    XServer x_;
    std::string dir_, program_;
};

TEST_F(DemoWindow, WindowShowsTheDemoAndTheSpriteWhereTheScriptMovedIt) {
    const WindowRun run = run_in_window(0);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("] exit: script quit after "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(256x224) at frame " + std::to_string(kCaptureFrame) + "\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.shot.width, 256);
    ASSERT_GT(run.window.width, 0) << "no window titled 'Aldmere Recompiled' could be captured\n" << run.err;
    ASSERT_LE(run.view.x + run.view.width, run.window.width);
    ASSERT_LE(run.view.y + run.view.height, run.window.height);

    // The window shows one presented frame exactly, a recent one.
    ASSERT_EQ(run.best.mismatched, 0) << "closest frame " << run.shown_frame << " differs at " << run.best.mismatched
                                      << " of " << run.best.compared << " samples";
    EXPECT_GT(run.best.compared, 8000);
    EXPECT_GE(run.shown_frame, kFirstKeptFrame);
    const RgbImage& frame = run.shown;
    ASSERT_EQ(frame.width, 256);
    ASSERT_EQ(frame.height, 224);

    // The sky below the text panel: one backdrop colour per 8-line band, each
    // band its own colour.
    std::set<uint32_t> bands;
    for (int band = 8; band < 14; ++band) {
        const int y = band * 8 + 4;
        const int window_y = run.view.y + (2 * y + 1) * run.view.height / 448;
        EXPECT_EQ(row_mode(run.window, window_y, run.view.x, run.view.x + run.view.width), row_mode(frame, y, 0, 256))
            << "band " << band;
        bands.insert(row_mode(frame, y, 0, 256));
    }
    EXPECT_EQ(bands.size(), 6u);

    // The title text, and nothing white on the empty row under the help text.
    const BoxCount title = count_in_box(run.window, run.view, frame, kTitleWhite, 40, 8, 216, 16);
    EXPECT_GT(title.frame, 80);
    EXPECT_NEAR(title.window, title.frame, title.frame * 0.2);
    EXPECT_EQ(count_in_box(run.window, run.view, frame, kTitleWhite, 0, 24, 256, 32).window, 0);

    // The sprite 60 pixels right of its start, none of it left of there.
    const int x = kDemoPlayerStartX + 60, y = kDemoPlayerStartY;
    const BoxCount sprite = count_in_box(run.window, run.view, frame, kPlayerBody, x, y, x + 16, y + 16);
    EXPECT_GT(sprite.frame, 60);
    EXPECT_NEAR(sprite.window, sprite.frame, sprite.frame * 0.2);
    EXPECT_EQ(count_in_box(run.window, run.view, frame, kPlayerBody, 0, 0, x, 224).window, 0);
}

TEST_F(DemoWindow, WidescreenFrameShowsSceneryInBothMargins) {
    write_text(dir_ + "/bin/config.local.ini", "[Graphics]\nDisplayAspect = 16:9\n");
    const WindowRun run = run_in_window(1);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("(384x224) at frame " + std::to_string(kCaptureFrame) + "\n"), std::string::npos)
        << run.err;
    const RgbImage& shot = run.shot;
    ASSERT_EQ(shot.width, 384);
    ASSERT_EQ(shot.height, 224);

    // Each 64-column margin shows the scenery, not a fill or a repeated edge
    // column: many of its rows hold several colours, and the dirt rows (BG1
    // only) have the ground colour of the screen between the margins.
    for (const int x0 : {0, 320}) {
        int varied_rows = 0;
        for (int y = 0; y < 224; ++y) {
            std::set<uint32_t> colours;
            for (int x = x0; x < x0 + 64; ++x) colours.insert(colour_at(shot, x, y));
            varied_rows += colours.size() > 1;
        }
        EXPECT_GT(varied_rows, 40) << "margin at " << x0;
        for (int y = 200; y < 224; y += 6)
            EXPECT_EQ(row_mode(shot, y, x0, x0 + 64), row_mode(shot, y, 64, 320)) << "margin at " << x0 << " row " << y;
    }

    // The window shows the whole widened frame, margins included.
    ASSERT_GT(run.window.width, 0) << run.err;
    ASSERT_EQ(run.best.mismatched, 0) << "closest frame " << run.shown_frame << " differs at " << run.best.mismatched
                                      << " of " << run.best.compared << " samples";
    ASSERT_EQ(run.shown.width, 384);
    for (const int x0 : {0, 320}) {
        const Comparison margin = compare(run.window, run.view, run.shown, x0, x0 + 64);
        EXPECT_GT(margin.compared, 1000) << "margin at " << x0;
        EXPECT_EQ(margin.mismatched, 0) << "margin at " << x0;
    }
}

}  // namespace
