// Video output arithmetic: fitting the picture into the drawable, window
// sizes and hit areas, frame blending and what present_frame keeps and captures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gen/current_title.h"
#include "host/config.h"
#include "host/frame_blender.h"
#include "host/screenshot.h"
#include "host/sdl_layer.h"
#include "host/video_output.h"

namespace {

// Reads the whole file as bytes; a file that can't be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a test inside a fresh working directory.
class TempDirectory {
public:
    // mkdtemp fills in the XXXXXX, and the old working directory is saved for the destructor.
    TempDirectory() {
        char pattern[] = CORVANE_BUILD_DIR "/viewport-test-XXXXXX";
        path_ = mkdtemp(pattern);
        getcwd(previous_, sizeof previous_);
        EXPECT_EQ(chdir(path_.c_str()), 0);
    }
    // Leaves the directory before removing it, so the process never sits in a deleted working
    // directory.
    ~TempDirectory() {
        EXPECT_EQ(chdir(previous_), 0);
        std::system(("rm -rf '" + path_ + "'").c_str());
    }

private:
    std::string path_;
    char previous_[4096] = {};
};

// At 1280 x 960, one scaled pixel is 1280 / 256 = 5 wide. The 1-pixel gap at 1281 is filled, but
// the 20-pixel gap at 1300 leaves 10-pixel bars. Square pixels give 960 x 256 / 224 = 1097 wide at
// x 91; 384 x 224 at 720 high gives 1234 at x 23.
TEST(FitViewport, EdgeCases) {
    struct Case {
        const char* what;
        int frame_w, frame_h, out_w, out_h, aspect;
        bool ignore, integer;
        ViewportRect want;
    } cases[] = {
        {"4:3 exactly", 256, 224, 1280, 960, 0, false, false, {0, 0, 1280, 960}},
        {"one-pixel gap filled", 256, 224, 1281, 960, 0, false, false, {0, 0, 1281, 960}},
        {"height gap filled", 256, 224, 1280, 963, 0, false, false, {0, 0, 1280, 963}},
        {"wide window pillarboxed", 256, 224, 1920, 960, 0, false, false, {320, 0, 1280, 960}},
        {"bar above one scaled pixel kept", 256, 224, 1300, 960, 0, false, false, {10, 0, 1280, 960}},
        {"square pixels", 256, 224, 1280, 960, 1, false, false, {91, 0, 1097, 960}},
        {"square picture", 256, 224, 1280, 960, 3, false, false, {160, 0, 960, 960}},
        {"index above 3 is 4:3", 256, 224, 1280, 960, 9, false, false, {0, 0, 1280, 960}},
        {"stretch", 256, 224, 1000, 500, 0, true, false, {0, 0, 1000, 500}},
        {"no drawable", 256, 224, 0, 0, 0, false, false, {0, 0, 1, 1}},
        {"no frame", 0, 224, 640, 480, 0, false, false, {0, 0, 640, 480}},
        {"integer scale rounds down", 256, 224, 1280, 960, 1, false, true, {128, 32, 1024, 896}},
        {"integer scale keeps gaps", 256, 224, 1281, 960, 1, false, true, {128, 32, 1024, 896}},
        {"integer scale below 1", 256, 224, 200, 200, 1, false, true, {0, 12, 200, 175}},
        {"widescreen frame", 384, 224, 1280, 720, 1, false, false, {23, 0, 1234, 720}},
    };
    // Integer scale takes min(1280 / 256, 960 / 224) = 4, giving 1024 x 896 at (128, 32). At 200 x
    // 200 the factor would drop below 1, so the picture fits instead: 200 x 175 at y 12.
    for (const Case& c : cases) {
        const ViewportRect r = fit_viewport(c.frame_w, c.frame_h, c.out_w, c.out_h, c.aspect, c.ignore, c.integer);
        EXPECT_EQ(r.x, c.want.x) << c.what;
        EXPECT_EQ(r.y, c.want.y) << c.what;
        EXPECT_EQ(r.width, c.want.width) << c.what;
        EXPECT_EQ(r.height, c.want.height) << c.what;
    }
}

// Scale 0 gives the same 640 x 480 as scale 2, scale 25 gives 3200 x 2400, and an explicit size is
// used only when both width and height are set.
TEST(WindowGeometry, InitialSizeFromScaleOrExplicitSize) {
    set_current_title(&title_descriptor);
    struct Case {
        int scale, width, height, want_w, want_h;
    } cases[] = {
        {0, 0, 0, 640, 480}, {1, 0, 0, 320, 240}, {3, 0, 0, 960, 720}, {25, 0, 0, 3200, 2400}, {2, 800, 600, 800, 600},
        {2, 800, 0, 640, 480},
    };
    for (const Case& c : cases) {
        g_settings.window_scale = c.scale;
        g_settings.window_width = c.width;
        g_settings.window_height = c.height;
        int w = 0, h = 0;
        initial_window_size(&w, &h);
        EXPECT_EQ(w, c.want_w) << c.scale;
        EXPECT_EQ(h, c.want_h) << c.scale;
    }
    // Clears the explicit size for later tests; window_scale stays at 2.
    g_settings.window_width = g_settings.window_height = 0;
}

// Each step moves window_scale_current by delta, held between 1 and the largest scale that fits,
// and resizes the window to 320 x 240 times that scale.
TEST(WindowGeometry, ResizeStepsStayWithinTheDisplay) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    set_current_title(&title_descriptor);
    ASSERT_TRUE(sdl_startup()) << sdl_last_error();
    ASSERT_TRUE(sdl_create_window("resize", 640, 480, false, false)) << sdl_last_error();
    int ux, uy, uw, uh;
    ASSERT_TRUE(sdl_display_usable_bounds(&ux, &uy, &uw, &uh));
    // The largest scale whose window (base 320 x 240 plus borders) fits the display.
    const int largest = std::min((uw + 80 - 2) / 320, (uh + 60 - 32) / 240);
    // With usable bounds of 1920 x 1050, 1998 / 320 = 6 and 1078 / 240 = 4, so largest is 4.
    ASSERT_GE(largest, 2);
    window_scale_current = 2;
    struct Step {
        int delta, want_scale;
    } steps[] = {{+1, std::min(3, largest)}, {+20, largest}, {0, largest}, {-20, 1}, {-1, 1}, {+1, 2}};
    for (const Step& step : steps) {
        resize_window_step(step.delta);
        EXPECT_EQ(window_scale_current, step.want_scale) << step.delta;
        int w = 0, h = 0;
        ASSERT_TRUE(sdl_window_size(&w, &h));
        EXPECT_EQ(w, 320 * step.want_scale);
        EXPECT_EQ(h, 240 * step.want_scale);
    }
    sdl_destroy_window();
    sdl_shutdown();
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
}

