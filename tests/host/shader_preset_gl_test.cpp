// Shader presets drawn by the OpenGL back end on a private X server, in this
// process: every real preset of the shared collection, crafted presets for
// inputs, parameters, frame counters and wrap modes, and presets that must
// leave the plain picture. The window is read back through the back end's
// own screenshot.
#include <SDL.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/program_runner.h"
#include "host/shared_presets.h"
#include "host/sdl_layer.h"
#include "host/video_output.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

// Present in sanitizer builds only.
extern "C" void __lsan_disable() __attribute__((weak));
// These weak declarations resolve to null outside sanitizer builds, hence the null checks before
// each call.
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

// What the X11, D-Bus and GL libraries allocate while they start is theirs
// to keep, not a leak of the code under test.
class LibraryCalls {
public:
    // Leak detection stays off from construction to the end of the enclosing scope, which in
    // SetUpTestSuite is the rest of that function.
    LibraryCalls() {
        if (__lsan_disable) __lsan_disable();
    }
    ~LibraryCalls() {
        if (__lsan_enable) __lsan_enable();
    }
};

constexpr int kFrameWidth = 256, kFrameHeight = 224;
// Not a whole multiple of the frame, so that filters show.
constexpr int kWindowWidth = 640, kWindowHeight = 480;
// Preset names from the collection are appended directly to this prefix.
const std::string kShaders = kSharedShaders;

// 0x00RRGGBB words, rows top first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Row-major: pixel (x, y) is at y * width + x.
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    uint32_t centre() const { return at(width / 2, height / 2); }
};

std::vector<uint32_t> test_pattern() {
    std::vector<uint32_t> frame(kFrameWidth * kFrameHeight);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            frame[size_t(y * kFrameWidth + x)] =
                uint32_t(((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF));
    return frame;
}

std::vector<uint32_t> solid(uint32_t colour) { return std::vector<uint32_t>(kFrameWidth * kFrameHeight, colour); }

// shift 16 picks red, 8 green and 0 blue.
int channel(uint32_t colour, int shift) { return int(colour >> shift & 0xFF); }

// Pixels in which two pictures differ.
int differing(const Picture& a, const Picture& b) {
    // Pictures of different sizes give -1, which fails both an equal-to-0 check and a greater-than
    // check. An unreadable screenshot gives an empty picture, so it compares this way.
    if (a.pixels.size() != b.pixels.size()) return -1;
    int count = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) count += a.pixels[i] != b.pixels[i];
    return count;
}

// A pass with the given declarations and fragment body; VertexCoord and
// TexCoord as the collection's passes use them.
std::string pass_source(const std::string& declarations, const std::string& body) {
    // One file holds both stages, chosen by VERTEX or FRAGMENT. Texture is always declared, so
    // `declarations` must not declare it again.
    return "#if defined(VERTEX)\n"
           "in vec4 VertexCoord;\nin vec4 TexCoord;\nout vec2 uv;\nuniform mat4 MVPMatrix;\n"
           "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord.xy; }\n"
           "#elif defined(FRAGMENT)\n"
           "in vec2 uv;\nout vec4 FragColor;\nuniform sampler2D Texture;\n" +
           declarations + "\nvoid main() { " + body + " }\n#endif\n";
}

const std::string kPassThrough = pass_source("", "FragColor = texture(Texture, uv);");

class GlPresetTest : public testing::Test {
protected:
    // One X server and one window for the whole process, kept until it ends:
    // the GL driver's worker threads and data stay reachable until then.
    static void SetUpTestSuite() {
        // Each suite calls this in turn. A later suite keeps the ready_ and skip_reason_ of the
        // first call.
        if (server_) return;
        if (command_output("command -v Xvfb").empty()) {
            skip_reason_ = "Xvfb is not installed";
            return;
        }
        server_ = new XServer;
        if (server_->display().empty()) {
            skip_reason_ = "no X server could be started";
            return;
        }
        // Points SDL at the private server rather than any display of the caller.
        setenv("DISPLAY", server_->display().c_str(), 1);
        LibraryCalls library_calls;
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // A server that has just come up can refuse its first clients.
        bool started = false;
        // Up to 10 attempts 250 ms apart, about 2.5 seconds in all.
        for (int attempt = 0; attempt < 10 && !started; ++attempt) {
            started = SDL_Init(SDL_INIT_VIDEO) == 0;
            if (!started) usleep(250000);
        }
        if (!started) {
            skip_reason_ = std::string("SDL video did not start: ") + SDL_GetError();
            return;
        }
        // Every case starts from defaults with nearest filtering and no shader, so colours read
        // back exactly until use_preset loads one.
        settings_restore_defaults(g_settings);
        g_settings.output_method = 2;
        g_settings.ignore_aspect = 1;
        g_settings.linear_filtering = 0;
        g_settings.shader = nullptr;
        // The core-context request has to come before the window is created.
        sdl_request_gl_core_context();
        if (!sdl_create_window("presets", kWindowWidth, kWindowHeight, false, true)) {
            skip_reason_ = std::string("no OpenGL window: ") + SDL_GetError();
            return;
        }
        video_backend = &opengl_backend;
        opengl_swap_request = 0;
        // Every case is skipped, with skip_reason_, unless the back end started.
        ready_ = opengl_backend.init(sdl_window());
        if (!ready_) skip_reason_ = "the OpenGL back end did not start";
    }

