// The real program: the game window on a private X server with both video
// back ends, compared with the PPU's own picture; headless runs with the
// dummy SDL drivers for the frame limit, the traces and the one-shot capture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>

#include "host/program_runner.h"
#include "host/video_output.h"

namespace {

const std::string kRom = CORVANE_ASM_DIR "/script_joypad.sfc";

const std::vector<std::pair<std::string, std::string>> kHeadless = {
    {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"CORVANE_NO_LAUNCHER", "1"}};

std::vector<std::pair<std::string, std::string>> headless_with(std::vector<std::pair<std::string, std::string>> more) {
    more.insert(more.begin(), kHeadless.begin(), kHeadless.end());
    return more;
}

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(path_exists(CORVANE_BUILD_DIR "/corvane")) << "build the corvane target first";
        ASSERT_TRUE(path_exists(kRom));
        dir_ = tmp_.path();
        program_ = private_program(dir_);
        config_ = dir_ + "/config.ini";
        write_text(config_, "[General]\n");
    }
    TempDir tmp_{CORVANE_BUILD_DIR};
    std::string dir_, program_, config_;
};

// Runs exactly 100 frames headless, with the state trace starting at frame 5 and the per-frame
// timing CSV on, then checks the exit reason, the totals and profile lines in the log, and the
// shape of both CSV files.
TEST_F(ProgramTest, RunFramesEndsAfterExactlyThatManyFrames) {
    const ProgramRun run = run_program_with_env(
        program_, {"--config", config_, "--no-launcher", kRom}, dir_,
        headless_with({{"CORVANE_RUN_FRAMES", "100"},
                       {"CORVANE_STATE_TRACE", dir_ + "/trace.csv"},
                       {"CORVANE_STATE_TRACE_START_FRAME", "5"},
                       {"CORVANE_FRAME_TIMING", dir_ + "/timing.csv"}}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("] exit: RUN_FRAMES reached after 100 frames\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] video totals: simulations=100 presentations=100 seconds="), std::string::npos);
    EXPECT_NE(run.err.find("] frame service: implementation=HLE seconds="), std::string::npos);
    EXPECT_NE(run.err.find("] video profile: stage=guest count=100 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] video profile: stage=upload-present count=100 "), std::string::npos) << run.err;
    for (const char* line : {"window created: 640x480", "renderer initialized: sdl", "entering main loop",
                             "first frame simulated"})
        EXPECT_NE(run.err.find(line), std::string::npos) << line;

    // The trace starts at its start frame: frames 5..100.
    const std::string trace = read_whole_file(dir_ + "/trace.csv");
    // rfind with position 0 only matches at the start, so this checks that the first trace row is
    // frame 5.
    EXPECT_EQ(trace.rfind("5,", 0), 0u) << trace.substr(0, 80);
    // Frames 5 to 100 inclusive give 96 rows, each ending in a newline, with no header row.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 96);
    // frame, work-RAM CRC, A, X, Y, S, D, DB, PB, P in fixed-width hexadecimal.
    const size_t last = trace.rfind("\n100,");
    // The last row must be frame 100, found by the newline that comes before it.
    ASSERT_NE(last, std::string::npos);
    const std::string line = trace.substr(last + 1);
    // In the shape, 'd' stands for any character (the decimal frame number "100"), 'h' for a
    // lowercase hexadecimal digit, and anything else must match literally: 8 digits for the CRC, 4
    // each for A, X, Y, S and D, and 2 each for DB, PB and P.
    const std::string shape = "ddd,hhhhhhhh,hhhh,hhhh,hhhh,hhhh,hhhh,hh,hh,hh\n";
    ASSERT_EQ(line.size(), shape.size()) << line;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'h') {
            // The cast to uint8_t keeps a negative char away from the ctype functions; isxdigit
            // together with !isupper allows only 0-9 and a-f.
            EXPECT_TRUE(isxdigit(uint8_t(line[i])) && !isupper(uint8_t(line[i]))) << line;
        } else if (shape[i] != 'd') {
            EXPECT_EQ(line[i], shape[i]) << line;
        }
    }

    const std::string timing = read_whole_file(dir_ + "/timing.csv");
    // Unlike the trace, the timing file has a header row, and its first data row is frame 1.
    EXPECT_EQ(timing.rfind("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,"
                           "trace_ms,hook_ms,events_ms,wait_ms\n1,",
                           0),
              0u);
    // One header row plus 100 frame rows gives 101 newlines.
    EXPECT_EQ(std::count(timing.begin(), timing.end(), '\n'), 101);
}