// On 640 x 480 the corners are 20 pixels wide: x 19 is still top-left, x 20 is top, x 620 is
// top-right, and y 460 is bottom-left. The interior is draggable only with ctrl, and in fullscreen
// even a ctrl-held corner is kHitNormal.
TEST(WindowGeometry, HitTestBorders) {
    struct Case {
        int x, y;
        bool fullscreen, ctrl;
        WindowHit want;
    } cases[] = {
        {0, 0, false, false, kHitTopLeft},       {19, 19, false, false, kHitTopLeft},
        {20, 0, false, false, kHitTop},          {619, 5, false, false, kHitTop},
        {620, 5, false, false, kHitTopRight},    {5, 460, false, false, kHitBottomLeft},
        {300, 479, false, false, kHitBottom},    {639, 479, false, false, kHitBottomRight},
        {0, 200, false, false, kHitLeft},        {639, 200, false, false, kHitRight},
        {320, 240, false, false, kHitNormal},    {320, 240, false, true, kHitDraggable},
        {0, 0, true, true, kHitNormal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window_hit_test(c.x, c.y, 640, 480, c.fullscreen, c.ctrl), c.want) << c.x << "," << c.y;
}

// No entry after the first two reuses "opengl", so that name selects index 1 unambiguously. An
// unavailable name falls back to 0 with a message, and an empty name with output_method 2 also
// selects 1.
TEST(WindowGeometry, UnknownRendererFallsBackToAuto) {
    ASSERT_GE(renderer_count(), 2);
    EXPECT_STREQ(renderer_entry(0).name, "auto");
    EXPECT_STREQ(renderer_entry(1).display_name, "OpenGL");
    for (int i = 2; i < renderer_count(); ++i) EXPECT_STRNE(renderer_entry(i).name, "opengl");
    snprintf(g_settings.renderer, sizeof g_settings.renderer, "metal");
    testing::internal::CaptureStderr();
    EXPECT_EQ(renderer_index(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[video] Renderer 'metal' is not available in this build; using Auto\n");
    snprintf(g_settings.renderer, sizeof g_settings.renderer, "opengl");
    EXPECT_EQ(renderer_index(), 1);
    g_settings.renderer[0] = 0;
    g_settings.output_method = 2;
    EXPECT_EQ(renderer_index(), 1);
    g_settings.output_method = 0;
}

// Vsync 0, 1 and 2 give modes 0, 1 and -1, and disable_frame_delay forces 0; the defaults are
// restored afterwards.
TEST(WindowGeometry, VsyncMode) {
    struct Case {
        uint8_t vsync, disable_delay;
        int want;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, -1}, {1, 1, 0}, {2, 1, 0}};
    set_current_title(&title_descriptor);
    for (const Case& c : cases) {
        g_settings.vsync = c.vsync;
        g_settings.disable_frame_delay = c.disable_delay;
        EXPECT_EQ(vsync_mode(), c.want);
    }
    g_settings.vsync = 1;
    g_settings.disable_frame_delay = 0;
}

// Each channel's sum is halved with the remainder dropped: 0xFF + 0 gives 0x7F and 1 + 2 gives 1,
// while white with white stays white.
TEST(FrameBlender, AveragesNewFramesAndRepeatsTheSameBlend) {
    EXPECT_EQ(average_pixels(0x00FF0000, 0x00000000), 0x007F0000u);
    EXPECT_EQ(average_pixels(0x00010101, 0x00020202), 0x00010101u);
    EXPECT_EQ(average_pixels(0x00FFFFFF, 0x00FFFFFF), 0x00FFFFFFu);

    FrameBlender blender{};
    std::vector<uint32_t> a(4, 0x00204060), b(4, 0x00406080), out(4, 0);
    EXPECT_FALSE(blend_new_frame(blender, a.data(), out.data(), 2, 2));   // first frame: stored only
    // a and b average channel by channel: 0x20/0x40 to 0x30, 0x40/0x60 to 0x50, and 0x60/0x80 to
    // 0x70.
    EXPECT_TRUE(blend_new_frame(blender, b.data(), out.data(), 2, 2));
    EXPECT_EQ(out[3], 0x00305070u);
    std::vector<uint32_t> again(4, 0);
    // Repeats give exactly the stored blend, so a frame shown again doesn't fade further.
    EXPECT_TRUE(blend_same_frame(blender, b.data(), again.data(), 2, 2));
    EXPECT_EQ(again, out);   // the same picture every time it is shown again
    EXPECT_TRUE(blend_same_frame(blender, b.data(), again.data(), 2, 2));
    EXPECT_EQ(again, out);

    // In place, as the present step uses it.
    std::vector<uint32_t> c(4, 0x00000000);
    // c is averaged with b, the last new frame: 0x40, 0x60 and 0x80 halve to 0x20, 0x30 and 0x40,
    // written over c itself.
    EXPECT_TRUE(blend_new_frame(blender, c.data(), c.data(), 2, 2));
    EXPECT_EQ(c[0], 0x00203040u);

    // A new size starts over unblended.
    std::vector<uint32_t> wide(8, 0x00FFFFFF), wide_out(8, 0);
    // After a size change, repeats return false and the first new frame is only stored.
    EXPECT_FALSE(blend_same_frame(blender, wide.data(), wide_out.data(), 4, 2));
    EXPECT_FALSE(blend_same_frame(blender, wide.data(), wide_out.data(), 4, 2));
    EXPECT_FALSE(blend_new_frame(blender, wide.data(), wide_out.data(), 4, 2));
    EXPECT_TRUE(blend_new_frame(blender, wide.data(), wide_out.data(), 4, 2));
}

// A back end that hands out a plain buffer and counts presents.
std::vector<uint32_t> fake_surface;
int fake_presents = 0;
// When set, fake_begin hands out no pixel buffer.
bool fake_fail_surface = false;

// Refills the surface on every call, so a check sees only what this frame wrote; the pitch is in
// bytes, 4 per pixel.
void fake_begin(int width, int height, uint32_t** pixels, int* pitch) {
    fake_surface.assign(size_t(width) * size_t(height), 0xDEADBEEF);
    *pixels = fake_fail_surface ? nullptr : fake_surface.data();
    *pitch = width * 4;
}
void fake_present() { fake_presents++; }
void fake_size(int* w, int* h) { *w = 640, *h = 480; }
// Only the size, begin and present entries are fakes; the rest are null.
const VideoBackend kFakeBackend = {nullptr, nullptr, fake_size, fake_begin, fake_present, nullptr, "fake"};

// The frame size the test title reports; each test sets it before presenting.
int fixed_width = 256, fixed_height = 224;
void fixed_frame_size(int* w, int* h) { *w = fixed_width, *h = fixed_height; }

class PresentFrame : public testing::Test {
protected:
    // Points the title and back end at the fakes and turns blending off. It also clears the
    // screenshot and present-log variables, then restarts capture state so the clearing takes
    // effect.
    void SetUp() override {
        title_ = TitleDescriptor{};
        title_.display_name = "Test";
        title_.frame_size = fixed_frame_size;
        set_current_title(&title_);
        video_backend = &kFakeBackend;
        fake_presents = 0;
        fake_fail_surface = false;
        g_settings.frame_blend = 0;
        unsetenv("CORVANE_SCREENSHOT");
        unsetenv("CORVANE_SCREENSHOT_FRAME");
        unsetenv("CORVANE_PRESENT_LOG");
        unsetenv("CORVANE_SCREENSHOT_DIR");
        present_captures_restart();
    }
    // Restores the SDL renderer back end and blending off for later tests.
    void TearDown() override {
        g_settings.frame_blend = 0;
        video_backend = &sdl_renderer_backend;
        present_captures_restart();
    }
    static void fill_output(int width, int height, uint32_t value) {
        std::fill(ppu_output_frame(), ppu_output_frame() + width * height, value);
    }
    TitleDescriptor title_;
};

// Red, then black, gives 0x7F0000, and frame 2 shown again gives the same blend, which
// last_presented_frame keeps. After reset_frame_blender, blue comes out unblended; four calls mean
// four presents.
TEST_F(PresentFrame, BlendsNewFramesRepeatsAndStartsOverAfterReset) {
    fixed_width = 256, fixed_height = 224;
    g_settings.frame_blend = 1;
    configure_frame_blend();
    fill_output(256, 224, 0x00FF0000);
    present_frame(1, 1.0);
    EXPECT_EQ(fake_surface[0], 0x00FF0000u);   // nothing to blend with yet
    fill_output(256, 224, 0x00000000);
    present_frame(2, 1.0);
    EXPECT_EQ(fake_surface[0], 0x007F0000u);
    present_frame(2, 1.0);
    EXPECT_EQ(fake_surface[0], 0x007F0000u);
    EXPECT_EQ(last_presented_frame.pixels[0], 0x007F0000u);
    reset_frame_blender();
    fill_output(256, 224, 0x000000FF);
    present_frame(3, 1.0);
    EXPECT_EQ(fake_surface[0], 0x000000FFu);
    EXPECT_EQ(fake_presents, 4);
}

// 1024 x 240 is accepted with no margin, but black after white stays black, so it isn't blended.
// One pixel more each way falls back to 256 x 224.
TEST_F(PresentFrame, LargestFrameIsKeptButNotBlended) {
    fixed_width = 1024, fixed_height = 240;
    g_settings.frame_blend = 1;
    configure_frame_blend();
    fill_output(1024, 240, 0x00FFFFFF);
    present_frame(1, 1.0);
    fill_output(1024, 240, 0x00000000);
    present_frame(2, 1.0);
    EXPECT_EQ(fake_surface[1024 * 240 - 1], 0u);
    EXPECT_EQ(last_presented_frame.width, 1024);
    EXPECT_EQ(last_presented_frame.height, 240);
    EXPECT_EQ(frame_geometry.margin, 0);

    // Out-of-range sizes fall back to 256 x 224.
    fixed_width = 1025, fixed_height = 241;
    present_frame(3, 1.0);
    EXPECT_EQ(frame_geometry.frame_width, 256);
    EXPECT_EQ(frame_geometry.frame_height, 224);
}

// Even without a pixel buffer, present is called once.
TEST_F(PresentFrame, NoSurfaceStillPresents) {
    fixed_width = 256, fixed_height = 224;
    fake_fail_surface = true;
    present_frame(1, 1.0);
    EXPECT_EQ(fake_presents, 1);
}

// The SDL renderer refuses with a message. Under OpenGL, 20.3 and 20.49 fall within half a second
// of 20.0 and are refused; 20.6 is taken, so refused presses don't restart the interval.
TEST(Screenshot, OpenGlOnlyAndAtMostOncePerHalfSecond) {
    video_backend = &sdl_renderer_backend;
    testing::internal::CaptureStderr();
    request_screenshot(10.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
    EXPECT_FALSE(take_screenshot_request());

    video_backend = &opengl_backend;
    const struct {
        double now;
        bool taken;
    } presses[] = {{20.0, true}, {20.3, false}, {20.49, false}, {20.6, true}, {21.2, true}};
    for (const auto& press : presses) {
        request_screenshot(press.now);
        EXPECT_EQ(take_screenshot_request(), press.taken) << press.now;
    }
    video_backend = &sdl_renderer_backend;
}

// A 2 x 3 image of 4-byte pixels (24 bytes) is written under screenshots/ in the fresh directory
// TempDirectory makes current.
TEST(Screenshot, BmpFileLayout) {
    TempDirectory dir;
    const uint8_t pixels[2 * 3 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    char path[128];
    testing::internal::CaptureStdout();
    ASSERT_TRUE(write_bmp_screenshot(pixels, 2, 3, path, sizeof path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Screenshot saved: ") + path + "\n");
    EXPECT_EQ(std::string(path).rfind("screenshots/screenshot_", 0), 0u);
    EXPECT_EQ(strlen(path), strlen("screenshots/screenshot_20261214_061500.bmp"));
    const std::string bmp = read_file(path);
    ASSERT_EQ(bmp.size(), 54u + sizeof pixels);
    // Reads a little-endian 32-bit field at a byte offset.
    const auto u32 = [&](size_t at) { return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
                                             uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24; };
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // Fields: file size 54 + 24 = 78, data offset 54, info size 40, width 2, height 3, planes and
    // bits in one word, no compression, image size 24; the pixels follow unchanged.
    EXPECT_EQ(u32(2), 54u + sizeof pixels);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 2u);
    EXPECT_EQ(u32(22), 3u);
    EXPECT_EQ(u32(26), 1u | 32u << 16);   // planes, bits per pixel
    EXPECT_EQ(u32(30), 0u);
    EXPECT_EQ(u32(34), sizeof pixels);
    EXPECT_EQ(bmp.substr(54), std::string(reinterpret_cast<const char*>(pixels), sizeof pixels));
}

// Bit-at-a-time CRC with the reflected CRC-32 polynomial, starting from 0 with no final inversion;
// the mask is all ones exactly when the low bit is set.
uint32_t bitwise_crc(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}


// The frame is given as "0x3", and only frame 3 writes a screenshot. Each frame is 0x00102030
// times its number, with a white first pixel.
TEST_F(PresentFrame, ScreenshotAtTheRequestedFrameAndPresentLog) {
    fixed_width = 256, fixed_height = 224;
    const std::string dir = CORVANE_BUILD_DIR "/viewport_test_captures";
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    setenv("CORVANE_SCREENSHOT", (dir + "/shot.ppm").c_str(), 1);
    setenv("CORVANE_SCREENSHOT_FRAME", "0x3", 1);
    setenv("CORVANE_PRESENT_LOG", (dir + "/log.csv").c_str(), 1);
    present_captures_restart();
    for (uint32_t frame = 1; frame <= 4; ++frame) {
        fill_output(256, 224, 0x00102030 * frame);
        ppu_output_frame()[0] = 0x00FFFFFF;
        testing::internal::CaptureStderr();
        present_frame(frame, 0.5);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("screenshot: wrote") != std::string::npos, frame == 3) << log;
    }
    const std::string ppm = read_file(dir + "/shot.ppm");
    const std::string header = "P6\n256 224\n255\n";
    // RGB follows the header at 3 bytes per pixel; frame 3's second pixel, 0x00306090, gives 0x30,
    // 0x60 and 0x90.
    ASSERT_EQ(ppm.size(), header.size() + 256 * 224 * 3);
    EXPECT_EQ(ppm.substr(0, header.size()), header);
    EXPECT_EQ(ppm.substr(header.size(), 6), std::string("\xFF\xFF\xFF\x30\x60\x90", 6));   // R, G, B of frame 3

    // Frame 4 as little-endian bytes, including the zero top byte, for the expected crc32.
    std::vector<uint8_t> bytes(256 * 224 * 4);
    for (size_t i = 0; i < bytes.size() / 4; ++i) {
        const uint32_t pixel = i == 0 ? 0x00FFFFFF : 0x00102030 * 4;
        for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = uint8_t(pixel >> (8 * k));
    }
    // The mean of (R + G + B) / 3 is 765 for white and 0x40 + 0x80 + 0xC0 = 384 for the rest, so
    // (765 + 384 x 57343) / 3 / 57344 is about 128.002.
    const double luma = (765.0 + (0x10 + 0x20 + 0x30) * 4.0 * (256 * 224 - 1)) / 3.0 / (256 * 224);
    char last[80];
    snprintf(last, sizeof last, "3,4,0.5000,%08x,%.3f\n", bitwise_crc(bytes), luma);
    const std::string csv = read_file(dir + "/log.csv");
    // After the header, the first row is present 0, frame 1, alpha 0.5000; frame 4's row is
    // present 3.
    EXPECT_EQ(csv.rfind("present,frame,alpha,crc32,luma\n0,1,0.5000,", 0), 0u) << csv;
    EXPECT_NE(csv.find(last), std::string::npos) << csv << "\nwanted " << last;
    unsetenv("CORVANE_SCREENSHOT_FRAME");
}

}  // namespace