    void SetUp() override {
        if (!ready_) GTEST_SKIP() << skip_reason_;
        ASSERT_NE(getcwd(previous_dir_, sizeof previous_dir_), nullptr);
        // Each case works in its own directory, so screenshots/ and preset files never mix between
        // cases.
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }

    void TearDown() override {
        if (!ready_) return;
        // Unloads the preset so that the next case starts from the plain picture.
        use_preset("");
        EXPECT_EQ(chdir(previous_dir_), 0);
    }

    // Sets the Shader path (empty unloads) as a settings change does; returns what was printed.
    static std::string use_preset(const std::string& path) {
        preset_setting_ = path;
        // g_settings.shader points into the static string, so the text outlives this call.
        g_settings.shader = preset_setting_.c_str();
        StreamCapture capture;
        opengl_backend.settings_changed();
        // Loading messages and errors from settings_changed come out on stderr.
        return capture.err();
    }

    // Presents one frame and reads the window back; `err` collects what was printed.
    static Picture show(const std::vector<uint32_t>& frame, std::string* err = nullptr) {
        uint32_t* pixels = nullptr;
        int pitch = 0;
        // The back end hands out its own buffer, whose pitch may be wider than 256 pixels, so rows
        // are copied one by one.
        opengl_backend.begin_frame(kFrameWidth, kFrameHeight, &pixels, &pitch);
        for (int y = 0; y < kFrameHeight; ++y)
            memcpy(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch), &frame[size_t(y * kFrameWidth)],
                   kFrameWidth * 4);
        // Far in the past, so that later screenshot tests in this process are not held back.
        static double now = -1e8;
        now += 1;
        // The request comes before present so that this very frame is written to screenshots/.
        request_screenshot(now);
        StreamCapture capture;
        opengl_backend.present();
        if (err) *err += capture.err();
        return read_screenshot();
    }

    // The one BMP in screenshots/ (bottom-up BGRA), removed after reading.
    static Picture read_screenshot() {
        Picture picture;
        DIR* dir = opendir("screenshots");
        if (!dir) return picture;
        std::string name;
        // Each screenshot is removed once read, so at most one non-dot entry is expected.
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') name = std::string("screenshots/") + entry->d_name;
        closedir(dir);
        const std::string data = read_whole_file(name);
        remove(name.c_str());
        // 54 bytes are the BMP file and info headers. Width sits at offset 18 and height at 22,
        // little-endian, and the pixels follow the headers directly.
        if (data.size() < 54) return picture;
        const auto le32 = [&](size_t at) { return int32_t(uint8_t(data[at]) | uint8_t(data[at + 1]) << 8 |
                                                          uint8_t(data[at + 2]) << 16 | uint32_t(uint8_t(data[at + 3])) << 24); };
        picture.width = le32(18);
        picture.height = le32(22);
        // A file too short for its stated size yields an empty picture rather than a read past its
        // end.
        if (data.size() < 54 + size_t(picture.width) * size_t(picture.height) * 4) return Picture{};
        picture.pixels.resize(size_t(picture.width) * size_t(picture.height));
        for (int y = 0; y < picture.height; ++y) {
            const uint8_t* row =
                reinterpret_cast<const uint8_t*>(data.data()) + 54 + size_t(picture.height - 1 - y) * picture.width * 4;
            for (int x = 0; x < picture.width; ++x)
                picture.pixels[size_t(y * picture.width + x)] =
                    uint32_t(row[x * 4 + 2]) << 16 | uint32_t(row[x * 4 + 1]) << 8 | row[x * 4];
        }
        return picture;
    }

    // A preset file in the test's directory from its text and its files.
    std::string write_preset(const std::string& name, const std::string& text,
                             const std::vector<std::pair<std::string, std::string>>& files = {}) {
        // The supporting files are written first; the returned full path is what use_preset takes.
        for (const auto& [file, contents] : files) write_text(dir_ / file, contents);
        write_text(dir_ / name, text);
        return dir_ / name;
    }

    TempDir dir_;
    char previous_dir_[4096] = {};
    // Shared by every case and both suites for the life of the process.
    static inline XServer* server_ = nullptr;
    static inline bool ready_ = false;
    static inline std::string skip_reason_;
    static inline std::string preset_setting_;
};

