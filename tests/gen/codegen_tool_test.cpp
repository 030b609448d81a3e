// corvane-codegen as a program: the same inputs give the same bytes, the
// files it writes stay in --out, and bad input (a capture of another ROM, a
// damaged capture, a ROM without a valid header) gives one line, exit status
// 1 and no output at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/program_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string kCodegen = CORVANE_BUILD_DIR "/corvane-codegen";
const std::string kDemo = CORVANE_BUILD_DIR "/demo.sfc";
// The demo's capture that the build recorded for its generated module.
const std::string kDemoCapture = CORVANE_BUILD_DIR "/generated/demo/capture";

class CodegenTool : public testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        ASSERT_TRUE(path_exists(kCodegen));
        ASSERT_TRUE(fs::is_directory(kDemoCapture));
        dir = std::string(CORVANE_BUILD_DIR) + "/codegen_tool_test/" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ProgramRun codegen(const std::vector<std::string>& args) { return run_program_with_env(kCodegen, args, dir, {}); }

    std::map<std::string, std::string> files_in(const std::string& path) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(path)) files[entry.path().filename().string()] = read_whole_file(entry.path().string());
        return files;
    }

    std::string checkpoint() {
        for (const auto& entry : fs::recursive_directory_iterator(kDemoCapture)) {
            const std::string name = entry.path().string();
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) return name;
        }
        return {};
    }

    // One line on stderr naming the problem, exit status 1, no output directory.
    void expect_refused(const ProgramRun& run, const std::string& out, const std::string& words) {
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
};

TEST_F(CodegenTool, SameInputsGiveTheSameBytesInsideTheOutputDirectory) {
    const ProgramRun first = codegen({"--rom", kDemo, "--capture", kDemoCapture, "--out", dir + "/a"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const ProgramRun second = codegen({"--capture", checkpoint(), "--out", dir + "/b", "--rom", kDemo});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    const auto a = files_in(dir + "/a");
    EXPECT_EQ(a, files_in(dir + "/b"));
    ASSERT_TRUE(a.count("module.cpp") && a.count("bodies.h") && a.count("bodies_000.cpp"));
    for (const auto& [name, text] : a) {
        EXPECT_TRUE(name == "module.cpp" || name == "bodies.h" || name.rfind("bodies_", 0) == 0) << name;
    }
    EXPECT_NE(a.at("bodies_000.cpp").find("body_enter(cpu, frame, \"bank_"), std::string::npos);
    // The run directory holds nothing but the two outputs and the run's logs.
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "a" || name == "b" || name == "stdout.txt" || name == "stderr.txt") << name;
    }
}

TEST_F(CodegenTool, BadInputIsOneLineAndNoOutput) {
    const std::string out = dir + "/out";
    const std::string other_rom = std::string(CORVANE_SHARED_DIR) + "/testdata/roms/peterlemon/CPUADC.sfc";
    expect_refused(codegen({"--rom", other_rom, "--capture", kDemoCapture, "--out", out}), out, "another ROM");

    const std::string whole = read_whole_file(checkpoint());
    ASSERT_FALSE(whole.empty());
    {
        std::ofstream damaged(dir + "/damaged.json", std::ios::binary);
        damaged << whole.substr(0, whole.size() / 2);
    }
    expect_refused(codegen({"--rom", kDemo, "--capture", dir + "/damaged.json", "--out", out}), out, "damaged");

    {
        std::ofstream blank(dir + "/blank.sfc", std::ios::binary);
        blank << std::string(65536, '\0');
    }
    expect_refused(codegen({"--rom", dir + "/blank.sfc", "--capture", kDemoCapture, "--out", out}), out,
                   "no valid cartridge header");
    expect_refused(codegen({"--rom", kDemo, "--capture", dir + "/missing", "--out", out}), out, "cannot read");
}

}  // namespace