// Asks for a screenshot at frame 7 of a 12-frame run; the file name is relative, so it lands in
// dir_, the working directory of the run.
TEST_F(ProgramTest, ScreenshotIsWrittenAtTheRequestedFrame) {
    const ProgramRun run = run_program_with_env(
        program_, {"--config", config_, "--no-launcher", kRom}, dir_,
        headless_with({{"CORVANE_RUN_FRAMES", "12"}, {"CORVANE_SCREENSHOT", "shot.ppm"}, {"CORVANE_SCREENSHOT_FRAME", "7"}}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("] screenshot: wrote shot.ppm (256x224) at frame 7\n"), std::string::npos) << run.err;
    const RgbImage shot = read_ppm(dir_ + "/shot.ppm");
    // The capture is the PPU's own 256x224 picture, not the scaled window.
    ASSERT_EQ(shot.width, 256);
    ASSERT_EQ(shot.height, 224);
    // The test program's four quadrants: red, green, blue, grey backdrop.
    const uint8_t* red = shot.at(60, 50);
    const uint8_t* green = shot.at(200, 50);
    const uint8_t* blue = shot.at(60, 170);
    const uint8_t* grey = shot.at(200, 170);
    EXPECT_TRUE(red[0] > 0xF0 && red[1] == 0 && red[2] == 0);
    EXPECT_TRUE(green[0] == 0 && green[1] > 0xF0 && green[2] == 0);
    EXPECT_TRUE(blue[0] == 0 && blue[1] == 0 && blue[2] > 0xF0);
    // Grey means three equal channels between 0x71 and 0x8F.
    EXPECT_TRUE(grey[0] == grey[1] && grey[1] == grey[2] && grey[0] > 0x70 && grey[0] < 0x90);
}

// With --no-launcher and no ROM argument, the program must exit with code 1, print the launcher's
// abandonment message directly followed by the usage text, and print the ownership notice.
TEST_F(ProgramTest, NoRomEndsLikeAnAbandonedRomChoice) {
    const ProgramRun run = run_program_with_env(program_, {"--config", config_, "--no-launcher"}, dir_, kHeadless, 20);
    EXPECT_EQ(run.exit_code, 1);
    // The host log lines are removed first, so the launcher message and "usage: " must be adjacent
    // in the remaining text.
    const std::string err = without_host_log(run.err);
    EXPECT_NE(err.find("[Launcher] No ROM selected - exiting.\nusage: "), std::string::npos) << err;
    EXPECT_NE(err.find("\nYou must legally own a copy of Aldmere.\n"), std::string::npos) << err;
}

// The parameter is the OutputMethod value written into config.ini: "SDL" or "OpenGL".
class WindowTest : public ProgramTest, public testing::WithParamInterface<const char*> {};

TEST_P(WindowTest, WindowShowsThePpuPicture) {
    // The shell loop prints one path for each tool it finds, so wc -l reports 3 only when all
    // three are present.
    if (command_output("for t in Xvfb xwininfo import; do command -v $t; done | wc -l") != "3\n")
        GTEST_SKIP() << "Xvfb, xwininfo or ImageMagick's import is not installed";
    XServer x;
    if (x.display().empty()) GTEST_SKIP() << "no X server could be started";

    write_text(config_, std::string("[Graphics]\nOutputMethod = ") + GetParam() + "\n");
    // The run limit of 3600 frames is only an upper bound; the test ends the program itself with
    // SIGTERM once it has captured the screen.
    BackgroundProgram child =
        start_windowed_program(program_, {"--config", config_, "--no-launcher", kRom}, dir_,
                      {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"},
                       // The X11 and GL libraries keep allocations until exit; the headless
                       // runs check this program's own leaks.
                       {"ASAN_OPTIONS", "detect_leaks=0"},
                       {"CORVANE_SCREENSHOT", "ppu.ppm"},
                       {"CORVANE_SCREENSHOT_FRAME", "20"}, {"CORVANE_RUN_FRAMES", "3600"}});
    int wx = 0, wy = 0, ww = 0, wh = 0;
    bool found = false;
    // Polls every 50 ms, for at most 300 tries (about 15 s), until the window has been found and
    // the frame-20 screenshot exists.
    for (int i = 0; i < 300 && !(found && path_exists(dir_ + "/ppu.ppm")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        found = window_geometry(x.display(), &wx, &wy, &ww, &wh);
    }
    // A further pause before the whole root window is captured, so the window has moved past the
    // screenshot frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string root = dir_ + "/root.ppm";
    command_output("DISPLAY=" + x.display() + " import -window root -depth 8 " + root);
    // The program is expected to treat SIGTERM as a quit request: exit code 0 and the "SDL_QUIT
    // event" exit line are checked below.
    kill(child.pid, SIGTERM);
    const int exit_code = wait_program(child, 20);
    const std::string err = read_whole_file(child.err_path);
    ASSERT_TRUE(found) << "no window titled 'Aldmere Recompiled'\n" << err;
    EXPECT_EQ(exit_code, 0) << err;
    // A parameter beginning with 'O' (OpenGL) must report the opengl renderer; "SDL" must report
    // sdl.
    EXPECT_NE(err.find(std::string("renderer initialized: ") + (GetParam()[0] == 'O' ? "opengl" : "sdl")),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("] exit: SDL_QUIT event after "), std::string::npos) << err;

    const RgbImage frame = read_ppm(dir_ + "/ppu.ppm");
    const RgbImage screen = read_ppm(root);
    ASSERT_EQ(frame.width, 256);
    ASSERT_EQ(frame.height, 224);
    // The window rectangle must lie inside the captured root image, or the screen.at reads below
    // would fall outside it.
    ASSERT_GE(screen.width, wx + ww);
    ASSERT_GE(screen.height, wy + wh);
    EXPECT_EQ(ww, 640);
    EXPECT_EQ(wh, 480);

    // Sample the window where the frame is uniform around the mapped pixel,
    // so scaling rounding cannot matter, and compare exactly.
    const ViewportRect view = fit_viewport(256, 224, ww, wh, 0, false);
    int compared = 0, mismatched = 0;
    std::set<uint32_t> colours;
    for (int sy = 0; sy < 48; ++sy) {
        for (int sx = 0; sx < 64; ++sx) {
            // A 64x48 grid of cell centres across the viewport: (2*sx+1)/128 of the width is the
            // middle of cell sx, so sx=0 lands at width/128.
            const int px = view.x + (2 * sx + 1) * view.width / 128;
            const int py = view.y + (2 * sy + 1) * view.height / 96;
            // Maps the window pixel back to a frame pixel by proportion; the frame's edge pixels
            // are excluded so that the 3x3 neighbourhood check stays inside the image.
            const int fx = px * 256 / view.width, fy = py * 224 / view.height;
            bool uniform = fx > 0 && fy > 0 && fx < 255 && fy < 223;
            for (int dy = -1; uniform && dy <= 1; ++dy)
                for (int dx = -1; uniform && dx <= 1; ++dx)
                    uniform = memcmp(frame.at(fx + dx, fy + dy), frame.at(fx, fy), 3) == 0;
            if (!uniform) continue;
            const uint8_t* want = frame.at(fx, fy);
            const uint8_t* got = screen.at(wx + px, wy + py);
            compared++;
            if (memcmp(want, got, 3) != 0) mismatched++;
            // RGB is packed into 24 bits; exactly four distinct colours must have been compared,
            // one for each quadrant.
            colours.insert(uint32_t(want[0]) << 16 | want[1] << 8 | want[2]);
        }
    }
    // At least 2000 of the 3072 grid points must fall in uniform areas, so that the exact
    // comparison covers most of the picture.
    EXPECT_GT(compared, 2000);
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(colours.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, WindowTest, testing::Values("SDL", "OpenGL"));

}  // namespace
