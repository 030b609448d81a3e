// The real program with a shader preset on the demo: every preset of the
// shared collection starts and draws without a GL error in an OpenGL window
// on a private X server; the SDL renderer says it ignores presets.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/program_runner.h"
#include "host/shared_presets.h"

namespace {

// The directory ends in '/', so each preset's relative name appends straight to it.
const std::string kShaders = kSharedShaders;

// SetUp fails when the built program is missing, but skips when Xvfb is absent or no display could
// be started.
class ShaderWindowTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(path_exists(CORVANE_BUILD_DIR "/corvane")) << "build the corvane target first";
        if (command_output("command -v Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
        if (x_.display().empty()) GTEST_SKIP() << "no X server could be started";
        dir_ = tmp_.path();
        program_ = private_program(dir_);
    }
    // Writes config.ini with the output method and shader, then runs demo.sfc for 20 frames on the
    // private display with dummy audio. It waits with a bound of 120 and returns the exit code and
    // both output streams.
    ProgramRun run_with(const std::string& output_method, const std::string& shader) {
        const std::string config = dir_ + "/config.ini";
        write_text(config, "[Graphics]\nOutputMethod = " + output_method + "\nShader = " + shader + "\n");
        BackgroundProgram child = start_windowed_program(
            program_, {"--config", config, "--no-launcher", CORVANE_BUILD_DIR "/demo.sfc"}, dir_,
            {{"DISPLAY", x_.display()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"},
             // The X11 and GL libraries keep allocations until exit.
             {"ASAN_OPTIONS", "detect_leaks=0"}, {"CORVANE_RUN_FRAMES", "20"}});
        ProgramRun run;
        run.exit_code = wait_program(child, 120);
        run.out = read_whole_file(child.out_path);
        run.err = read_whole_file(child.err_path);
        return run;
    }
    // Declared before x_, so the directory is created first and removed last.
    TempDir tmp_{CORVANE_BUILD_DIR};
    XServer x_;
    std::string dir_, program_;
};

// A preset passes when the run exits 0, logs the load and the 20-frame exit, and logs none of the
// fault phrases.
TEST_P(ShaderWindowTest, ProgramRunsTheDemoThroughThePreset) {
    const std::string preset = kShaders + GetParam();
    const ProgramRun run = run_with("OpenGL", preset);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("] shader preset loaded: " + preset), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] exit: RUN_FRAMES reached after 20 frames"), std::string::npos) << run.err;
    for (const char* fault : {"GL error", "Error compiling", "Error linking", "not used", "dropped"})
        EXPECT_EQ(run.err.find(fault), std::string::npos) << fault << "\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(SharedCollection, ShaderWindowTest,
                         shared_presets(), preset_test_name);

// A separate fixture reuses SetUp and run_with, so these checks run once instead of once per
// preset.
class ShaderSettingTest : public ShaderWindowTest {};

TEST_F(ShaderSettingTest, SdlRendererWarnsAndAnUnreadablePresetLeavesThePlainPicture) {
    const ProgramRun sdl = run_with("SDL", kShaders + "crt/zfast-crt.glslp");
    EXPECT_EQ(sdl.exit_code, 0) << sdl.err;
    EXPECT_NE(sdl.err.find("Warning: Shaders are supported only with the OpenGL backend\n"), std::string::npos)
        << sdl.err;
    EXPECT_EQ(sdl.err.find("shader preset loaded"), std::string::npos);

    // A missing preset is not fatal: the read error is followed directly by the plain-picture
    // message, and the run exits 0.
    const ProgramRun missing = run_with("OpenGL", dir_ + "/nowhere.glslp");
    EXPECT_EQ(missing.exit_code, 0) << missing.err;
    EXPECT_NE(missing.err.find("Unable to read file '" + dir_ + "/nowhere.glslp'\nShader preset '" + dir_ +
                               "/nowhere.glslp' not used; showing the plain picture\n"),
              std::string::npos)
        << missing.err;
}

}  // namespace