// The parameter is a preset path relative to kShaders.
class RealPreset : public GlPresetTest, public testing::WithParamInterface<const char*> {};

TEST_P(RealPreset, LoadsAndDrawsThePictureItsWay) {
    const std::vector<uint32_t> frame = test_pattern();
    const Picture plain = show(frame);
    ASSERT_EQ(plain.width, kWindowWidth);
    ASSERT_EQ(plain.height, kWindowHeight);

    const std::string name = GetParam();
    std::string err = use_preset(kShaders + name);
    EXPECT_NE(err.find("] shader preset loaded: " + kShaders + name), std::string::npos) << err;
    Picture shown;
    // Four frames let passes that use earlier frames fill their history; `err` gathers the output
    // of all four.
    for (int i = 0; i < 4; ++i) shown = show(frame, &err);
    for (const char* fault : {"GL error", "Error ", "not used", "dropped", "Unable to read"})
        EXPECT_EQ(err.find(fault), std::string::npos) << name << ": " << err;
    if (name == "stock.glsl") {
        EXPECT_EQ(differing(shown, plain), 0) << "the pass-through preset shows the plain picture";
    } else {
        // Every other preset must change more than 1% of the window, 640 * 480 / 100 = 3072
        // pixels.
        EXPECT_GT(differing(shown, plain), kWindowWidth * kWindowHeight / 100) << name;
    }
    if (name == "film/technicolor.glslp") {
        // This preset of the collection is expected to log this parse warning and still load.
        EXPECT_NE(err.find("technicolor.glslp:7: Missing closing quote; reading the value without it\n"),
                  std::string::npos)
            << err;
    }
}

INSTANTIATE_TEST_SUITE_P(SharedCollection, RealPreset,
                         shared_presets(), preset_test_name);

// The launcher's CRT filter, as installed beside the program, where config.ini names it.
TEST_F(GlPresetTest, OurCrtPresetLoadsFromBesideTheProgram) {
    // The installed copy under the build tree.
    const std::string preset = CORVANE_BUILD_DIR "/assets/shaders/crt-soft.glslp";
    ASSERT_TRUE(path_exists(preset));
    const std::vector<uint32_t> frame = test_pattern();
    const Picture plain = show(frame);
    std::string err = use_preset(preset);
    EXPECT_NE(err.find("] shader preset loaded: " + preset), std::string::npos) << err;
    Picture shown;
    for (int i = 0; i < 4; ++i) shown = show(frame, &err);
    for (const char* fault : {"GL error", "Error ", "not used", "dropped", "Unable to read"})
        EXPECT_EQ(err.find(fault), std::string::npos) << err;
    EXPECT_GT(differing(shown, plain), kWindowWidth * kWindowHeight / 100);
}

// Each previous frame halves in weight: the current frame counts 1/2, Prev
// 1/4 .. Prev5 1/128 and Prev6 1/128 too.
TEST_F(GlPresetTest, MotionBlurBlendsAlternatingFrames) {
    const uint32_t colours[2] = {0xC83214, 0x1464F0};
    std::string err = use_preset(kShaders + "motionblur/motionblur-simple.glslp");
    Picture shown;
    const int frames = 11;
    // Eleven alternating frames fill all seven frames of history with the two colours in turn.
    for (int f = 0; f < frames; ++f) shown = show(solid(colours[f % 2]), &err);
    EXPECT_EQ(err.find("GL error"), std::string::npos) << err;
    for (int shift : {16, 8, 0}) {
        // Frame frames-1-k is k frames back; Prev6 is seven back.
        double blended = channel(colours[(frames - 1 - 7) % 2], shift) / 255.0;
        for (int back = 6; back >= 0; --back)
            blended = (blended + channel(colours[(frames - 1 - back) % 2], shift) / 255.0) / 2;
        const int expected = int(std::lround(blended * 255));
        // A solid frame gives the same blend everywhere, so three points across the window must
        // all match.
        for (const auto& [x, y] : {std::pair{10, 10}, std::pair{320, 240}, std::pair{630, 470}})
            EXPECT_NEAR(channel(shown.at(x, y), shift), expected, 1) << "shift " << shift << " at " << x << "," << y;
    }
}

// PassN is the output of pass N - 1; PassPrevN the output N passes back from
// the reading pass, one further back being the original picture.
TEST_F(GlPresetTest, PassInputsAreNumberedAsTheCollectionExpects) {
    const std::vector<uint32_t> frame = test_pattern();
    const Picture plain = show(frame);
    const std::string red = pass_source("", "FragColor = vec4(1.0, 0.0, 0.0, 1.0);");
    const std::string green = pass_source("", "FragColor = vec4(0.0, 1.0, 0.0, 1.0);");
    struct Case {
        const char* sampler;
        uint32_t colour;   // 0: the original picture
    };
    // The passes are red, then green, then the reader. Texture and Pass2Texture (pass 1) and
    // PassPrev1Texture are green. Pass1Texture and PassPrev2Texture are red. PassPrev3Texture and
    // OrigTexture are the original picture.
    const Case cases[] = {
        {"Texture", 0x00FF00}, {"Pass1Texture", 0xFF0000},    {"Pass2Texture", 0x00FF00},
        {"PassPrev1Texture", 0x00FF00}, {"PassPrev2Texture", 0xFF0000}, {"PassPrev3Texture", 0},
        {"OrigTexture", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string declaration = std::string("uniform sampler2D ") + c.sampler + ";";
        // Texture is declared by pass_source already, so only the other samplers get a
        // declaration.
        const std::string reader = pass_source(c.sampler == std::string("Texture") ? "" : declaration,
                                               std::string("FragColor = texture(") + c.sampler + ", uv);");
        const std::string preset = write_preset(
            "inputs" + std::to_string(n++) + ".glslp",
            "shaders = 3\nshader0 = red.glsl\nshader1 = green.glsl\nshader2 = reader.glsl\nfilter_linear2 = false\n",
            {{"red.glsl", red}, {"green.glsl", green}, {"reader.glsl", reader}});
        std::string err = use_preset(preset);
        const Picture shown = show(frame, &err);
        EXPECT_EQ(err.find("GL error"), std::string::npos) << err;
        if (c.colour)
            EXPECT_EQ(shown.centre(), c.colour) << c.sampler;
        else
            EXPECT_EQ(differing(shown, plain), 0) << c.sampler;
    }
}

TEST_F(GlPresetTest, ParametersTakeThePresetsValueWithinTheirRange) {
    const std::string shader =
        "#pragma parameter LEVEL \"Level\" 0.5 0.0 1.0 0.1\n"
        "#ifdef PARAMETER_UNIFORM\nuniform float LEVEL;\n#else\n#define LEVEL 0.5\n#endif\n" +
        pass_source("", "FragColor = vec4(LEVEL, LEVEL, LEVEL, 1.0);");
    struct Case {
        const char* lines;
        int level;
    };
    // The default 0.5 gives 128 (127.5 within 1). 0.25 gives 64. A quoted name is accepted. 7 is
    // clamped to the maximum 1.0 (255), and -1 is clamped to the minimum 0.
    const Case cases[] = {{"", 128}, {"parameters = LEVEL\nLEVEL = 0.25\n", 64}, {"parameters = \"LEVEL\"\nLEVEL = 7\n", 255},
                          {"parameters = LEVEL\nLEVEL = -1\n", 0}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string preset = write_preset("level" + std::to_string(n++) + ".glslp",
                                                std::string("shaders = 1\nshader0 = level.glsl\n") + c.lines,
                                                {{"level.glsl", shader}});
        use_preset(preset);
        const uint32_t shown = show(solid(0)).centre();
        for (int shift : {16, 8, 0}) EXPECT_NEAR(channel(shown, shift), c.level, 1) << c.lines;
    }
}

TEST_F(GlPresetTest, FrameCountRunsFromTheLoadAndWrapsAtItsModulus) {
    const std::string shader = pass_source("uniform int FrameCount;\nuniform int FrameDirection;",
                                           "FragColor = vec4(float(FrameCount) / 255.0, float(FrameDirection) / 255.0, "
                                           "0.0, 1.0);");
    write_text(dir_ / "count.glsl", shader);
    struct Case {
        const char* modulus;
        int counts[5];
    };
    // Counting starts at 0 after every load. A modulus of 3 wraps to 0,1,2,0,1. A modulus of 0 is
    // ignored (see its message below), so the count runs on as with no modulus.
    const Case cases[] = {{"", {0, 1, 2, 3, 4}}, {"frame_count_mod0 = 3\n", {0, 1, 2, 0, 1}},
                          {"frame_count_mod0 = 0\n", {0, 1, 2, 3, 4}}};
    int n = 0;
    for (const Case& c : cases) {
        use_preset(write_preset("count" + std::to_string(n++) + ".glslp",
                                std::string("shaders = 1\nshader0 = count.glsl\n") + c.modulus));
        for (int frame = 0; frame < 5; ++frame) {
            const uint32_t shown = show(solid(0)).centre();
            EXPECT_EQ(channel(shown, 16), c.counts[frame]) << c.modulus << " frame " << frame;
            EXPECT_EQ(channel(shown, 8), 1) << "FrameDirection is 1";
        }
    }
}

// Lookup textures of one and two channels are grey in a core context, and
// every wrap mode samples as named (2 x 1 textures read at -0.375 and 1.375).
TEST_F(GlPresetTest, LookupTexturesAndWrapModes) {
    const uint8_t grey[2] = {40, 200};
    // Two channels, grey and alpha, each alpha 255; both files hold 40 on the left texel and 200
    // on the right.
    const uint8_t grey_alpha[4] = {40, 255, 200, 255};
    ASSERT_NE(stbi_write_png((dir_ / "grey.png").c_str(), 2, 1, 1, grey, 2), 0);
    ASSERT_NE(stbi_write_png((dir_ / "grey_alpha.png").c_str(), 2, 1, 2, grey_alpha, 4), 0);
    // uv * 2 - 0.5 maps the window onto -0.5 to 1.5. At 1/16 of the width the coordinate is
    // -0.375, at 15/16 it is 1.375, and at 3/8 it is 0.25, inside the left texel.
    const std::string reader = pass_source("uniform sampler2D lut;", "FragColor = texture(lut, uv * 2.0 - 0.5);");
    write_text(dir_ / "reader.glsl", reader);
    // a and b are the two greys as 0x00RRGGBB words, 0x282828 and 0xC8C8C8.
    const uint32_t a = 40 * 0x010101u, b = 200 * 0x010101u;
    struct Case {
        const char* png;
        const char* wrap;
        uint32_t left, right;
    };
    // repeat wraps -0.375 to 0.625 (b) and 1.375 to 0.375 (a). mirrored_repeat reflects them to
    // 0.375 (a) and 0.625 (b). The clamps stick to the edges, and clamp_to_border reads black.
    const Case cases[] = {
        {"grey.png", "repeat", b, a},          {"grey_alpha.png", "repeat", b, a},
        {"grey.png", "mirrored_repeat", a, b}, {"grey.png", "clamp_to_edge", a, b},
        {"grey.png", "clamp", a, b},           {"grey.png", "clamp_to_border", 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string err = use_preset(write_preset("lut" + std::to_string(n++) + ".glslp",
                                                  std::string("shaders = 1\nshader0 = reader.glsl\ntextures = lut\n"
                                                              "lut = ") + c.png + "\nlut_wrap_mode = " + c.wrap + "\n"));
        const Picture shown = show(solid(0), &err);
        EXPECT_EQ(err.find("GL error"), std::string::npos) << err;
        EXPECT_EQ(shown.at(kWindowWidth / 16, kWindowHeight / 2), c.left) << c.png << " " << c.wrap;
        EXPECT_EQ(shown.at(kWindowWidth * 15 / 16, kWindowHeight / 2), c.right) << c.png << " " << c.wrap;
        EXPECT_EQ(shown.at(kWindowWidth * 3 / 8, kWindowHeight / 2), a) << c.png << " " << c.wrap;
    }
    // The pass's own wrap mode applies to its input the same way.
    write_text(dir_ / "wrapped.glsl", pass_source("", "FragColor = texture(Texture, uv * 2.0 - 0.5);"));
    use_preset(write_preset("wrapped.glslp", "shaders = 1\nshader0 = wrapped.glsl\nwrap_mode0 = mirrored_repeat\n"));
    // The left half is 0x102030 and the right half 0xA0B0C0, so mirrored reads outside 0 to 1 land
    // in the half they reflect into.
    std::vector<uint32_t> halves = solid(0x102030);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = kFrameWidth / 2; x < kFrameWidth; ++x) halves[size_t(y * kFrameWidth + x)] = 0xA0B0C0;
    const Picture wrapped = show(halves);
    EXPECT_EQ(wrapped.at(kWindowWidth / 16, kWindowHeight / 2), 0x102030u);
    EXPECT_EQ(wrapped.at(kWindowWidth * 15 / 16, kWindowHeight / 2), 0xA0B0C0u);
}

// Presets that cannot be used, or that ask for the impossible: the picture
// stays the plain one and the output says why.
TEST_F(GlPresetTest, UnusablePresetsLeaveThePlainPicture) {
    const std::vector<uint32_t> frame = test_pattern();
    const Picture plain = show(frame);
    std::string twenty = "shaders = 20\n";
    // Each of the 20 passes scales its source by 4, so the render target sizes multiply up over
    // the chain.
    for (int i = 0; i < 20; ++i)
        twenty += "shader" + std::to_string(i) + " = pass.glsl\nscale_type" + std::to_string(i) + " = source\nscale" +
                  std::to_string(i) + " = 4\n";
    std::string twenty_one = "shaders = 21\n";
    for (int i = 0; i < 21; ++i) twenty_one += "shader" + std::to_string(i) + " = pass.glsl\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::string>> files;
        std::string message;
    };
    // Messages name files by their full paths in the case's directory.
    const std::string dir = dir_.path();
    const Case cases[] = {
        {"missing pass file", "shaders = 1\nshader0 = nowhere.glsl\n", {},
         "Couldn't read shader in file '" + dir + "/nowhere.glsl'\n"},
        {"no shader line", "shaders = 2\nshader0 = pass.glsl\n", {}, "shader1 attribute missing\n"},
        {"bad GLSL", "shaders = 1\nshader0 = broken.glsl\n",
         {{"broken.glsl", pass_source("", "FragColor = vec4(1.0) +;")}},
         "Error compiling fragment shader in file '" + dir + "/broken.glsl':\n"},
        {"include cycle", "shaders = 1\nshader0 = cycle.glsl\n",
         {{"cycle.glsl", "#include \"cycle.inc\"\n"}, {"cycle.inc", "#include \"cycle.glsl\"\n"}},
         "Shader file '" + dir + "/cycle.glsl' includes itself\n"},
        {"21 passes", twenty_one, {}, "'shaders' must be 1 to 20, not '21'\n"},
        {"first key", "shader0 = pass.glsl\nshaders = 1\n", {}, ":1: Expecting 'shaders'\n"},
        {"100000 scale", "shaders = 2\nshader0 = pass.glsl\nscale0 = 100000\nshader1 = pass.glsl\n", {},
         "MiB of render targets (at most 512 MiB)\n"},
        {"x4 over 20 passes", twenty, {}, "MiB of render targets (at most 512 MiB)\n"},
        // These load: the pass-through shader shows the plain picture anyway.
        {"zero modulus", "shaders = 1\nshader0 = pass.glsl\nframe_count_mod0 = 0\n", {},
         "frame_count_mod0 must be a whole number from 1; ignored\n"},
        {"missing texture", "shaders = 1\nshader0 = pass.glsl\ntextures = lut\nlut = gone.png\n", {},
         "Unable to read PNG '" + dir + "/gone.png'\n"},
    };
    // The pass-through file that most cases name.
    write_text(dir_ / "pass.glsl", kPassThrough);
    int n = 0;
    for (const Case& c : cases) {
        std::string err = use_preset(write_preset("bad" + std::to_string(n++) + ".glslp", c.text, c.files));
        const Picture shown = show(frame, &err);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        // Every case must leave the plain picture, whether its preset was refused or loaded with
        // the pass-through shader.
        EXPECT_EQ(differing(shown, plain), 0) << c.name;
        EXPECT_EQ(err.find("GL error"), std::string::npos) << c.name << ": " << err;
    }
}

}  // namespace
